// The five kinds of message box: titles, icons and buttons from the language
// files, and the result of each way of closing the box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include "language/language_table.h"
#include "tests/ui/language_folder.h"
#include "tests/ui/ui_test_support.h"
#include "ui/message_box.h"

namespace nuvarin::ui {
namespace {

// As in the window tests, this makes the private language copy before any test runs.
const auto* const kLanguageFolder = ::testing::AddGlobalTestEnvironment(new test::LanguageFolder);

// Finds a button by object name; gives nullptr when there is none.
QPushButton* Button(QWidget* box, const char* name) {
  return box->findChild<QPushButton*>(QString::fromLatin1(name));
}

struct KindCase {
  int kind;
  const char* title;
  const char* cancelText;  // nullptr: no second button
};

// The unknown kinds 7 and -1 are expected to look like an Error box; every box must be modal and
// at least 400 by 160.
TEST(MessageBox, EachKindHasItsTitleIconAndButtons) {
  const KindCase cases[] = {
      {CMessageBox::kError, "Error", nullptr},
      {CMessageBox::kConfirm, "Please Confirm", "Cancel"},
      {CMessageBox::kInformation, "Information", nullptr},
      {CMessageBox::kWarning, "Warning", nullptr},
      {CMessageBox::kQuestion, "Question", "No"},
      {7, "Error", nullptr},
      {-1, "Error", nullptr},
  };
  QWidget parent;
  for (const KindCase& c : cases) {
    CMessageBox box(c.kind, &parent, QStringLiteral("Something to say."));
    box.show();
    EXPECT_EQ(box.windowTitle().toStdString(), c.title) << c.kind;
    EXPECT_EQ(box.findChild<QLabel*>(QStringLiteral("message"))->text(),
              QStringLiteral("Something to say."));
    // Every kind, the unknown ones included, shows an icon.
    EXPECT_FALSE(box.findChild<QLabel*>(QStringLiteral("icon"))->pixmap().isNull()) << c.kind;
    EXPECT_EQ(Button(&box, "okbtn")->text(), QStringLiteral("OK"));
    EXPECT_TRUE(Button(&box, "okbtn")->isVisible());
    // The second button exists for every kind but is visible only for Confirm and Question.
    EXPECT_EQ(Button(&box, "cancelbtn")->isVisible(), c.cancelText != nullptr) << c.kind;
    if (c.cancelText) {
      EXPECT_EQ(Button(&box, "cancelbtn")->text().toStdString(), c.cancelText);
      EXPECT_EQ(test::SpokenName(Button(&box, "cancelbtn")).toStdString(), c.cancelText);
    }
    EXPECT_TRUE(box.isModal());
    EXPECT_GE(box.width(), 400);
    EXPECT_GE(box.height(), 160);
  }
}

// Runs Show() and, once the box is up, does `act` on it.
int ShowAndDo(int kind, QWidget* parent, const std::function<void(QWidget*)>& act) {
  // A zero-time timer fires only once Show's modal loop runs, so the active modal widget is then
  // the box.
  QTimer::singleShot(0, [act] {
    QWidget* box = QApplication::activeModalWidget();
    // An ASSERT inside the lambda leaves only the lambda, skipping act instead of ending the test.
    ASSERT_NE(box, nullptr);
    act(box);
    // Whatever the action left open is ended, so that the test never hangs.
    QTimer::singleShot(200, [] {
      // Ends whatever is still open 200 ms later with result 99, the value the test reads as no
      // answer.
      if (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget())) open->done(99);
    });
  });
  // Show blocks until the box closes and returns the result of the closing action.
  return CMessageBox::Show(kind, parent, QStringLiteral("Continue?"), 400, 160);
}

TEST(MessageBox, ResultsOfEveryWayOut) {
  QWidget parent;
  parent.resize(600, 400);
  parent.show();
  struct Way {
    const char* name;
    int kind;
    std::function<void(QWidget*)> act;
    int result;
  };
  // OK gives 1; Cancel, No and the window's close button give 2; Escape gives 1 like OK, whether
  // pressed on the box or on the second button.
  const Way ways[] = {
      {"ok", CMessageBox::kConfirm, [](QWidget* b) { Button(b, "okbtn")->click(); }, 1},
      {"cancel", CMessageBox::kConfirm, [](QWidget* b) { Button(b, "cancelbtn")->click(); }, 2},
      {"no", CMessageBox::kQuestion, [](QWidget* b) { Button(b, "cancelbtn")->click(); }, 2},
      {"close button", CMessageBox::kConfirm, [](QWidget* b) { b->close(); }, 2},
      {"escape", CMessageBox::kConfirm, [](QWidget* b) { QTest::keyClick(b, Qt::Key_Escape); }, 1},
      {"escape on a button", CMessageBox::kQuestion,
       [](QWidget* b) { QTest::keyClick(Button(b, "cancelbtn"), Qt::Key_Escape); }, 1},
      // Enter answers nothing: the box stays open until the guard ends it.
      {"enter", CMessageBox::kQuestion,
       [](QWidget* b) {
         // Neither Return on the box nor Enter on the OK button closes it.
         QTest::keyClick(b, Qt::Key_Return);
         QTest::keyClick(Button(b, "okbtn"), Qt::Key_Enter);
       },
       99},
  };
  for (const Way& way : ways) {
    // The way's name labels a failing case.
    EXPECT_EQ(ShowAndDo(way.kind, &parent, way.act), way.result) << way.name;
  }
}

TEST(MessageBox, IsCentredOnItsParent) {
  QWidget parent;
  parent.setGeometry(100, 100, 800, 500);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  QPoint centre;
  ShowAndDo(CMessageBox::kInformation, &parent, [&centre](QWidget* box) {
    centre = box->frameGeometry().center();
    Button(box, "okbtn")->click();
  });
  // The two centres may differ by up to 8 pixels, summed over both axes.
  EXPECT_LE((centre - parent.frameGeometry().center()).manhattanLength(), 8);
}

// Thirty repeated sentences must keep the width at 400 and push the height above 200, while a
// short text keeps exactly 400 by 160.
TEST(MessageBox, ALongMessageMakesTheBoxTaller) {
  QString longText;
  for (int i = 0; i < 30; ++i) longText += QStringLiteral("A sentence that takes room. ");
  QSize shortSize, longSize;
  // Gives an action bound to where the size goes; it records the size before clicking OK, which
  // ends that Show.
  auto measure = [](QSize* size) {
    return [size](QWidget* box) {
      *size = box->size();
      Button(box, "okbtn")->click();
    };
  };
  // Each box has no parent; its timer is set just before its own Show so it acts on that box.
  QTimer::singleShot(0, [f = measure(&shortSize)] { f(QApplication::activeModalWidget()); });
  CMessageBox::Show(CMessageBox::kError, nullptr, QStringLiteral("Short."));
  QTimer::singleShot(0, [f = measure(&longSize)] { f(QApplication::activeModalWidget()); });
  CMessageBox::Show(CMessageBox::kError, nullptr, longText);
  EXPECT_EQ(shortSize, QSize(400, 160));
  EXPECT_EQ(longSize.width(), 400);
  EXPECT_GT(longSize.height(), 200);
}

// Switches the shared table; a box built afterwards takes the German texts in its constructor, and
// English is set again for later tests.
TEST(MessageBox, TextsFollowTheLanguage) {
  auto& table = app::LanguageTable::Instance();
  ASSERT_TRUE(table.SetLanguage(QStringLiteral("Deutsch")));
  {
    CMessageBox box(CMessageBox::kQuestion, nullptr, QStringLiteral("?"));
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Frage"));
    EXPECT_EQ(Button(&box, "cancelbtn")->text(), QStringLiteral("Nein"));
  }
  {
    CMessageBox box(CMessageBox::kConfirm, nullptr, QStringLiteral("?"));
    EXPECT_EQ(Button(&box, "cancelbtn")->text(), QStringLiteral("Abbrechen"));
  }
  ASSERT_TRUE(table.SetLanguage(QStringLiteral("English")));
}

}  // namespace
}  // namespace nuvarin::ui
