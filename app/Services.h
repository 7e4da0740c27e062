#pragma once
// The platform layers a room runs on, handed in whole so a test can swap the one it must
// (a fixed clock, a recording speech service) and keep every other real one.
#include <QString>
#include <QStringList>
#include <functional>

#include "app/Clock.h"

namespace vuvedid {

class IAudioLibrary;
class ISpeech;
class IProcessStarter;

struct Services {
  IAudioLibrary* audio = nullptr;
  ISpeech* speech = nullptr;
  IProcessStarter* starter = nullptr;
  const IClock* clock = nullptr;
  QStringList arguments;               // command-line arguments without the program name
  QString exeDir;                      // folder of the executable, with a trailing "/"
  std::function<void(int)> terminate;  // ends the process at once with that status
};

}  // namespace vuvedid
