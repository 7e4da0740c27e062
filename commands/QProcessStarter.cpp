/*
 * Starts a program detached through QProcess, with its working folder set and all three standard
 * streams sent to the null device.
 */
#include "commands/QProcessStarter.h"

#include <QProcess>

namespace vuvedid {

bool QProcessStarter::start(const QString& program, const QStringList& arguments,
                            const QString& workingDirectory, qint64* pid) noexcept {
  try {
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    p.setWorkingDirectory(workingDirectory);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    // The detached start takes the settings made on p and writes the new process id into pid when
    // one is given.
    return p.startDetached(pid);
  } catch (...) {
    return false;
  }
}

}  // namespace vuvedid
