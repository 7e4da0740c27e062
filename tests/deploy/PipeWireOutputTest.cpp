// The native PipeWire output against a private PipeWire started by the test: the sound is
// heard on the null sink's monitor, pause silences it, the device setting picks a sink or
// falls back, and the output gets through a server that is late, restarted or frozen.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

#include "audio/PipeWireOutput.h"
#include "support/FormFixture.h"
#include "support/PipeWireStack.h"
#include "support/ScopedEnv.h"

using namespace vuvedid;
using namespace vuvedid::test;
using namespace std::chrono_literals;

namespace {

const QString kNotReady =
    QStringLiteral("Audio output not ready yet, waiting for the sound server");
const QString kOpened = QStringLiteral("Audio output opened");
const QString kReopened = QStringLiteral("Audio output lost, opened again");

std::int64_t monoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A 440 Hz sine at amplitude 0.5 (RMS 0.35), keeping count of how the output used it: a
// render outside begin()..end(), a begin twice or an end without a begin is a fault, and so
// is a time of hearing in the past or far ahead.
class ToneSource final : public RenderSource {
 public:
  std::atomic<int> begins{0};
  std::atomic<int> ends{0};
  std::atomic<std::uint64_t> renders{0};
  std::atomic<bool> outOfTurn{false};
  std::atomic<bool> implausibleHeard{false};
  std::atomic<std::uint64_t> heardGiven{0};
  // A render that takes this long (spinning, as a starved thread would): longer than a cycle,
  // the graph misses it.
  std::atomic<std::int64_t> stallNs{0};

  void begin(bool rewrites) noexcept override {
    if (open_.exchange(true) || rewrites) outOfTurn = true;
    ++begins;
  }
  void end() noexcept override {
    if (!open_.exchange(false)) outOfTurn = true;
    ++ends;
  }
  void render(float* out, std::size_t frames, std::int64_t heardNs) noexcept override {
    if (!open_.load()) outOfTurn = true;
    if (heardNs != 0) {
      ++heardGiven;
      const std::int64_t now = monoNs();
      if (heardNs < now - 1'000'000 || heardNs > now + 500'000'000) implausibleHeard = true;
    }
    for (std::size_t i = 0; i < frames; ++i) {
      const float v = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * phase_ / 44100.0));
      phase_ = (phase_ + 1) % 44100;
      out[2 * i] = out[2 * i + 1] = v;
    }
    pos_ += frames;
    ++renders;
    if (const std::int64_t stall = stallNs.load(); stall > 0) {
      const std::int64_t until = monoNs() + stall;
      while (monoNs() < until) {
      }
    }
  }
  std::uint64_t renderPosition() const noexcept override { return pos_; }
  std::uint64_t rewind(std::uint64_t) noexcept override { return pos_; }
  void commit(std::uint64_t) noexcept override {}
  bool changePending() const noexcept override { return false; }

 private:
  std::atomic<bool> open_{false};
  std::uint64_t pos_ = 0;
  int phase_ = 0;
};

// Whether this process may run a thread under SCHED_FIFO (root, CAP_SYS_NICE or an
// RLIMIT_RTPRIO): then the output's data thread must run under it too.
bool realtimeGranted() {
  bool granted = false;
  std::thread t([&] {
    sched_param p{};
    p.sched_priority = 1;
    granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
  });
  t.join();
  return granted;
}

constexpr double kHeard = 0.2;     // the tone's RMS is 0.35
constexpr double kSilent = 0.005;  // a null sink with nothing on it gives 0

class PipeWireOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PipeWireStack::installed())
      GTEST_SKIP() << "pipewire, wireplumber, pulseaudio-utils or dbus is not installed "
                      "(scripts/deps.sh test)";
    ASSERT_TRUE(dir.isValid());
    stack.emplace(dir.path());
    runtime.emplace("PIPEWIRE_RUNTIME_DIR", dir.path().toUtf8());
    out.setNotice([this](const QString& line) { notices << line; });
  }
  void TearDown() override { out.close(); }

  bool startServer() { return stack->startDaemon() && stack->startSession(); }
  bool open(const QString& device = {}, std::chrono::milliseconds wait = 5000ms,
            int bufferFrames = 0) {
    OutputSettings s;
    s.rate = 44100;
    s.device = device;
    s.bufferFrames = bufferFrames;
    return out.open(tone, s, wait);
  }
  // Polls the output as the engine does while waiting for pred.
  bool pollUntil(const std::function<bool()>& pred, int ms) {
    return waitFor(
        [&] {
          out.poll();
          return pred();
        },
        ms);
  }
  std::string said() const { return notices.join(QStringLiteral(" | ")).toStdString(); }

  QTemporaryDir dir;
  std::optional<PipeWireStack> stack;
  std::optional<ScopedEnv> runtime;
  ToneSource tone;
  PipeWireOutput out;
  QStringList notices;
};

TEST_F(PipeWireOutputTest, TheToneIsHeardAndPauseSilencesItUntilResumed) {
  ASSERT_TRUE(startServer());
  SinkRecorder room(*stack, QStringLiteral("room"));
  ASSERT_TRUE(room.started());
  EXPECT_TRUE(PipeWireOutput::serverAnswers(2000ms));

  ASSERT_TRUE(open());
  EXPECT_TRUE(out.playing());
  EXPECT_TRUE(notices.isEmpty()) << said();  // it played at once: nothing to say
  EXPECT_STREQ(out.kind(), "pipewire");
  EXPECT_TRUE(room.waitForLevel(kHeard, false, 3000));
  EXPECT_FALSE(stack->streams().isEmpty());
  // One graph cycle's worth per render, at our rate.
  EXPECT_GT(out.bufferFrames(), 0);
  EXPECT_LE(out.bufferFrames(), 2 * PipeWireOutput::kDefaultLatencyFrames);
  EXPECT_GT(tone.heardGiven.load(), 0u);
  if (realtimeGranted()) {
    EXPECT_TRUE(out.realtime());
  }

  out.setPaused(true);
  const std::uint64_t atPause = tone.renders.load();
  EXPECT_TRUE(room.waitForLevel(kSilent, true, 2000));
  spin(300);
  EXPECT_EQ(tone.renders.load(), atPause);  // not a single render once paused
  EXPECT_TRUE(out.playing());               // still open, only not pulling

  out.setPaused(false);
  EXPECT_TRUE(room.waitForLevel(kHeard, false, 3000));
  EXPECT_GT(tone.renders.load(), atPause);

  out.close();
  const std::uint64_t atClose = tone.renders.load();
  EXPECT_FALSE(out.playing());
  EXPECT_TRUE(room.waitForLevel(kSilent, true, 2000));
  spin(200);
  EXPECT_EQ(tone.renders.load(), atClose);
  EXPECT_EQ(tone.begins.load(), 1);
  EXPECT_EQ(tone.ends.load(), 1);
  EXPECT_FALSE(tone.outOfTurn.load());
  EXPECT_FALSE(tone.implausibleHeard.load());
  EXPECT_TRUE(notices.isEmpty()) << said();
}

// Renders that overrun the cycle: without a buffer in the settings the output asks the graph
// for a longer cycle and the graph follows; a buffer named in the settings is kept.
TEST_F(PipeWireOutputTest, MissedCyclesLengthenTheCycleUnlessTheSettingsNameOne) {
  ASSERT_TRUE(startServer());
  SinkRecorder room(*stack, QStringLiteral("room"));
  ASSERT_TRUE(room.started());
  const int base = PipeWireOutput::kDefaultLatencyFrames;
  const struct {
    int bufferFrames;
    bool follows;
  } cases[] = {{0, true}, {base, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bufferFrames);
    tone.stallNs = 0;
    ASSERT_TRUE(open({}, 5000ms, c.bufferFrames));
    ASSERT_TRUE(room.waitForLevel(kHeard, false, 3000));
    EXPECT_EQ(out.cycles().askedFrames, base);
    const int before = out.bufferFrames();
    EXPECT_LE(before, base + base / 4);
    // Late by about a third of the default cycle (5.3 ms at the graph's 48 kHz, 5.8 at ours),
    // well inside one twice as long.
    tone.stallNs = 7'500'000;
    if (c.follows) {
      EXPECT_TRUE(waitFor([&] { return out.cycles().askedFrames >= 2 * base; }, 3000))
          << out.cycles().heardMisses << " heard misses";
      EXPECT_TRUE(waitFor([&] { return out.bufferFrames() >= before * 3 / 2; }, 3000))
          << out.bufferFrames() << " frames per render";
    } else {
      spin(2000);
      EXPECT_GT(out.cycles().heardMisses, 0u);
      EXPECT_EQ(out.cycles().askedFrames, base);
      EXPECT_EQ(out.cycles().switches, 0u);
      EXPECT_LE(out.bufferFrames(), base + base / 4);
    }
    tone.stallNs = 0;
    out.close();
  }
  EXPECT_TRUE(notices.isEmpty()) << said();
}

TEST_F(PipeWireOutputTest, ANamedSinkGetsTheSoundAndAMissingOneFallsBackToTheDefault) {
  ASSERT_TRUE(startServer());
  ASSERT_TRUE(stack->addSink(QStringLiteral("second")));
  SinkRecorder room(*stack, QStringLiteral("room"));
  SinkRecorder second(*stack, QStringLiteral("second"));
  ASSERT_TRUE(room.started() && second.started());
  ASSERT_TRUE(waitFor([&] { return out.devices().contains(QStringLiteral("second")); }, 5000));
  EXPECT_TRUE(out.devices().contains(QStringLiteral("room")));

  const struct {
    const char* device;
    bool onSecond;  // heard on "second" (and not on the default "room"), else the reverse
    bool usesDefault;
  } rows[] = {
      {"", false, false},
      {"second", true, false},
      {"  second ", true, false},
      {"Speakers in room 2", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.device);
    notices.clear();
    ASSERT_TRUE(open(QString::fromUtf8(row.device)));
    EXPECT_TRUE(out.playing());
    const SinkRecorder& heard = row.onSecond ? second : room;
    const SinkRecorder& quiet = row.onSecond ? room : second;
    EXPECT_TRUE(heard.waitForLevel(kHeard, false, 3000));
    // From here on, the sound is on one sink only.
    const std::int64_t from = SinkRecorder::nowMs();
    spin(300);
    const std::int64_t to = SinkRecorder::nowMs();
    EXPECT_GE(heard.rms(from, to), kHeard);
    EXPECT_LE(quiet.rms(from, to), kSilent);
    EXPECT_EQ(out.usedDefaultDevice(), row.usesDefault);
    if (row.usesDefault)
      EXPECT_EQ(notices, QStringList{QStringLiteral(
                             "Audio device \"Speakers in room 2\" not found, using the default "
                             "output")});
    else
      EXPECT_TRUE(notices.isEmpty()) << said();
    out.close();
    EXPECT_TRUE(heard.waitForLevel(kSilent, true, 2000));
  }
}

TEST_F(PipeWireOutputTest, AServerThatComesLaterIsUsedWithItsNotices) {
  // No daemon at all: the output says it waits, and the room goes on.
  EXPECT_FALSE(PipeWireOutput::serverAnswers(300ms));
  ASSERT_TRUE(open({}, 500ms));
  EXPECT_FALSE(out.playing());
  EXPECT_EQ(notices, QStringList{kNotReady});

  // The daemon alone links nothing: still waiting, quietly.
  ASSERT_TRUE(stack->startDaemon());
  EXPECT_TRUE(PipeWireOutput::serverAnswers(2000ms));
  EXPECT_FALSE(pollUntil([&] { return out.playing(); }, 1500));
  EXPECT_EQ(notices, QStringList{kNotReady});

  // With the session manager the stream is linked, and the output says so.
  ASSERT_TRUE(stack->startSession());
  SinkRecorder room(*stack, QStringLiteral("room"));
  EXPECT_TRUE(pollUntil([&] { return out.playing(); }, 15000)) << said();
  EXPECT_TRUE(pollUntil([&] { return notices.size() >= 2; }, 2000));
  EXPECT_EQ(notices, (QStringList{kNotReady, kOpened}));
  EXPECT_TRUE(room.waitForLevel(kHeard, false, 3000));
  EXPECT_EQ(out.reopenCount(), 0);
  EXPECT_EQ(tone.begins.load(), 1);
}

// How a server can go away under a playing output: killed (the connection breaks) and
// started again, or frozen for a while (the stream still says it streams, but the graph no
// longer calls it). Either way the output comes back by itself and says so.
TEST_F(PipeWireOutputTest, AServerRestartedOrFrozenUnderThePlayingOutputIsUsedAgain) {
  ASSERT_TRUE(startServer());
  ASSERT_TRUE(open());
  {
    SinkRecorder room(*stack, QStringLiteral("room"));
    ASSERT_TRUE(room.waitForLevel(kHeard, false, 3000));
  }

  // Killed, gone for a while, started again.
  stack->stop();
  EXPECT_TRUE(pollUntil([&] { return !out.playing(); }, 3000));
  EXPECT_FALSE(pollUntil([&] { return out.playing(); }, 700));  // nothing to play to
  ASSERT_TRUE(startServer());
  EXPECT_TRUE(pollUntil([&] { return out.reopenCount() == 1 && out.playing(); }, 15000)) << said();
  {
    SinkRecorder room(*stack, QStringLiteral("room"));
    EXPECT_TRUE(room.waitForLevel(kHeard, false, 3000));
  }
  EXPECT_EQ(notices, QStringList{kReopened});
  EXPECT_EQ(tone.begins.load(), 2);  // each stream begins afresh
  EXPECT_EQ(tone.ends.load(), 1);

  // Frozen for longer than the output waits for a call or an answer, then thawed.
  notices.clear();
  stack->signalDaemon(SIGSTOP);
  spin(6500);
  stack->signalDaemon(SIGCONT);
  EXPECT_TRUE(pollUntil([&] { return out.reopenCount() == 2 && out.playing(); }, 15000)) << said();
  {
    SinkRecorder room(*stack, QStringLiteral("room"));
    EXPECT_TRUE(room.waitForLevel(kHeard, false, 3000));
  }
  EXPECT_EQ(notices, QStringList{kReopened});
  EXPECT_EQ(tone.begins.load(), 3);
  EXPECT_EQ(tone.ends.load(), 2);
  EXPECT_FALSE(tone.outOfTurn.load());
}

// close() must not wait for a server that is not there: neither one that died under the
// playing output nor one that never came.
TEST_F(PipeWireOutputTest, CloseReturnsAtOnceWhileTheServerIsGone) {
  for (const bool played : {true, false}) {
    SCOPED_TRACE(played ? "server killed under the playing output" : "server never there");
    if (played) {
      ASSERT_TRUE(startServer());
      ASSERT_TRUE(open());
      ASSERT_TRUE(out.playing());
      stack->stop();
      spin(300);
    } else {
      ASSERT_TRUE(open({}, 200ms));
      spin(300);
    }
    QElapsedTimer t;
    t.start();
    out.close();
    EXPECT_LT(t.elapsed(), 2000);
    const std::uint64_t renders = tone.renders.load();
    EXPECT_EQ(tone.begins.load(), tone.ends.load());
    spin(200);
    EXPECT_EQ(tone.renders.load(), renders);
  }
  EXPECT_FALSE(tone.outOfTurn.load());
}

}  // namespace
