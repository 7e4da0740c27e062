// The room's verbs on a fake audio library: where a button and its command differ, the
// table shows both from the same starting points, each row naming what must hold after.
#include <gtest/gtest.h>

#include <functional>

#include "support/RoomDoubles.h"

namespace vuvedid::test {
namespace {

// Stopped: a playlist built, its first tick not given yet (the tick on, the countdown off).
// Playing: its first track started (both on). Paused: then the pause button (the tick on).
enum class Before { Stopped, Playing, Paused };

TEST(Room, ButtonsAndCommandsFromEachPlayerState) {
  struct Row {
    const char* name;
    std::function<void(Room&)> verb;
    Before before;
    // What holds afterwards.
    MusicState state;
    int channel;             // what the library reports for the music
    bool pauseMark;          // the "S" shown
    bool countdown;          // timer3
    bool tick;               // Timer_playfone
    bool heard;              // music reported as playing
    bool restarted = false;  // a new stream made for the track
  };
  const auto pause = [](Room& r) { r.pause(); };
  const auto pauseButton = [](Room& r) { r.pauseButton(); };
  const auto resume = [](Room& r) { r.resume(); };
  const auto playButton = [](Room& r) { r.playButton(); };
  const auto stopButton = [](Room& r) { r.stopButton(); };
  const auto next = [](Room& r) { r.next(); };
  const auto reset = [](Room& r) { r.reset(); };
  using enum MusicState;
  const Row rows[] = {
      {.name = "pause command, playing",
       .verb = pause,
       .before = Before::Playing,
       .state = Paused,
       .channel = ACTIVE_PAUSED,
       .pauseMark = true,
       .countdown = false,
       .tick = false,
       .heard = false},
      {.name = "pause button, playing",
       .verb = pauseButton,
       .before = Before::Playing,
       .state = Paused,
       .channel = ACTIVE_PAUSED,
       .pauseMark = true,
       .countdown = false,
       .tick = true,
       .heard = false},
      // The command shows the mark and stops the tick even when nothing plays.
      {.name = "pause command, stopped",
       .verb = pause,
       .before = Before::Stopped,
       .state = Stopped,
       .channel = ACTIVE_STOPPED,
       .pauseMark = true,
       .countdown = false,
       .tick = false,
       .heard = false},
      {.name = "pause button, stopped",
       .verb = pauseButton,
       .before = Before::Stopped,
       .state = Stopped,
       .channel = ACTIVE_STOPPED,
       .pauseMark = false,
       .countdown = false,
       .tick = true,
       .heard = false},
      {.name = "resume command, paused",
       .verb = resume,
       .before = Before::Paused,
       .state = Playing,
       .channel = ACTIVE_PLAYING,
       .pauseMark = false,
       .countdown = true,
       .tick = true,
       .heard = true},
      {.name = "play button, paused",
       .verb = playButton,
       .before = Before::Paused,
       .state = Playing,
       .channel = ACTIVE_PLAYING,
       .pauseMark = false,
       .countdown = true,
       .tick = true,
       .heard = true},
      // The command starts the track again; the button leaves a playing track alone.
      {.name = "resume command, playing",
       .verb = resume,
       .before = Before::Playing,
       .state = Playing,
       .channel = ACTIVE_PLAYING,
       .pauseMark = false,
       .countdown = true,
       .tick = true,
       .heard = true,
       .restarted = true},
      {.name = "play button, playing",
       .verb = playButton,
       .before = Before::Playing,
       .state = Playing,
       .channel = ACTIVE_PLAYING,
       .pauseMark = false,
       .countdown = true,
       .tick = true,
       .heard = true},
      {.name = "stop button, playing",
       .verb = stopButton,
       .before = Before::Playing,
       .state = Stopped,
       .channel = ACTIVE_STOPPED,
       .pauseMark = false,
       .countdown = false,
       .tick = false,
       .heard = false},
      {.name = "stop button, paused",
       .verb = stopButton,
       .before = Before::Paused,
       .state = Paused,
       .channel = ACTIVE_PAUSED,
       .pauseMark = true,
       .countdown = false,
       .tick = true,
       .heard = false},
      // "next" only silences the channel: the tick starts the following entry.
      {.name = "next, playing",
       .verb = next,
       .before = Before::Playing,
       .state = Playing,
       .channel = ACTIVE_STOPPED,
       .pauseMark = false,
       .countdown = true,
       .tick = true,
       .heard = true},
      // "reset" silences the room but leaves the player's own state as it was; nothing is
      // heard any more.
      {.name = "reset, playing",
       .verb = reset,
       .before = Before::Playing,
       .state = Playing,
       .channel = ACTIVE_STOPPED,
       .pauseMark = false,
       .countdown = false,
       .tick = false,
       .heard = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RoomRig r;
    r.roomFolder(QStringLiteral("hall"), {"a.mp3", "b.mp3"});
    BackgroundPlayer& bg = r.bg;
    r.room.play(QStringLiteral("hall"));
    if (row.before != Before::Stopped) {
      bg.Timer_playfoneTimer();
      ASSERT_EQ(r.music().fone_state, Playing);
    }
    if (row.before == Before::Paused) {
      r.room.pauseButton();
      ASSERT_EQ(r.music().fone_state, Paused);
    }
    const int created = r.audio.created;
    row.verb(r.room);
    const MusicSnapshot after = r.music();
    EXPECT_EQ(r.audio.created > created, row.restarted);
    EXPECT_EQ(after.fone_state, row.state);
    EXPECT_EQ(r.audio.ChannelIsActive(after.fone_chan), row.channel);
    EXPECT_EQ(r.view.paused, row.pauseMark);
    EXPECT_EQ(bg.timer3.enabled(), row.countdown);
    EXPECT_EQ(bg.Timer_playfone.enabled(), row.tick);
    EXPECT_EQ(after.heard, row.heard);
  }
}

TEST(Room, ResetSilencesEveryChannel) {
  RoomRig r;
  r.roomFolder(QStringLiteral("hall"), {"a.mp3"});
  r.file(QStringLiteral("signals/bell.mp3"));
  r.room.play(QStringLiteral("hall"));
  r.bg.Timer_playfoneTimer();
  for (int i = 0; i < 4; ++i) r.room.fx(QStringLiteral("50!bell.mp3"));
  ASSERT_EQ(r.view.timeLeft, 1);
  r.room.reset();
  for (const auto& s : r.audio.streams) EXPECT_EQ(s.state, ACTIVE_STOPPED) << s.path.toStdString();
  EXPECT_EQ(r.audio.streams.size(), 5);
  EXPECT_EQ(r.view.timeLeft, 0);
  EXPECT_EQ(r.view.progress, 0);
}

TEST(Room, SpokenTextIsShownEvenWhenTheServiceRefusesIt) {
  RoomRig r;
  r.room.speak(QStringLiteral(" Hello, hall "));
  EXPECT_EQ(r.speech.spoken, QStringList{" Hello, hall "});
  EXPECT_EQ(r.view.speechText, QStringLiteral(" Hello, hall "));
  EXPECT_EQ(r.room.speech.gpIVTxt, QStringLiteral(" Hello, hall "));

  r.speech.failWith = AppError(QStringLiteral("speech-dispatcher is not running"));
  EXPECT_THROW(r.room.speak(QStringLiteral("second")), AppError);
  EXPECT_EQ(r.view.speechText, QStringLiteral("second"));
  EXPECT_EQ(r.room.speech.gpIVTxt, QStringLiteral(" Hello, hall "));
}

}  // namespace
}  // namespace vuvedid::test
