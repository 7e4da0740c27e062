// The one stream format of the bench tools on PipeWire's own protocol (32-bit float stereo at
// 44.1 kHz, like their libpulse streams) and their way of connecting a stream: processed on the
// graph's real-time thread, linked by the session manager. On failure the reason goes to stderr
// under the tool's name and the result is false.
#pragma once

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <cstdint>
#include <cstdio>

constexpr int kBenchPwRate = 44100;

inline bool connectBenchPwStream(const char* tool, pw_stream* stream, pw_direction direction) {
  std::uint8_t pod[1024];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, pod, sizeof pod);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = kBenchPwRate;
  info.channels = 2;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  const spa_pod* params[1] = {spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
  const auto flags = static_cast<pw_stream_flags>(
      PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
  if (pw_stream_connect(stream, direction, PW_ID_ANY, flags, params, 1) == 0) return true;
  std::fprintf(stderr, "%s: cannot connect the stream\n", tool);
  return false;
}
