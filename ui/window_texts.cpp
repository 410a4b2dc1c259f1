#include "ui/window_texts.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTextDocumentFragment>
#include <QWidget>

namespace nuvarin::ui {

QString PlainText(const QString& text) {
  QString plain = Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText()
                                            : text;
  // "&&" is a literal ampersand; a single "&" marks the shortcut letter.
  plain.replace(QLatin1String("&&"), QString(QChar(0xE000)));
  plain.remove(QLatin1Char('&'));
  plain.replace(QChar(0xE000), QLatin1Char('&'));
  return plain.simplified();
}

namespace {

void SetAccessibleName(QWidget* widget, const QString& text) {
  if (!text.isEmpty()) widget->setAccessibleName(PlainText(text));
}

void ApplyToWidget(QWidget* widget, const QString& text) {
  // Controls that show their text are read by it: a fixed accessible name
  // would stay behind when the text changes later (a count, a status line).
  // Only controls that show no text of their own are named here.
  if (widget->property("textRole").toString() == QLatin1String("toolTip")) {
    widget->setToolTip(text);
    SetAccessibleName(widget, text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(text);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(text);
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    group->setTitle(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setPlaceholderText(text);
    SetAccessibleName(widget, text);
  } else if (auto* menu = qobject_cast<QMenu*>(widget)) {
    menu->setTitle(text);
  } else if (qobject_cast<QAbstractItemView*>(widget)) {
    // Lists and trees are named for screen readers only.
    SetAccessibleName(widget, text);
  } else if (widget->isWindow()) {
    widget->setWindowTitle(text);
  } else {
    widget->setToolTip(text);
    SetAccessibleName(widget, text);
  }
}

}  // namespace

void ShowElided(QLabel* label, const QString& text) {
  if (!label) return;
  label->setProperty("fullText", text);
  label->setToolTip(text);
  // What a screen reader reads is the whole path, and it changes with it.
  label->setAccessibleName(text);
  ReElide(label);
}

void ReElide(QLabel* label) {
  if (!label) return;
  const QString text = label->property("fullText").toString();
  const int width = label->contentsRect().width();
  label->setText(width > 0 ? label->fontMetrics().elidedText(text, Qt::ElideMiddle, width) : text);
}

void ApplySection(QWidget* window, const app::TextMap& section) {
  if (!window) return;
  for (const auto& [key, text] : section) {
    if (key.isEmpty()) continue;
    if (window->objectName() == key) {
      ApplyToWidget(window, text);
      continue;
    }
    if (auto* widget = window->findChild<QWidget*>(key)) {
      ApplyToWidget(widget, text);
    } else if (auto* action = window->findChild<QAction*>(key)) {
      action->setText(text);
    }
  }
}

}  // namespace nuvarin::ui
