/*
 * Test doubles for the application's interfaces: each one records its calls in public fields the
 * test reads afterwards, or answers from values the test sets beforehand. None of them opens a
 * window, launches a program or reads the real clock.
 */
#pragma once
// Stand-ins for what needs a person (boxes, the save dialog) or a fixed moment (the
// clock), plus recorders for speech and launches where a test only asserts the call.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "app/Errors.h"
#include "app/Services.h"
#include "commands/ProcessStarter.h"
#include "commands/Speech.h"
#include "ui/MessageBoxes.h"
#include "ui/SaveDialog.h"

namespace vuvedid::test {

struct Box {
  BoxIcon icon;
  QString caption;
  QString text;
};

class RecordingMessageBoxes final : public IMessageBoxes {
 public:
  // Calls onShow with the stored element, so a hook sees the same Box the test later reads in
  // boxes.
  void show(BoxIcon icon, const QString& caption, const QString& text) override {
    boxes.push_back({icon, caption, text});
    if (onShow) onShow(boxes.back());
  }
  std::vector<Box> boxes;
  std::function<void(const Box&)> onShow;  // e.g. to spin an event loop while "open"
  QStringList texts() const {
    QStringList t;
    for (const auto& b : boxes) t << b.text;
    return t;
  }
};

class ScriptedSaveDialog final : public ISaveDialog {
 public:
  // Records the filter, the default extension and each offered name, then pops the next scripted
  // answer; an empty queue acts as a cancel.
  std::optional<QString> choose(const QString& filter, const QString& defaultExt,
                                const QString& initialFileName) override {
    lastFilter = filter;
    lastDefaultExt = defaultExt;
    offered << initialFileName;
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  std::deque<std::optional<QString>> answers;  // nullopt = cancel
  QStringList offered;
  QString lastFilter, lastDefaultExt;
};

class FixedClock final : public IClock {
 public:
  // Returns the same moment until the test changes at, which keeps any timestamp in output
  // reproducible.
  explicit FixedClock(QDateTime at = QDateTime(QDate(2023, 12, 9), QTime(14, 5, 7))) : at(at) {}
  QDateTime now() const override { return at; }
  QDateTime at;
};

class RecordingSpeech final : public ISpeech {
 public:
  void speak(const QString& text) override {
    // Throws a copy of failWith before recording, so a failing call leaves spoken unchanged.
    if (failWith) throw *failWith;
    spoken << text;
  }
  QStringList spoken;
  std::optional<AppError> failWith;
};

class RecordingStarter final : public IProcessStarter {
 public:
  struct Call {
    QString program;
    QStringList arguments;
    QString workingDirectory;
  };
  // Records the call and reports success with a fixed pid; nothing is launched.
  bool start(const QString& program, const QStringList& arguments, const QString& workingDirectory,
             qint64* pid) noexcept override {
    calls.push_back({program, arguments, workingDirectory});
    if (pid) *pid = 4242;
    return true;
  }
  std::vector<Call> calls;
};

}  // namespace vuvedid::test
