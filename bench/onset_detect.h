// The recorders' onset rule: a frame louder than the threshold (either channel) after at
// least gapFrames frames below it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

struct OnsetDetector {
  float threshold;
  std::int64_t gapFrames;
  std::int64_t quiet = gapFrames;  // frames below the threshold so far

  // Feeds one stereo frame; true when it starts a sound. peak gets its amplitude.
  bool onset(float left, float right, float& peak) {
    peak = std::max(std::fabs(left), std::fabs(right));
    if (peak <= threshold) {
      ++quiet;
      return false;
    }
    const bool starts = quiet >= gapFrames;
    quiet = 0;
    return starts;
  }
};
