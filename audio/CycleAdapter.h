#pragma once
// Which graph cycle an output asks for while it plays: the short one it starts with while the
// machine keeps up with it, a longer one once a cycle was missed while something sounded.
//
// A short cycle lets a new sound be heard sooner; a long one survives a machine that wakes
// its real-time threads late (a parallel build on every core of a small virtual machine does,
// bench/RESULTS.md). Neither is right all day, so the output starts short, doubles the cycle
// at a miss that could be heard, and goes back one step only after a calm spell in which no
// cycle would have been late at the shorter length. A step back that fails again soon makes
// the next calm spell twice as long, so a machine that stays busy is not tried every few
// seconds.
//
// Plain logic, no clock of its own: the output calls look() from its loop thread with the
// time and what its real-time callback counted since the last look.
#include <cstdint>

namespace vuvedid {

class CycleAdapter {
 public:
  struct Tuning {
    int maxSteps = 2;                          // at most base << maxSteps frames
    std::int64_t holdNs = 2'000'000'000;       // after a change, what the graph takes to follow
    std::int64_t calmNs = 30'000'000'000;      // the first calm spell before a step back
    std::int64_t maxCalmNs = 600'000'000'000;  // the longest it grows to
    std::int64_t relapseNs = 120'000'000'000;  // a step back that fails this soon was too early
  };

  // `baseFrames` the cycle to start with and come back to; `maxFrames` a cap on any step.
  CycleAdapter(int baseFrames, int maxFrames, Tuning tuning);
  CycleAdapter(int baseFrames, int maxFrames) : CycleAdapter(baseFrames, maxFrames, Tuning{}) {}

  int frames() const noexcept { return base_ << step_; }
  // The cycle one step shorter, against which the output measures its renders while it
  // runs longer (0 at the base: nothing to measure against).
  int shorterFrames() const noexcept { return step_ > 0 ? base_ << (step_ - 1) : 0; }
  std::int64_t calmNeededNs() const noexcept { return calmNeeded_; }

  // One look. `heardMisses`: cycles missed since the last look while something sounded;
  // `tightCycles`: cycles since the last look whose render ended later than a cycle of
  // shorterFrames() would have allowed; `running`: whether the graph ran us at all since then
  // (a paused or resting stream shows nothing about the machine). True when frames() changed.
  bool look(std::int64_t nowNs, std::uint64_t heardMisses, std::uint64_t tightCycles,
            bool running) noexcept;

 private:
  int base_;
  int maxStep_ = 0;
  Tuning t_;
  int step_ = 0;
  bool started_ = false;
  std::int64_t changedNs_ = 0;
  std::int64_t calmSinceNs_ = 0;
  std::int64_t steppedBackNs_ = 0;
  bool steppedBack_ = false;
  std::int64_t calmNeeded_ = 0;
};

}  // namespace vuvedid
