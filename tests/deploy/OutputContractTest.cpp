// What every output owes the room, checked the same way on each one this machine has: SDL on
// its disk driver (the mix written to a file), a PulseAudio and a PipeWire of the test's own
// (the mix recorded from the null sink's monitor). The engine is driven as the room drives
// it, and only what was recorded counts: a sound is heard, cuts fade instead of stepping,
// pause holds the place, volume and ducking scale the level, the end is never reported
// before the last frame was played, and a server that restarts or comes late gets the sound.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioEngine.h"
#include "audio/PipeWireOutput.h"
#include "audio/PulseOutput.h"
#include "support/FormFixture.h"
#include "support/PipeWireStack.h"
#include "support/PulseServer.h"
#include "support/ScopedEnv.h"
#include "support/SoundFiles.h"

using namespace vuvedid;
using namespace vuvedid::test;

namespace {

constexpr double kHeard = 0.2;  // a 0.5 sine has an RMS of 0.35
constexpr double kSilent = 0.005;
constexpr float kFloor = 1e-3f;  // below this a recorded sample counts as silence
constexpr std::size_t kMs = 44;  // frames in a millisecond, near enough for windows

const QString kNotReady =
    QStringLiteral("Audio output not ready yet, waiting for the sound server");

// The sound server behind one output, as far as the test runs it.
class Server {
 public:
  virtual ~Server() = default;
  // Why this output cannot be tried here; empty when it can.
  virtual std::string missing() const = 0;
  virtual bool start() = 0;
  virtual void stop() = 0;
  // Whether the server can go away and come back under the output (or come late).
  virtual bool comesAndGoes() const = 0;
  // A recorder of what the output plays; null when the server cannot record now.
  virtual std::unique_ptr<SinkRecorder> record() = 0;
  virtual OutputSettings settings() const { return {}; }
  // Whether the recording shows a change written over the server's queue as the sink played
  // it. A PulseAudio sink renders ahead and rewinds when a client writes over what it
  // rendered, but its monitor may have handed the old frames to the recorder already: the
  // recording then jumps from the old mix into the middle of the new one, a step no listener
  // hears. (The PulseAudio output's own tests check frame by frame where its rewrites land.)
  virtual bool recordsRewritesExactly() const { return true; }
};

// SDL's disk driver writes the mix to a raw file at the pace of a real device.
class DiskFile final : public Server {
 public:
  explicit DiskFile(const QString& dir)
      : file_(dir + QStringLiteral("/out.raw")),
        driver_("SDL_AUDIODRIVER", "disk"),
        path_("SDL_DISKAUDIOFILE", file_.toUtf8()) {}
  std::string missing() const override { return {}; }
  bool start() override { return true; }
  void stop() override {}
  bool comesAndGoes() const override { return false; }
  std::unique_ptr<SinkRecorder> record() override { return SinkRecorder::followingFile(file_); }
  OutputSettings settings() const override {
    OutputSettings s;
    s.driver = QStringLiteral("disk");
    return s;
  }

 private:
  QString file_;
  ScopedEnv driver_, path_;
};

class Pulse final : public Server {
 public:
  explicit Pulse(const QString& dir)
      : pulse_(dir, QStringLiteral("sink_name=room format=float32le rate=44100 channels=2")),
        address_("PULSE_SERVER", pulse_.address()) {}
  std::string missing() const override {
    return PulseServer::installed() ? std::string()
                                    : "pulseaudio is not installed (scripts/deps.sh test)";
  }
  bool start() override { return pulse_.start(); }
  void stop() override { pulse_.kill(); }
  bool comesAndGoes() const override { return true; }
  std::unique_ptr<SinkRecorder> record() override {
    return std::make_unique<SinkRecorder>(pulse_.socket(), QStringLiteral("room"), 10);
  }
  bool recordsRewritesExactly() const override { return false; }

 private:
  PulseServer pulse_;
  ScopedEnv address_;
};

class PipeWire final : public Server {
 public:
  explicit PipeWire(const QString& dir) : stack_(dir), runtime_("PIPEWIRE_RUNTIME_DIR", dir) {}
  std::string missing() const override {
    return PipeWireStack::installed()
               ? std::string()
               : "pipewire, wireplumber, pulseaudio-utils or dbus is not installed "
                 "(scripts/deps.sh test)";
  }
  bool start() override { return stack_.startDaemon() && stack_.startSession(); }
  void stop() override { stack_.stop(); }
  bool comesAndGoes() const override { return true; }
  std::unique_ptr<SinkRecorder> record() override {
    return std::make_unique<SinkRecorder>(stack_, QStringLiteral("room"));
  }

 private:
  PipeWireStack stack_;
  ScopedEnv runtime_;
};

struct OutputCase {
  const char* kind;  // what setOutputKind takes
  std::unique_ptr<Server> (*make)(const QString& dir);
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.kind; }

// When frame k of a recording was played, on the steady clock. A recording runs at the
// sink's pace, and a chunk arrives no sooner than its last frame was played; the chunk near
// k that arrived soonest for its place bounds it best (later ones were held up by the
// recorder's thread or the pipe). Only chunks within a second of k count, so the two clocks
// drifting apart does not matter.
// The sounds in a recording: stretches apart by 100 ms of silence at least. Every sound or
// part the cases play is that far from the next; a dropout of a loaded machine (a cycle or
// two the server got nothing of ours) is not, and leaves a sound whole.
std::vector<Burst> sounds(const std::vector<float>& s) { return bursts(s, kFloor, 100 * kMs); }

// The stretches of sound found, in milliseconds of the recording, for a failure's message.
std::string listed(const std::vector<Burst>& found) {
  std::string out;
  for (const Burst& b : found)
    out += " [" + std::to_string(b.from / kMs) + ", " + std::to_string(b.to / kMs) + ") ms";
  return out;
}

double playedAtMs(const std::vector<SinkRecorder::Mark>& marks, std::size_t k) {
  double best = std::numeric_limits<double>::infinity();
  for (const auto& m : marks)
    if (m.endFrame + 44100 >= k && m.endFrame <= k + 44100)
      best = std::min(best, double(m.ms) - (double(m.endFrame) - double(k)) / 44.1);
  return best;
}

class OutputContract : public ::testing::TestWithParam<OutputCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    server = GetParam().make(dir.path());
    if (const std::string why = server->missing(); !why.empty()) GTEST_SKIP() << why;
    audio.setNotice([this](const QString& line) { notices << line; });
    audio.setOutputKind(QString::fromLatin1(GetParam().kind));
    audio.setOutputSettings(server->settings());
  }
  void TearDown() override {
    audio.Free();
    rec.reset();
    server.reset();
  }

  // The server, the engine on it and a recorder of what it plays.
  void startAll() {
    ASSERT_TRUE(server->start()) << "the " << GetParam().kind << " server did not start";
    ASSERT_TRUE(audio.Init(-1, 44100));
    ASSERT_EQ(audio.outputKind(), QString::fromLatin1(GetParam().kind));
    startRecording();
  }
  void startRecording() {
    rec = server->record();
    ASSERT_TRUE(rec && rec->started());
    // Until the recording flows: a monitor is linked a moment after the recorder starts, and
    // what plays before that would be missing from it.
    ASSERT_TRUE(waitFor(
        [&] {
          const std::int64_t now = SinkRecorder::nowMs();
          return rec->rms(now - 100, now + 1) >= 0;
        },
        5000));
  }

  QString tone(const QString& name, double seconds, double freq = 440) {
    const QString p = dir.filePath(name);
    EXPECT_TRUE(toneFile(p, seconds, 44100, freq, 0.5));
    return p;
  }
  HSTREAM play(const QString& file) {
    const HSTREAM h = audio.StreamCreateFile(file);
    EXPECT_NE(h, 0u);
    EXPECT_TRUE(audio.ChannelPlay(h, false));
    return h;
  }
  // Waits for pred while asking after h as the room's players do every tick (those calls are
  // where the output notices a lost server and opens again).
  bool pollUntil(HSTREAM h, const std::function<bool()>& pred, int ms) {
    return waitFor(
        [&] {
          audio.ChannelIsActive(h);
          return pred();
        },
        ms);
  }
  bool waitEnded(HSTREAM h, int ms = 8000) {
    return pollUntil(
        h, [&] { return audio.ChannelIsActive(h) == ACTIVE_STOPPED; }, ms);
  }
  bool heard(int ms) const { return rec->waitForLevel(kHeard, false, ms); }
  // What was recorded until the sink has played the last of it: the monitor lags a little.
  std::vector<float> recorded(std::vector<SinkRecorder::Mark>* marks = nullptr) {
    spin(300);
    return rec->samples(marks);
  }
  // A step in the recording is the output's fault unless the server ran dry or a rewrite of
  // the queue came after the sink had played its first frames; both are counted.
  bool stepsExcused() const {
    if (audio.underruns() > 0) return true;
    const auto* pulse = dynamic_cast<const PulseOutput*>(audio.output());
    return pulse && pulse->stats().lateRewrites > 0;
  }
  // The operator's notices and the dropouts the output counted, for a failure's message.
  std::string said() const {
    return notices.join(QStringLiteral(" | ")).toStdString() +
           " (underruns: " + std::to_string(audio.underruns()) + ")";
  }

  QTemporaryDir dir;
  std::unique_ptr<Server> server;
  AudioEngine audio;
  std::unique_ptr<SinkRecorder> rec;
  QStringList notices;
};

TEST_P(OutputContract, ASoundIsHeardAndItsEndIsNeverReportedBeforeItsLastFrameIsPlayed) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  std::mutex m;
  std::vector<std::int64_t> ends;
  audio.SetEndHandler([&](HSTREAM, std::int64_t endNs) {
    std::lock_guard<std::mutex> lk(m);
    ends.push_back(endNs);
  });
  const HSTREAM h = play(tone(QStringLiteral("a.wav"), 0.5));
  EXPECT_TRUE(heard(5000)) << said();
  ASSERT_TRUE(waitEnded(h));
  ASSERT_TRUE(waitFor(
      [&] {
        std::lock_guard<std::mutex> lk(m);
        return !ends.empty();
      },
      3000));
  std::vector<SinkRecorder::Mark> marks;
  const std::vector<float> s = recorded(&marks);
  const std::vector<Burst> found = sounds(s);
  ASSERT_EQ(found.size(), 1u) << listed(found) << said();
  // Whole: nothing lost or repeated. A cycle the server played without us on a loaded
  // machine stretches the recording but not the sound.
  RecordProperty("dropout_ms", std::to_string(found[0].gapFrames / kMs));
  EXPECT_NEAR(found[0].soundSeconds(), 0.5, 0.02) << listed(found) << said();
  // The recorder hears a frame a little after the sink played it (its own latency, 20 ms);
  // an end taken when the last frame was mixed instead of heard is a whole queue early.
  constexpr double kRecorderLagMs = 25;
  const double lastPlayedMs = playedAtMs(marks, found[0].to);
  std::lock_guard<std::mutex> lk(m);
  ASSERT_EQ(ends.size(), 1u);
  const double endMs = double(ends[0]) / 1e6;
  RecordProperty("end_after_recorded_end_ms", std::to_string(endMs - lastPlayedMs));
  EXPECT_GE(endMs, lastPlayedMs - kRecorderLagMs);
}

TEST_P(OutputContract, PauseAndStopFadeOutAndPauseHoldsThePlace) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  // A 100 Hz sine at 0.5 steps by at most 0.007 between samples by itself; cut wherever it
  // happens to be, it steps by up to the whole 0.5. One second is whole periods, so the file
  // ends at a zero crossing.
  const QString low = tone(QStringLiteral("low.wav"), 1.0, 100);
  const HSTREAM h = play(low);
  ASSERT_TRUE(heard(5000)) << said();
  spin(300);
  ASSERT_TRUE(audio.ChannelPause(h));
  EXPECT_TRUE(rec->waitForLevel(kSilent, true, 3000));
  ASSERT_TRUE(audio.ChannelPlay(h, false));
  ASSERT_TRUE(waitEnded(h));
  spin(200);
  ASSERT_TRUE(audio.ChannelPlay(h, false));  // from the start again
  ASSERT_TRUE(heard(5000));
  spin(200);
  ASSERT_TRUE(audio.ChannelStop(h));
  EXPECT_TRUE(rec->waitForLevel(kSilent, true, 3000));
  const std::vector<float> s = recorded();

  const std::vector<Burst> found = sounds(s);
  ASSERT_EQ(found.size(), 3u) << listed(found) << said();
  // Paused and resumed, the tone lost and repeated nothing: its two parts make its length.
  // (Where the recording may keep frames the sink took back, within the rewrite's reach.)
  EXPECT_NEAR(found[0].soundSeconds() + found[1].soundSeconds(), 1.0,
              server->recordsRewritesExactly() ? 0.02 : 0.1)
      << listed(found) << said();
  EXPECT_GT(found[2].seconds(), 0.1);
  EXPECT_LT(found[2].seconds(), 0.9);
  // Each cut falls over milliseconds instead of in one sample: no step in its last 10 ms,
  // and its last 2 ms are already quieter than the tone.
  for (const std::size_t b : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(b == 0 ? "pause" : "stop");
    const std::size_t to = found[b].to + 1;
    const std::vector<float> tail(s.begin() + 2 * (to - 10 * kMs), s.begin() + 2 * to);
    const float step = largestStep(tail);
    RecordProperty(b == 0 ? "pause_largest_step" : "stop_largest_step", std::to_string(step));
    if (server->recordsRewritesExactly() && !stepsExcused()) {
      EXPECT_LT(step, 0.02f);  // 4 % of the amplitude
      EXPECT_LT(rms(s, to - 2 * kMs, to), 0.2);
    }
  }
}

TEST_P(OutputContract, TheVolumeScalesTheRecordedLevel) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  const HSTREAM h = play(tone(QStringLiteral("v.wav"), 1.5));
  ASSERT_TRUE(heard(5000)) << said();
  spin(500);
  ASSERT_TRUE(audio.ChannelSetVolume(h, 0.25f));
  ASSERT_TRUE(waitEnded(h));
  const std::vector<float> s = recorded();
  const std::vector<Burst> found = sounds(s);
  ASSERT_EQ(found.size(), 1u) << listed(found) << said();
  const double full = rms(s, found[0].from + 50 * kMs, found[0].from + 300 * kMs);
  const double quarter = rms(s, found[0].to - 400 * kMs, found[0].to - 50 * kMs);
  EXPECT_GT(full, kHeard);
  EXPECT_NEAR(quarter / full, 0.25, 0.02);
}

TEST_P(OutputContract, ADuckedStreamDropsWhileAnotherPlaysAndComesBack) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  // Music at 300 Hz, the effect at 1000 Hz: both fill 10 ms windows with whole periods, so
  // each level reads cleanly beside the other.
  const QString music = tone(QStringLiteral("music.wav"), 2.5, 300);
  const QString effect = tone(QStringLiteral("fx.wav"), 0.6, 1000);
  audio.setDucking(30);
  const HSTREAM m = audio.StreamCreateFile(music);
  ASSERT_NE(m, 0u);
  audio.ChannelSetDucked(m, true);
  ASSERT_TRUE(audio.ChannelPlay(m, false));
  ASSERT_TRUE(heard(5000)) << said();
  spin(500);
  const HSTREAM e = play(effect);
  ASSERT_TRUE(waitEnded(e));
  ASSERT_TRUE(waitEnded(m));
  const std::vector<float> s = recorded();
  const std::vector<Burst> found = sounds(s);
  ASSERT_EQ(found.size(), 1u) << listed(found) << said();
  constexpr std::size_t kWin = 441;
  const std::size_t start = found[0].from;
  const std::size_t wins = (found[0].to - start) / kWin;
  ASSERT_GT(wins, 200u);
  std::vector<double> musicLevel(wins), effectLevel(wins);
  for (std::size_t w = 0; w < wins; ++w) {
    musicLevel[w] = amplitudeAt(s, start + w * kWin, kWin, 300);
    effectLevel[w] = amplitudeAt(s, start + w * kWin, kWin, 1000);
  }
  std::size_t on = 0, off = 0;  // the effect's first and last windows
  for (std::size_t w = 0; w < wins; ++w)
    if (effectLevel[w] > 0.05) {
      if (on == 0) on = w;
      off = w;
    }
  ASSERT_GT(on, 20u);
  ASSERT_GT(off, on + 40);
  const double before = musicLevel[on - 10];
  EXPECT_GT(before, 0.3);
  // 50 ms before the effect's end (where it fades, both tones blur), and at the music's end,
  // long after the effect.
  EXPECT_NEAR(musicLevel[off - 5] / before, 0.3, 0.03) << "while the effect plays";
  EXPECT_NEAR(musicLevel[wins - 20] / before, 1.0, 0.03) << "after the effect";
}

// A room left alone for a while, its output allowed to rest meanwhile (idle_suspend), still
// plays the next sound whole, its start included.
TEST_P(OutputContract, AfterAnIdleSpellTheNextSoundIsHeardWhole) {
  OutputSettings resting = server->settings();
  resting.idleSuspend = true;  // [audio] idle_suspend=1; the other outputs ignore it
  audio.setOutputSettings(resting);
  ASSERT_NO_FATAL_FAILURE(startAll());
  const QString t = tone(QStringLiteral("i.wav"), 0.5);
  const HSTREAM first = play(t);
  ASSERT_TRUE(waitEnded(first));
  spin(3500);
  const HSTREAM h = play(t);
  EXPECT_TRUE(heard(5000)) << said();
  ASSERT_TRUE(waitEnded(h));
  const std::vector<Burst> found = sounds(recorded());
  ASSERT_EQ(found.size(), 2u) << listed(found) << said();
  EXPECT_NEAR(found[1].soundSeconds(), 0.5, 0.02) << listed(found) << said();
  // Asked to, the PipeWire stream rested during the spell: the sound above woke it.
  if (const auto* pw = dynamic_cast<const PipeWireOutput*>(audio.output())) {
    EXPECT_GT(pw->cycles().rests, 0u);
  }
}

TEST_P(OutputContract, APlayingSoundIsHeardAgainAfterTheServerRestarts) {
  if (!server->comesAndGoes()) GTEST_SKIP() << "this output has no server to restart";
  ASSERT_NO_FATAL_FAILURE(startAll());
  const HSTREAM h = play(tone(QStringLiteral("long.wav"), 4.0));
  ASSERT_TRUE(heard(5000)) << said();
  rec.reset();
  server->stop();
  EXPECT_FALSE(pollUntil(
      h, [&] { return audio.ChannelIsActive(h) == ACTIVE_STOPPED; }, 500));
  ASSERT_TRUE(server->start());
  EXPECT_TRUE(pollUntil(
      h, [&] { return audio.reopenCount() > 0; }, 15000))
      << said();
  ASSERT_NO_FATAL_FAILURE(startRecording());
  EXPECT_TRUE(pollUntil(
      h, [&] { return rec->waitForLevel(kHeard, false, 100); }, 8000))
      << said();
  EXPECT_TRUE(notices.contains(QStringLiteral("Audio output lost, opened again"))) << said();
}

TEST_P(OutputContract, ASoundPlayedBeforeTheServerCameIsHeardOnceItComes) {
  if (!server->comesAndGoes()) GTEST_SKIP() << "this output has no server to come late";
  ASSERT_TRUE(audio.Init(-1, 44100));  // nothing answers: the room starts regardless
  EXPECT_TRUE(notices.contains(kNotReady)) << said();
  const HSTREAM h = play(tone(QStringLiteral("late.wav"), 1.5));
  EXPECT_FALSE(pollUntil(
      h, [&] { return audio.ChannelIsActive(h) != ACTIVE_PLAYING; }, 500));
  ASSERT_TRUE(server->start());
  ASSERT_NO_FATAL_FAILURE(startRecording());
  EXPECT_TRUE(pollUntil(
      h, [&] { return rec->waitForLevel(kHeard, false, 100); }, 15000))
      << said();
  EXPECT_TRUE(waitEnded(h));
  EXPECT_TRUE(notices.contains(QStringLiteral("Audio output opened"))) << said();
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputContract,
    ::testing::Values(OutputCase{"sdl",
                                 [](const QString& d) -> std::unique_ptr<Server> {
                                   return std::make_unique<DiskFile>(d);
                                 }},
                      OutputCase{"pulse",
                                 [](const QString& d) -> std::unique_ptr<Server> {
                                   return std::make_unique<Pulse>(d);
                                 }},
                      OutputCase{"pipewire",
                                 [](const QString& d) -> std::unique_ptr<Server> {
                                   return std::make_unique<PipeWire>(d);
                                 }}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.kind); });

}  // namespace
