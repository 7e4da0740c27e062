// The background channel on the real audio layer (SDL's dummy driver) with generated mp3
// rooms, where only the real layer shows the rule: a track's real end, a paused position,
// a length the layer measures while the track plays. The rules themselves are tested on
// the fake library (BackgroundPlayerTest).
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>

#include "audio/AudioDecoder.h"
#include "audio/BackgroundPlayer.h"
#include "commands/Room.h"
#include "support/AudioQtPrinters.h"
#include "support/Broker.h"  // runTool
#include "support/FormFixture.h"
#include "support/RecordedWindow.h"
#include "support/SoundFiles.h"

namespace vuvedid::test {
namespace {

class BackgroundTest : public ::testing::Test, protected RecordedWindow {
 protected:
  BackgroundTest() {
    form.folder_m->setText(music.path());
    form.vol_default->setText(QStringLiteral("60"));
  }

  // A room folder holding tone files of the given lengths.
  QString room(const QString& name, const QStringList& files, double seconds = 1.0) {
    const QString dir = music.path() + QLatin1Char('/') + name;
    QDir().mkpath(dir);
    for (const QString& file : files)
      EXPECT_TRUE(toneFile(dir + QLatin1Char('/') + file, seconds)) << file.toStdString();
    return dir;
  }
  void playRoom(const QString& name) { form.room->play(name); }
  HSTREAM channel() const { return bg.snapshot().fone_chan; }
  BackgroundPlayer& bg = form.room->background;
  QTemporaryDir music;
};

TEST_F(BackgroundTest, NextTrackStartsWhenTheCurrentOneEnds) {
  room(QStringLiteral("hall"), {QStringLiteral("a.mp3"), QStringLiteral("b.mp3")}, 1.0);
  playRoom(QStringLiteral("hall"));  // enables the real one-second tick
  ASSERT_TRUE(waitFor([&] { return form.windowTitle() == QLatin1String("a.mp3"); }, 2500));
  EXPECT_EQ(audio.ChannelIsActive(channel()), ACTIVE_PLAYING);
  EXPECT_TRUE(waitFor([&] { return form.windowTitle() == QLatin1String("b.mp3"); }, 4000));
  EXPECT_EQ(form.l_numtrack->text(), QStringLiteral("2"));
}

TEST_F(BackgroundTest, CountdownOfAVbrTrackEndsUpAtItsExactLength) {
  // Silence, then a tone, VBR without a header tag: the file's start tells its length only
  // roughly, the layer measures it while the track plays.
  QTemporaryDir scratch;
  const QString wav = scratch.filePath(QStringLiteral("t.wav"));
  ASSERT_TRUE(
      runTool(QStringLiteral("sox"), {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth",
                                      "12", "sine", "440", "vol", "0.5", "pad", "8", "0"}));
  const QString dir = room(QStringLiteral("hall"), {});
  const QString mp3 = dir + QStringLiteral("/a.mp3");
  ASSERT_TRUE(runTool(QStringLiteral("lame"), {"--quiet", "-V2", "-t", wav, mp3}));
  const int exact = static_cast<int>(AudioDecoder::exactFrames(mp3) / 44100);
  ASSERT_GE(exact, 20);

  playRoom(QStringLiteral("hall"));
  bg.Timer_playfone.setEnabled(false);  // this test drives the ticks itself
  bg.Timer_playfoneTimer();
  ASSERT_TRUE(waitFor([&] { return audio.ChannelLengthFinal(channel()); }, 10000));
  bg.timer3Timer();
  EXPECT_EQ(bg.snapshot().track_len_sec, exact);
  EXPECT_EQ(form.l_time->text(), QString::number(exact - 1));
  EXPECT_EQ(form.pb1->maximum(), exact);
  EXPECT_EQ(form.pb1->value(), 1);
}

TEST_F(BackgroundTest, PauseKeepsThePositionAndPlayResumes) {
  room(QStringLiteral("hall"), {QStringLiteral("a.mp3")}, 2.0);
  playRoom(QStringLiteral("hall"));
  bg.Timer_playfone.setEnabled(false);  // this test drives the ticks itself
  bg.Timer_playfoneTimer();
  spin(1000);

  form.btn_pauseClick();
  EXPECT_EQ(bg.snapshot().fone_state, MusicState::Paused);
  EXPECT_FALSE(form.l_stoped->isHidden());
  EXPECT_FALSE(bg.timer3.enabled());
  EXPECT_EQ(audio.ChannelIsActive(channel()), ACTIVE_PAUSED);
  bg.Timer_playfoneTimer();  // a paused channel counts as busy
  EXPECT_EQ(form.l_numtrack->text(), QStringLiteral("1"));
  form.btn_stopClick();  // stop while paused does nothing
  EXPECT_EQ(bg.snapshot().fone_state, MusicState::Paused);
  EXPECT_EQ(audio.ChannelIsActive(channel()), ACTIVE_PAUSED);
  EXPECT_EQ(form.l_numtrack->text(), QStringLiteral("1"));
  spin(1200);  // longer than the rest of the track

  form.btn_playClick();
  EXPECT_EQ(bg.snapshot().fone_state, MusicState::Playing);
  EXPECT_TRUE(form.l_stoped->isHidden());
  EXPECT_TRUE(bg.timer3.enabled());
  EXPECT_EQ(form.l_time->text(), QStringLiteral("2"));  // the countdown starts afresh
  // About one second was left: the track outlived the pause and ends well before a
  // restarted one (two seconds) would.
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(audio.ChannelIsActive(channel()), ACTIVE_PLAYING);
  EXPECT_TRUE(waitFor([&] { return audio.ChannelIsActive(channel()) == ACTIVE_STOPPED; }, 3000));
  EXPECT_GT(t.elapsed(), 500);
  EXPECT_LT(t.elapsed(), 1700);

  form.btn_playClick();  // play while playing only hides the mark
  EXPECT_EQ(form.l_numtrack->text(), QStringLiteral("1"));
}

}  // namespace
}  // namespace vuvedid::test
