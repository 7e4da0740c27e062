/*
 * Runs a private audio stack as child processes: dbus-daemon, pipewire, wireplumber and
 * pipewire-pulse, each with its runtime, home and bus paths pointed into dir_, so every socket
 * appears there. Readiness is judged by socket files appearing and by pactl calls succeeding.
 * SinkRecorder runs a reader thread that polls a source every 3 ms and appends whole-frame chunks,
 * each stamped with its arrival time, under a mutex. rms, samples and waitForLevel read those
 * chunks under the same mutex.
 */
#include "support/PipeWireStack.h"

#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <chrono>
#include <cmath>
#include <cstring>

#include "support/FormFixture.h"

namespace vuvedid::test {

// The bus goes last, since stop() leaves it running for restarts.
PipeWireStack::~PipeWireStack() {
  stop();
  stopProcess(bus_);
}

bool PipeWireStack::installed() {
  for (const char* tool :
       {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pactl", "parec"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) return false;
  return true;
}

bool PipeWireStack::startDaemon() {
  if (!bus_) {
    bus_ = start("dbus-daemon", {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                 QStringLiteral("--nopidfile"),
                                 QStringLiteral("--address=unix:path=") + dir_ + "/bus"});
    // Waits up to 5 s for the bus socket file to appear.
    if (!waitFor([&] { return QFileInfo::exists(dir_ + "/bus"); }, 5000)) return false;
  }
  // Removes any socket a killed daemon left behind, so the wait below sees the new daemon's
  // socket.
  QFile::remove(dir_ + "/pipewire-0");
  daemon_ = start("pipewire", {});
  return waitFor([&] { return QFileInfo::exists(dir_ + "/pipewire-0"); }, 5000);
}

bool PipeWireStack::startSession() {
  session_ = start("wireplumber", {});
  pulse_ = start("pipewire-pulse", {});
  // pactl info only succeeds once pipewire-pulse answers on its socket.
  if (!waitFor([&] { return pactl({QStringLiteral("info")}).has_value(); }, 8000)) return false;
  // Setting the default is retried because the new sink may not be visible yet.
  return addSink(QStringLiteral("room")) &&
         waitFor(
             [&] {
               return pactl({QStringLiteral("set-default-sink"), QStringLiteral("room")})
                   .has_value();
             },
             5000);
}

bool PipeWireStack::addSink(const QString& name) {
  // Stereo at 44100 Hz, the format SinkRecorder records.
  return pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                QStringLiteral("sink_name=") + name, QStringLiteral("rate=44100"),
                QStringLiteral("channels=2")})
      .has_value();
}

void PipeWireStack::stop() {
  stopProcess(pulse_);
  stopProcess(session_);
  stopProcess(daemon_);
}

void PipeWireStack::signalDaemon(int sig) {
  if (daemon_) daemon_->signal(sig);
}

QString PipeWireStack::streams() const {
  return pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
      .value_or(QString())
      .trimmed();
}

std::optional<QString> PipeWireStack::pactl(const QStringList& args) const {
  return pactlAt(pulseSocket(), args);
}

std::unique_ptr<ChildProcess> PipeWireStack::start(const char* tool, const QStringList& args) {
  // An empty path from findExecutable makes the spawn fail, and started() is then false.
  return std::make_unique<ChildProcess>(
      QStandardPaths::findExecutable(QString::fromLatin1(tool)), args, false, false,
      QStringList{QStringLiteral("XDG_RUNTIME_DIR=") + dir_, QStringLiteral("HOME=") + dir_,
                  QStringLiteral("PIPEWIRE_RUNTIME_DIR=") + dir_,
                  QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + dir_ + "/bus"});
}

void PipeWireStack::stopProcess(std::unique_ptr<ChildProcess>& p) {
  if (!p) return;
  // SIGKILL at once, with no orderly shutdown.
  p->signal(SIGKILL);
  p->wait(3000);
  p.reset();
}

SinkRecorder::SinkRecorder(const QString& pulseSocket, const QString& sink, int latencyMs) {
  // parec reads the sink's monitor through the pulse server named by PULSE_SERVER.
  process_ = std::make_unique<ChildProcess>(
      QStandardPaths::findExecutable(QStringLiteral("parec")),
      QStringList{QStringLiteral("-d"), sink + QStringLiteral(".monitor"), QStringLiteral("--raw"),
                  QStringLiteral("--format=float32le"), QStringLiteral("--rate=44100"),
                  QStringLiteral("--channels=2"),
                  QStringLiteral("--latency-msec=%1").arg(latencyMs)},
      false, true, QStringList{QStringLiteral("PULSE_SERVER=unix:") + pulseSocket});
  // The pipe holds a fifth of a second: it is emptied all the time, whatever the test does.
  readFrom([this] { return process_->readAvailable(); });
}

std::unique_ptr<SinkRecorder> SinkRecorder::followingFile(const QString& path) {
  std::unique_ptr<SinkRecorder> r(new SinkRecorder);
  r->path_ = path;
  // The writer may create the file a moment later: it is opened once it is there.
  auto file = std::make_shared<QFile>(path);
  r->readFrom([file]() -> QByteArray {
    // Tries to open the file on each poll until it exists; reading without a buffer returns what
    // was written since the last read.
    if (!file->isOpen() && !file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
    return file->readAll();
  });
  return r;
}

void SinkRecorder::readFrom(std::function<QByteArray()> read) {
  reader_ = std::thread([this, read = std::move(read)] {
    QByteArray carry;
    while (!quit_.load()) {
      QByteArray got = read();
      if (!got.isEmpty()) {
        carry += got;
        // A frame is 8 bytes (two float channels). If 20 bytes arrive, 16 are stored and 4 wait
        // for the next read.
        const qsizetype whole = carry.size() / 8 * 8;  // whole frames only
        std::lock_guard<std::mutex> lk(m_);
        chunks_.push_back({nowMs(), carry.left(whole)});
        carry.remove(0, whole);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
}

std::vector<float> SinkRecorder::samples(std::vector<Mark>* marks) const {
  std::vector<float> out;
  std::lock_guard<std::mutex> lk(m_);
  for (const Chunk& c : chunks_) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(c.bytes.size()) / sizeof(float));
    std::memcpy(out.data() + at, c.bytes.constData(), (out.size() - at) * sizeof(float));
    // endFrame counts frames, i.e. samples divided by two.
    if (marks) marks->push_back({out.size() / 2, c.ms});
  }
  return out;
}

SinkRecorder::~SinkRecorder() {
  // Stops and joins the reader before releasing the process, because the reader thread calls
  // process_.
  quit_.store(true);
  if (reader_.joinable()) reader_.join();
  process_.reset();
}

std::int64_t SinkRecorder::nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Chunks are chosen by arrival stamp, not by sample position, and both channels are pooled. The
// result is -1 when no samples fall in the range.
double SinkRecorder::rms(std::int64_t fromMs, std::int64_t toMs) const {
  double sum = 0;
  std::size_t n = 0;
  std::lock_guard<std::mutex> lk(m_);
  for (const Chunk& c : chunks_) {
    if (c.ms < fromMs || c.ms >= toMs) continue;
    const std::size_t count = static_cast<std::size_t>(c.bytes.size()) / sizeof(float);
    for (std::size_t i = 0; i < count; ++i) {
      float v;
      std::memcpy(&v, c.bytes.constData() + i * sizeof(float), sizeof v);
      sum += static_cast<double>(v) * v;
    }
    n += count;
  }
  return n == 0 ? -1 : std::sqrt(sum / static_cast<double>(n));
}

bool SinkRecorder::waitForLevel(double level, bool quiet, int ms, int windowMs) const {
  return waitFor(
      [&] {
        const std::int64_t now = nowMs();
        // toMs of now+1 includes chunks stamped this millisecond; an r of -1 (nothing arrived)
        // fails even a quiet check.
        const double r = rms(now - windowMs, now + 1);
        return r >= 0 && (quiet ? r <= level : r >= level);
      },
      ms);
}

}  // namespace vuvedid::test
