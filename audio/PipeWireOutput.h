#pragma once
// The output on PipeWire's own protocol: one pw_stream whose process callback, in the graph's
// real-time thread, asks the render source for exactly the frames the graph wants this cycle.
// No queue of our own sits between the mix and the graph, so a new sound is heard one graph
// cycle (plus the sink's own delay) after the engine starts it.
//
// Threads:
//  - the caller's (GUI) thread: open, close, setPaused, changed, poll and the queries;
//  - the output's loop thread (a pw_thread_loop): everything that talks to the server,
//    connecting, the device check, noticing a lost server and connecting again with a
//    growing delay, the watch on a stream that went silent;
//  - PipeWire's data thread (real-time where the system grants it): the process callback,
//    which calls RenderSource::begin and render and touches nothing but atomics besides.
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <memory>

#include "audio/AudioOutput.h"

namespace vuvedid {

class PipeWireOutput final : public AudioOutput {
 public:
  // The graph quantum asked for (node.latency, frames at the output's rate) when the
  // settings name none: in the sweeps of bench_pw_output (bench/pw_output.sh) the shortest
  // that played without an underrun on an idle machine. A machine busy on every core can still
  // miss cycles at this length; 512 frames did not, at about 8 ms more before a sound is heard.
  // So without a buffer in the settings the output starts here and lets CycleAdapter double
  // the cycle after a miss that could be heard, and shorten it again once the machine is calm;
  // a buffer named in the settings is asked for and kept.
  static constexpr int kDefaultLatencyFrames = 256;

  PipeWireOutput();
  ~PipeWireOutput() override;
  PipeWireOutput(const PipeWireOutput&) = delete;
  PipeWireOutput& operator=(const PipeWireOutput&) = delete;

  // Whether a PipeWire daemon answers a round trip within `limit` (any thread; it connects
  // and leaves again). What the choice of the default output asks.
  static bool serverAnswers(std::chrono::milliseconds limit) noexcept;

  const char* kind() const noexcept override { return "pipewire"; }
  bool open(RenderSource& source, const OutputSettings& settings,
            std::chrono::milliseconds wait) noexcept override;
  void close() noexcept override;
  void setPaused(bool paused) noexcept override;
  // Wakes a resting stream (idleSuspend): the engine calls it when a sound starts.
  void changed() noexcept override;
  void poll() noexcept override;
  void setNotice(Notice notice) override;

  bool playing() const noexcept override;
  int bufferFrames() const noexcept override;
  std::uint64_t underruns() const noexcept override;
  int reopenCount() const noexcept override;
  bool usedDefaultDevice() const noexcept override;
  bool realtime() const noexcept override;
  QStringList devices() noexcept override;

  // What the process callback counted since open (any thread; for the benchmarks).
  struct Cycles {
    std::uint64_t cycles = 0;       // process calls
    std::uint64_t late = 0;         // renders that ended after the cycle's deadline
    std::uint64_t skipped = 0;      // times the graph ran cycles without calling us
    std::uint64_t noBuffer = 0;     // process calls that found no free buffer to fill
    std::uint64_t rests = 0;        // times the stream went to rest with nothing to play
    std::uint64_t heardMisses = 0;  // late or skipped next to a render that sounded
    std::uint64_t tight = 0;        // renders that would have been late one step shorter
    std::uint64_t switches = 0;     // times the cycle asked for changed (CycleAdapter)
    int askedFrames = 0;            // the cycle asked for now, frames at the output's rate
  };
  Cycles cycles() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vuvedid
