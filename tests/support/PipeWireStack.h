#pragma once
// A private PipeWire as a desktop runs it, started as root without one: its own session bus,
// the daemon, the session manager (wireplumber) and the pulse server (pipewire-pulse) with a
// null sink "room" as the default; and a recorder of a sink's monitor. Each can be killed and
// started again by the test.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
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

// Records a sink's monitor through the pulse server (parec, 32-bit float stereo at 44.1 kHz)
// on a thread of its own, each chunk stamped with its arrival, so a test can ask for the
// level of what arrived after a moment.
class SinkRecorder {
 public:
  SinkRecorder(const PipeWireStack& stack, const QString& sink);
  // The same through any pulse server's socket (a private PulseAudio's).
  SinkRecorder(const QString& pulseSocket, const QString& sink);
  ~SinkRecorder();
  SinkRecorder(const SinkRecorder&) = delete;
  SinkRecorder& operator=(const SinkRecorder&) = delete;

  bool started() const { return process_ && process_->started(); }
  // Steady-clock milliseconds, the stamp the chunks carry.
  static std::int64_t nowMs();
  // RMS of both channels over what arrived in [fromMs, toMs); -1 when nothing did.
  double rms(std::int64_t fromMs, std::int64_t toMs) const;
  // Waits (spinning the event loop) until the last `windowMs` of the recording hold a level
  // of at least `level` (or at most it, when `quiet`); false after `ms`.
  bool waitForLevel(double level, bool quiet, int ms, int windowMs = 150) const;

 private:
  struct Chunk {
    std::int64_t ms;
    QByteArray bytes;
  };
  std::unique_ptr<ChildProcess> process_;
  std::thread reader_;
  std::atomic<bool> quit_{false};
  mutable std::mutex m_;
  std::vector<Chunk> chunks_;
};

}  // namespace vuvedid::test
