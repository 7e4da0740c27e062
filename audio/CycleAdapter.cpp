#include "audio/CycleAdapter.h"

#include <algorithm>

namespace vuvedid {

CycleAdapter::CycleAdapter(int baseFrames, int maxFrames, Tuning tuning)
    : base_(std::max(1, baseFrames)), t_(tuning), calmNeeded_(tuning.calmNs) {
  while (maxStep_ < t_.maxSteps && (base_ << (maxStep_ + 1)) <= maxFrames) ++maxStep_;
}

bool CycleAdapter::look(std::int64_t nowNs, std::uint64_t heardMisses, std::uint64_t tightCycles,
                        bool running) noexcept {
  if (!started_) {
    started_ = true;
    changedNs_ = nowNs - t_.holdNs;  // nothing to wait for before the first change
    calmSinceNs_ = nowNs;
  }
  // Only a longer cycle takes the graph a while to follow: a miss right after a step back is
  // the shorter cycle failing again.
  const bool settled = steppedBack_ || nowNs - changedNs_ >= t_.holdNs;
  // A stream the graph did not run, and the graph still switching, say nothing about calm.
  if (!running || !settled || tightCycles > 0 || heardMisses > 0) calmSinceNs_ = nowNs;

  if (heardMisses > 0 && settled && step_ < maxStep_) {
    if (steppedBack_ && nowNs - steppedBackNs_ < t_.relapseNs)
      calmNeeded_ = std::min(calmNeeded_ * 2, t_.maxCalmNs);
    steppedBack_ = false;
    ++step_;
    changedNs_ = calmSinceNs_ = nowNs;
    return true;
  }
  if (step_ > 0 && nowNs - calmSinceNs_ >= calmNeeded_) {
    --step_;
    steppedBack_ = true;
    steppedBackNs_ = changedNs_ = calmSinceNs_ = nowNs;
    return true;
  }
  // A step back that held long enough: the machine got better, and the next miss starts the
  // count of calm spells afresh.
  if (steppedBack_ && nowNs - steppedBackNs_ >= t_.relapseNs) {
    steppedBack_ = false;
    if (step_ == 0) calmNeeded_ = t_.calmNs;
  }
  return false;
}

}  // namespace vuvedid
