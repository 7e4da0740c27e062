/*
 * Runs a private pulseaudio daemon as a ChildProcess, with a null sink and an anonymous unix
 * socket inside the given folder, and judges it started once pactl gets an answer through that
 * socket. pactlAt is the shared path for every pactl call: it points PULSE_SERVER at a socket and
 * collects the tool's output. kill sends SIGKILL, waits, and drops the process, so start can run
 * again on the same folder; the destructor does the same.
 */
#include "support/PulseServer.h"

#include <signal.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include "support/FormFixture.h"

namespace vuvedid::test {

std::optional<QString> pactlAt(const QString& socket, const QStringList& args) {
  // Through posix_spawn, not QProcess: see runTool.
  ChildProcess p(QStandardPaths::findExecutable(QStringLiteral("pactl")), args, false, true,
                 {QStringLiteral("PULSE_SERVER=unix:") + socket});
  QByteArray out;
  QElapsedTimer t;
  t.start();
  // Output is gathered in 2 ms polls while pactl runs, for at most 3000 ms, so a pactl that hangs
  // never blocks the test for longer than that.
  while (p.running() && t.elapsed() < 3000) {
    out += p.readAvailable();
    QThread::msleep(2);
  }
  // A last read after the loop picks up whatever pactl wrote just before it ended.
  out += p.readAvailable();
  // Any nonzero result from wait(0) yields nothing, so a failing pactl reads the same as no
  // answer.
  if (p.wait(0) != 0) return std::nullopt;
  return QString::fromUtf8(out);
}

PulseServer::PulseServer(const QString& dir, const QString& sinkArgs)
    : dir_(dir), sinkArgs_(sinkArgs) {}

PulseServer::~PulseServer() { kill(); }

bool PulseServer::installed() { return QFileInfo::exists(QStringLiteral("/usr/bin/pulseaudio")); }

bool PulseServer::start() {
  // Assigning process_ destroys any earlier ChildProcess; XDG_RUNTIME_DIR and HOME point at dir_
  // so the daemon's own files stay in the folder, and an idle time of -1 keeps it up with no
  // clients connected.
  process_ = std::make_unique<ChildProcess>(
      QStringLiteral("/usr/bin/pulseaudio"),
      QStringList{
          QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
          QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
          QStringLiteral("--log-target=file:") + dir_ + QStringLiteral("/pulse.log"),
          QStringLiteral("-L"), QStringLiteral("module-null-sink ") + sinkArgs_,
          QStringLiteral("-L"),
          QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket()},
      false, false,
      QStringList{QStringLiteral("XDG_RUNTIME_DIR=") + dir_, QStringLiteral("HOME=") + dir_});
  // The server counts as started only once `pactl info` succeeds, polled through waitFor for up to
  // 8000 ms.
  return waitFor([&] { return pactl({QStringLiteral("info")}).has_value(); }, 8000);
}

void PulseServer::signal(int sig) {
  if (process_) process_->signal(sig);
}

void PulseServer::kill() {
  // With no process this does nothing, so the destructor after an explicit kill adds nothing.
  if (!process_) return;
  process_->signal(SIGKILL);
  process_->wait(3000);
  // Resetting leaves process_ null, which is what makes signal() do nothing until start runs
  // again.
  process_.reset();
}

}  // namespace vuvedid::test
