// Records a PulseAudio source (the null sink's monitor) and prints the CLOCK_MONOTONIC time
// of every sound onset it hears: the first sample above THRESHOLD after at least GAP_MS of
// samples below it.
//   bench_onsets SOURCE SECONDS [THRESHOLD] [GAP_MS]
// prints "ready <ns>" once recording; when SECONDS have passed or on SIGTERM/SIGINT it prints
// an "onset <ns> <peak-frame-amplitude>" line per onset, then ends.
//
// An onset is placed by the recording's own sample clock: its frame's index in the stream,
// plus where frame 0 was played. That origin is the median, over the reads within
// kOriginWindowS either side, of "read time - server latency report - frames so far", so no
// single read's report moves a stamp. Both ways follow the record stream's own timeline: on
// pipewire-pulse that timeline ran up to 50 ms behind the wall clock for a second or two at a
// time, stamping sounds before the commands that caused them, and neither way can see it
// (bench_onsets_pw records there instead). stderr gets how far the two ways placed the
// onsets apart.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "onset_detect.h"
#include "pulse_stream.h"

namespace {

std::atomic<bool> gStop{false};

void onSignal(int) { gStop.store(true); }

std::int64_t mono() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Onset {
  std::int64_t frame;     // index of its first loud frame in the recording
  std::int64_t reported;  // its time by its own read's latency report
  std::size_t read;       // the read it came in
  float peak;
};

constexpr double kOriginWindowS = 10.0;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_onsets SOURCE SECONDS [THRESHOLD] [GAP_MS]\n");
    return 2;
  }
  const char* source = argv[1];
  const double seconds = std::atof(argv[2]);
  const float threshold = argc > 3 ? static_cast<float>(std::atof(argv[3])) : 0.02f;
  const double gapMs = argc > 4 ? std::atof(argv[4]) : 80.0;
  constexpr int kRate = kBenchRate;
  constexpr std::size_t kChunk = 128;  // frames per read: about 2.9 ms

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(kChunk * 2 * sizeof(float));
  pa_simple* pa = openBenchStream("bench_onsets", PA_STREAM_RECORD, source, "onsets", attr);
  if (!pa) return 1;
  int err = 0;
  std::vector<float> buf(kChunk * 2);
  OnsetDetector detector{threshold, static_cast<std::int64_t>(gapMs * kRate / 1000.0)};
  const std::int64_t end = mono() + static_cast<std::int64_t>(seconds * 1e9);
  const auto framesNs = [](std::int64_t frames) { return frames * 1000000000LL / kRate; };
  std::vector<std::int64_t> origins;  // per read: when frame 0 was played, by its report
  std::vector<Onset> onsets;
  std::int64_t frames = 0;
  while (!gStop.load() && mono() < end) {
    if (pa_simple_read(pa, buf.data(), buf.size() * sizeof(float), &err) < 0) {
      if (gStop.load()) break;
      std::fprintf(stderr, "bench_onsets: %s\n", pa_strerror(err));
      return 1;
    }
    const std::int64_t now = mono();
    const pa_usec_t lat = pa_simple_get_latency(pa, &err);
    // The chunk's last frame was played lat ago, by the server's report.
    const std::int64_t lastAt = now - static_cast<std::int64_t>(lat) * 1000;
    if (origins.empty()) {
      std::printf("ready %lld\n", static_cast<long long>(now));
      std::fflush(stdout);
    }
    const std::int64_t lastFrame = frames + static_cast<std::int64_t>(kChunk) - 1;
    origins.push_back(lastAt - framesNs(lastFrame));
    for (std::size_t j = 0; j < kChunk; ++j) {
      float a = 0;
      if (detector.onset(buf[2 * j], buf[2 * j + 1], a)) {
        const auto frame = frames + static_cast<std::int64_t>(j);
        onsets.push_back({frame, lastAt - framesNs(lastFrame - frame), origins.size() - 1, a});
      }
    }
    frames += static_cast<std::int64_t>(kChunk);
  }
  pa_simple_free(pa);

  const auto half = static_cast<std::size_t>(kOriginWindowS * kRate / kChunk);
  std::vector<std::int64_t> window;
  std::vector<std::int64_t> diffs;  // |sample clock - report| per onset
  int apart = 0;
  for (const Onset& o : onsets) {
    const std::size_t from = o.read > half ? o.read - half : 0;
    const std::size_t to = std::min(origins.size(), o.read + half + 1);
    window.assign(origins.begin() + static_cast<std::ptrdiff_t>(from),
                  origins.begin() + static_cast<std::ptrdiff_t>(to));
    auto mid = window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2);
    std::nth_element(window.begin(), mid, window.end());
    const std::int64_t at = *mid + framesNs(o.frame);
    diffs.push_back(std::llabs(at - o.reported));
    if (diffs.back() > 20000000LL) ++apart;
    std::printf("onset %lld %.3f\n", static_cast<long long>(at), o.peak);
  }
  std::fflush(stdout);
  std::sort(diffs.begin(), diffs.end());
  std::fprintf(stderr,
               "bench_onsets: %zu onsets; the two ways apart by %.2f ms at the median, by more "
               "than 20 ms for %d\n",
               onsets.size(), diffs.empty() ? 0.0 : diffs[diffs.size() / 2] / 1e6, apart);
  return 0;
}
