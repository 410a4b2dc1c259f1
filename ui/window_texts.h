// Puts a language-table section onto a window's controls.
#pragma once

#include <QString>

class QLabel;

#include "language/language_table.h"

class QWidget;

namespace nuvarin::ui {

// For each key of `section`, in key order, the object under `window` whose
// objectName is the key gets the text: buttons, labels and actions their
// text, group boxes and menus their title, line edits their placeholder, the
// window itself its title, lists and trees only their accessible name. A
// control whose dynamic property "textRole" is "toolTip" (one that shows only
// an icon) takes the text as its tool tip instead. Controls that show their
// text (buttons, labels, group boxes) keep no accessible name of their own:
// assistive technology reads the text they show, also after it changed.
// Controls that show none (icon-only ones, lists, fields by their hint) get
// the text, as plain text, as their accessible name. Keys that name no
// control are skipped.
void ApplySection(QWidget* window, const app::TextMap& section);

// The text without markup and without "&" shortcut marks, for accessible
// names.
QString PlainText(const QString& text);

// Shows `text` (a path, a file name) in a one-line label, cut in the middle
// where it does not fit so that its end (the file name) stays visible. The
// whole text stays the label's tool tip and accessible name. Call again with
// the label's text property "fullText" after the label was resized.
void ShowElided(QLabel* label, const QString& text);
void ReElide(QLabel* label);

}  // namespace nuvarin::ui
