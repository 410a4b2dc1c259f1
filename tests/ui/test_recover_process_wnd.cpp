// The recover window writing findings of a real FAT card: group folders and
// unique names, the single-finding mode, the window staying open when done
// and closing without a question, failed files listed first in red with their
// message, the detail list growing the window, and a confirmed cancel.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include "language/language_table.h"
#include "language/message_format.h"
#include "platform/error_codes.h"
#include "tests/jobs/job_test_support.h"
#include "tests/ui/job_wnd_test_support.h"
#include "ui/recover_detail_model.h"
#include "ui/recover_process_wnd.h"

namespace nuvarin::ui {
namespace {

namespace fs = std::filesystem;

// Looks up a message by key in the language table's single instance, so expected texts come from
// the same table the window reads.
QString Msg(const char* key) { return app::LanguageTable::Instance().Message(QString::fromLatin1(key)); }

// Each test starts from its own copy of the card image, scanned and with all its findings listed.
// dir_ is declared before target_ and findings_, so it is built before them and destroyed after
// them.
class RecoverWindowTest : public ::testing::Test {
 protected:
  // An ASSERT failing here ends the test before its body runs, so no test works on an unscanned
  // card or an empty finding list.
  void SetUp() override {
    target_ = test::ImageTarget(test::CopyOfCard(dir_, "card.img"));
    ASSERT_TRUE(test::ScanQuietly(target_));
    findings_ = test::AllFindings(target_);
  }
  // Returns a copy of the finding with that name. When none matches, the failure is recorded and
  // an empty JobFinding is returned, so the test goes on instead of dereferencing null.
  JobFinding Named(const std::string& name) {
    const JobFinding* f = test::FindingNamed(findings_, name);
    EXPECT_NE(f, nullptr) << name;
    return f ? *f : JobFinding{};
  }
  // The card's source file for a name, for comparing byte for byte with what the window wrote.
  std::vector<uint8_t> Original(const std::string& name) { return test::ReadFile(test::JobCard().originals / name); }
  // Runs a window until the job is over, then presses its close button: it
  // must close with 1 without asking.
  int RunAndClose(CRecoverProcessWnd& window) {
    // Polls every 5 ms while the dialog's own loop runs inside ExecWithin, because the check must
    // happen on the window's thread once the job is over.
    QTimer closer;
    closer.setInterval(5);
    bool closedAtOnce = false;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      // Keeps polling until the window reports the job finished.
      if (!window.Finished()) return;
      closer.stop();
      // A finished job swaps the buttons: Finish shows and Cancel hides.
      EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("FinishBtn"))->isHidden());
      EXPECT_TRUE(window.findChild<QPushButton*>(QStringLiteral("CancelBtn"))->isHidden());
      window.reject();  // the window's close button: a question would block here
      // True only if reject() hid the window at once with the finished code; an open question
      // would have kept it shown.
      closedAtOnce = window.isHidden() && window.result() == kJobFinished;
    });
    closer.start();
    int code = test::ExecWithin(window);
    EXPECT_TRUE(closedAtOnce);
    return code;
  }
  test::TempDir dir_{"ui-recover"};
  JobTarget target_;
  std::vector<JobFinding> findings_;
};

TEST_F(RecoverWindowTest, SortsIntoGroupFoldersWithUniqueNamesAndStaysOpenWhenDone) {
  const fs::path dest = dir_ / "saved";
  {
    CRecoverProcessWnd window(std::vector<JobFinding>{Named("beach-photo.jpg"), Named("readme-first")}, dest);
    EXPECT_EQ(RunAndClose(window), kJobFinished);
    auto* summary = window.findChild<QLabel*>(QStringLiteral("recovered"));
    // The summary is MSG1102 filled with four counts; here two findings both end well. Compare
    // {"3","3","2","1"} below, where one of three fails.
    EXPECT_EQ(summary->text(), app::FormatMessage(Msg("MSG1102"), {"2", "2", "2", "0"}));
    // One detail row is kept for each finding written.
    EXPECT_EQ(window.Details().rowCount(), 2);
    // What a screen reader reads is what the labels show now, not what
    // they showed when the window opened.
    for (QLabel* label : window.findChildren<QLabel*>()) {
      if (label->text().isEmpty()) continue;
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(label);
      ASSERT_NE(face, nullptr);
      // A label with its own accessible name must expose its tooltip, which holds the full text;
      // otherwise it exposes the label text as it stands after the job.
      EXPECT_EQ(face->text(QAccessible::Name), label->accessibleName().isEmpty() ? label->text() : label->toolTip())
          << label->objectName().toStdString();
    }
  }
  {
    // This uses the same destination, so the second copy of the photo cannot take its name and is
    // written as "beach-photo(1).jpg".
    CRecoverProcessWnd window(Named("beach-photo.jpg"), dest);  // the preview's single finding
    EXPECT_EQ(RunAndClose(window), kJobFinished);
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("recovered"))->text(),
              app::FormatMessage(Msg("MSG1102"), {"1", "1", "1", "0"}));
  }
  // The photo goes to the "photo" folder, and the extensionless file goes to "others".
  EXPECT_EQ(test::ReadFile(dest / "photo" / "beach-photo.jpg"), Original("beach-photo.jpg"));
  EXPECT_EQ(test::ReadFile(dest / "photo" / "beach-photo(1).jpg"), Original("beach-photo.jpg"));
  EXPECT_EQ(test::ReadFile(dest / "others" / "readme-first"), Original("readme-first"));
}

TEST_F(RecoverWindowTest, FailedFileIsListedFirstInRedWithItsMessage) {
  const fs::path dest = dir_ / "saved";
  // The destination must already exist for the plain file "photo" to be written inside it.
  fs::create_directories(dest);
  test::WriteFile(dest / "photo", "not a folder", 12);  // photos cannot be written below it
  CRecoverProcessWnd window(
      std::vector<JobFinding>{Named("readme-first"), Named("beach-photo.jpg"), Named("meeting-notes.txt")}, dest);
  EXPECT_EQ(RunAndClose(window), kJobFinished);

  const RecoverDetailModel& rows = window.Details();
  ASSERT_EQ(rows.rowCount(), 3);
  // Row 0 is the photo even though it was second in the input, because failed files are listed
  // first.
  const QModelIndex path0 = rows.index(0, RecoverDetailModel::kPath);
  const QModelIndex result0 = rows.index(0, RecoverDetailModel::kResult);
  EXPECT_TRUE(path0.data().toString().contains(QStringLiteral("beach-photo.jpg")));
  const QString message = result0.data().toString();
  EXPECT_FALSE(message.isEmpty());
  EXPECT_NE(message, QStringLiteral("Success"));
  bool known = false;
  // The exact error depends on the platform and filesystem, so the message of any of these codes
  // is accepted.
  for (int32_t code : {kErrPathNotFound, kErrFileNotFound, kErrAccessDenied, kErrAlreadyExists, kErrFileExists,
                       kErrGenFailure, kErrWriteFault}) {
    known = known || message == QString::fromStdString(ErrorMessage(code));
  }
  EXPECT_TRUE(known) << message.toStdString();
  // A failed row is red in both columns. Successful rows give no foreground value, so they keep
  // the view's default colour.
  EXPECT_EQ(path0.data(Qt::ForegroundRole).value<QColor>(), QColor(0xFF, 0x00, 0x00));
  EXPECT_EQ(result0.data(Qt::ForegroundRole).value<QColor>(), QColor(0xFF, 0x00, 0x00));
  for (int row : {1, 2}) {
    EXPECT_EQ(rows.index(row, RecoverDetailModel::kResult).data().toString(), QStringLiteral("Success"));
    EXPECT_FALSE(rows.index(row, RecoverDetailModel::kPath).data(Qt::ForegroundRole).isValid());
  }
  // Successful rows keep the input order: readme-first, then meeting-notes.txt.
  EXPECT_TRUE(rows.index(1, 0).data().toString().contains(QStringLiteral("readme-first")));
  EXPECT_TRUE(rows.index(2, 0).data().toString().contains(QStringLiteral("meeting-notes.txt")));
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("recovered"))->text(),
            app::FormatMessage(Msg("MSG1102"), {"3", "3", "2", "1"}));
  // One failed file does not stop the others from being written.
  EXPECT_EQ(test::ReadFile(dest / "others" / "readme-first"), Original("readme-first"));
}

// A file whose data runs past the end of its volume: the detail list says so
// in the user's language, and the path keeps its end (the file name) when it
// is too long for the window.
TEST_F(RecoverWindowTest, DataPastTheVolumesEndIsSaidAndLongPathsKeepTheirEnd) {
  auto engine = std::make_unique<test::FakeEngine>();
  // The fake engine is told to fail key 1 with kErrDataPastVolumeEnd; 1 is also the number the
  // finding below is made with.
  engine->failWith[1] = kErrDataPastVolumeEnd;
  JobTarget fake;
  fake.engine = std::move(engine);
  // The finding points at fake, so fake must outlive the window.
  JobFinding f{test::MakeFile("a very long name of a video that was fragmented on the card.mp4", 1), &fake, {}};
  // Two 60-character folder names make the path longer than the current-file label can show.
  const fs::path dest = dir_ / std::string(60, 'd') / std::string(60, 'e');
  CRecoverProcessWnd window(std::vector<JobFinding>{f}, dest);
  EXPECT_EQ(RunAndClose(window), kJobFinished);
  ASSERT_EQ(window.Details().rowCount(), 1);
  const QString said = window.Details().index(0, RecoverDetailModel::kResult).data().toString();
  // The expected text is the "Error-106" entry of the language table's Common section, not a fixed
  // English string.
  EXPECT_EQ(said, app::LanguageTable::Text(app::LanguageTable::Instance().Section(QStringLiteral("Common")),
                                           QStringLiteral("Error-106")));
  EXPECT_TRUE(said.endsWith(QStringLiteral("partial file."))) << said.toStdString();
  auto* list = window.findChild<QTreeView*>(QStringLiteral("DetailList"));
  EXPECT_EQ(list->textElideMode(), Qt::ElideMiddle);
  auto* current = window.findChild<QLabel*>(QStringLiteral("current"));
  const QString full = current->toolTip();
  EXPECT_TRUE(full.endsWith(QStringLiteral("fragmented on the card.mp4"))) << full.toStdString();
  EXPECT_TRUE(current->text().endsWith(QStringLiteral(".mp4"))) << current->text().toStdString();
  // The label shows a shortened form that still ends in the extension, while the tooltip keeps the
  // full path.
  EXPECT_LT(current->text().size(), full.size());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(current)->text(QAccessible::Name), full);
}

TEST_F(RecoverWindowTest, DetailButtonGrowsTheWindowAndShowsTheList) {
  CRecoverProcessWnd window(Named("readme-first"), dir_ / "saved");
  auto* detail = window.findChild<QPushButton*>(QStringLiteral("DetailBtn"));
  auto* list = window.findChild<QTreeView*>(QStringLiteral("DetailList"));
  ASSERT_NE(detail, nullptr);
  ASSERT_NE(list, nullptr);
  // The window is 500×250 while the list is hidden and 650×550 while it is shown, and each click
  // toggles between the two.
  EXPECT_EQ(window.size(), QSize(500, 250));
  EXPECT_TRUE(list->isHidden());
  detail->click();
  EXPECT_EQ(window.size(), QSize(650, 550));
  EXPECT_FALSE(list->isHidden());
  detail->click();
  EXPECT_EQ(window.size(), QSize(500, 250));
  EXPECT_TRUE(list->isHidden());
}

TEST_F(RecoverWindowTest, ConfirmedCancelClosesWithTwoAfterTheWorkerEnded) {
  struct Case {
    bool ok;
    size_t filesWritten;
  } cases[] = {{true, 1}, {false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ok ? "OK" : "No");
    const fs::path dest = dir_ / (c.ok ? "cancelled" : "went-on");
    CRecoverProcessWnd window(
        std::vector<JobFinding>{Named("readme-first"), Named("beach-photo.jpg"), Named("meeting-notes.txt")}, dest);
    // The tap presses CancelBtn from the worker's report that the first file is done.
    test::CancelTap tap(window, QStringLiteral("CancelBtn"), test::CancelTap::At::kFirstFileDone);
    window.SetWorkerTap(&tap);
    test::QuestionAnswerer answer(c.ok, std::chrono::milliseconds(0), &tap);
    bool workerEndedBeforeClose = false;
    // This records whether the worker had ended by the time the dialog closed; the OK case needs
    // it to have ended first.
    QObject::connect(&window, &QDialog::finished, [&] { workerEndedBeforeClose = tap.Finished(); });
    if (c.ok) {
      EXPECT_EQ(test::ExecWithin(window), kJobCancelled);
      EXPECT_TRUE(workerEndedBeforeClose);
    } else {
      EXPECT_EQ(RunAndClose(window), kJobFinished);
    }
    EXPECT_EQ(answer.Text(), Msg("MSG1103"));
    size_t written = 0;
    // The bool adds 1 for each regular file found at any depth below the destination.
    for (const auto& e : fs::recursive_directory_iterator(dest)) written += e.is_regular_file();
    EXPECT_EQ(written, c.filesWritten);
  }
}

}  // namespace
}  // namespace nuvarin::ui
