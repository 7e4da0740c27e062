#pragma once
// A private PipeWire as a desktop runs it, started as root without one: its own session bus,
// the daemon, the session manager (wireplumber) and the pulse server (pipewire-pulse) with a
// null sink "room" as the default; and a recorder of a sink's monitor. Each can be killed and
// started again by the test.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/Broker.h"
#include "support/PulseServer.h"

namespace vuvedid::test {

class PipeWireStack {
 public:
  explicit PipeWireStack(const QString& dir) : dir_(dir) {}
  ~PipeWireStack();
  PipeWireStack(const PipeWireStack&) = delete;
  PipeWireStack& operator=(const PipeWireStack&) = delete;

  // Whether every program the stack needs is installed.
  static bool installed();
  // The session bus (once) and the daemon alone: nothing links a new stream yet.
  bool startDaemon();
  // The session manager and the pulse server; true once the null sink "room" is the
  // default.
  bool startSession();
  // One more null sink (stereo, 44.1 kHz) beside "room".
  bool addSink(const QString& name);
  // Kills the pulse server, the session manager and the daemon (the bus stays).
  void stop();
  // Sends the daemon a signal (SIGSTOP freezes the whole graph, SIGCONT thaws it).
  void signalDaemon(int sig);
  // The playback streams the server has, as pactl lists them.
  QString streams() const;
  std::optional<QString> pactl(const QStringList& args) const;
  // The folder a client finds the daemon in (PIPEWIRE_RUNTIME_DIR) and the pulse socket.
  QString runtimeDir() const { return dir_; }
  QString pulseSocket() const { return dir_ + QStringLiteral("/pulse/native"); }

 private:
  std::unique_ptr<ChildProcess> start(const char* tool, const QStringList& args);
  static void stopProcess(std::unique_ptr<ChildProcess>& p);

  QString dir_;
  std::unique_ptr<ChildProcess> bus_, daemon_, session_, pulse_;
};

// Records a sink's monitor through a pulse server (parec, 32-bit float stereo at 44.1 kHz)
// on a thread of its own, each chunk stamped with its arrival, so a test can ask for the
// level of what arrived after a moment. It can also follow a raw file of the same format that
// another process or thread keeps writing (SDL's disk driver), stamping what it finds there.
class SinkRecorder {
 public:
  SinkRecorder(const PipeWireStack& stack, const QString& sink)
      : SinkRecorder(stack.pulseSocket(), sink) {}
  // The pulse server at that socket (PipeWire's pulse server or a PulseAudio of its own).
  // A shorter latency keeps the monitor from handing out what the sink may still take back
  // (a PulseAudio sink rewinds when a client writes over its queue).
  SinkRecorder(const QString& pulseSocket, const QString& sink, int latencyMs = 20);
  // The raw file at that path, from its start; it may not exist yet.
  static std::unique_ptr<SinkRecorder> followingFile(const QString& path);
  ~SinkRecorder();
  SinkRecorder(const SinkRecorder&) = delete;
  SinkRecorder& operator=(const SinkRecorder&) = delete;

  bool started() const { return path_.isEmpty() ? process_ && process_->started() : true; }
  // Steady-clock milliseconds, the stamp the chunks carry.
  static std::int64_t nowMs();
  // RMS of both channels over what arrived in [fromMs, toMs); -1 when nothing did.
  double rms(std::int64_t fromMs, std::int64_t toMs) const;
  // Waits (spinning the event loop) until the last `windowMs` of the recording hold a level
  // of at least `level` (or at most it, when `quiet`); false after `ms`.
  bool waitForLevel(double level, bool quiet, int ms, int windowMs = 150) const;

  // Everything recorded so far as one run of interleaved samples, and where each chunk ended
  // (in frames) with its arrival.
  struct Mark {
    std::size_t endFrame;
    std::int64_t ms;
  };
  std::vector<float> samples(std::vector<Mark>* marks = nullptr) const;

 private:
  SinkRecorder() = default;
  void readFrom(std::function<QByteArray()> read);

  struct Chunk {
    std::int64_t ms;
    QByteArray bytes;
  };
  QString path_;
  std::unique_ptr<ChildProcess> process_;
  std::thread reader_;
  std::atomic<bool> quit_{false};
  mutable std::mutex m_;
  std::vector<Chunk> chunks_;
};

}  // namespace vuvedid::test
