// The mixer's render on plain buffers, without any device: fades, ducking, the tails of cut
// voices, clipping, ends, and rendering again from an earlier position for outputs that write
// over their queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "audio/Mixer.h"

namespace vuvedid {
namespace {

constexpr int kRate = 44100;
const std::size_t kRamp = static_cast<std::size_t>(std::lround(Mixer::kRampSeconds * kRate));

// A voice whose frame i is (left(i), right(i)), `frames` long; done: that is the whole file.
std::shared_ptr<Voice> makeVoice(std::size_t frames, const std::function<float(std::size_t)>& left,
                                 const std::function<float(std::size_t)>& right, bool done = true) {
  static std::uint64_t id = 1;
  auto v = std::make_shared<Voice>(id++, std::max<std::size_t>(frames, 65536));
  std::vector<float> data(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    data[2 * i] = left(i);
    data[2 * i + 1] = right(i);
  }
  v->ring.write(data.data(), frames);
  v->sourceDone.store(done);
  return v;
}

std::shared_ptr<Voice> dc(float value, std::size_t frames = 60000, bool done = false) {
  return makeVoice(
      frames, [=](std::size_t) { return value; }, [=](std::size_t) { return value; }, done);
}

struct Rendered {
  std::vector<float> frames;
  float left(std::size_t i) const { return frames[2 * i]; }
  float right(std::size_t i) const { return frames[2 * i + 1]; }
};

Rendered render(Mixer& m, std::size_t frames, std::int64_t heardNs = 0) {
  Rendered r;
  r.frames.assign(frames * 2, -9.0f);
  // Rendered in pieces of an odd size, as a server asks.
  for (std::size_t at = 0; at < frames; at += 100)
    m.render(r.frames.data() + 2 * at, std::min<std::size_t>(100, frames - at),
             heardNs == 0 ? 0 : heardNs + static_cast<std::int64_t>(at) * 1'000'000'000 / kRate);
  return r;
}

// The largest change between neighbouring frames of the left channel.
float largestStep(const Rendered& r) {
  float most = 0.0f;
  for (std::size_t i = 1; i < r.frames.size() / 2; ++i)
    most = std::max(most, std::fabs(r.left(i) - r.left(i - 1)));
  return most;
}

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override { m.begin(false); }
  DuckCue cue;
  Mixer m{kRate, cue, 0};
};

TEST_F(MixerTest, StartsStopsAndVolumeJumpsFadeInsteadOfStepping) {
  auto v = dc(1.0f);
  ASSERT_TRUE(m.add(v));
  EXPECT_EQ(render(m, 500).left(499), 0.0f) << "added but not played: silent";
  m.play(*v);
  Rendered in = render(m, 1000);
  EXPECT_GT(in.left(0), 0.0f);
  EXPECT_LT(in.left(kRamp / 2), 0.6f);
  EXPECT_FLOAT_EQ(in.left(kRamp + 5), 1.0f);
  EXPECT_LE(largestStep(in), 1.0f / kRamp + 1e-4f);

  v->volume.store(0.25f);
  Rendered down = render(m, 1000);
  EXPECT_GT(down.left(kRamp / 2), 0.3f) << "on its way down";
  EXPECT_FLOAT_EQ(down.left(kRamp + 5), 0.25f);
  EXPECT_LE(largestStep(down), 1.0f / kRamp + 1e-4f);

  m.silence(*v);
  Rendered out = render(m, 1000);
  EXPECT_GT(out.left(0), 0.2f) << "the cut fades from where it was";
  EXPECT_EQ(out.left(kRamp + 5), 0.0f);
  EXPECT_LE(largestStep(out), 0.25f / kRamp + 1e-4f);

  // Paused and played again: it goes on from where the fade left it, fading in.
  m.play(*v);
  EXPECT_LE(largestStep(render(m, 1000)), 0.25f / kRamp + 1e-4f);
  // The output was stopped: silent at once, no tail when it plays again.
  m.silence(*v, true);
  EXPECT_EQ(render(m, 10).left(0), 0.0f);
}

TEST_F(MixerTest, TailsOfCutVoicesPlayOutEvenWhenTheVoiceIsGone) {
  std::vector<std::weak_ptr<Voice>> gone;
  for (int i = 0; i < 3; ++i) {
    auto v = dc(0.2f);
    ASSERT_TRUE(m.add(v));
    m.play(*v);
    gone.push_back(v);
  }
  render(m, 1000);
  for (auto& w : gone) m.remove(*w.lock());
  Rendered r = render(m, 1000);
  EXPECT_NEAR(r.left(0), 0.6f, 0.01f) << "three tails at full level";
  EXPECT_LT(r.left(kRamp / 2), 0.4f);
  EXPECT_EQ(r.left(kRamp + 1), 0.0f);
  m.sweep();
  for (auto& w : gone) EXPECT_TRUE(w.expired()) << "let go once its tail is rendered";
}

TEST_F(MixerTest, TheMixIsClippedAndNeverCarriesNotANumber) {
  auto a = dc(0.8f), b = dc(0.8f), n = dc(std::nanf(""));
  for (auto* v : {&a, &b}) {
    ASSERT_TRUE(m.add(*v));
    m.play(**v);
  }
  Rendered r = render(m, 1000);
  EXPECT_FLOAT_EQ(r.left(999), 1.0f);
  auto neg = dc(-3.0f);
  ASSERT_TRUE(m.add(neg));
  m.play(*neg);
  EXPECT_FLOAT_EQ(render(m, 1000).left(999), -1.0f);
  ASSERT_TRUE(m.add(n));
  m.play(*n);
  EXPECT_EQ(render(m, 1000).left(999), 0.0f);
}

// The music (ducked) gives way while an effect, speech or an effect on another output sounds,
// and comes back slowly once nothing does.
TEST_F(MixerTest, MusicGivesWayToEffectsSpeechAndOtherOutputs) {
  cue.percent.store(20);
  auto music = dc(0.5f, 200000);
  music->ducked.store(true);
  ASSERT_TRUE(m.add(music));
  m.play(*music);
  render(m, 2000);
  const auto level = [&] { return render(m, 100).left(99); };
  EXPECT_FLOAT_EQ(level(), 0.5f);

  struct Case {
    const char* what;
    std::function<void()> on, off;
  };
  std::shared_ptr<Voice> effect;
  DuckCue& c = cue;
  const Case cases[] = {
      {"an effect",
       [&] {
         effect = makeVoice(
             120000, [](std::size_t) { return 0.0f; }, [](std::size_t) { return 0.0f; });
         ASSERT_TRUE(m.add(effect));
         m.play(*effect);
       },
       [&] { m.remove(*effect); }},
      {"speech", [&] { c.speech.store(true); }, [&] { c.speech.store(false); }},
      {"an effect on another output", [&] { c.sounding[3].store(true); },
       [&] { c.sounding[3].store(false); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.on();
    render(m, static_cast<std::size_t>(0.07 * kRate));
    const float halfway = level();
    EXPECT_LT(halfway, 0.45f);
    EXPECT_GT(halfway, 0.15f) << "falls over about 150 ms, not at once";
    render(m, static_cast<std::size_t>(0.1 * kRate));
    EXPECT_FLOAT_EQ(level(), 0.1f) << "20 % of its own volume";
    k.off();
    render(m, static_cast<std::size_t>(0.1 * kRate));
    const float rising = level();
    EXPECT_GT(rising, 0.1f);
    EXPECT_LT(rising, 0.3f) << "rises over about 400 ms";
    render(m, static_cast<std::size_t>(0.35 * kRate));
    EXPECT_FLOAT_EQ(level(), 0.5f);
  }
  cue.percent.store(-1);
  c.speech.store(true);
  render(m, 5000);
  EXPECT_FLOAT_EQ(level(), 0.5f) << "no ducking without the setting";
}

TEST_F(MixerTest, AnEndIsSetOnceItsLastFrameIsRenderedWithWhenItIsHeard) {
  auto v = makeVoice(
      1000, [](std::size_t) { return 0.3f; }, [](std::size_t) { return 0.3f; });
  ASSERT_TRUE(m.add(v));
  m.play(*v);
  constexpr std::int64_t kHeard = 5'000'000'000;
  render(m, 900, kHeard);
  EXPECT_FALSE(v->ended.load());
  Rendered r = render(m, 200, kHeard + 900LL * 1'000'000'000 / kRate);
  EXPECT_TRUE(v->ended.load());
  EXPECT_NE(r.left(99), 0.0f);
  EXPECT_EQ(r.left(100), 0.0f);
  EXPECT_NEAR(v->endNs.load(), kHeard + 1000LL * 1'000'000'000 / kRate, 30'000);
  // A voice that runs dry before its file's end stalls instead.
  auto dry = dc(0.3f, 100, false);
  ASSERT_TRUE(m.add(dry));
  m.play(*dry);
  render(m, 300);
  EXPECT_TRUE(dry->stalled.load());
  EXPECT_FALSE(dry->ended.load());
}

// An output may stop asking while the mix is quiet: only when nothing would sound, and not
// while a start waits for the next render, a voice fades out, or one stalls for its frames.
TEST_F(MixerTest, QuietOnlyWhenNothingSoundsOrWaitsToStart) {
  render(m, 100);
  EXPECT_TRUE(m.quiet()) << "nothing in the mix";
  auto v = makeVoice(
      1000, [](std::size_t) { return 0.3f; }, [](std::size_t) { return 0.3f; });
  ASSERT_TRUE(m.add(v));
  render(m, 100);
  EXPECT_TRUE(m.quiet()) << "added, not played";
  m.play(*v);
  EXPECT_FALSE(m.quiet()) << "played, not rendered yet";
  render(m, 500);
  EXPECT_FALSE(m.quiet()) << "sounding";
  m.silence(*v);
  render(m, kRamp / 2);
  EXPECT_FALSE(m.quiet()) << "fading out";
  render(m, kRamp);
  EXPECT_TRUE(m.quiet()) << "faded out";
  m.play(*v);
  render(m, 1000);
  EXPECT_TRUE(v->ended.load());
  EXPECT_TRUE(m.quiet()) << "played to its end";
  auto dry = dc(0.3f, 100, false);
  ASSERT_TRUE(m.add(dry));
  m.play(*dry);
  render(m, 300);
  ASSERT_TRUE(dry->stalled.load());
  EXPECT_FALSE(m.quiet()) << "waiting for its frames";
}

// ---- Rendering again ---------------------------------------------------------------------

// Frame i of the bed carries i itself (scaled), on the left only; new sounds go right. What
// the left channel holds then shows exactly which bed frame was rendered where.
float bedValue(std::size_t i) { return static_cast<float>(i % 4096) / 8192.0f; }

class MixerRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.setHistory(kRate);
    m.begin(true);
    bed = makeVoice(
        40000, [](std::size_t i) { return bedValue(i); }, [](std::size_t) { return 0.0f; }, false);
    ASSERT_TRUE(m.add(bed));
    m.play(*bed);
  }
  // Bed frame index heard at output frame `at` (the bed started fading in at 0 and was steady
  // from kRamp on).
  static float bedAt(std::size_t at) { return bedValue(at); }

  DuckCue cue;
  Mixer m{kRate, cue, 0};
  std::shared_ptr<Voice> bed;
};

TEST_F(MixerRewriteTest, ANewSoundIsMixedIntoWhatWasQueuedWithoutLosingOrDoublingAFrame) {
  Rendered first = render(m, 8000);
  for (std::size_t i = kRamp + 1; i < 8000; ++i) ASSERT_FLOAT_EQ(first.left(i), bedAt(i)) << i;
  EXPECT_FALSE(m.changePending());

  auto fx = makeVoice(
      3000, [](std::size_t) { return 0.0f; }, [](std::size_t) { return 0.5f; });
  ASSERT_TRUE(m.add(fx));
  m.play(*fx);
  EXPECT_TRUE(m.changePending());
  const std::uint64_t at = m.rewind(1000);
  EXPECT_GE(at, 1000u);
  EXPECT_LT(at, 1000u + Mixer::kBlockFrames) << "the next block start";
  Rendered again = render(m, 8000 - at);
  for (std::size_t i = 0; i < 8000 - at; ++i)
    ASSERT_FLOAT_EQ(again.left(i), bedAt(at + i)) << "the bed goes on exactly, frame " << i;
  EXPECT_GT(again.right(0), 0.0f) << "the effect starts at the rewind";
  EXPECT_FLOAT_EQ(again.right(kRamp + 1), 0.5f);
  Rendered after = render(m, 2000);
  for (std::size_t i = 0; i < 2000; ++i) ASSERT_FLOAT_EQ(after.left(i), bedAt(8000 + i)) << i;

  // A change already applied is never undone, nor is what was committed rendered again.
  EXPECT_EQ(m.rewind(0), at);
  render(m, 10000 - at);
  m.commit(9000);
  EXPECT_GE(m.rewind(8500), 9000u);
  EXPECT_EQ(m.renderPosition(), m.rewind(100000)) << "nothing past the end";
}

TEST_F(MixerRewriteTest, AStopTakesEffectAtTheRewindAndAnEndCountsOnceCommitted) {
  render(m, 6000);
  m.silence(*bed);
  const std::uint64_t at = m.rewind(2000);
  Rendered r = render(m, 6000 - at);
  EXPECT_NEAR(r.left(0), bedAt(at), bedAt(at) / 100 + 1e-6f) << "fades from where the rewind lands";
  EXPECT_EQ(r.left(kRamp + 1), 0.0f);

  // An effect that ends inside the queue: it has ended only once that frame is committed.
  auto fx = makeVoice(
      500, [](std::size_t) { return 0.0f; }, [](std::size_t) { return 0.5f; });
  ASSERT_TRUE(m.add(fx));
  m.play(*fx);
  const std::uint64_t start = m.rewind(m.renderPosition());
  render(m, 2000, 1'000'000'000);
  EXPECT_FALSE(fx->ended.load()) << "rendered, not yet heard";
  m.commit(start + 400);
  EXPECT_FALSE(fx->ended.load());
  m.commit(start + 600);
  EXPECT_TRUE(fx->ended.load());
  EXPECT_NEAR(fx->endNs.load(), 1'000'000'000 + 500LL * 1'000'000'000 / kRate, 30'000);
}

TEST_F(MixerRewriteTest, KeptFramesAreGivenBackWhenCommitted) {
  render(m, 20000);
  EXPECT_LT(bed->ring.space(), 65536u - 39000u) << "read frames are kept for a rewind";
  m.commit(20000);
  EXPECT_GE(bed->ring.space(), 65536u - 40000u + 19000u);
  // A new stream on the output: nothing is kept from the last one.
  render(m, 1000);
  m.end();
  m.begin(true);
  EXPECT_EQ(m.renderPosition(), 0u);
  EXPECT_EQ(m.rewind(0), 0u);
  EXPECT_GE(bed->ring.space(), 65536u - 40000u + 21000u);
}

TEST_F(MixerRewriteTest, AVoiceRemovedIsLetGoOnlyOnceItsFadeIsCommitted) {
  std::weak_ptr<Voice> gone = bed;
  render(m, 4000);
  m.remove(*bed);
  bed.reset();
  m.rewind(1000);
  render(m, 3000);
  m.sweep();
  EXPECT_FALSE(gone.expired()) << "its fade may still be rendered again";
  m.commit(m.renderPosition());
  m.sweep();
  EXPECT_TRUE(gone.expired());
}

TEST(MixerIdle, RemovedVoicesAreLetGoWhenNoOutputRenders) {
  DuckCue cue;
  Mixer m{kRate, cue, 0};
  m.begin(false);
  auto v = dc(0.1f);
  std::weak_ptr<Voice> gone = v;
  ASSERT_TRUE(m.add(v));
  m.play(*v);
  m.remove(*v);
  v.reset();
  m.sweep();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  m.sweep();
  EXPECT_TRUE(gone.expired()) << "a lost output never retires it";
}

TEST(MixerPlaces, EveryPlaceTakenRefusesAnotherVoiceUntilOneIsLetGo) {
  DuckCue cue;
  Mixer m{kRate, cue, 0};
  m.begin(false);
  std::vector<std::shared_ptr<Voice>> voices;
  for (std::size_t i = 0; i < Mixer::kMaxVoices; ++i) {
    voices.push_back(dc(0.0f, 100));
    ASSERT_TRUE(m.add(voices.back()));
  }
  auto extra = dc(0.0f, 100);
  EXPECT_FALSE(m.add(extra));
  m.remove(*voices.front());
  std::vector<float> out(200);
  m.render(out.data(), 100, 0);
  EXPECT_TRUE(m.add(extra));
}

}  // namespace
}  // namespace vuvedid
