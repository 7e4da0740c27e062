// A room that is meant to run, and a broker that is not there for it: a host that is gone
// (connections reset, SYNs unanswered), a name that does not resolve, a slow acknowledgement,
// a refused login, a connect stuck on a dead host. In each the room comes back and subscribed
// by itself, a command then runs, and the GUI thread never waits on the network meanwhile.
// (A broker that restarts, or boots later than the room, is BrokerRestartTest's table.)
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "MqttSession.h"
#include "support/AppFiles.h"
#include "support/TcpProxy.h"

using namespace vuvedid;
using namespace vuvedid::test;

namespace {

// A 100 ms timer of the GUI thread: the longest gap between its ticks shows how long the
// thread was held up. The bound checked is generous (it must hold under the sanitizers);
// the tight figure is the benchmark's.
class GuiWatch {
 public:
  GuiWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout,
                     [this] { worst_ = std::max(worst_, clock_.restart()); });
    clock_.start();
    timer_.start(100);
  }
  qint64 worstGapMs() const { return std::max(worst_, clock_.elapsed()); }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 worst_ = 0;
};
constexpr qint64 kGuiBoundMs = 1100;  // never a second late

// A room started unattended with heartbeat and system log on. The session fixture then
// points the fields at its broker; a test changes them before the first second is out.
auto unattended() {
  return [](FormOptions& o, const Broker& broker) {
    o.arguments = QStringList{QStringLiteral("start")};
    o.prepare = [&broker](const QString& exeDir) {
      writeFileOrFail(
          exeDir + QStringLiteral("MQTT.ini"),
          settingsFor(broker, QStringLiteral("room1")) + "chbx_act=1\n[protokol]\nlog=1\n");
    };
  };
}

bool runs(MqttSession& s, const QString& word) {
  if (s.send({QStringLiteral("-m"), QStringLiteral("speak:") + word}) != 0) return false;
  return waitFor([&] { return s.f.speech.spoken.contains(word); }, 5000);
}

// The room is connected, the broker has acknowledged one more subscribe than `acks`, and
// the heartbeat runs.
bool backAndSubscribed(MqttSession& s, qsizetype acks, int ms) {
  return waitFor(
      [&] {
        return s.mqtt.f_connected && s.count(QStringLiteral("Callback_on_subscribe")) > acks &&
               s.mqtt.Timer_act->enabled();
      },
      ms);
}

}  // namespace

// The broker's host is gone: the open connection is reset and new connections go
// unanswered (their SYNs dropped), so a connect would wait minutes. The room keeps knocking
// without the GUI thread waiting, and is back as soon as the host is.
TEST(Outage, AHostThatDropsEverySynLeavesTheGuiResponsiveAndTheRoomComesBack) {
  TcpProxy proxy;
  MqttSession s;
  proxy.setTarget(s.broker.port());
  s.form.eport->setText(QString::number(proxy.port()));
  s.form.chbx_act->setChecked(true);
  s.form.chbx_reconnect->setChecked(true);
  ASSERT_TRUE(s.connectAndSubscribe());
  const qsizetype acks = s.count(QStringLiteral("Callback_on_subscribe"));
  GuiWatch watch;
  proxy.blackhole();
  ASSERT_TRUE(waitFor([&] { return !s.mqtt.f_connected; }, 5000));
  // Several attempts meet the dropped SYNs: each is given up after a few seconds.
  spin(2 * NetworkSession::kTcpConnectTimeoutMs + 2000);
  EXPECT_FALSE(s.mqtt.f_connected);
  EXPECT_GE(s.count(QStringLiteral("Connect timed out")), 1);
  proxy.allow();
  ASSERT_TRUE(backAndSubscribed(s, acks, 20000));
  EXPECT_TRUE(runs(s, QStringLiteral("host back")));
  EXPECT_EQ(s.boxTexts(), QStringList{QStringLiteral("Ошибка соединения: Connection error")});
  EXPECT_LT(watch.worstGapMs(), kGuiBoundMs);
}

// A host name that does not resolve (the reserved .invalid domain): the room reports it once
// and keeps trying; once the operator puts the right address in, the next attempt goes
// through without another click.
TEST(Outage, AHostNameThatDoesNotResolveIsRetriedUntilTheAddressIsRight) {
  MqttSession s({}, unattended());
  s.form.eIP->setText(QStringLiteral("vuvedid-broker.invalid"));
  GuiWatch watch;
  ASSERT_TRUE(waitFor([&] { return !s.f.boxes.boxes.empty(); }, 10000));
  EXPECT_EQ(s.boxTexts(), QStringList{QStringLiteral("Ошибка соединения: Unknown error")});
  EXPECT_TRUE(
      waitFor([&] { return s.count(QStringLiteral("mosquitto_connect = 15")) >= 2; }, 10000));
  s.form.eIP->setText(QStringLiteral("127.0.0.1"));
  ASSERT_TRUE(backAndSubscribed(s, 0, 15000));
  EXPECT_TRUE(runs(s, QStringLiteral("resolved")));
  EXPECT_EQ(s.f.boxes.boxes.size(), 1u);
  EXPECT_LT(watch.worstGapMs(), kGuiBoundMs);
}

// A broker that answers the connect 3 s late: the unattended subscribe, due a second after
// the connect, waits for the acknowledgement instead of being lost.
TEST(Outage, ALateConnectAcknowledgementStillLeadsToTheSubscribe) {
  TcpProxy proxy;
  proxy.setResponseDelay(3000);
  MqttSession s({}, unattended());
  proxy.setTarget(s.broker.port());
  s.form.eport->setText(QString::number(proxy.port()));
  GuiWatch watch;
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(backAndSubscribed(s, 0, 15000));
  EXPECT_GE(clock.elapsed(), 3000);
  EXPECT_EQ(proxy.accepted(), 1);
  EXPECT_TRUE(runs(s, QStringLiteral("slow broker")));
  EXPECT_TRUE(s.f.boxes.boxes.empty());
  EXPECT_LT(watch.worstGapMs(), kGuiBoundMs);
}

// A broker that refuses the login: the refusal is shown once with the broker's reason, the
// room asks again with a growing delay, and once the account is fixed at the broker (the
// password file changed and the broker reloaded) it is in without anybody at the room.
TEST(Outage, ARefusedLoginIsShownOnceAndRetriedUntilTheBrokerAcceptsIt) {
  MqttSession s(BrokerOptions{.requirePassword = true, .password = QStringLiteral("old")},
                unattended());
  s.form.eLogin->setText(QStringLiteral("alice"));
  s.form.ePassword->setText(QStringLiteral("new"));
  GuiWatch watch;
  ASSERT_TRUE(waitFor(
      [&] { return s.broker.logLines(QStringLiteral("Sending CONNACK")).size() >= 2; }, 10000));
  EXPECT_FALSE(s.mqtt.f_connected);
  EXPECT_EQ(s.boxTexts(), QStringList{QStringLiteral("Ошибка соединения: ") +
                                      QString::fromLatin1(mosquitto_connack_string(5))});
  s.broker.setPassword(QStringLiteral("new"));
  s.broker.reload();
  ASSERT_TRUE(waitFor([&] { return s.mqtt.f_connected && s.mqtt.Timer_act->enabled(); }, 15000));
  EXPECT_TRUE(s.broker.waitForLog(QStringLiteral("Sending SUBACK to alice")));
  EXPECT_EQ(
      mosquittoPub(s.broker, {QStringLiteral("-u"), QStringLiteral("alice"), QStringLiteral("-P"),
                              QStringLiteral("new"), QStringLiteral("-t"), QStringLiteral("recive"),
                              QStringLiteral("-m"), QStringLiteral("speak:let in")}),
      0);
  EXPECT_TRUE(waitFor([&] { return s.f.speech.spoken.contains(QStringLiteral("let in")); }, 5000));
  EXPECT_EQ(s.f.boxes.boxes.size(), 1u);
  EXPECT_LT(watch.worstGapMs(), kGuiBoundMs);
}

// A connect stuck on a host that drops SYNs is let go of at once: Disconnect, and Connect to
// another address, return without waiting for it, and it shows no box afterwards.
TEST(Outage, AConnectStuckOnADeadHostIsLetGoWithoutWaiting) {
  TcpProxy proxy;
  MqttSession s;
  proxy.setTarget(s.broker.port());
  proxy.blackhole();
  s.form.eport->setText(QString::number(proxy.port()));
  GuiWatch watch;
  QElapsedTimer clock;
  s.press(&TForm_player::btnConnectClick);
  spin(500);
  clock.start();
  s.press(&TForm_player::btnDisconnectClick);
  EXPECT_LT(clock.elapsed(), 200);
  EXPECT_TRUE(s.form.btnConnect->isEnabled());
  // A second stuck connect, replaced by one to the broker itself.
  s.press(&TForm_player::btnConnectClick);
  spin(300);
  s.form.eport->setText(QString::number(s.broker.port()));
  ASSERT_TRUE(s.connectAndSubscribe());
  EXPECT_TRUE(runs(s, QStringLiteral("direct")));
  spin(NetworkSession::kTcpConnectTimeoutMs + 500);
  EXPECT_TRUE(s.f.boxes.boxes.empty()) << s.boxTexts().join('\n').toStdString();
  EXPECT_TRUE(s.mqtt.f_connected);
  EXPECT_LT(watch.worstGapMs(), kGuiBoundMs);
}
