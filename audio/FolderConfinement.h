#pragma once
// Whether a name a command gives stays inside the folder it is looked up in. Whoever may
// publish on the command topic names the files; with "[folder] confine=1" a name such as
// "../../home/user/.ssh/id_rsa" must not reach beyond the room's music or effects folder.
// "." and ".." are resolved as text: a symbolic link inside the folder was put there by
// whoever installed the room and is followed as it is.
#include <QDir>
#include <QString>

namespace vuvedid {

// folder + "/" + name lies in folder, or is folder itself.
inline bool staysInFolder(const QString& folder, const QString& name) {
  const QString base = QDir::cleanPath(folder);
  const QString path = QDir::cleanPath(folder + QLatin1Char('/') + name);
  if (path == base) return true;
  const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
  return path.startsWith(prefix);
}

}  // namespace vuvedid
