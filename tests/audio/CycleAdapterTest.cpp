// The cycle an output asks for: short while the machine keeps up, doubled at a miss that could
// be heard, shortened again only after a calm spell, and tried less often on a machine that
// stays busy. Timelines at the output's own pace (a look every 250 ms).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/CycleAdapter.h"

namespace vuvedid {
namespace {

constexpr std::int64_t kTick = 250'000'000;
constexpr std::int64_t kSec = 1'000'000'000;

// Drives an adapter through a timeline: clean looks every tick up to each event.
class Timeline {
 public:
  explicit Timeline(CycleAdapter& a) : a_(a) {}

  // Clean looks (nothing missed, nothing tight) until `sec`; `running` false: the graph did
  // not run the stream meanwhile.
  Timeline& until(double sec, bool running = true) {
    const auto end = static_cast<std::int64_t>(sec * kSec);
    while (now_ + kTick <= end) {
      now_ += kTick;
      a_.look(now_, 0, 0, running);
    }
    return *this;
  }
  Timeline& miss(double sec, std::uint64_t n = 1) {
    until(sec);
    now_ += kTick;
    a_.look(now_, n, 0, true);
    return *this;
  }
  Timeline& tight(double sec) {
    until(sec);
    now_ += kTick;
    a_.look(now_, 0, 1, true);
    return *this;
  }
  // The first time (seconds) at or after now when frames() differs from `from`, up to `limit`.
  double changeAfter(int from, double limitSec) {
    const auto end = static_cast<std::int64_t>(limitSec * kSec);
    while (now_ < end) {
      now_ += kTick;
      a_.look(now_, 0, 0, true);
      if (a_.frames() != from) return static_cast<double>(now_) / kSec;
    }
    return -1;
  }

 private:
  CycleAdapter& a_;
  std::int64_t now_ = 0;
};

TEST(CycleAdapter, ACalmMachineKeepsTheShortCycleAndAHeardMissDoublesItUpToTheCap) {
  CycleAdapter a(256, 8192);
  Timeline t(a);
  t.until(600);
  EXPECT_EQ(a.frames(), 256);
  EXPECT_EQ(a.shorterFrames(), 0);

  t.miss(600);
  EXPECT_EQ(a.frames(), 512);
  EXPECT_EQ(a.shorterFrames(), 256);
  // Misses while the graph is still switching are the switch's, not a reason for more.
  t.miss(600.5, 3).miss(601);
  EXPECT_EQ(a.frames(), 512);
  t.miss(603);
  EXPECT_EQ(a.frames(), 1024);
  t.miss(606).miss(609);
  EXPECT_EQ(a.frames(), 1024);  // two steps at most

  // A long cycle of its own is not doubled past the cap.
  CycleAdapter big(4096, 8192);
  Timeline tb(big);
  tb.miss(1).miss(4).miss(7);
  EXPECT_EQ(big.frames(), 8192);
}

TEST(CycleAdapter, TheCycleShortensOnlyAfterACalmSpellWithTheGraphRunning) {
  const CycleAdapter::Tuning tuning;
  const double calm = static_cast<double>(tuning.calmNs) / kSec;
  const double hold = static_cast<double>(tuning.holdNs) / kSec;

  // Nothing tight since the miss: one calm spell per step, the first counted once the graph
  // has followed the longer cycle, the next from the step back.
  CycleAdapter a(256, 8192);
  Timeline t(a);
  t.miss(10).miss(13);
  ASSERT_EQ(a.frames(), 1024);
  const double back = t.changeAfter(1024, 100);
  EXPECT_NEAR(back, 13.25 + hold + calm, 0.6);  // within two looks
  EXPECT_EQ(a.frames(), 512);
  EXPECT_NEAR(t.changeAfter(512, 200), back + calm, 0.6);
  EXPECT_EQ(a.frames(), 256);

  // A render that would have been late one step shorter starts the spell again; so does a
  // stretch in which the graph did not run the stream (paused, resting), which shows nothing.
  CycleAdapter b(256, 8192);
  Timeline tb(b);
  tb.miss(1).tight(20).until(60, false);
  EXPECT_EQ(b.frames(), 512);
  EXPECT_NEAR(tb.changeAfter(512, 200), 60 + calm, 0.6);
}

TEST(CycleAdapter, AStepBackThatFailsSoonDoublesTheNextCalmSpellUntilOneHolds) {
  const CycleAdapter::Tuning tuning;
  CycleAdapter a(256, 512);
  Timeline t(a);
  double now = 0;
  t.miss(now);
  std::vector<std::int64_t> needed;
  // A busy machine: every step back is missed again soon, at first before the graph could
  // even have followed a longer cycle's hold time: it is the shorter one failing.
  for (int i = 0; i < 7; ++i) {
    now = t.changeAfter(512, 10'000);
    ASSERT_GT(now, 0);
    t.miss(now + (i == 0 ? 0.25 : 5));
    EXPECT_EQ(a.frames(), 512);
    needed.push_back(a.calmNeededNs());
  }
  const std::vector<std::int64_t> want = {2 * tuning.calmNs,  4 * tuning.calmNs, 8 * tuning.calmNs,
                                          16 * tuning.calmNs, tuning.maxCalmNs,  tuning.maxCalmNs,
                                          tuning.maxCalmNs};
  EXPECT_EQ(needed, want);

  // The machine got better: a step back that holds past the relapse time starts afresh, and
  // the next miss costs one ordinary calm spell.
  now = t.changeAfter(512, 100'000);
  ASSERT_EQ(a.frames(), 256);
  t.until(now + static_cast<double>(tuning.relapseNs) / kSec + 1);
  EXPECT_EQ(a.calmNeededNs(), tuning.calmNs);
  t.miss(now + 500);
  EXPECT_EQ(a.frames(), 512);
  EXPECT_EQ(a.calmNeededNs(), tuning.calmNs);
}

}  // namespace
}  // namespace vuvedid
