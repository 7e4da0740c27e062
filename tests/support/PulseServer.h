#pragma once
// A private PulseAudio server with a null sink, started, killed and started again by a test,
// and pactl against it.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "support/Broker.h"

namespace vuvedid::test {

// pactl's output against the pulse server at that socket, or nothing when it fails.
std::optional<QString> pactlAt(const QString& socket, const QStringList& args);

class PulseServer {
 public:
  // dir holds its socket and log; sinkArgs: the null sink's module arguments.
  explicit PulseServer(const QString& dir,
                       const QString& sinkArgs = QStringLiteral("sink_name=room"));
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  static bool installed();
  // Starts it (again); true once it answers.
  bool start();
  void kill();
  // Sends sig to the running server (SIGSTOP: it hangs, SIGCONT: it goes on).
  void signal(int sig);
  QString socket() const { return dir_ + QStringLiteral("/native"); }
  // "unix:<socket>", what PULSE_SERVER takes.
  QString address() const { return QStringLiteral("unix:") + socket(); }
  std::optional<QString> pactl(const QStringList& args) const { return pactlAt(socket(), args); }

 private:
  QString dir_;
  QString sinkArgs_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace vuvedid::test
