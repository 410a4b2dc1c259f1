// The assist menu: its items and texts, the pages it opens, Exit, and the
// language switch that changes the open main window and the next opening.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <vector>

#include "language/language_table.h"
#include "tests/ui/language_folder.h"
#include "ui/assist_menu.h"
#include "ui/main_wnd.h"
#include "ui/product_info.h"
#include "ui_MainWnd.h"

namespace nuvarin::ui {
namespace {

// gtest takes ownership of the LanguageFolder environment and runs its set-up before the first
// test; the pointer is kept only so that the registration happens during static initialisation.
const auto* const kLanguageFolder = ::testing::AddGlobalTestEnvironment(new test::LanguageFolder);

// Each action becomes its object name, and each separator becomes "-", so the whole layout of the
// menu can be compared as one ordered list.
QStringList Names(const QList<QAction*>& actions) {
  QStringList names;
  for (QAction* action : actions) names << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
  return names;
}

// Looks the action up among the menu's children by object name and returns null when no child
// matches.
QAction* Item(QMenu* menu, const char* name) {
  return menu->findChild<QAction*>(QString::fromLatin1(name));
}

TEST(AssistMenu, ItemsInOrderWithTheirTexts) {
  CAssistMenu menu;
  EXPECT_EQ(menu.objectName(), QStringLiteral("menu_assist"));
  EXPECT_EQ(Names(menu.actions()),
            (QStringList{"item_help", "item_language_action", "item_faq", "-", "item_about",
                         "item_support", "-", "item_exit"}));
  const std::vector<std::pair<const char*, const char*>> texts = {
      {"item_help", "Help"},       {"item_faq", "FAQ"},         {"item_about", "About"},
      {"item_support", "Support"}, {"item_exit", "Exit"},
  };
  for (const auto& [name, text] : texts) {
    EXPECT_EQ(Item(&menu, name)->text().toStdString(), text) << name;
  }
  EXPECT_EQ(menu.LanguageMenu()->title(), QStringLiteral("Language"));
  EXPECT_EQ(menu.LanguageMenu()->menuAction()->text(), QStringLiteral("Language"));
}

// The lambda replaces the desktop opener: it records every URL and reports success, so no browser
// starts. Help and FAQ both lead to the local help index, and Support leads to kSupportAddress.
TEST(AssistMenu, PagesAreOpenedThroughTheDesktop) {
  CAssistMenu menu;
  std::vector<QUrl> opened;
  menu.SetUrlOpener([&opened](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  Item(&menu, "item_help")->trigger();
  Item(&menu, "item_faq")->trigger();
  Item(&menu, "item_support")->trigger();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0], opened[1]);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(test::Q(test::LanguageFolder::Path() / "help" / "index.html")));
  EXPECT_TRUE(QFileInfo::exists(opened[0].toLocalFile()));
  EXPECT_EQ(opened[2], QUrl(QString::fromLatin1(kSupportAddress)));

  // In German the German guide.
  auto& table = app::LanguageTable::Instance();
  // With Deutsch current, help resolves to index.Deutsch.html. English is set again straight
  // after, because the shared table must start in English for the later tests, as the
  // language-switch test asserts.
  ASSERT_TRUE(table.SetLanguage(QStringLiteral("Deutsch")));
  Item(&menu, "item_help")->trigger();
  ASSERT_TRUE(table.SetLanguage(QStringLiteral("English")));
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[3], QUrl::fromLocalFile(test::Q(test::LanguageFolder::Path() / "help" / "index.Deutsch.html")));
  EXPECT_TRUE(QFileInfo::exists(opened[3].toLocalFile()));
  // The help page ships with the program's build.
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(
      (std::filesystem::path(NUVARIN_BINARY_DIR) / "app" / "help" / "index.html").string())));
}

TEST(AssistMenu, AboutShowsVersionAndLicence) {
  CAssistMenu menu;
  QString shown;
  // The zero-delay callback runs from the event loop that the about box spins while it is open. It
  // copies the message text and clicks OK, which closes the box so that the trigger call can
  // return.
  QTimer::singleShot(0, [&shown] {
    QWidget* box = QApplication::activeModalWidget();
    ASSERT_NE(box, nullptr);
    shown = box->findChild<QLabel*>(QStringLiteral("message"))->text();
    box->findChild<QPushButton*>(QStringLiteral("okbtn"))->click();
  });
  Item(&menu, "item_about")->trigger();
  EXPECT_TRUE(shown.contains(QString::fromLatin1(kVersion))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QString::fromLatin1(kLicence))) << shown.toStdString();
}

TEST(AssistMenu, OpensBelowItsButtonAndExitClosesTheWindow) {
  CMainWnd window;
  // Small and in the corner, so that the menu fits on the screen where it is put.
  window.setGeometry(0, 0, 420, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QToolButton* button = window.Controls().BtnAssist;
  EXPECT_FALSE(button->icon().isNull());
  EXPECT_FALSE(button->accessibleName().isEmpty());
  button->click();
  CAssistMenu* menu = window.AssistMenu();
  ASSERT_TRUE(menu->isVisible());
  // The menu's top-left corner should land on the button's bottom-left corner in global
  // coordinates; the small window placed in the corner keeps the menu from being shifted to fit
  // the screen.
  EXPECT_EQ(menu->pos(), button->mapToGlobal(QPoint(0, button->height())));
  menu->hide();

  // This is Exit on the window's own menu, so the window it closes is the one checked below.
  Item(menu, "item_exit")->trigger();
  EXPECT_FALSE(window.isVisible());
}

TEST(AssistMenu, ChoosingALanguageSwitchesTheOpenWindowAndTheMark) {
  auto& table = app::LanguageTable::Instance();
  ASSERT_EQ(table.CurrentLanguage(), QStringLiteral("English"));
  CMainWnd window;
  window.show();
  CAssistMenu* menu = window.AssistMenu();
  // Emitting aboutToShow refreshes the language items and their check marks the way an opening
  // does, without showing the popup.
  emit menu->aboutToShow();  // as on opening

  QMenu* languages = menu->LanguageMenu();
  ASSERT_EQ(languages->actions().size(), 2);
  EXPECT_EQ(languages->actions()[0]->text(), QStringLiteral("English"));
  EXPECT_TRUE(languages->actions()[0]->isChecked());
  EXPECT_FALSE(languages->actions()[1]->isChecked());

  // Choosing the second item makes Deutsch current. After pending events run, the open window is
  // translated, and Default=Deutsch is written to config.ini for the next start.
  languages->actions()[1]->trigger();  // Deutsch
  QApplication::processEvents();
  EXPECT_EQ(table.CurrentLanguage(), QStringLiteral("Deutsch"));
  EXPECT_EQ(window.Controls().BtnScan->text(), QStringLiteral("Durchsuchen"));
  EXPECT_NE(test::ReadText(test::LanguageFolder::Path() / "config.ini").find("Default=Deutsch"),
            std::string::npos);

  // The menu's own texts and marks follow the new language only on its next aboutToShow, so it is
  // emitted again before they are checked.
  emit menu->aboutToShow();  // the next opening
  EXPECT_EQ(Item(menu, "item_help")->text(), QStringLiteral("Hilfe"));
  EXPECT_EQ(languages->title(), QStringLiteral("Sprache"));
  ASSERT_EQ(languages->actions().size(), 2);
  EXPECT_FALSE(languages->actions()[0]->isChecked());
  EXPECT_TRUE(languages->actions()[1]->isChecked());

  // Switching back to English leaves the shared language table as the other tests expect it.
  languages->actions()[0]->trigger();
  QApplication::processEvents();
  EXPECT_EQ(window.Controls().BtnScan->text(), QStringLiteral("Scan"));
}

}  // namespace
}  // namespace nuvarin::ui
