#pragma once
// Lines for the system journal. A room runs as a user service with nobody watching its
// window, so what an operator must be able to find later goes to standard error, which
// systemd's journal (or the terminal) keeps: one line each, "vuvedid: <text>".
#include <QString>

namespace vuvedid {

// Writes "vuvedid: " + text as one line (breaks inside text become blanks) and flushes it,
// so a line is never lost to a process that ends at once.
void journalLine(const QString& text);
// The same for a plain UTF-8 text, without allocating: safe where reporting itself failed.
void journalLine(const char* text) noexcept;

// How a box reads as a journal line: "caption: text", or the text alone without a caption.
QString boxLine(const QString& caption, const QString& text);

}  // namespace vuvedid
