// The one stream format of the bench tools on libpulse (32-bit float stereo at 44.1 kHz),
// and their way of opening a stream: on failure the reason goes to stderr under the tool's
// name and the result is null.
#pragma once

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstdio>

constexpr int kBenchRate = 44100;

inline pa_simple* openBenchStream(const char* tool, pa_stream_direction_t direction,
                                  const char* device, const char* name,
                                  const pa_buffer_attr& attr) {
  pa_sample_spec ss{};
  ss.format = PA_SAMPLE_FLOAT32LE;
  ss.rate = kBenchRate;
  ss.channels = 2;
  int err = 0;
  pa_simple* pa =
      pa_simple_new(nullptr, "vuvedid-bench", direction, device, name, &ss, nullptr, &attr, &err);
  if (!pa) std::fprintf(stderr, "%s: %s\n", tool, pa_strerror(err));
  return pa;
}
