/*
 * Starts programs detached through Qt's QProcess, as the launcher's real starter.
 */
#pragma once
#include "commands/ProcessStarter.h"

namespace vuvedid {

class QProcessStarter final : public IProcessStarter {
 public:
  bool start(const QString& program, const QStringList& arguments, const QString& workingDirectory,
             qint64* pid) noexcept override;
};

}  // namespace vuvedid
