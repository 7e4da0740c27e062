/*
 * Writes prefixed, flushed lines to standard error; the QString overload flattens line breaks,
 * then passes UTF-8 to the char overload.
 */
#include "app/Journal.h"

#include <cstdio>

namespace vuvedid {

void journalLine(const QString& text) {
  QString line = text;
  // CRLF is replaced first, so a pair becomes one blank rather than two.
  line.replace(QLatin1String("\r\n"), QLatin1String(" "))
      .replace(QLatin1Char('\r'), QLatin1Char(' '))
      .replace(QLatin1Char('\n'), QLatin1Char(' '));
  journalLine(line.toUtf8().constData());
}

void journalLine(const char* text) noexcept {
  std::fprintf(stderr, "vuvedid: %s\n", text);
  std::fflush(stderr);
}

QString boxLine(const QString& caption, const QString& text) {
  return caption.isEmpty() ? text : caption + QStringLiteral(": ") + text;
}

}  // namespace vuvedid
