#pragma once
// The native PulseAudio output. It keeps a long queue on the server, so that a late wake-up of
// ours or a busy machine does not run the server dry, and still starts a new sound within a few
// milliseconds: when the mix changes, it renders again from just past what the server is
// playing and writes that over the queued tail.
//
// Threads: the GUI thread calls everything below; libpulse's threaded mainloop thread (ours,
// real-time where the system allows) does all the server work and every call into the
// RenderSource. changed() only wakes that thread; no call here waits on the server except
// open (at most its `wait`), devices() and serverAnswers() (each at most its time limit).
#include <chrono>
#include <cstdint>
#include <memory>

#include "audio/AudioOutput.h"

namespace vuvedid {

class PulseOutput final : public AudioOutput {
 public:
  // How the queue is kept, chosen from sweeps of bench_pulse_output (bench/run.sh
  // PARTS=pulseout): a 3 ms margin lost the start of some tones, 5 ms none; under load an 80 ms
  // queue ran dry more often than 150 ms.
  struct Tuning {
    int queueMs = 150;           // the stream's target length on the server (tlength)
    int requestMs = 10;          // the least the server asks for at once (minreq)
    bool adjustLatency = false;  // let the server split the queue with the sink's own buffer
    int marginUs = 5000;         // a rewrite starts this far past what is being heard
    // Each rewrite renders the whole queue again. Changes in a burst get up to rewriteBurst
    // rewrites at once, then one per rewriteRefillUs (the changes in between share it), so
    // a stream of changes costs at most queueMs / rewriteRefillUs times real-time rendering.
    int rewriteBurst = 4;
    int rewriteRefillUs = 10000;
    bool rewrites = true;  // false: a plain stream, changes join at the queue's end
  };

  PulseOutput();
  explicit PulseOutput(const Tuning& tuning);
  ~PulseOutput() override;
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  // Whether a pulse server (PulseAudio, or PipeWire's pulse server) answers within limit.
  // Never starts one. Any thread.
  static bool serverAnswers(std::chrono::milliseconds limit) noexcept;

  const char* kind() const noexcept override { return "pulse"; }
  bool open(RenderSource& source, const OutputSettings& settings,
            std::chrono::milliseconds wait) noexcept override;
  void close() noexcept override;
  void setPaused(bool paused) noexcept override;
  void poll() noexcept override;
  void changed() noexcept override;
  void setNotice(Notice notice) override;

  bool playing() const noexcept override;
  int bufferFrames() const noexcept override;
  std::uint64_t underruns() const noexcept override;
  int reopenCount() const noexcept override;
  bool usedDefaultDevice() const noexcept override;
  bool realtime() const noexcept override;
  QStringList devices() noexcept override;

  // What the output did, for the benchmarks and the tests (any thread).
  struct Stats {
    std::uint64_t rewrites = 0;         // writes over the queued tail
    std::uint64_t rewrittenFrames = 0;  // frames those rewrites rendered again
    std::uint64_t lateChanges = 0;      // changes that joined at the queue's end (no timing yet)
    std::uint64_t lateRewrites = 0;     // rewrites whose first frames the sink had already played
    int queueFrames = 0;                // the queue the server granted (tlength), in frames
    bool behindReadIndex = false;       // the sink takes writes behind what it has read
  };
  Stats stats() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vuvedid
