// The main window's size and the result page's divider and columns, as the
// user left them, kept in "config.ini" (section "Window") from one start of
// the program to the next.
#pragma once
#include <QList>
#include <QRect>
#include <QSize>

namespace nuvarin::ui {

// The size the window opens at without a saved one: wide enough for every
// column of the result list (1240 x 760), never larger than the screen's
// available area.
QSize DefaultWindowSize(const QRect& available);

struct WindowLayout {
  QSize size;           // the normal (not maximised) size; invalid when none was kept
  bool maximized = false;
  QList<int> splitter;  // the result page's panes, left to right
  QList<int> columns;   // the file list's column widths

  // What "config.ini" holds; fields that are missing or unreadable stay empty.
  static WindowLayout Load();
  // False when the file cannot be written.
  bool Save() const;
  // `size` shrunk to the available area (a screen smaller than the one it
  // was kept on), or the default size when none was kept.
  QSize SizeFor(const QRect& available) const;
};

}  // namespace nuvarin::ui
