#include "ui/MessageBoxes.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include "app/Journal.h"

namespace vuvedid {

namespace {

// Without a display nobody can dismiss a box: a modal one would stop the room for good.
bool headless() {
  const QString p = QGuiApplication::platformName();
  return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

}  // namespace

void QtMessageBoxes::show(BoxIcon icon, const QString& caption, const QString& text) {
  const QString title = caption.isEmpty() ? QApplication::applicationName() : caption;
  if (headless()) {
    // One line per box, as the room without a window writes it.
    journalLine(boxLine(caption, text));
    return;
  }
  QMessageBox::Icon qicon = QMessageBox::NoIcon;
  switch (icon) {
    case BoxIcon::None:
      qicon = QMessageBox::NoIcon;
      break;
    case BoxIcon::Error:
      qicon = QMessageBox::Critical;
      break;
    case BoxIcon::Warning:
      qicon = QMessageBox::Warning;
      break;
    case BoxIcon::Information:
      qicon = QMessageBox::Information;
      break;
  }
  QMessageBox box(qicon, title, text, QMessageBox::Ok);
  box.exec();
}

}  // namespace vuvedid
