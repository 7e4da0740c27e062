// A network that breaks under a running room: connections cut, a link that stalls beyond
// the keep-alive, and a GUI thread kept busy by a modal box while commands keep coming. After
// each the room must be connected and subscribed again by itself, and no command may be lost
// or run out of order. (A broker restarted again and again is BrokerRestartTest's table.)
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>
#include <utility>

#include "MqttSession.h"
#include "support/AudioQtPrinters.h"
#include "support/TcpProxy.h"

using namespace vuvedid;
using namespace vuvedid::test;

namespace {

// The heartbeat timer runs at a second instead of 20: what is under test is what a tick
// does after a loss, not how long the product waits for it.
constexpr int kTick = 1000;

// The program talks to the broker through a relay that can break the connection. The relay
// outlives the window: a connection it ended while the window still stood would leave a
// loss event nobody handles, and so a network thread nobody joins.
struct ProxiedSession {
  ProxiedSession() {
    proxy.setTarget(s.broker.port());
    s.form.eport->setText(QString::number(proxy.port()));
  }
  TcpProxy proxy;
  MqttSession s;
};

// Heartbeat and reconnect on, as a room is set up to run unattended.
void arm(MqttSession& s, bool clean) {
  s.form.chbx_act->setChecked(true);
  s.form.chbx_reconnect->setChecked(true);
  s.form.CleanBox2->setChecked(clean);
  s.mqtt.Timer_act->setInterval(kTick);
}

qsizetype subscribesSeen(const MqttSession& s) {
  return s.broker.logLines(QStringLiteral("Received SUBSCRIBE from room1")).size();
}

// Waits until the window has handled a lost connection after `before` losses.
bool lossHandled(MqttSession& s, qsizetype before, int ms) {
  return waitFor([&] { return s.count(QStringLiteral("Callback_on_disconnect")) > before; }, ms);
}

// Waits until the room is connected and the broker has acknowledged a subscribe again.
bool backAndSubscribed(MqttSession& s, qsizetype acksBefore, int ms) {
  return waitFor(
      [&] {
        return s.mqtt.f_connected && s.count(QStringLiteral("Callback_on_subscribe")) > acksBefore;
      },
      ms);
}

// A command sent now is executed.
bool runs(MqttSession& s, const QString& word) {
  if (s.send({QStringLiteral("-m"), QStringLiteral("speak:") + word}) != 0) return false;
  return waitFor([&] { return s.f.speech.spoken.contains(word); }, 5000);
}

}  // namespace

TEST(FaultCut, EveryCutConnectionComesBackSubscribedByItself) {
  struct Case {
    bool clean;
    int refusedTicks;  // ticks the broker stays unreachable after the cut
  };
  for (const Case c : {Case{true, 0}, Case{false, 0}, Case{true, 3}}) {
    SCOPED_TRACE(testing::Message() << "clean " << c.clean << ", refused " << c.refusedTicks);
    ProxiedSession p;
    MqttSession& s = p.s;
    arm(s, c.clean);
    ASSERT_TRUE(s.connectAndSubscribe());
    constexpr int kCycles = 3;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      SCOPED_TRACE(testing::Message() << "cycle " << cycle);
      const qsizetype losses = s.count(QStringLiteral("Callback_on_disconnect"));
      const qsizetype acks = s.count(QStringLiteral("Callback_on_subscribe"));
      const qsizetype subscribes = subscribesSeen(s);
      p.proxy.cut(c.refusedTicks > 0);
      ASSERT_TRUE(lossHandled(s, losses, 5000));
      if (c.refusedTicks > 0) {
        spin(c.refusedTicks * kTick + kTick / 2);
        EXPECT_FALSE(s.mqtt.f_connected);
        p.proxy.allow();
      }
      ASSERT_TRUE(backAndSubscribed(s, acks, 10 * kTick));
      // The broker got a new SUBSCRIBE (a clean session has no subscription left to serve).
      EXPECT_TRUE(waitFor([&] { return subscribesSeen(s) == subscribes + 1; }, 3000));
      EXPECT_TRUE(runs(s, QStringLiteral("cycle%1").arg(cycle)));
    }
    // One connection per cycle, no extra ones from ticks that raced a connect under way.
    EXPECT_EQ(p.proxy.accepted(), kCycles + 1);
    EXPECT_EQ(p.proxy.open(), 1);
    // One box per outage that refused the reconnect, none for one that did not.
    EXPECT_EQ(s.f.boxes.boxes.size(), c.refusedTicks > 0 ? size_t{kCycles} : 0u);
    for (const Box& b : s.f.boxes.boxes) {
      EXPECT_EQ(b.text, QStringLiteral("Ошибка соединения: Connection error"));
    }
  }
}

// A room with a kept session subscribed at QoS 1: what the controller sends while the
// room is away waits at the broker and runs once it is back, all of it and in order.
TEST(FaultCut, CommandsSentWhileAKeptSessionWasAwayRunInOrderOnItsReturn) {
  ProxiedSession p;
  MqttSession& s = p.s;
  arm(s, false);
  s.form.cxrg_SubQoS->setItemIndex(1);
  ASSERT_TRUE(s.connectAndSubscribe());
  ASSERT_TRUE(runs(s, QStringLiteral("0")));
  const qsizetype losses = s.count(QStringLiteral("Callback_on_disconnect"));
  const qsizetype acks = s.count(QStringLiteral("Callback_on_subscribe"));
  p.proxy.cut(true);
  ASSERT_TRUE(lossHandled(s, losses, 5000));
  QStringList expected{QStringLiteral("0")};
  QByteArray input;
  for (int i = 1; i <= 20; ++i) {
    expected << QString::number(i);
    input += "speak:" + QByteArray::number(i) + '\n';
  }
  ASSERT_EQ(s.send({QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-l")}, input), 0);
  spin(2 * kTick);  // ticks that find the broker unreachable
  p.proxy.allow();
  ASSERT_TRUE(backAndSubscribed(s, acks, 10 * kTick));
  EXPECT_TRUE(waitFor([&] { return s.f.speech.spoken.size() >= expected.size(); }, 5000));
  spin(200);
  EXPECT_EQ(s.f.speech.spoken, expected);
  ASSERT_TRUE(runs(s, QStringLiteral("21")));
  EXPECT_EQ(s.f.speech.spoken.size(), expected.size() + 1);
}

// The keep-alive is fixed at 30 s, so this waits up to two of them: the client pings after
// one keep-alive without input and gives up one later.
TEST(FaultStall, AStallBeyondTheKeepAliveEndsTheSessionAndTheRoomComesBack) {
  ProxiedSession p;
  MqttSession& s = p.s;
  arm(s, true);
  ASSERT_TRUE(s.connectAndSubscribe());
  ASSERT_TRUE(runs(s, QStringLiteral("before")));
  const qsizetype losses = s.count(QStringLiteral("Callback_on_disconnect"));
  const qsizetype acks = s.count(QStringLiteral("Callback_on_subscribe"));
  const qsizetype subscribes = subscribesSeen(s);
  const std::uint64_t tag = s.mqtt.sessionTag();

  p.proxy.stall();
  // Heartbeats go on into the stalled link meanwhile; the link comes back the moment the
  // program has noticed the loss.
  bool resumed = false;
  const bool lost = waitFor(
      [&] {
        if (s.count(QStringLiteral("Callback_on_disconnect")) <= losses) return false;
        p.proxy.resume();
        resumed = true;
        return true;
      },
      3 * MqttClient::kKeepAlive * 1000);
  if (!resumed) p.proxy.resume();
  ASSERT_TRUE(lost);
  // The broker, which heard nothing either, gave up on the client as well.
  EXPECT_TRUE(s.broker.waitForLog(QStringLiteral("Client room1 has exceeded timeout")));

  ASSERT_TRUE(backAndSubscribed(s, acks, 10 * kTick));
  EXPECT_NE(s.mqtt.sessionTag(), tag);
  EXPECT_TRUE(waitFor([&] { return subscribesSeen(s) == subscribes + 1; }, 3000));
  EXPECT_TRUE(runs(s, QStringLiteral("after")));
  EXPECT_TRUE(s.f.boxes.boxes.empty()) << s.f.boxes.texts().join('\n').toStdString();
}

// A box open for 5 s while another client keeps sending: a real modal box runs a nested
// event loop (commands run inside it); a GUI thread held up without one (commands queue).
// The network thread keeps serving the session either way (it acknowledges every QoS 1
// delivery while the box is still open), and every command runs, in order.
TEST(FaultBusyGui, CommandsSentWhileTheGuiThreadIsBusyAllRunInOrderOnTheSameConnection) {
  enum class Busy { NestedLoop, Blocked };
  for (const Busy busy : {Busy::NestedLoop, Busy::Blocked}) {
    SCOPED_TRACE(busy == Busy::NestedLoop ? "nested loop" : "blocked");
    MqttSession s;
    arm(s, false);
    s.form.cxrg_SubQoS->setItemIndex(1);
    ASSERT_TRUE(s.connectAndSubscribe());
    const std::uint64_t tag = s.mqtt.sessionTag();
    constexpr int kCommands = 25;
    auto acknowledged = [&] {
      return s.broker.logLines(QStringLiteral("Received PUBACK from room1")).size();
    };

    std::atomic<bool> boxOpen{false}, sendingDone{false};
    bool sentWhileOpen = false;
    qsizetype acknowledgedWhileOpen = 0;
    s.f.boxes.onShow = [&](const Box&) {
      boxOpen = true;
      if (busy == Busy::NestedLoop) {
        QEventLoop loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
      } else {
        QThread::sleep(5);
      }
      sentWhileOpen = sendingDone;
      // Still without handling an event: the last delivery may be a moment behind its send.
      QElapsedTimer t;
      t.start();
      while (acknowledged() < kCommands && t.elapsed() < 3000) QThread::msleep(10);
      acknowledgedWhileOpen = acknowledged();
    };

    QStringList expected;
    for (int i = 1; i <= kCommands; ++i) expected << QString::number(i);
    std::atomic<int> failedSends{0};
    std::thread sender([&] {
      while (!boxOpen) QThread::msleep(5);
      for (const QString& n : std::as_const(expected)) {
        if (mosquittoPub(s.broker, {QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"),
                                    QStringLiteral("recive"), QStringLiteral("-m"),
                                    QStringLiteral("speak:") + n}) != 0)
          ++failedSends;
        QThread::msleep(60);
      }
      sendingDone = true;
    });
    // The failing command opens the box.
    const int rc = s.send({QStringLiteral("-m"), QStringLiteral("volume:loud")});
    const bool allRan = waitFor([&] { return s.f.speech.spoken.size() >= kCommands; }, 30000);
    sender.join();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(failedSends, 0);
    EXPECT_TRUE(allRan);
    EXPECT_TRUE(sentWhileOpen);
    EXPECT_EQ(acknowledgedWhileOpen, kCommands);
    spin(200);
    EXPECT_EQ(s.f.speech.spoken, expected);
    ASSERT_EQ(s.f.boxes.boxes.size(), 1u);
    EXPECT_EQ(s.f.boxes.boxes[0].text, QStringLiteral("'loud' is not a valid integer value."));
    // Still the first connection: nothing dropped, nothing reconnected.
    EXPECT_TRUE(s.mqtt.f_connected);
    EXPECT_EQ(s.mqtt.sessionTag(), tag);
    EXPECT_EQ(s.count(QStringLiteral("Callback_on_disconnect")), 0);
    EXPECT_EQ(s.broker.logLines(QStringLiteral(" as room1 ")).size(), 1);
    EXPECT_TRUE(s.broker.logLines(QStringLiteral("Client room1 disconnected")).isEmpty());
    EXPECT_TRUE(s.broker.logLines(QStringLiteral("Client room1 has exceeded")).isEmpty());
  }
}
