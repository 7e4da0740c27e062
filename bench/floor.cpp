// The floor of a sound server: the quickest a client can be heard on it. A minimal player
// that keeps a pulse stream (PulseAudio or PipeWire's pulse server) fed with silence, a tiny
// chunk at a time and only QUEUE_MS ahead, and on every message on TOPIC writes a 150 ms tone
// as its very next chunk. No decoding, no mixing, no file: what is left of its latency is the
// broker hop and the server's own buffering, which no player on that server can undercut.
//   bench_floor PORT TOPIC QUEUE_MS
// Runs until killed; prints "ready" once the stream is open and the broker is being reached.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pulse_stream.h"
#include "triggers.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_floor PORT TOPIC QUEUE_MS\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  char* topic = argv[2];
  const double queueMs = std::atof(argv[3]);
  constexpr int kRate = kBenchRate;
  constexpr std::size_t kChunk = 32;  // frames per write: 0.73 ms, the granularity of a start
  constexpr std::size_t kToneFrames = kRate * 150 / 1000;

  // The same scheduling the program's mixer asks for, where it is allowed, so the floor is
  // not held back by something the program has and this client lacks.
  sched_param sp{};
  sp.sched_priority = 10;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);

  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(queueMs * kRate / 1000.0) * 2 * sizeof(float);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(kChunk * 2 * sizeof(float));
  attr.fragsize = static_cast<std::uint32_t>(-1);
  pa_simple* pa = openBenchStream("bench_floor", PA_STREAM_PLAYBACK, nullptr, "floor", attr);
  if (!pa) return 1;
  int err = 0;

  if (!subscribeTriggers("bench_floor", port, topic)) return 1;

  std::vector<float> tone(kToneFrames * 2);
  for (std::size_t i = 0; i < kToneFrames; ++i)
    tone[2 * i] = tone[2 * i + 1] =
        0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate));
  std::vector<float> silence(kChunk * 2, 0.0f);
  std::size_t toneAt = kToneFrames;  // frames of the current tone written so far
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    if (toneAt >= kToneFrames && pendingTriggers().load() > 0) {
      pendingTriggers().fetch_sub(1);
      toneAt = 0;
    }
    const float* chunk = silence.data();
    if (toneAt < kToneFrames) {
      chunk = tone.data() + 2 * toneAt;
      toneAt += kChunk;
    }
    // Blocks until the server has room for the chunk: the stream stays QUEUE_MS ahead.
    if (pa_simple_write(pa, chunk, kChunk * 2 * sizeof(float), &err) < 0) {
      std::fprintf(stderr, "bench_floor: %s\n", pa_strerror(err));
      return 1;
    }
  }
}
