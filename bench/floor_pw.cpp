// PipeWire's own floor: bench_floor's minimal player on PipeWire's native protocol instead of
// its pulse server. A stream that asks the graph for a quantum of FRAMES (at 44.1 kHz) is fed
// silence from the graph's real-time thread, and on every message on TOPIC the next buffer
// it is asked for starts a 150 ms tone. No decoding, no mixing, no file: what is left is the
// broker hop, the wait for the next graph cycle and the graph's own buffering.
//   bench_floor_pw PORT TOPIC FRAMES
// Runs until killed; prints "ready" once the session manager has linked the stream.
#include <pipewire/pipewire.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pw_stream.h"
#include "triggers.h"

namespace {

constexpr int kRate = kBenchPwRate;
constexpr std::size_t kToneFrames = kRate * 150 / 1000;

struct Floor {
  pw_stream* stream = nullptr;
  std::vector<float> tone;
  std::size_t toneAt = kToneFrames;  // frames of the current tone written so far
};

// The graph's real-time thread: one buffer per cycle, as many frames as the graph asks for.
void onProcess(void* data) {
  auto& f = *static_cast<Floor*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(f.stream);
  if (!b) return;
  spa_data& d = b->buffer->datas[0];
  auto* out = static_cast<float*>(d.data);
  if (!out) return;
  constexpr std::uint32_t kStride = 2 * sizeof(float);
  std::uint32_t n = d.maxsize / kStride;
  if (b->requested != 0) n = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(b->requested));
  if (f.toneAt >= kToneFrames && pendingTriggers().load() > 0) {
    pendingTriggers().fetch_sub(1);
    f.toneAt = 0;  // at the very start of the soonest buffer that can still carry it
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const float v = f.toneAt < kToneFrames ? f.tone[f.toneAt++] : 0.0f;
    out[2 * i] = out[2 * i + 1] = v;
  }
  d.chunk->offset = 0;
  d.chunk->stride = kStride;
  d.chunk->size = n * kStride;
  pw_stream_queue_buffer(f.stream, b);
}

void onState(void*, pw_stream_state, pw_stream_state state, const char* error) {
  if (state == PW_STREAM_STATE_STREAMING) {
    std::printf("ready\n");
    std::fflush(stdout);
  } else if (state == PW_STREAM_STATE_ERROR) {
    std::fprintf(stderr, "bench_floor_pw: %s\n", error ? error : "stream error");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_floor_pw PORT TOPIC FRAMES\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  char* topic = argv[2];
  const int frames = std::atoi(argv[3]);
  if (frames < 16) return 2;

  Floor f;
  f.tone.resize(kToneFrames);
  for (std::size_t i = 0; i < kToneFrames; ++i)
    f.tone[i] =
        0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate));

  if (!subscribeTriggers("bench_floor_pw", port, topic)) return 1;

  pw_init(&argc, &argv);
  pw_main_loop* loop = pw_main_loop_new(nullptr);
  if (!loop) return 1;
  const std::string latency = std::to_string(frames) + "/" + std::to_string(kRate);
  pw_properties* props =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                        PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME, "vuvedid-bench",
                        PW_KEY_NODE_NAME, "floor", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
  static pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = onState;
  events.process = onProcess;
  f.stream = pw_stream_new_simple(pw_main_loop_get_loop(loop), "floor", props, &events, &f);
  if (!f.stream) {
    std::fprintf(stderr, "bench_floor_pw: no PipeWire stream\n");
    return 1;
  }

  if (!connectBenchPwStream("bench_floor_pw", f.stream, PW_DIRECTION_OUTPUT)) return 1;
  pw_main_loop_run(loop);
  return 0;
}
