// The native PulseAudio output against a private server of the test's own. What the null
// sink's monitor records is the proof: every frame the output renders carries its own
// position and the version of the mix it was rendered for, so the recording tells exactly
// which frames were heard, in which order, and whether a change written over the queue
// landed where the source put it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio/PulseOutput.h"
#include "support/Broker.h"
#include "support/PulseServer.h"
#include "support/ScopedEnv.h"

using namespace vuvedid;
using namespace vuvedid::test;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;
constexpr int kMaxVersion = 14;  // what the stamp can carry

// The stamp of a frame: left holds the position's low 16 bits, right the version of the mix
// and the position's next 7 bits. Exact in 32-bit float, and the null sink passes a lone
// stream at full volume through unchanged.
float stampLeft(std::uint64_t pos) { return static_cast<float>((pos & 0xFFFF) + 1) / 131072.0f; }
float stampRight(std::uint64_t pos, int version) {
  return static_cast<float>((version + 1) * 128 + static_cast<int>((pos >> 16) & 127)) / 4096.0f;
}

struct Stamp {
  std::int64_t pos;
  int version;
};

std::optional<Stamp> decode(float left, float right) {
  if (left <= 0.0f || right <= 0.0f) return std::nullopt;
  const long low = std::lround(left * 131072.0f) - 1;
  const long high = std::lround(right * 4096.0f);
  if (low < 0 || low > 0xFFFF || high < 128) return std::nullopt;
  const Stamp s{(high % 128) * 65536 + low, static_cast<int>(high / 128 - 1)};
  if (stampLeft(static_cast<std::uint64_t>(s.pos)) != left ||
      stampRight(static_cast<std::uint64_t>(s.pos), s.version) != right)
    return std::nullopt;
  return s;
}

// A source whose sound is a function of the position and of the positions where each
// version of the mix took over, so rendering a stretch again gives the same frames.
class StampSource final : public RenderSource {
 public:
  struct Change {
    std::uint64_t pos;
    int version;
  };

  // Test thread: the mix changes from the next block rendered on, as the mixer's does.
  void change() { wanted_.fetch_add(1); }
  // The next render of more than 2000 frames (a rewrite's, not a top-up's) makes a change
  // itself halfway through, as the room's next call of a command does while the output
  // writes its first.
  void changeDuringNextLongRender() { armed_.store(true); }
  // Frames rendered so far by the current stream: where the queue ends (any thread).
  std::uint64_t written() const { return written_.load(); }
  int begins() const { return begins_.load(); }
  int ends() const { return ends_.load(); }
  std::uint64_t renders() const { return renders_.load(); }
  int faults() const { return faults_.load(); }
  // The current stream's changes; read once the output is closed.
  std::vector<Change> changes() const { return {changes_.begin(), changes_.begin() + count_}; }

  void begin(bool rewrites) noexcept override {
    if (begun_ || !rewrites) faults_.fetch_add(1);
    begun_ = true;
    begins_.fetch_add(1);
    pos_ = committed_ = 0;
    written_.store(0);
    applied_ = wanted_.load();
    changes_[0] = {0, applied_};
    count_ = 1;
  }
  void end() noexcept override {
    if (!begun_) faults_.fetch_add(1);
    begun_ = false;
    ends_.fetch_add(1);
  }
  void render(float* out, std::size_t frames, std::int64_t) noexcept override {
    if (!begun_) faults_.fetch_add(1);
    const bool midway = frames > 2000 && armed_.exchange(false);
    for (std::size_t done = 0; done < frames; done += kBlock) {
      if (midway && done <= frames / 2 && frames / 2 < done + kBlock) wanted_.fetch_add(1);
      const int want = wanted_.load();
      if (!held_ && want != applied_ && count_ < changes_.size()) {
        applied_ = want;
        changes_[count_++] = {pos_, want};
      }
      const std::size_t n = std::min(kBlock, frames - done);
      for (std::size_t i = 0; i < n; ++i) {
        out[2 * (done + i)] = stampLeft(pos_ + i);
        out[2 * (done + i) + 1] = stampRight(pos_ + i, versionAt(pos_ + i));
      }
      pos_ += n;
    }
    written_.store(pos_);
    renders_.fetch_add(1);
  }
  void holdChanges(bool hold) noexcept override { held_ = hold; }
  std::uint64_t renderPosition() const noexcept override { return pos_; }
  std::uint64_t rewind(std::uint64_t pos) noexcept override {
    if (pos > pos_) faults_.fetch_add(1);
    pos_ = std::clamp(pos, committed_, pos_);
    written_.store(pos_);
    return pos_;
  }
  void commit(std::uint64_t pos) noexcept override {
    if (pos > pos_) faults_.fetch_add(1);
    committed_ = std::max(committed_, pos);
  }
  bool changePending() const noexcept override { return wanted_.load() != applied_; }

  int versionAt(std::uint64_t pos) const noexcept {
    for (std::size_t i = count_; i-- > 0;)
      if (changes_[i].pos <= pos) return changes_[i].version;
    return changes_[0].version;
  }

 private:
  static constexpr std::size_t kBlock = 64;
  std::atomic<int> wanted_{0};
  std::atomic<bool> armed_{false};
  std::atomic<std::uint64_t> written_{0};
  std::atomic<int> begins_{0}, ends_{0}, faults_{0};
  std::atomic<std::uint64_t> renders_{0};
  // The output's thread only (and the test once the output is closed).
  bool begun_ = false;
  bool held_ = false;
  int applied_ = 0;
  std::uint64_t pos_ = 0;
  std::uint64_t committed_ = 0;
  std::array<Change, 64> changes_{};
  std::size_t count_ = 0;
};

// What a source of the server records: parec on a monitor, its output collected by a thread
// of its own so the pipe never fills while the test waits.
class Recording {
 public:
  Recording(const PulseServer& server, const QString& source)
      : parec_(QStandardPaths::findExecutable(QStringLiteral("parec")),
               {QStringLiteral("--device=") + source, QStringLiteral("--format=float32le"),
                QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"),
                QStringLiteral("--raw"), QStringLiteral("--latency-msec=10")},
               false, true, {QStringLiteral("PULSE_SERVER=") + server.address()}),
        reader_([this] {
          while (!stop_.load()) {
            collect();
            std::this_thread::sleep_for(2ms);
          }
          collect();
        }) {}
  ~Recording() { stop(); }

  // Until the monitor delivers: an idle null sink starts in blocks of seconds.
  bool started() const { return grows(kRate / 5, 5000); }

  void stop() {
    if (stop_.exchange(true)) return;
    // The monitor holds back what the sink could still take back: wait for what was
    // played until now to come out, then end parec.
    grows(kRate / 4, 3000);
    parec_.signal(SIGTERM);
    parec_.wait(2000);
    reader_.join();
  }
  std::vector<float> samples() const {
    std::lock_guard<std::mutex> g(mutex_);
    return samples_;
  }
  // Whether the recording grows by frames within ms.
  bool grows(std::size_t frames, int ms) const {
    const std::size_t from = size();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (size() < from + 2 * frames) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> g(mutex_);
    return samples_.size();
  }
  // The position of the last stamped frame recorded so far, or -1.
  std::int64_t lastHeard() const {
    std::lock_guard<std::mutex> g(mutex_);
    for (std::size_t i = samples_.size() / 2; i-- > 0;)
      if (auto s = decode(samples_[2 * i], samples_[2 * i + 1])) return s->pos;
    return -1;
  }

 private:
  void collect() {
    const QByteArray got = parec_.readAvailable();
    if (got.isEmpty()) return;
    std::lock_guard<std::mutex> g(mutex_);
    pending_ += got;
    const qsizetype whole = pending_.size() / 8 * 8;
    const std::size_t at = samples_.size();
    samples_.resize(at + static_cast<std::size_t>(whole) / sizeof(float));
    std::memcpy(samples_.data() + at, pending_.constData(), static_cast<std::size_t>(whole));
    pending_.remove(0, whole);
  }

  ChildProcess parec_;
  mutable std::mutex mutex_;
  std::vector<float> samples_;
  QByteArray pending_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// A recording read back: the stamped frames in the order heard, and how they fail to follow
// each other.
struct Heard {
  std::vector<Stamp> frames;
  std::size_t jumps = 0;               // a stamped frame not right after the one before
  std::size_t strangers = 0;           // a sounding frame that is no stamp at all
  std::vector<std::size_t> gapsAfter;  // indexes into frames after which silence was recorded
};

Heard hear(const std::vector<float>& s) {
  Heard h;
  bool silentSince = false;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    if (s[i] == 0.0f && s[i + 1] == 0.0f) {
      if (!h.frames.empty() && !silentSince) h.gapsAfter.push_back(h.frames.size() - 1);
      silentSince = true;
      continue;
    }
    silentSince = false;
    const auto st = decode(s[i], s[i + 1]);
    if (!st) {
      ++h.strangers;
      continue;
    }
    if (!h.frames.empty() && st->pos != h.frames.back().pos + 1) ++h.jumps;
    h.frames.push_back(*st);
  }
  return h;
}

// Polls the output (its notices) until pred holds or ms have passed.
template <class Pred>
bool waitUntil(AudioOutput& out, Pred pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    out.poll();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

void run(AudioOutput& out, int ms) {
  waitUntil(
      out, [] { return false; }, ms);
}

// The test's own server with a float null sink "room", the output pointed at it.
class PulseOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseServer::installed())
      GTEST_SKIP() << "pulseaudio is not installed (scripts/deps.sh test)";
    ASSERT_TRUE(dir.isValid());
    if (!pulse.start()) GTEST_SKIP() << "a private pulseaudio server cannot run here";
    output.setNotice([this](const QString& line) { notices << line; });
  }
  void TearDown() override { output.close(); }

  bool openAndPlay(PulseOutput& out, const OutputSettings& settings = {}) {
    OutputSettings s = settings;
    s.rate = kRate;
    if (!out.open(source, s, 5000ms)) return false;
    return waitUntil(
        out, [&] { return out.playing(); }, 5000);
  }
  QString noticeLines() const { return notices.join('\n'); }

  QTemporaryDir dir;
  PulseServer pulse{dir.path(), QStringLiteral("sink_name=room format=float32le rate=44100 "
                                               "channels=2")};
  ScopedEnv server{"PULSE_SERVER", pulse.address().toUtf8()};
  StampSource source;
  // A queue long enough that "well before its end" cannot be luck, and a margin wide
  // enough for a slow (sanitizer) build on a busy machine.
  PulseOutput::Tuning tuning = [] {
    PulseOutput::Tuning t;
    t.queueMs = 250;
    t.marginUs = 15000;
    return t;
  }();
  PulseOutput output{tuning};
  QStringList notices;
};

}  // namespace

// Changes one at a time and in a burst: each is written over the queue and heard from the
// very frame the source rendered it for, long before the queue it replaced would have
// played out, and the rewrites neither lose nor repeat a frame.
TEST_F(PulseOutputTest, AChangeIsHeardFromItsOwnFrameLongBeforeTheQueueEndsAndNothingIsLost) {
  Recording rec(pulse, QStringLiteral("room.monitor"));
  ASSERT_TRUE(rec.started());
  ASSERT_TRUE(openAndPlay(output));
  run(output, 1000);
  const std::int64_t queue = output.stats().queueFrames;
  ASSERT_GT(queue, kRate / 10);

  struct Request {
    std::int64_t heard;    // the last position recorded when the change was asked for
    std::int64_t written;  // where the queue ended then
  };
  std::vector<Request> requests;
  for (int k = 0; k < 5; ++k) {
    requests.push_back({rec.lastHeard(), static_cast<std::int64_t>(source.written())});
    source.change();
    output.changed();
    run(output, 300);
  }
  // A burst: the changes share rewrites, and the last one is what plays on.
  for (int k = 0; k < 5; ++k) {
    source.change();
    output.changed();
  }
  run(output, 500);
  output.close();
  rec.stop();

  EXPECT_EQ(source.faults(), 0);
  const auto changes = source.changes();
  ASSERT_GE(changes.size(), 7u);
  EXPECT_EQ(changes.back().version, 10);
  for (int k = 0; k < 5; ++k) {
    const auto placed = static_cast<std::int64_t>(changes[static_cast<std::size_t>(k) + 1].pos);
    SCOPED_TRACE(k);
    EXPECT_LT(placed, requests[static_cast<std::size_t>(k)].written - queue / 2);
    // Measured on the recording: from the last frame recorded at the request to the first
    // frame of the change.
    EXPECT_LT(placed - requests[static_cast<std::size_t>(k)].heard, queue / 2)
        << "heard " << (placed - requests[static_cast<std::size_t>(k)].heard) * 1000.0 / kRate
        << " ms after the request";
  }

  const Heard heard = hear(rec.samples());
  ASSERT_GT(heard.frames.size(), static_cast<std::size_t>(kRate));
  EXPECT_EQ(heard.jumps, 0u);
  EXPECT_EQ(heard.strangers, 0u);
  // Every frame heard is the version the source rendered for its position. A rewrite that
  // came too late leaves the old version audible at the start of a change; that happens
  // only when the output's thread was held off the CPU past its margin, and then the
  // output must have noticed it. Never is a frame newer than its position, or another's.
  const PulseOutput::Stats stats = output.stats();
  std::size_t wrong = 0;
  for (const Stamp& s : heard.frames) {
    const int expected = source.versionAt(static_cast<std::uint64_t>(s.pos));
    EXPECT_LE(s.version, expected) << "at " << s.pos;
    if (s.version != expected) ++wrong;
  }
  if (stats.lateRewrites == 0) {
    EXPECT_EQ(wrong, 0u);
  } else {
    std::printf("%llu late rewrites left %zu frames of the old mix\n",
                static_cast<unsigned long long>(stats.lateRewrites), wrong);
  }
  // And each change is there from its first frame on.
  for (std::size_t i = 1; i < changes.size(); ++i) {
    const auto& c = changes[i];
    const auto it = std::find_if(heard.frames.begin(), heard.frames.end(), [&](const Stamp& s) {
      return s.pos == static_cast<std::int64_t>(c.pos);
    });
    ASSERT_NE(it, heard.frames.end()) << "position " << c.pos << " never heard";
    if (stats.lateRewrites == 0) {
      EXPECT_EQ(it->version, c.version);
    }
  }
  EXPECT_GE(stats.rewrites, 5u);
}

// The room makes a command's calls one after the other, and the output may already be
// writing the first when the next comes. That one is not applied wherever the render
// happens to be (up to a queue late, where no rewrite could bring it forward again): it
// gets a rewrite of its own, right after the first.
TEST_F(PulseOutputTest, AChangeThatComesWhileARewriteRendersGetsARewriteOfItsOwn) {
  Recording rec(pulse, QStringLiteral("room.monitor"));
  ASSERT_TRUE(rec.started());
  ASSERT_TRUE(openAndPlay(output));
  run(output, 1000);
  const std::int64_t queue = output.stats().queueFrames;
  ASSERT_GT(queue, kRate / 10);
  constexpr int kPairs = 4;
  for (int k = 0; k < kPairs; ++k) {
    source.changeDuringNextLongRender();
    source.change();
    output.changed();
    run(output, 300);
  }
  output.close();
  rec.stop();

  EXPECT_EQ(source.faults(), 0);
  const auto changes = source.changes();
  ASSERT_EQ(changes.size(), 2u * kPairs + 1);
  for (int k = 0; k < kPairs; ++k) {
    SCOPED_TRACE(k);
    const auto& asked = changes[2 * static_cast<std::size_t>(k) + 1];
    const auto& during = changes[2 * static_cast<std::size_t>(k) + 2];
    // Placed after the first, and within a few milliseconds of it: where a rewrite right
    // after puts it, not halfway down the queue.
    EXPECT_GT(during.pos, asked.pos);
    EXPECT_LT(static_cast<std::int64_t>(during.pos - asked.pos), kRate / 50)
        << (during.pos - asked.pos) * 1000.0 / kRate << " ms after the first";
  }
  const Heard heard = hear(rec.samples());
  EXPECT_EQ(heard.jumps, 0u);
  EXPECT_EQ(heard.strangers, 0u);
  for (const Stamp& s : heard.frames)
    EXPECT_LE(s.version, source.versionAt(static_cast<std::uint64_t>(s.pos))) << "at " << s.pos;
}

// Paused, the output falls silent at once instead of playing out its queue; resumed, it
// goes on about where it stopped (the server decides within a few milliseconds where its
// sink stopped), and what was queued before the pause is not heard: a change made
// meanwhile plays from the first frame after the silence.
TEST_F(PulseOutputTest, PauseSilencesAtOnceAndResumeRendersTheQueueAgain) {
  Recording rec(pulse, QStringLiteral("room.monitor"));
  ASSERT_TRUE(rec.started());
  ASSERT_TRUE(openAndPlay(output));
  run(output, 800);
  const std::int64_t queue = output.stats().queueFrames;
  const std::int64_t heardAtPause = rec.lastHeard();
  output.setPaused(true);
  run(output, 500);
  const std::uint64_t rendersPaused = source.renders();
  source.change();
  output.changed();
  run(output, 300);
  EXPECT_EQ(source.renders(), rendersPaused);  // paused means not pulled
  output.setPaused(false);
  run(output, 600);
  output.close();
  rec.stop();

  EXPECT_EQ(source.faults(), 0);
  const Heard heard = hear(rec.samples());
  EXPECT_EQ(heard.strangers, 0u);
  std::size_t wrong = 0;
  for (const Stamp& s : heard.frames)
    if (s.version != source.versionAt(static_cast<std::uint64_t>(s.pos))) ++wrong;
  EXPECT_EQ(wrong, 0u);
  // The pause is the first silence after the last frame recorded when it was asked for.
  const auto gap = std::find_if(heard.gapsAfter.begin(), heard.gapsAfter.end(),
                                [&](std::size_t i) { return heard.frames[i].pos >= heardAtPause; });
  ASSERT_NE(gap, heard.gapsAfter.end());
  ASSERT_LT(*gap + 1, heard.frames.size()) << "nothing heard after the resume";
  const Stamp last = heard.frames[*gap];
  const Stamp next = heard.frames[*gap + 1];
  EXPECT_LT(last.pos - heardAtPause, queue / 2);
  EXPECT_LT(std::abs(next.pos - (last.pos + 1)), queue / 8);
  EXPECT_EQ(next.version, 1);
  EXPECT_LE(heard.jumps, 1u);
}

// The device setting: a named sink gets the sound, a missing one falls back to the default
// with its notice, none means the default. devices() lists the sinks by those names.
TEST_F(PulseOutputTest, TheNamedSinkGetsTheSoundAndAMissingOneFallsBackWithANotice) {
  ASSERT_TRUE(pulse
                  .pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                          QStringLiteral("sink_name=other"), QStringLiteral("format=float32le"),
                          QStringLiteral("rate=44100"), QStringLiteral("channels=2")})
                  .has_value());
  ASSERT_TRUE(
      pulse.pactl({QStringLiteral("set-default-sink"), QStringLiteral("room")}).has_value());
  const QStringList sinks = output.devices();
  EXPECT_TRUE(sinks.contains(QStringLiteral("room"))) << sinks.join(',').toStdString();
  EXPECT_TRUE(sinks.contains(QStringLiteral("other"))) << sinks.join(',').toStdString();

  const struct {
    const char* device;
    const char* heardOn;
    bool usedDefault;
  } rows[] = {
      {"", "room", false},
      {"other", "other", false},
      {" other ", "other", false},
      {"Speakers in room 2", "room", true},
  };
  Recording room(pulse, QStringLiteral("room.monitor"));
  Recording other(pulse, QStringLiteral("other.monitor"));
  ASSERT_TRUE(room.started());
  ASSERT_TRUE(other.started());
  // Stamped frames each sink got while one row played (and its last frames came out).
  const auto heardOn = [](const Recording& r, std::size_t from) {
    const std::vector<float> s = r.samples();
    return hear({s.begin() + static_cast<std::ptrdiff_t>(std::min(from, s.size())), s.end()})
        .frames.size();
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.device);
    notices.clear();
    const std::size_t roomFrom = room.size();
    const std::size_t otherFrom = other.size();
    OutputSettings settings;
    settings.device = QString::fromUtf8(row.device);
    ASSERT_TRUE(openAndPlay(output, settings));
    run(output, 600);
    output.close();
    room.grows(kRate / 4, 3000);
    other.grows(kRate / 4, 3000);
    EXPECT_EQ(output.usedDefaultDevice(), row.usedDefault);
    const QString missing =
        QStringLiteral("Audio device \"%1\" not found, using the default output")
            .arg(settings.device.trimmed());
    EXPECT_EQ(notices.contains(missing), row.usedDefault) << noticeLines().toStdString();
    const bool onRoom = heardOn(room, roomFrom) > kRate / 10;
    const bool onOther = heardOn(other, otherFrom) > kRate / 10;
    EXPECT_EQ(onRoom, std::strcmp(row.heardOn, "room") == 0);
    EXPECT_EQ(onOther, std::strcmp(row.heardOn, "other") == 0);
  }
}

// No server when the room starts: open returns at once with its notice, and the output
// starts by itself once a server answers.
TEST_F(PulseOutputTest, NoServerAtOpenThenOneArrives) {
  pulse.kill();
  EXPECT_FALSE(PulseOutput::serverAnswers(500ms));
  OutputSettings settings;
  settings.rate = kRate;
  EXPECT_TRUE(output.open(source, settings, 300ms));
  EXPECT_FALSE(output.playing());
  EXPECT_TRUE(
      notices.contains(QStringLiteral("Audio output not ready yet, waiting for the sound server")))
      << noticeLines().toStdString();
  run(output, 700);  // a few attempts in vain

  ASSERT_TRUE(pulse.start());
  EXPECT_TRUE(PulseOutput::serverAnswers(2000ms));
  Recording rec(pulse, QStringLiteral("room.monitor"));
  ASSERT_TRUE(rec.started());
  EXPECT_TRUE(waitUntil(
      output, [&] { return output.playing(); }, 10000));
  EXPECT_TRUE(waitUntil(
      output, [&] { return notices.contains(QStringLiteral("Audio output opened")); }, 2000))
      << noticeLines().toStdString();
  run(output, 500);
  output.close();
  rec.stop();
  EXPECT_GT(hear(rec.samples()).frames.size(), static_cast<std::size_t>(kRate / 10));
  EXPECT_EQ(output.reopenCount(), 0);
  EXPECT_EQ(source.faults(), 0);
}

// The server dies under a playing output and comes back: the output notices, opens again
// by itself and plays on the new server.
TEST_F(PulseOutputTest, TheServerRestartsWhilePlayingAndTheOutputPlaysAgain) {
  ASSERT_TRUE(openAndPlay(output));
  run(output, 300);
  pulse.kill();
  EXPECT_TRUE(waitUntil(
      output, [&] { return !output.playing(); }, 3000));
  run(output, 300);
  ASSERT_TRUE(pulse.start());
  Recording rec(pulse, QStringLiteral("room.monitor"));
  ASSERT_TRUE(rec.started());
  EXPECT_TRUE(waitUntil(
      output, [&] { return output.reopenCount() == 1; }, 10000))
      << noticeLines().toStdString();
  EXPECT_TRUE(output.playing());
  run(output, 500);
  EXPECT_TRUE(notices.contains(QStringLiteral("Audio output lost, opened again")))
      << noticeLines().toStdString();
  output.close();
  rec.stop();
  EXPECT_GT(hear(rec.samples()).frames.size(), static_cast<std::size_t>(kRate / 10));
  // Each stream began and ended once; the source was never called out of turn.
  EXPECT_EQ(source.begins(), 2);
  EXPECT_EQ(source.ends(), 2);
  EXPECT_EQ(source.faults(), 0);
}

// close() must not wait on a server that is gone or hangs, and nothing renders after it.
TEST_F(PulseOutputTest, CloseReturnsPromptlyWhenTheServerIsGoneOrHangs) {
  for (const int sig : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(sig);
    if (sig == SIGSTOP) {
      ASSERT_TRUE(pulse.start());
    }
    PulseOutput out(tuning);
    ASSERT_TRUE(openAndPlay(out));
    run(out, 200);
    pulse.signal(sig);
    run(out, 100);
    QElapsedTimer t;
    t.start();
    out.close();
    EXPECT_LT(t.elapsed(), 1000);
    const std::uint64_t renders = source.renders();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(source.renders(), renders);
    EXPECT_EQ(source.begins(), source.ends());
    if (sig == SIGSTOP) pulse.signal(SIGCONT);
    pulse.kill();
  }
  EXPECT_EQ(source.faults(), 0);
}
