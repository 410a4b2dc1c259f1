// Puts a language-table section onto a window's controls.
#pragma once

#include <QString>

#include "app/language_table.h"

class QWidget;

namespace nuvarin::ui {

// For each key of `section`, in key order, the object under `window` whose
// objectName is the key gets the text: buttons, labels and actions their
// text, group boxes and menus their title, line edits their placeholder, the
// window itself its title, lists and trees only their accessible name. A
// control whose dynamic property "textRole" is "toolTip" (one that shows only
// an icon) takes the text as its tool tip instead. Every control that gets a
// non-empty text also gets it, as plain text, as its accessible name. Keys
// that name no control are skipped.
void ApplySection(QWidget* window, const app::TextMap& section);

// The text without markup and without "&" shortcut marks, for accessible
// names.
QString PlainText(const QString& text);

}  // namespace nuvarin::ui
