#pragma once
// The output through SDL2's audio: the fallback where neither PipeWire nor PulseAudio runs
// (plain ALSA), and what an SDL_AUDIODRIVER in the environment asks for (the tests' dummy and
// disk drivers).
//
// SDL's audio thread calls the mixer for each device buffer. A lost output (the sound server
// restarted, a USB card pulled) leaves SDL's device stopped, or (SDL's pipewire driver)
// playing without ever calling the mixer again: poll() looks at the device at most every
// 500 ms, takes a device stopped or silent for 3 s as lost, and opens it again with the same
// parameters.
//
// Opening waits on the sound server (SDL's pipewire driver until the session manager links
// the stream, which may be never), so every open runs on a thread of its own.
#include <memory>

#include "audio/AudioOutput.h"

namespace vuvedid {

class SdlOutput final : public AudioOutput {
 public:
  // The device buffer in frames without [audio] buffer or VUVEDID_AUDIO_BUFFER: the smallest
  // that played room music and four effects through a PulseAudio null sink without a single
  // dropout, also with a parallel build on every core (see bench/RESULTS.md).
  static constexpr int kDefaultBufferFrames = 2048;

  SdlOutput();
  ~SdlOutput() override;

  const char* kind() const noexcept override { return "sdl"; }
  // A device name SDL does not list, or one that does not open, gives the default output and
  // a notice; settings.driver names SDL's driver, and one that does not start gives SDL's own
  // choice and a notice.
  bool open(RenderSource& source, const OutputSettings& settings,
            std::chrono::milliseconds wait) noexcept override;
  void close() noexcept override;
  void setPaused(bool paused) noexcept override;
  void poll() noexcept override;
  void setNotice(Notice notice) override;
  bool playing() const noexcept override;
  int bufferFrames() const noexcept override;
  std::uint64_t underruns() const noexcept override { return 0; }  // SDL does not tell
  int reopenCount() const noexcept override;
  bool usedDefaultDevice() const noexcept override;
  bool realtime() const noexcept override;
  QStringList devices() noexcept override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vuvedid
