// A room whose broker is a bridged pair of mosquitto brokers, the second bridged to the first
// ("topic # both 0"), and that knows the second as its failover node: it moves to the other
// broker when its own dies or cannot be reached, stays there, goes on round the list at the
// next outage, and everything a connect does happens again on the new broker.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <memory>

#include "MqttSession.h"
#include "support/AppFiles.h"
#include "support/TcpProxy.h"

using namespace vuvedid;
using namespace vuvedid::test;

namespace {

const QString kAvailability = QStringLiteral("rooms/room1/status/availability");

// The second broker's half of the bridge: everything crosses both ways, each message once.
BrokerOptions bridgedTo(int firstPort) {
  BrokerOptions o;
  o.extraConfig = QStringList{
      QStringLiteral("connection to1"),
      QStringLiteral("address 127.0.0.1:%1").arg(firstPort),
      QStringLiteral("bridge_protocol_version mqttv311"),
      QStringLiteral("topic # both 0"),
      QStringLiteral("cleansession true"),
      QStringLiteral("restart_timeout 1"),
      QStringLiteral("try_private true"),
      QStringLiteral("remote_clientid bridge-to1"),
      QStringLiteral("keepalive_interval 5"),
  };
  return o;
}

// A room started unattended from its MQTT.ini (heartbeat on, system log on, the status
// report on), first node ip/port, the rest in failover. The heartbeat runs every second.
struct PairRoom {
  PairRoom(const QString& ip, int port, const QString& failover)
      : f(options(ip, port, failover)), form(f.form()), mqtt(*form.mqtt) {
    mqtt.Timer_act->setInterval(1000);
  }

  static FormOptions options(const QString& ip, int port, const QString& failover) {
    FormOptions o;
    o.arguments = QStringList{QStringLiteral("start")};
    o.prepare = [=](const QString& exeDir) {
      writeFileOrFail(exeDir + QStringLiteral("MQTT.ini"),
                      "[MQTT]\nip=" + ip.toUtf8() + "\nport=" + QByteArray::number(port) +
                          "\nlogin=room1\ntopic=recive\nchbx_act=1\nreconnect=1\nfailover=" +
                          failover.toUtf8() +
                          "\n[protokol]\nlog=1\n[status]\ntopic=rooms/room1/status\n");
    };
    return o;
  }

  QStringList sysLog() const { return lines(form.memo2); }
  qsizetype count(const QString& prefix) const {
    qsizetype n = 0;
    for (const QString& l : sysLog()) n += l.startsWith(prefix) ? 1 : 0;
    return n;
  }
  qsizetype acks() const { return count(QStringLiteral("Callback_on_subscribe")); }
  // Connected to the broker at port, and its subscribe acknowledged there (more than `before`
  // acknowledgements in all).
  bool subscribedOn(int port, qsizetype before, int ms) {
    return waitFor(
        [&] {
          return mqtt.f_connected && mqtt.currentNode().port == port && acks() > before &&
                 mqtt.Timer_act->enabled();
        },
        ms);
  }
  // A controller on the broker at port sends a command; true once it ran.
  bool runs(int port, const QString& word) {
    if (mosquittoPub(port, {QStringLiteral("-t"), QStringLiteral("recive"), QStringLiteral("-m"),
                            QStringLiteral("speak:") + word}) != 0)
      return false;
    return waitFor([&] { return f.speech.spoken.contains(word); }, 5000);
  }
  static QString moved(int port, int node) {
    return QStringLiteral("Failover: connected to 127.0.0.1:%1 (node %2 of 2)").arg(port).arg(node);
  }

  FormFixture f;
  TForm_player& form;
  MqttClient& mqtt;
};

QString nodeList(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

}  // namespace

// The broker the room is on is killed: the room is on the other one a moment later,
// subscribed, its heartbeat and availability published there, and a controller's command
// there runs. Its own broker back does not call it back; the other one killed in turn, the
// room goes on round the list to the first again.
TEST(FailoverPair, TheRoomMovesWhenItsBrokerIsKilledStaysAndGoesOnRoundTheList) {
  Broker first;
  Broker second(bridgedTo(first.port()));
  ASSERT_TRUE(first.waitForLog(QStringLiteral("Sending SUBACK to bridge-to1"), 15000));
  Subscriber availability(second, kAvailability);
  Subscriber heartbeat(second, QStringLiteral("send"));
  PairRoom room(QStringLiteral("127.0.0.1"), first.port(), nodeList(second.port()));
  ASSERT_TRUE(room.subscribedOn(first.port(), 0, 10000));
  ASSERT_TRUE(room.runs(second.port(), QStringLiteral("across the bridge")));
  EXPECT_EQ(availability.waitForMessages(1),
            QStringList{kAvailability + QStringLiteral("|0|1|6|online")});

  qsizetype acks = room.acks();
  first.kill();
  ASSERT_TRUE(room.subscribedOn(second.port(), acks, 5000))
      << room.sysLog().join('\n').toStdString();
  EXPECT_TRUE(room.sysLog().contains(PairRoom::moved(second.port(), 2)));
  EXPECT_TRUE(room.runs(second.port(), QStringLiteral("moved")));
  // What a connect publishes, again on the new broker.
  EXPECT_EQ(availability.waitForMessages(2).size(), 2);
  const qsizetype beats = heartbeat.messages().size();
  EXPECT_GT(heartbeat.waitForMessages(beats + 1, 3000).size(), beats);

  // Its first broker back: the room stays where it is.
  const std::uint64_t tag = room.mqtt.sessionTag();
  const qsizetype firstConnects = first.logLines(QStringLiteral(" as room1 ")).size();
  first.start();
  spin(4000);
  EXPECT_EQ(room.mqtt.sessionTag(), tag);
  EXPECT_EQ(room.mqtt.currentNode().port, second.port());
  EXPECT_EQ(first.logLines(QStringLiteral(" as room1 ")).size(), firstConnects);

  acks = room.acks();
  second.kill();
  ASSERT_TRUE(room.subscribedOn(first.port(), acks, 5000))
      << room.sysLog().join('\n').toStdString();
  EXPECT_TRUE(room.sysLog().contains(PairRoom::moved(first.port(), 1)));
  EXPECT_TRUE(room.runs(first.port(), QStringLiteral("round the list")));
  EXPECT_EQ(room.count(QStringLiteral("Failover: ")), 2);
  // A move that found a node at once is no outage: no box.
  EXPECT_TRUE(room.f.boxes.boxes.empty()) << room.f.boxes.texts().join('\n').toStdString();
}

// A room started while its first node cannot be used comes up on the next one without a box:
// the first node's failure is logged only, whichever way it failed.
TEST(FailoverPair, ARoomStartedWhileItsFirstNodeIsDownComesUpOnTheNext) {
  enum class Down { Stopped, RefusesTheLogin, DropsEverySyn };
  const struct {
    const char* name;
    Down down;
    QString logged;  // what the system log says of the first node
  } cases[] = {
      {"stopped", Down::Stopped, QStringLiteral("Ошибка соединения: Connection error")},
      {"refuses the login", Down::RefusesTheLogin,
       QStringLiteral("Ошибка соединения: Connection Refused: not authorised.")},
      {"drops every SYN", Down::DropsEverySyn, QStringLiteral("Connect timed out")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TcpProxy proxy;
    Broker first(BrokerOptions{.requirePassword = c.down == Down::RefusesTheLogin});
    Broker second(bridgedTo(first.port()));
    int firstPort = first.port();
    if (c.down == Down::Stopped) first.stop();
    if (c.down == Down::DropsEverySyn) {
      proxy.setTarget(first.port());
      proxy.blackhole();
      firstPort = proxy.port();
    }
    // An entry that is no HOST:PORT is left out, and said so.
    PairRoom room(QStringLiteral("127.0.0.1"), firstPort,
                  QStringLiteral("no-port; ") + nodeList(second.port()));
    ASSERT_TRUE(room.subscribedOn(second.port(), 0, 15000))
        << room.sysLog().join('\n').toStdString();
    EXPECT_TRUE(room.runs(second.port(), QStringLiteral("next")));
    EXPECT_TRUE(room.sysLog().contains(PairRoom::moved(second.port(), 2)));
    EXPECT_TRUE(room.sysLog().contains(c.logged)) << room.sysLog().join('\n').toStdString();
    EXPECT_TRUE(room.sysLog().contains(
        QStringLiteral("[MQTT] failover: \"no-port\" is not HOST:PORT, left out")));
    EXPECT_TRUE(room.f.boxes.boxes.empty()) << room.f.boxes.texts().join('\n').toStdString();
  }
}

// Every node down is one outage: one box, attempts round the list meanwhile, and the room is
// back as soon as any node is. The user's Disconnect then ends it all.
TEST(FailoverPair, EveryNodeDownIsOneOutageAndTheUsersDisconnectStopsEverything) {
  Broker first;
  Broker second(bridgedTo(first.port()));
  second.stop();
  first.stop();
  PairRoom room(QStringLiteral("127.0.0.1"), first.port(), nodeList(second.port()));
  // Two rounds of both nodes.
  ASSERT_TRUE(
      waitFor([&] { return room.count(QStringLiteral("mosquitto_connect = 14")) >= 4; }, 15000));
  EXPECT_EQ(room.f.boxes.texts(),
            QStringList{QStringLiteral("Ошибка соединения: Connection error")});
  EXPECT_FALSE(room.mqtt.f_connected);

  second.start();
  ASSERT_TRUE(room.subscribedOn(second.port(), 0, 15000)) << room.sysLog().join('\n').toStdString();
  EXPECT_TRUE(room.runs(second.port(), QStringLiteral("any node")));
  EXPECT_EQ(room.f.boxes.boxes.size(), 1u);

  room.form.guarded([&] { room.form.btnDisconnectClick(); });
  ASSERT_TRUE(waitFor([&] { return !room.mqtt.f_connected; }, 3000));
  EXPECT_FALSE(room.mqtt.retryPending());
  const qsizetype secondConnects = second.logLines(QStringLiteral(" as room1 ")).size();
  first.start();
  second.kill();
  spin(4000);
  EXPECT_FALSE(room.mqtt.f_connected);
  EXPECT_FALSE(room.mqtt.retryPending());
  EXPECT_TRUE(first.logLines(QStringLiteral(" as room1 ")).isEmpty());
  EXPECT_EQ(second.logLines(QStringLiteral(" as room1 ")).size(), secondConnects);
  EXPECT_EQ(room.f.boxes.boxes.size(), 1u);
}
