#pragma once
// The window's save-file dialog behind one interface, so tests script it instead of a
// person choosing a file.
#include <QString>
#include <optional>

namespace vuvedid {

// Returns the chosen path, or nothing when the user cancels.
class ISaveDialog {
 public:
  virtual ~ISaveDialog() = default;
  virtual std::optional<QString> choose(const QString& filter, const QString& defaultExt,
                                        const QString& initialFileName) = 0;
};

// The state of the window's one save-file dialog: its filter, default extension and the
// file name chosen at its last use (shared by both log-save buttons).
struct SaveDialogState {
  QString filter;
  QString defaultExt;
  QString fileName;
};

}  // namespace vuvedid
