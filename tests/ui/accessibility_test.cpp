// Screen readers and automation find every control by a name: the visible
// text, or a short description where a control shows only a picture.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>

#include "tests/ui/language_folder.h"
#include "ui/assist_menu.h"
#include "ui/button_ex_ui.h"
#include "ui/disk_list_ui.h"
#include "ui/main_wnd.h"
#include "ui/message_box.h"

namespace nuvarin::ui {
namespace {

const auto* const kLanguageFolder = ::testing::AddGlobalTestEnvironment(new test::LanguageFolder);

QString AccessibleName(QObject* object) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
  return face ? face->text(QAccessible::Name) : QString();
}

// Controls a user acts on, and labels that show something.
bool NeedsName(QWidget* widget) {
  // A list's column header is read through its cells' texts.
  if (qobject_cast<QHeaderView*>(widget)) return false;
  if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QAbstractItemView*>(widget)) return true;
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    return !label->text().isEmpty() || !label->pixmap().isNull();
  }
  return false;
}

QStringList Unnamed(QWidget* window) {
  QStringList missing;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (NeedsName(widget) && AccessibleName(widget).trimmed().isEmpty()) {
      missing << (widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                 : widget->objectName());
    }
  }
  return missing;
}

TEST(Accessibility, EveryControlOfTheWindowsHasAName) {
  CMainWnd window;
  // The program's own controls as the pages hold them, named by the window.
  auto* disks = new CDiskListUI(window.findChild<QWidget*>(QStringLiteral("PageDisk")));
  disks->setAccessibleName(QStringLiteral("Disks"));
  auto* mode = new CButtonExUI(window.findChild<QWidget*>(QStringLiteral("PageStart")));
  mode->setText(QStringLiteral("Deep Recovery"));
  window.show();
  EXPECT_EQ(Unnamed(&window).join(' ').toStdString(), "");

  for (int kind = CMessageBox::kError; kind <= CMessageBox::kQuestion; ++kind) {
    CMessageBox box(kind, &window, QStringLiteral("Text."));
    box.show();
    EXPECT_EQ(Unnamed(&box).join(' ').toStdString(), "") << kind;
  }

  CAssistMenu* menu = window.AssistMenu();
  emit menu->aboutToShow();
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) {
      EXPECT_FALSE(action->text().isEmpty()) << action->objectName().toStdString();
    }
  }
  for (QAction* action : menu->LanguageMenu()->actions()) EXPECT_FALSE(action->text().isEmpty());
}

TEST(Accessibility, PictureOnlyControlsAreDescribed) {
  CMainWnd window;
  window.show();
  for (const char* name : {"BtnAssist", "ToolBar2Logo"}) {
    auto* widget = window.findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_FALSE(AccessibleName(widget).isEmpty()) << name;
    EXPECT_FALSE(widget->toolTip().isEmpty()) << name;
  }
}

}  // namespace
}  // namespace nuvarin::ui
