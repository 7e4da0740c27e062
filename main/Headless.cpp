#include "main/Headless.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "app/AppInfo.h"
#include "app/ExeDir.h"
#include "app/Journal.h"
#include "host/RoomHost.h"
#include "main/RoomBuilder.h"

namespace vuvedid {

int runHeadless(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QString::fromLatin1(kAppTitle));
  const QString exeDir = executableDir();
  const QString ini = exeDir + QStringLiteral("MQTT.ini");
  if (!QFileInfo::exists(ini)) {
    journalLine(QStringLiteral("no settings file ") + ini);
    return 2;
  }
  RoomParts parts;
  parts.arguments = QStringList{QStringLiteral("start")};
  parts.exeDir = exeDir;
  // A box becomes one line in the journal.
  parts.problemSink = [](BoxIcon, const QString& caption, const QString& text) {
    journalLine(boxLine(caption, text));
  };
  BuiltRoom room(std::move(parts));
  RoomHost& host = room.host();
  host.my_init();
  if (!host.checkLibraries()) return 0;
  const int rc = QCoreApplication::exec();
  // As with the window: the network thread is not stopped (the broker is to publish the
  // last will), so leave at once.
  std::fflush(nullptr);
  _exit(rc);
}

}  // namespace vuvedid
