// The room's own reconnect: none after the user's Disconnect, one after a refused heartbeat,
// and events of a session that has been replaced. (The broker's restarts are
// BrokerRestartTest's table.)
#include <gtest/gtest.h>

#include "MqttSession.h"

using namespace vuvedid;
using namespace vuvedid::test;

namespace {

// A command sent now is executed.
bool commandRuns(MqttSession& s, const QString& word) {
  if (s.send({QStringLiteral("-m"), QStringLiteral("speak:") + word}) != 0) return false;
  return waitFor([&] { return s.f.speech.spoken.contains(word); }, 3000);
}

}  // namespace

TEST(Reconnect, NoReconnectAfterTheUserDisconnected) {
  MqttSession s;
  s.form.chbx_act->setChecked(true);
  s.form.chbx_reconnect->setChecked(true);
  ASSERT_TRUE(s.connectAndSubscribe());
  s.press(&TForm_player::btnDisconnectClick);
  ASSERT_TRUE(waitFor([&] { return !s.mqtt.f_connected; }, 3000));
  const std::uint64_t tag = s.mqtt.sessionTag();
  for (int i = 0; i < 3; ++i) s.press(&TForm_player::Timer_actTimer);
  spin(100);
  EXPECT_EQ(s.mqtt.sessionTag(), tag);
  EXPECT_FALSE(s.mqtt.f_connected);
  EXPECT_TRUE(s.f.boxes.boxes.empty());
}

TEST(Reconnect, RefusedHeartbeatLeadsToOneReconnectAtTheNextAcceptedTick) {
  MqttSession s;
  s.form.chbx_act->setChecked(true);
  s.form.chbx_reconnect->setChecked(true);
  s.form.CleanBox2->setChecked(true);
  ASSERT_TRUE(s.connectAndSubscribe());
  const std::uint64_t first = s.mqtt.sessionTag();

  s.form.eTopicSend->setText(QStringLiteral("send/+"));  // the library refuses the publish
  s.press(&TForm_player::Timer_actTimer);
  ASSERT_EQ(s.f.boxes.boxes.size(), 1u);
  EXPECT_EQ(s.f.boxes.boxes[0].text,
            QStringLiteral("Ошибка выполнения Publish: The input parameters is invalid"));
  EXPECT_EQ(s.mqtt.publish_error, 1);
  EXPECT_EQ(s.mqtt.sessionTag(), first);  // not in the tick that failed

  s.form.eTopicSend->setText(QStringLiteral("send"));
  Subscriber sub(s.broker, QStringLiteral("send"));
  const qsizetype acks = s.count(QStringLiteral("Callback_on_subscribe"));
  s.press(&TForm_player::Timer_actTimer);
  EXPECT_EQ(sub.waitForMessages(1), QStringList{QStringLiteral("send|0|0|18|ping?MAC=DO3VEZEZO")});
  const std::uint64_t second = s.mqtt.sessionTag();
  EXPECT_NE(second, first);
  EXPECT_EQ(s.mqtt.publish_error, 0);
  // The back-to-back disconnect and connect: the old session's events arrive after the new
  // one started and must leave it alone.
  ASSERT_TRUE(
      waitFor([&] { return s.count(QStringLiteral("Callback_on_subscribe")) > acks; }, 3000));
  spin(200);
  EXPECT_TRUE(s.mqtt.f_connected);
  EXPECT_TRUE(commandRuns(s, QStringLiteral("still here")));

  for (int i = 0; i < 2; ++i) s.press(&TForm_player::Timer_actTimer);
  EXPECT_EQ(s.mqtt.sessionTag(), second);
  EXPECT_EQ(sub.waitForMessages(3).size(), 3);
  EXPECT_EQ(s.broker.logLines(QStringLiteral(" as room1 ")).size(), 2);
}

TEST(Reconnect, StaleEventsOfAReplacedSessionChangeNothing) {
  MqttSession s;
  ASSERT_TRUE(s.connectAndSubscribe());
  const std::uint64_t old = s.mqtt.sessionTag();
  s.press(&TForm_player::btnDisconnectClick);
  s.press(&TForm_player::btnConnectClick);
  ASSERT_NE(s.mqtt.sessionTag(), old);
  ASSERT_TRUE(waitFor([&] { return s.mqtt.f_connected.load(); }, 3000));
  ASSERT_TRUE(s.subscribe());

  // Late events of the replaced session: a lost connection would disconnect and stop the
  // current handle if it were taken for the current session's.
  for (int rc : {0, 7}) {
    auto stale = std::make_unique<T_win_message>();
    stale->description = QStringLiteral("Callback_on_disconnect");
    stale->id = ON_DISCONNECT_ID;
    stale->rc = rc;
    stale->session = old;
    const QStringList before = s.sysLog();
    s.form.guarded([&] { s.mqtt.OnMqttEvent(std::move(stale)); });
    EXPECT_EQ(s.sysLog(), before);
  }
  EXPECT_TRUE(s.mqtt.f_connected);
  EXPECT_TRUE(commandRuns(s, QStringLiteral("alive")));
}
