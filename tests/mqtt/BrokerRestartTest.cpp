// The broker goes away and comes back, as a restart, a crash or a slow boot does: one table of
// cases, each run through the same steps. After each outage the room is back and subscribed
// by itself within the case's bound, on a new session, and a command runs; the operator gets
// at most one box per outage; the GUI thread never waits on the network; an ordinary heartbeat
// afterwards reconnects nothing; and the user's Disconnect during an outage ends the retrying
// for good.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "MqttSession.h"
#include "support/AppFiles.h"

using namespace vuvedid;
using namespace vuvedid::test;

namespace {

const QString kConnectionError = QStringLiteral("Ошибка соединения: Connection error");

enum class Start {
  Connect,      // the user's Connect and Subscribe, with the broker up
  BrokerLater,  // the unattended start, the broker not up yet (its host boots slower)
};

enum class Boxes { None, OnePerOutage, AtMostOnePerOutage };

struct RestartCase {
  const char* name;
  Start start;
  bool reconnect;  // "разрешить реконнект" (the unattended start retries either way)
  bool clean;      // clean session
  int tickMs;      // the heartbeat's interval: the designed 20 s, or 1 s to run ticks meanwhile
  int cycles;      // restarts of a broker the room was connected to
  int downMs;      // each outage lasts downMs + downStepMs * (cycle % 5)
  int downStepMs;
  int repeatsLogged;  // failed attempts after the box the system log shows before the return
  Boxes boxes;
  int backWithinMs;         // from the broker's return to the room subscribed again
  bool disconnectInOutage;  // a last outage, ended by the user's Disconnect
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

const RestartCase kCases[] = {
    {"back at once, kept session", Start::Connect, true, false, 20000, 1, 0, 0, 0, Boxes::None,
     5000, false},
    {"back at once, clean session", Start::Connect, true, true, 20000, 1, 0, 0, 0, Boxes::None,
     5000, false},
    {"down until a retry failed twice, then the user disconnects in the next outage",
     Start::Connect, true, false, 20000, 1, 0, 0, 1, Boxes::OnePerOutage, 8000, true},
    {"twenty short restarts", Start::Connect, true, false, 20000, 20, 200, 100, 0,
     Boxes::AtMostOnePerOutage, 6000, false},
    // The restarted broker keeps no sessions: only the resubscribe brings commands in.
    {"three restarts at once, a heartbeat every second", Start::Connect, true, false, 1000, 3, 0, 0,
     0, Boxes::AtMostOnePerOutage, 10000, false},
    {"three restarts down 2.5 s, a heartbeat every second", Start::Connect, true, false, 1000, 3,
     2500, 0, 0, Boxes::OnePerOutage, 10000, false},
    {"the broker boots 8 s after the room", Start::BrokerLater, false, false, 20000, 0, 8000, 0, 2,
     Boxes::OnePerOutage, 15000, false},
    {"the user disconnects before the broker is up", Start::BrokerLater, false, false, 20000, 0, 0,
     0, 0, Boxes::OnePerOutage, 0, true},
    // Without reconnect allowed a lost connection stays lost (no retry, no box): the user
    // connects again.
    {"reconnect not allowed", Start::Connect, false, false, 20000, 1, 0, 0, 0, Boxes::None, 0,
     false},
};

// A 100 ms timer of the GUI thread: the longest gap between its ticks shows how long the
// thread was held up. The bound is generous (it must hold under the sanitizers and on a loaded
// machine); the tight figure is the benchmark's. The test's own waits on this thread (a broker
// started or stopped, a mosquitto_pub run to its end) are not the program's and are left out.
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
  // Runs a wait of the test itself; the gap starts again after it.
  template <class F>
  auto outside(F f) {
    struct Again {
      QElapsedTimer& clock;
      ~Again() { clock.restart(); }
    } again{clock_};
    return f();
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 worst_ = 0;
};
constexpr qint64 kGuiBoundMs = 1100;

// A room started unattended with heartbeat and system log on.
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

class BrokerRestart : public testing::TestWithParam<RestartCase> {};

}  // namespace

TEST_P(BrokerRestart, TheRoomComesBackByItself) {
  const RestartCase& c = GetParam();
  MqttSession s({}, c.start == Start::BrokerLater
                        ? std::function<void(FormOptions&, const Broker&)>(unattended())
                        : nullptr);
  MqttClient& mqtt = s.mqtt;
  int outages = 0;
  if (c.start == Start::BrokerLater) {
    s.broker.stop();
    ++outages;
  } else {
    s.form.chbx_act->setChecked(true);
    s.form.chbx_reconnect->setChecked(c.reconnect);
    s.form.CleanBox2->setChecked(c.clean);
    mqtt.Timer_act->setInterval(c.tickMs);
    ASSERT_TRUE(s.connectAndSubscribe());
  }
  GuiWatch watch;
  const auto runs = [&](const QString& word) {
    if (watch.outside([&] {
          return s.send({QStringLiteral("-m"), QStringLiteral("speak:") + word});
        }) != 0)
      return false;
    return waitFor([&] { return s.f.speech.spoken.contains(word); }, 5000);
  };

  // An outage under way: heartbeat ticks find nothing to do, the room keeps trying, and the
  // operator learns of it once (the later failures only go to the system log).
  const auto outage = [&](int cycle) {
    for (int tick = 0; tick < 3; ++tick) s.press(&TForm_player::Timer_actTimer);
    const qsizetype repeats = s.count(kConnectionError);
    spin(c.downMs + c.downStepMs * (cycle % 5));
    if (c.repeatsLogged > 0) {
      EXPECT_TRUE(
          waitFor([&] { return s.count(kConnectionError) >= repeats + c.repeatsLogged; }, 6000));
    }
    if (c.boxes == Boxes::OnePerOutage) {
      EXPECT_TRUE(waitFor([&] { return s.f.boxes.boxes.size() >= size_t(outages); }, 6000));
      EXPECT_EQ(s.f.boxes.boxes.size(), size_t(outages));
    }
    EXPECT_FALSE(mqtt.f_connected);
    EXPECT_TRUE(mqtt.retryPending() || !mqtt.f_connected);
  };
  // The broker back: the room on a new session, subscribed, its heartbeat running.
  qint64 worstBackMs = 0;
  const auto back = [&](qsizetype acks, std::uint64_t tag, const QString& word) {
    watch.outside([&] { s.broker.start(); });
    ASSERT_TRUE(s.broker.running());
    if (!c.reconnect && c.start == Start::Connect) {
      spin(300);
      for (int tick = 0; tick < 3; ++tick) s.press(&TForm_player::Timer_actTimer);
      spin(100);
      EXPECT_EQ(mqtt.sessionTag(), tag);
      EXPECT_FALSE(mqtt.f_connected);
      return;
    }
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitFor(
        [&] {
          return mqtt.f_connected && s.count(QStringLiteral("Callback_on_subscribe")) > acks &&
                 mqtt.Timer_act->enabled();
        },
        c.backWithinMs));
    worstBackMs = std::max(worstBackMs, clock.elapsed());
    EXPECT_NE(mqtt.sessionTag(), tag);
    EXPECT_EQ(mqtt.user_disconnect, 0);
    EXPECT_FALSE(s.form.btnConnect->isEnabled());
    EXPECT_TRUE(runs(word));
  };
  // The broker goes: the loss is handled, and no busy cursor is left behind.
  const auto lose = [&] {
    const qsizetype losses = s.count(QStringLiteral("Callback_on_disconnect"));
    watch.outside([&] { s.broker.stop(); });
    ++outages;
    ASSERT_TRUE(
        waitFor([&] { return s.count(QStringLiteral("Callback_on_disconnect")) > losses; }, 5000));
    EXPECT_FALSE(mqtt.f_connected);
    EXPECT_FALSE(QApplication::overrideCursor());
  };

  if (c.start == Start::BrokerLater) {
    outage(0);
    if (!c.disconnectInOutage) back(0, 0, QStringLiteral("late"));
  }
  for (int cycle = 0; cycle < c.cycles; ++cycle) {
    SCOPED_TRACE(testing::Message() << "cycle " << cycle);
    const qsizetype acks = s.count(QStringLiteral("Callback_on_subscribe"));
    const std::uint64_t tag = mqtt.sessionTag();
    lose();
    outage(cycle);
    back(acks, tag, QStringLiteral("cycle%1").arg(cycle));
    if (HasFatalFailure()) return;
  }
  for (const Box& b : s.f.boxes.boxes) EXPECT_EQ(b.text, kConnectionError);
  switch (c.boxes) {
    case Boxes::None:
      EXPECT_TRUE(s.f.boxes.boxes.empty());
      break;
    case Boxes::OnePerOutage:
      EXPECT_EQ(s.f.boxes.boxes.size(), size_t(outages));
      break;
    case Boxes::AtMostOnePerOutage:
      EXPECT_LE(s.f.boxes.boxes.size(), size_t(outages));
      break;
  }
  if (mqtt.f_connected) {
    // Connected again: the next tick is an ordinary heartbeat.
    const std::uint64_t tag = mqtt.sessionTag();
    s.press(&TForm_player::Timer_actTimer);
    EXPECT_EQ(mqtt.sessionTag(), tag);
  }
  EXPECT_LT(watch.worstGapMs(), kGuiBoundMs);
  std::printf("%s: worst time back %lld ms, worst GUI gap %lld ms\n", c.name,
              static_cast<long long>(worstBackMs), static_cast<long long>(watch.worstGapMs()));

  if (c.disconnectInOutage) {
    // The user's own Disconnect ends the retrying for good: the broker's return finds nobody.
    if (mqtt.f_connected) lose();
    const size_t boxes = s.f.boxes.boxes.size();
    s.press(&TForm_player::btnDisconnectClick);
    EXPECT_FALSE(mqtt.retryPending());
    const qsizetype attempts = s.count(QStringLiteral("mosquitto_connect = "));
    const qsizetype connections = s.broker.logLines(QStringLiteral("New client connected")).size();
    s.broker.start();
    spin(4000);
    s.press(&TForm_player::Timer_actTimer);
    EXPECT_FALSE(mqtt.f_connected);
    EXPECT_EQ(s.count(QStringLiteral("mosquitto_connect = ")), attempts);
    EXPECT_EQ(s.broker.logLines(QStringLiteral("New client connected")).size(), connections);
    EXPECT_EQ(s.f.boxes.boxes.size(), boxes);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokerRestart, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RestartCase>& info) {
                           // "back at once" -> "BackAtOnce"
                           std::string name;
                           bool upper = true;
                           for (const char* p = info.param.name; *p; ++p) {
                             const auto ch = static_cast<unsigned char>(*p);
                             if (!std::isalnum(ch)) {
                               upper = true;
                               continue;
                             }
                             name += upper ? static_cast<char>(std::toupper(ch)) : *p;
                             upper = false;
                           }
                           return name;
                         });
