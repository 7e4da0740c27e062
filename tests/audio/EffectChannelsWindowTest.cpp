// The four effect slots through the window and the real audio layer (SDL's dummy driver)
// with generated mp3 sounds in a real signal folder: each bar and test button reaches its
// own slot, and music and effects mix in the real output. The slots' rules are tested on
// the fake library (EffectChannelsTest).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSlider>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "audio/BackgroundPlayer.h"
#include "audio/EffectChannels.h"
#include "commands/Room.h"
#include "support/AudioQtPrinters.h"
#include "support/FormFixture.h"
#include "support/RecordedWindow.h"
#include "support/ScopedEnv.h"
#include "support/SoundFiles.h"

namespace vuvedid::test {
namespace {

class EffectsTest : public ::testing::Test, protected RecordedWindow {
 protected:
  EffectsTest() {
    form.folder_s->setText(signals_.path());
    for (const char* name : {"long.mp3", "other.mp3"})
      EXPECT_TRUE(toneFile(path(name), 2.0)) << name;
  }

  QString path(const char* name) const {
    return signals_.path() + QLatin1Char('/') + QString::fromUtf8(name);
  }
  std::array<HSTREAM, 4> handles() const {
    return {fx.slot(1).chan, fx.slot(2).chan, fx.slot(3).chan, fx.slot(4).chan};
  }
  EffectChannels& fx = form.room->effects;
  QTemporaryDir signals_;
};

TEST_F(EffectsTest, EachBarSetsOnlyItsOwnSlot) {
  for (int i = 0; i < 4; ++i) fx.playfx(QStringLiteral("30!long.mp3"));
  QSlider* bars[] = {form.JvTrackBar2, form.JvTrackBar3, form.JvTrackBar4, form.JvTrackBar5};
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n + 1);
    audio.volumes.clear();
    bars[n]->setValue(80 - n);
    ASSERT_EQ(audio.volumes.size(), 1u);
    EXPECT_EQ(audio.volumes[0].handle, handles()[n]);
    EXPECT_FLOAT_EQ(audio.volumes[0].volume, (80 - n) / 100.0f);
  }
  // The next command's sound plays at the command's volume, not the bar's.
  real.ChannelStop(fx.slot(1).chan);
  fx.playfx(QStringLiteral("20!long.mp3"));
  EXPECT_FLOAT_EQ(audio.lastVolume(fx.slot(1).chan), 0.2f);
}

TEST_F(EffectsTest, TestButtonsActUntilTheirSlotHasOnceStarted) {
  struct Slot {
    std::function<void()> click;
    FileEdit* file;
    int index;
  };
  const Slot buttons[] = {{[this] { form.SpeedButton1Click(); }, form.efilename1, 0},
                          {[this] { form.SpeedButton4Click(); }, form.efilename2, 1},
                          {[this] { form.SpeedButton7Click(); }, form.efilename3, 2},
                          {[this] { form.SpeedButton2Click(); }, form.efilename4, 3}};
  for (const Slot& s : buttons) {
    SCOPED_TRACE(s.index + 1);
    // A failed start leaves the button armed.
    s.file->setText(path("none.mp3"));
    s.click();
    EXPECT_EQ(fx.slot(s.index + 1).state, 0);
    s.file->setText(path("long.mp3"));
    s.click();
    EXPECT_EQ(fx.slot(s.index + 1).state, 1);
    EXPECT_EQ(audio.ChannelIsActive(handles()[s.index]), ACTIVE_PLAYING);
    EXPECT_FLOAT_EQ(audio.lastVolume(handles()[s.index]), -1);  // the library's default

    real.ChannelStop(handles()[s.index]);
    const HSTREAM h = handles()[s.index];
    s.click();  // started once: the button does nothing any more
    EXPECT_EQ(handles()[s.index], h);
    EXPECT_EQ(audio.ChannelIsActive(h), ACTIVE_STOPPED);
  }
  // A command's start sets the flag too, and commands go on using the slot.
  for (HSTREAM h : handles()) real.ChannelStop(h);
  fx.playfx(QStringLiteral("30!other.mp3"));
  EXPECT_EQ(audio.ChannelGetFileName(fx.slot(1).chan), path("other.mp3"));
}

// ---- Music and an effect together, in SDL's disk driver output ----

// Amplitude of a sine at freq in the left channel of frames [from, from + n).
double toneAmplitude(const std::vector<float>& stereo, std::size_t from, std::size_t n,
                     double freq) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = stereo[2 * (from + i)];
    const double phase = 2 * M_PI * freq * double(i) / 44100.0;
    re += x * std::cos(phase);
    im -= x * std::sin(phase);
  }
  return 2 * std::hypot(re, im) / double(n);
}

class MixedOutputTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString rawFile = dir.path() + QStringLiteral("/out.raw");
  ScopedEnv driver{"SDL_AUDIODRIVER", QStringLiteral("disk")};
  ScopedEnv file{"SDL_DISKAUDIOFILE", rawFile};
  std::unique_ptr<FormFixture> f = std::make_unique<FormFixture>();

  // A room of one 3 s 440 Hz track at 0.3 and an 880 Hz effect at 0.3: the music starts,
  // and 800 ms later the effect joins it.
  void playMusicThenEffect(TForm_player& form) {
    const QString room = dir.path() + QStringLiteral("/music/hall");
    QDir().mkpath(room);
    ASSERT_TRUE(toneFile(room + QStringLiteral("/a.mp3"), 3.0, 44100, 440, 0.3));
    ASSERT_TRUE(toneFile(dir.path() + QStringLiteral("/fx.mp3"), 1.0, 44100, 880, 0.3));
    form.folder_m->setText(dir.path() + QStringLiteral("/music"));
    form.folder_s->setText(dir.path());
    form.room->play(QStringLiteral("hall"));
    form.room->background.Timer_playfone.setEnabled(false);  // this test gives the tick
    form.room->background.Timer_playfoneTimer();
    spin(800);
    form.room->effects.playfx(QStringLiteral("100!fx.mp3"));
  }

  // What the disk driver wrote: interleaved stereo floats (empty when there is no file).
  std::vector<float> recorded() const {
    QFile out(rawFile);
    if (!out.open(QIODevice::ReadOnly)) return {};
    const QByteArray raw = out.readAll();
    std::vector<float> samples(std::size_t(raw.size()) / sizeof(float));
    std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
    return samples;
  }
};

TEST_F(MixedOutputTest, MusicAndAnEffectSoundTogether) {
  TForm_player& form = f->form();
  form.vol_default->setText(QStringLiteral("100"));
  ASSERT_NO_FATAL_FAILURE(playMusicThenEffect(form));
  spin(1500);
  form.FormClose();
  f.reset();

  const std::vector<float> samples = recorded();
  ASSERT_FALSE(samples.empty());

  // 100 ms windows hold whole periods of both tones, so each amplitude reads cleanly.
  constexpr std::size_t kWindow = 4410;
  bool musicAlone = false;
  double bothAtOnce = 0;
  for (std::size_t at = 0; (at + kWindow) * 2 <= samples.size(); at += kWindow) {
    const double music = toneAmplitude(samples, at, kWindow, 440);
    const double effect = toneAmplitude(samples, at, kWindow, 880);
    if (music > 0.25 && effect < 0.02) musicAlone = true;
    bothAtOnce = std::max(bothAtOnce, std::min(music, effect));
  }
  EXPECT_TRUE(musicAlone);
  EXPECT_NEAR(bothAtOnce, 0.3, 0.05);  // each at its own level, neither ducked
}

TEST_F(MixedOutputTest, WithDuckSetTheMusicGivesWayToAnEffectAndTheSaveKeepsTheKeys) {
  f.reset();  // this room's settings file asks for ducking to 25 %
  FormOptions o;
  o.prepare = [](const QString& exeDir) {
    QFile ini(exeDir + QStringLiteral("MQTT.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[volume]\nvol_default=100\nduck=25\n[audio]\nbuffer=512\n");
  };
  f = std::make_unique<FormFixture>(o);
  TForm_player& form = f->form();
  ASSERT_NO_FATAL_FAILURE(playMusicThenEffect(form));
  spin(2000);
  form.btn_save_mqttClick();
  QFile saved(f->path(QStringLiteral("MQTT.ini")));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QByteArray text = saved.readAll();
  EXPECT_TRUE(text.contains("duck=25")) << text.toStdString();
  EXPECT_TRUE(text.contains("buffer=512")) << text.toStdString();
  form.FormClose();
  f.reset();

  const std::vector<float> samples = recorded();
  ASSERT_FALSE(samples.empty());
  constexpr std::size_t kWindow = 4410;
  double alone = 0, under = 1, after = 0;
  bool effectSeen = false;
  for (std::size_t at = 0; (at + kWindow) * 2 <= samples.size(); at += kWindow) {
    const double music = toneAmplitude(samples, at, kWindow, 440);
    const double effect = toneAmplitude(samples, at, kWindow, 880);
    if (effect > 0.25) {
      effectSeen = true;
      under = std::min(under, music);
    } else if (!effectSeen) {
      alone = std::max(alone, music);
    } else if (effect < 0.01) {
      after = std::max(after, music);
    }
  }
  ASSERT_TRUE(effectSeen);
  EXPECT_NEAR(alone, 0.3, 0.02);
  EXPECT_NEAR(under, 0.3 * 0.25, 0.02);
  EXPECT_NEAR(after, 0.3, 0.02);  // back to its own volume once the effect has ended
}

}  // namespace
}  // namespace vuvedid::test
