/*
 * Builds the application's room and main window the way the program does, against the recording
 * doubles and a fresh temporary exe folder, and offers helpers that spin the Qt event loop.
 * prepare runs before the room is built, so files it writes are already in place, and the window
 * is built from the room's host. Teardown runs in the reverse order.
 */
#include "support/FormFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>

namespace vuvedid::test {

FormFixture::FormFixture(FormOptions options) {
  exeDir_ = dir_.path() + QLatin1Char('/');
  if (options.prepare) options.prepare(exeDir_);
  RoomParts parts;
  parts.audio = options.audio;
  // Doubles passed in options take the place of the fixture's own members.
  parts.speech = options.speech ? options.speech : &speech;
  parts.starter = options.starter ? options.starter : &starter;
  parts.clock = &clock;
  parts.arguments = options.arguments;
  parts.exeDir = exeDir_;
  // Records the requested status instead of ending the test process.
  parts.terminate = [this](int status) { terminatedWith = status; };
  parts.problemSink = [this](BoxIcon icon, const QString& caption, const QString& text) {
    boxes.show(icon, caption, text);
  };
  room_ = std::make_unique<BuiltRoom>(std::move(parts));
  audio = room_->engine();
  form_ = std::make_unique<TForm_player>(room_->host(), WindowServices{boxes, saveDialog});
  if (options.runFormCreate) form_->FormCreate();
}

// Closes the window only when it is still open, and destroys it before the room it was built on.
FormFixture::~FormFixture() {
  if (form_ && !form_->closed()) form_->FormClose();
  form_.reset();
  room_.reset();
}

void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

// Checks pred once more after the deadline, so a condition met during the last slice still counts.
bool waitFor(const std::function<bool()>& pred, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

QStringList linesOf(const QPlainTextEdit* box) {
  QStringList out;
  // An empty QTextDocument still holds one empty block, which would otherwise give [""].
  if (box->document()->isEmpty()) return out;
  for (QTextBlock b = box->document()->begin(); b.isValid(); b = b.next()) out << b.text();
  return out;
}

}  // namespace vuvedid::test
