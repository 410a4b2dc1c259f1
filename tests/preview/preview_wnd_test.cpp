// The separate preview window over rows of the real card: Previous and Next
// walk the rows (a folder shows its note, each file its preview), walking on
// while a row is still being prepared shows only the row walked to, Recover
// names the row shown, the texts come from the language table, and closing
// while preparing neither hangs nor leaves a file.
#include <gtest/gtest.h>

#include <QAccessible>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <chrono>

#include "language/language_table.h"
#include "platform/paths.h"
#include "preview/preview_edit.h"
#include "tests/preview/preview_card.h"
#include "tests/support/test_support.h"
#include "tests/ui/language_folder.h"
#include "ui/preview_wnd.h"
#include "ui_PreviewWnd.h"

namespace nuvarin::ui {
namespace {

namespace fs = std::filesystem;
using Mode = preview::PreviewEdit::Mode;
using Clock = std::chrono::steady_clock;

::testing::Environment* const kLanguages = ::testing::AddGlobalTestEnvironment(new test::LanguageFolder);

class PreviewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    card_ = test::PreviewCard::Get(&error);
    ASSERT_TRUE(card_) << error;
    FoundItem folder{};
    folder.isFolder = 1;
    folder.SetName("Documents");
    rows_ = {{card_->Finding("Paper.pdf"), &card_->Engine()},
             {folder, &card_->Engine()},
             {card_->Finding("Notes.txt"), &card_->Engine()},
             {card_->Finding("Garden Photo.jpg"), &card_->Engine()}};
  }
  CPreviewWnd::RowSource Rows() {
    return [this](int i) { return rows_.at(static_cast<size_t>(i)); };
  }
  static QString Message(const char* key) {
    return app::LanguageTable::Instance().Message(QString::fromLatin1(key));
  }
  // Waits for the preview of the row shown.
  static bool WaitShown(QSignalSpy& shown, CPreviewWnd& window) {
    for (int i = 0; i < 300; ++i) {
      if (!shown.isEmpty() && shown.last().at(0).toInt() == window.CurrentRow() && !window.Preparing()) return true;
      shown.wait(100);
    }
    return false;
  }

  test::PreviewCard* card_ = nullptr;
  std::vector<PreviewRow> rows_;
};

TEST_F(PreviewWindow, PreviousAndNextWalkTheRows) {
  preview::MediaPlayers players(std::vector<preview::PlayerProgram>{});
  CPreviewWnd window(nullptr, static_cast<int>(rows_.size()), Rows(), 0, players);
  QSignalSpy shown(&window, &CPreviewWnd::previewShown);
  QSignalSpy recover(&window, &CPreviewWnd::recoverRequested);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto& ui = window.Controls();

  struct Step {
    const char* name;
    Mode mode;
    bool prev, next;
  } steps[] = {
      {"Paper.pdf", Mode::kPicture, false, true},
      {"Documents", Mode::kNote, true, true},
      {"Notes.txt", Mode::kDump, true, true},
      {"Garden Photo.jpg", Mode::kPicture, true, false},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(s.name);
    if (i > 0) QTest::mouseClick(ui.NextBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitShown(shown, window));
    EXPECT_EQ(window.CurrentRow(), static_cast<int>(i));
    EXPECT_EQ(ui.FileName->text(), QString::fromLatin1(s.name));
    EXPECT_EQ(window.Panel()->CurrentMode(), s.mode);
    EXPECT_EQ(ui.PrevBtn->isEnabled(), s.prev);
    EXPECT_EQ(ui.NextBtn->isEnabled(), s.next);
  }
  EXPECT_FALSE(window.Panel()->toPlainText().contains(Message("MSG0902")));  // the preparing note is gone
  QTest::mouseClick(ui.PrevBtn, Qt::LeftButton);
  ASSERT_TRUE(WaitShown(shown, window));
  EXPECT_EQ(window.Panel()->CurrentMode(), Mode::kDump);
  EXPECT_TRUE(window.Panel()->toPlainText().startsWith(QStringLiteral("line 00000 of the notes\n")));
  QTest::mouseClick(ui.PrevBtn, Qt::LeftButton);
  ASSERT_TRUE(WaitShown(shown, window));
  EXPECT_EQ(window.Panel()->toPlainText(), Message("MSG0904"));

  QTest::mouseClick(ui.RecoveryBtn, Qt::LeftButton);
  ASSERT_EQ(recover.size(), 1);
  EXPECT_EQ(recover[0].at(0).toInt(), 1);
}

// Clicking on while a row is prepared: only the row walked to is shown.
TEST_F(PreviewWindow, WalkingOnWhilePreparingShowsTheLastRow) {
  preview::MediaPlayers players(std::vector<preview::PlayerProgram>{});
  CPreviewWnd window(nullptr, static_cast<int>(rows_.size()), Rows(), 0, players);
  QSignalSpy shown(&window, &CPreviewWnd::previewShown);
  QSignalSpy moved(&window, &CPreviewWnd::rowShown);
  window.show();
  auto& ui = window.Controls();
  ASSERT_TRUE(window.Preparing());  // the PDF page
  EXPECT_EQ(window.Panel()->CurrentMode(), Mode::kNote);
  EXPECT_TRUE(window.Panel()->toPlainText().startsWith(Message("MSG0902")));
  QTest::mouseClick(ui.NextBtn, Qt::LeftButton);
  QTest::mouseClick(ui.NextBtn, Qt::LeftButton);
  QTest::mouseClick(ui.NextBtn, Qt::LeftButton);
  EXPECT_EQ(moved.size(), 3);
  ASSERT_TRUE(WaitShown(shown, window));
  EXPECT_EQ(window.CurrentRow(), 3);
  EXPECT_EQ(window.Panel()->CurrentMode(), Mode::kPicture);
  EXPECT_EQ(window.Panel()->Picture().size(), QSize(320, 200));
  // The PDF's preparation was cancelled: no page and no copy of it.
  EXPECT_FALSE(fs::exists(platform::ScanLogRoot() / "Paper.pdf"));
}

// While a document is converted the panel says what is prepared and how far
// the extraction has come.
TEST_F(PreviewWindow, PreparationShowsItsProgress) {
  preview::MediaPlayers players(std::vector<preview::PlayerProgram>{});
  std::vector<PreviewRow> rows = {{card_->Finding("Letter.docx"), &card_->Engine()}};
  CPreviewWnd window(nullptr, 1, [&rows](int i) { return rows.at(size_t(i)); }, 0, players);
  QSignalSpy shown(&window, &CPreviewWnd::previewShown);
  window.show();
  const QString expect = Message("MSG0902") + QStringLiteral(" Letter.docx\n") + Message("MSG0901") +
                         QStringLiteral(" 100%");
  bool seen = false;
  for (int i = 0; i < 600 && window.Preparing() && !seen; ++i) {
    QTest::qWait(20);
    seen = window.Panel()->toPlainText() == expect;
  }
  EXPECT_TRUE(seen) << window.Panel()->toPlainText().toStdString();
  ASSERT_TRUE(WaitShown(shown, window));
  EXPECT_EQ(window.Panel()->CurrentMode(), Mode::kText);
}

TEST_F(PreviewWindow, TextsComeFromTheLanguageTable) {
  preview::MediaPlayers players(std::vector<preview::PlayerProgram>{});
  CPreviewWnd window(nullptr, static_cast<int>(rows_.size()), Rows(), 2, players);
  window.show();
  auto& ui = window.Controls();
  app::TextMap& section = app::LanguageTable::Instance().Section(QStringLiteral("PreviewWnd"));
  EXPECT_EQ(window.windowTitle(), section[QStringLiteral("PreviewWnd")]);
  for (QPushButton* button : {ui.PrevBtn, ui.NextBtn, ui.RecoveryBtn, ui.CancelBtn}) {
    const QString text = section[button->objectName()];
    EXPECT_FALSE(text.isEmpty()) << button->objectName().toStdString();
    EXPECT_EQ(button->text(), text);
    // Assistive technology reads the button's own text.
    QAccessibleInterface* readOut = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(readOut, nullptr);
    EXPECT_EQ(readOut->text(QAccessible::Name), text);
  }
  EXPECT_EQ(ui.FileName->text(), QStringLiteral("Notes.txt"));
  EXPECT_FALSE(ui.PreviewEdit->accessibleName().isEmpty());
  QSignalSpy shown(&window, &CPreviewWnd::previewShown);
  ASSERT_TRUE(WaitShown(shown, window));
  EXPECT_EQ(ui.PreviewEdit->HexButton()->text(), section[QStringLiteral("HexBtn")]);

  // A change of language while the window is open: new texts, the same file.
  auto& table = app::LanguageTable::Instance();
  ASSERT_TRUE(table.SetLanguage(QStringLiteral("Deutsch")));
  QApplication::processEvents();
  EXPECT_EQ(ui.PrevBtn->text(), QString::fromUtf8("Zur\xC3\xBC" "ck"));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Vorschau"));
  EXPECT_EQ(ui.FileName->text(), QStringLiteral("Notes.txt"));
  ASSERT_TRUE(table.SetLanguage(QStringLiteral("English")));
  QApplication::processEvents();
  EXPECT_EQ(ui.PrevBtn->text(), QStringLiteral("Previous"));
}

// A sound whose player never starts: the panel stays empty and the user is
// told so in an information box (MSG1207).
TEST_F(PreviewWindow, APlayerThatNeverStartsIsReported) {
  preview::MediaPlayers players({preview::PlayerProgram{"nuvarin-no-such-player", {}, {}, {"%"}}});
  std::vector<PreviewRow> rows = {{card_->Finding("Tune.mp3"), &card_->Engine()}};
  QString told;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      if (auto* text = box->findChild<QLabel*>(QStringLiteral("message"))) told = text->text();
      box->done(1);
    }
  });
  watch.start(50);
  CPreviewWnd window(nullptr, 1, [&rows](int i) { return rows.at(size_t(i)); }, 0, players);
  QSignalSpy shown(&window, &CPreviewWnd::previewShown);
  window.show();
  ASSERT_TRUE(WaitShown(shown, window));
  for (int i = 0; i < 100 && told.isEmpty(); ++i) QTest::qWait(50);
  EXPECT_EQ(told, Message("MSG1207"));
  EXPECT_EQ(window.Panel()->CurrentMode(), Mode::kEmpty);
  EXPECT_TRUE(window.Panel()->toPlainText().isEmpty());
}

// Close (and the window's end) while a document is being converted: back at
// once, the helper ended, the converted copy gone.
TEST_F(PreviewWindow, ClosingWhilePreparingNeitherHangsNorLeavesAFile) {
  preview::MediaPlayers players(std::vector<preview::PlayerProgram>{});
  auto start = Clock::now();
  {
    CPreviewWnd window(nullptr, static_cast<int>(rows_.size()), Rows(), 0, players);
    window.show();
    ASSERT_TRUE(window.Preparing());
    QTest::mouseClick(window.Controls().CancelBtn, Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(platform::ScanLogRoot() / "Paper.pdf"));
}

}  // namespace
}  // namespace nuvarin::ui
