// The builder the entry points and the tests share: what it reads from the environment
// reaches the room it builds, and nothing else changes without it.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "host/RoomHost.h"
#include "main/RoomBuilder.h"
#include "mqtt/MqttClient.h"
#include "support/RoomDoubles.h"
#include "support/ScopedEnv.h"

namespace vuvedid::test {
namespace {

TEST(RoomBuilder, HeartbeatIntervalComesFromTheEnvironmentOnlyWhenUsable) {
  struct Case {
    const char* value;
    int intervalMs;
  };
  const Case cases[] = {{"", 20000}, {"250", 250}, {"0", 20000}, {"-5", 20000}, {"soon", 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ScopedEnv env("VUVEDID_HEARTBEAT_MS", c.value);
    QTemporaryDir dir;
    FakeAudioLibrary audio;
    RecordingSpeech speech;
    RecordingStarter starter;
    FixedClock clock;
    RoomParts parts;
    parts.exeDir = dir.path() + QLatin1Char('/');
    parts.terminate = [](int) {};
    parts.audio = &audio;
    parts.speech = &speech;
    parts.starter = &starter;
    parts.clock = &clock;
    BuiltRoom room(std::move(parts));
    EXPECT_EQ(&room.audio(), &audio);
    EXPECT_EQ(room.host().mqtt->Timer_act->interval(), c.intervalMs);
  }
}

}  // namespace
}  // namespace vuvedid::test
