// The main window as the program opens it, and its texts following a change
// of language while it is open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <memory>

#include "language/language_table.h"
#include "tests/support/test_support.h"
#include "tests/ui/language_folder.h"
#include "tests/ui/ui_test_support.h"
#include "ui/main_wnd.h"
#include "ui/window_layout.h"
#include "ui_MainWnd.h"

namespace nuvarin::ui {
namespace {

using test::LanguageFolder;
// Registering at static initialisation makes gtest run LanguageFolder::SetUp before any test, so
// every window here loads its texts from the private copy; the pointer is kept only so that the
// call happens.
const auto* const kLanguageFolder = ::testing::AddGlobalTestEnvironment(new LanguageFolder);

TEST(MainWindow, OpensCentredWithItsFourPages) {
  // Built without test dependencies, as the program opens it.
  CMainWnd window;
  window.CentreOnScreen();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  EXPECT_EQ(window.windowTitle(), QStringLiteral("Nuvarin Data Recovery"));
  // Wide enough for every column of the result list, within the screen.
  const QRect screen = window.screen()->availableGeometry();
  // DefaultWindowSize is computed from the available screen area, so the expectation holds on any
  // screen.
  EXPECT_EQ(window.size(), DefaultWindowSize(screen));
  // Centred before it was shown, when the frame's margins were not known yet.
  EXPECT_LE(std::abs(window.frameGeometry().center().x() - screen.center().x()), 4);
  EXPECT_LE(std::abs(window.frameGeometry().center().y() - screen.center().y()), 4);

  auto* pages = window.findChild<QStackedWidget*>(QStringLiteral("TabPage"));
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->count(), 4);
  // Starts on kStartPage, with BtnNext hidden and TabRecover disabled, as checked below.
  EXPECT_EQ(pages->currentIndex(), CMainWnd::kStartPage);
  for (const char* name : {"LblProductName", "BtnAssist", "TabScan", "TabRecover", "Txt1", "Txt2",
                           "SelectedFileInfo", "BtnPrev", "BtnNext", "BtnScan", "BtnRecover"}) {
    EXPECT_NE(window.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  }
  EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("BtnNext"))->isVisible());
  EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("TabRecover"))->isEnabled());
}

// Uses the shared table, so it needs English current at the start and switches back at the end so
// later tests see English again.
TEST(MainWindow, LanguageChangeRetranslatesTheOpenWindow) {
  auto& table = app::LanguageTable::Instance();
  ASSERT_EQ(table.CurrentLanguage(), QStringLiteral("English"));
  CMainWnd window;
  window.show();
  auto& ui = window.Controls();
  EXPECT_EQ(ui.BtnPrev->text(), QStringLiteral("Back"));
  EXPECT_EQ(ui.BtnScan->text(), QStringLiteral("Scan"));
  EXPECT_EQ(test::SpokenName(ui.BtnScan), QStringLiteral("Scan"));
  EXPECT_EQ(ui.BtnAssist->toolTip(), QStringLiteral("Menu"));
  EXPECT_EQ(test::SpokenName(ui.BtnAssist), QStringLiteral("Menu"));
  // Compared with MSG1209 itself instead of a fixed text.
  EXPECT_EQ(ui.LblProductName->text(), table.Message(QStringLiteral("MSG1209")));

  ASSERT_TRUE(table.SetLanguage(QStringLiteral("Deutsch")));
  // Lets any queued reaction to languageChanged run before the texts are read.
  QApplication::processEvents();
  EXPECT_EQ(ui.BtnPrev->text(), QString::fromUtf8("Zur\xC3\xBC" "ck"));
  EXPECT_EQ(ui.BtnRecover->text(), QStringLiteral("Wiederherstellen"));
  EXPECT_EQ(test::SpokenName(ui.BtnRecover), QStringLiteral("Wiederherstellen"));
  EXPECT_EQ(ui.BtnAssist->toolTip(), QString::fromUtf8("Men\xC3\xBC"));
  // A disabled control takes its new text as well.
  EXPECT_EQ(ui.TabRecover->text(), QStringLiteral("Wiederherstellen"));
  // The choice was also written into the private folder's config.ini.
  EXPECT_NE(test::ReadText(LanguageFolder::Path() / "config.ini").find("Default=Deutsch"),
            std::string::npos);

  ASSERT_TRUE(table.SetLanguage(QStringLiteral("English")));
  QApplication::processEvents();
  EXPECT_EQ(ui.BtnPrev->text(), QStringLiteral("Back"));
}

}  // namespace
}  // namespace nuvarin::ui
