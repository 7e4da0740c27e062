// bench_onsets on PipeWire's own protocol: records the monitor of the sink named SINK (the
// null sink) and prints the CLOCK_MONOTONIC time of every sound onset it hears.
//   bench_onsets_pw SINK SECONDS [THRESHOLD] [GAP_MS]
// prints "ready <ns>" once the stream runs; when SECONDS have passed or on SIGTERM/SIGINT it
// prints an "onset <ns> <peak-frame-amplitude>" line per onset, then ends.
//
// Each buffer is stamped when the graph's real-time thread hands it over, its frames one
// sample period apart from there. That is the moment the graph had the sound, by the wall
// clock. bench_onsets (libpulse, through pipewire-pulse) places sound by the stream's own
// sample clock instead, and on this server that clock ran 20 to 50 ms behind the wall clock
// for stretches of a second or two: onsets then came out before the command that caused them.
// A stamp taken on arrival can be late by the graph's hand-over, never early.
// The graph runs at the smallest quantum its streams ask for, so the stream asks for a long
// one (2048 frames at 48 kHz) and leaves the quantum to the programs measured: at 128 frames
// this recorder made the graph run twice as fast as a room alone would, and ours came out
// 3 ms quicker than it is. Its buffers come at whatever quantum the graph runs.
#include <pipewire/pipewire.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "onset_detect.h"
#include "pw_stream.h"

namespace {

constexpr int kRate = kBenchPwRate;

std::int64_t mono() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Onset {
  std::int64_t ns;
  float peak;
};

struct Recorder {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  OnsetDetector detector{0.02f, 0};
  std::vector<Onset> onsets;                // reserved up front: the real-time thread only appends
  std::array<std::uint64_t, 8193> sizes{};  // buffers by their frames (8192: that or more)
  bool ready = false;
};

// The graph's real-time thread.
void onProcess(void* data) {
  auto& r = *static_cast<Recorder*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(r.stream);
  if (!b) return;
  const std::int64_t now = mono();
  const spa_data& d = b->buffer->datas[0];
  if (d.data && d.chunk) {
    const auto* in = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) +
                                                    d.chunk->offset % d.maxsize);
    const std::uint32_t n = d.chunk->size / (2 * sizeof(float));
    ++r.sizes[std::min<std::uint32_t>(n, 8192)];
    for (std::uint32_t j = 0; j < n; ++j) {
      float a = 0;
      if (r.detector.onset(in[2 * j], in[2 * j + 1], a) && r.onsets.size() < r.onsets.capacity())
        r.onsets.push_back({now + static_cast<std::int64_t>(j) * 1000000000LL / kRate, a});
    }
  }
  pw_stream_queue_buffer(r.stream, b);
}

void onState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto& r = *static_cast<Recorder*>(data);
  if (state == PW_STREAM_STATE_STREAMING && !r.ready) {
    r.ready = true;
    std::printf("ready %lld\n", static_cast<long long>(mono()));
    std::fflush(stdout);
  } else if (state == PW_STREAM_STATE_ERROR) {
    std::fprintf(stderr, "bench_onsets_pw: %s\n", error ? error : "stream error");
    pw_main_loop_quit(r.loop);
  }
}

void onQuit(void* data, int) { pw_main_loop_quit(static_cast<pw_main_loop*>(data)); }
void onTimer(void* data, std::uint64_t) { pw_main_loop_quit(static_cast<pw_main_loop*>(data)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_onsets_pw SINK SECONDS [THRESHOLD] [GAP_MS]\n");
    return 2;
  }
  const char* sink = argv[1];
  const double seconds = std::atof(argv[2]);
  Recorder r;
  r.detector = OnsetDetector{
      argc > 3 ? static_cast<float>(std::atof(argv[3])) : 0.02f,
      static_cast<std::int64_t>((argc > 4 ? std::atof(argv[4]) : 80.0) * kRate / 1000.0)};
  r.onsets.reserve(1 << 20);

  pw_init(&argc, &argv);
  r.loop = pw_main_loop_new(nullptr);
  if (!r.loop) return 1;
  pw_loop* loop = pw_main_loop_get_loop(r.loop);
  pw_loop_add_signal(loop, SIGTERM, onQuit, r.loop);
  pw_loop_add_signal(loop, SIGINT, onQuit, r.loop);
  spa_source* timer = pw_loop_add_timer(loop, onTimer, r.loop);
  timespec span{
      static_cast<time_t>(seconds),
      static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
  pw_loop_update_timer(loop, timer, &span, nullptr, false);

  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Music",
      PW_KEY_APP_NAME, "vuvedid-bench", PW_KEY_NODE_NAME, "onsets", PW_KEY_NODE_LATENCY,
      "2048/48000", PW_KEY_TARGET_OBJECT, sink, PW_KEY_STREAM_CAPTURE_SINK, "true", nullptr);
  static pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = onState;
  events.process = onProcess;
  r.stream = pw_stream_new_simple(loop, "onsets", props, &events, &r);
  if (!r.stream) {
    std::fprintf(stderr, "bench_onsets_pw: no PipeWire stream\n");
    return 1;
  }
  if (!connectBenchPwStream("bench_onsets_pw", r.stream, PW_DIRECTION_INPUT)) return 1;
  pw_main_loop_run(r.loop);
  // The real-time thread is done with the list once the stream is gone.
  pw_stream_destroy(r.stream);
  for (const Onset& o : r.onsets)
    std::printf("onset %lld %.3f\n", static_cast<long long>(o.ns), o.peak);
  std::fflush(stdout);
  // The graph's quantum shows in the buffers' size (at 44.1 kHz: 0.92 times the quantum).
  const auto most = std::max_element(r.sizes.begin(), r.sizes.end());
  std::fprintf(stderr, "bench_onsets_pw: %zu onsets; buffers mostly of %td frames\n",
               r.onsets.size(), most - r.sizes.begin());
  pw_main_loop_destroy(r.loop);
  return 0;
}
