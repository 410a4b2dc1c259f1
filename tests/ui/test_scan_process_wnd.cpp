// The scan window over real FAT cards: the cancel question pauses the scan,
// "No" lets it finish, "OK" stops it at its next report with the first
// target's log complete, the second partial and none for the third; the scan
// message reaches the main window in both cases. An area that cannot be
// opened closes the window with 3. The earlier deep scan is offered on the
// window's own thread. Time-left and counter texts follow the reports.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>

#include "language/language_table.h"
#include "language/message_format.h"
#include "jobs/scan_job.h"
#include "platform/text.h"
#include "storage/scan_log_index.h"
#include "tests/ui/job_wnd_test_support.h"
#include "ui/scan_process_wnd.h"

namespace nuvarin::ui {
namespace {

namespace fs = std::filesystem;

QString Msg(const char* key) { return app::LanguageTable::Instance().Message(QString::fromLatin1(key)); }
QString LabelText(QWidget& w, const char* name) { return w.findChild<QLabel*>(QString::fromLatin1(name))->text(); }
bool LabelShown(QWidget& w, const char* name) { return !w.findChild<QLabel*>(QString::fromLatin1(name))->isHidden(); }

// The number of findings a complete scan of the card lists.
uint64_t CompleteCount() {
  static uint64_t count = [] {
    test::TempDir dir("ui-scan-ref");
    JobTarget t = test::ImageTarget(test::CopyOfCard(dir, "ref.img"));
    EXPECT_TRUE(test::ScanQuietly(t));
    return t.engine ? t.engine->GetItemCount() : 0;
  }();
  return count;
}

TEST(ScanWindow, CancelQuestionDuringTheSecondOfThreeTargets) {
  struct Case {
    bool ok;
    const char* what;
  } cases[] = {{false, "answered No: every target is scanned in full"},
               {true, "answered OK: stops at the second target's next report"}};
  ASSERT_GT(CompleteCount(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir("ui-scan");
    JobTarget targets[3] = {test::ImageTarget(test::CopyOfCard(dir, "one.img")),
                            test::ImageTarget(test::CopyOfCard(dir, "two.img")),
                            test::ImageTarget(test::CopyOfCard(dir, "three.img"))};
    CScanProcessWnd window({&targets[0], &targets[1], &targets[2]}, false);
    QSignalSpy messages(&window, &CPopUpWnd::jobMessage);
    // The question comes up as the second target starts; the worker goes on to
    // its next report and must wait there while the question is open.
    test::CancelTap tap(window, QStringLiteral("cancelbtn"), test::CancelTap::At::kStage, 1,
                        test::CancelTap::Until::kShown);
    window.SetWorkerTap(&tap);
    test::QuestionAnswerer answer(c.ok, std::chrono::milliseconds(300), &tap);
    bool workerEndedBeforeClose = false;
    QObject::connect(&window, &QDialog::finished, [&] { workerEndedBeforeClose = tap.Finished(); });

    EXPECT_EQ(test::ExecWithin(window), kJobFinished);
    EXPECT_TRUE(answer.Answered());
    EXPECT_EQ(answer.Text(), Msg("MSG0709"));
    EXPECT_EQ(answer.ProgressWhileShown(), 0u) << "the scan went on while the question was open";
    EXPECT_TRUE(workerEndedBeforeClose);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0][0].toInt(), kMsgScanFinished);

    // The first target's log is complete either way.
    EXPECT_TRUE(targets[0].scanned);
    EXPECT_EQ(targets[0].scanResult, 0);
    ASSERT_NE(targets[0].engine, nullptr);
    EXPECT_EQ(targets[0].engine->GetItemCount(), CompleteCount());
    if (c.ok) {
      EXPECT_TRUE(targets[1].scanned);
      EXPECT_EQ(targets[1].scanResult, kCancelCode);
      EXPECT_FALSE(targets[2].scanned);
      EXPECT_EQ(tap.Stages().size(), 2u);
    } else {
      for (JobTarget& t : targets) {
        EXPECT_TRUE(t.scanned);
        EXPECT_EQ(t.scanResult, 0);
        ASSERT_NE(t.engine, nullptr);
        EXPECT_EQ(t.engine->GetItemCount(), CompleteCount());
      }
      EXPECT_EQ(LabelText(window, "stage"),
                app::FormatMessage(QStringLiteral("%s %s"),
                                   {Msg("MSG0703"), QString::fromStdString(targets[2].area.imagePath.string())}));
      // The deleted-file scan of FAT reports no totals: no counters.
      EXPECT_FALSE(LabelShown(window, "sectors"));
      EXPECT_FALSE(LabelShown(window, "totalfile"));
      EXPECT_EQ(window.findChild<QProgressBar*>(QStringLiteral("progress"))->value(), 100);
    }
  }
}

TEST(ScanWindow, AreaThatCannotBeOpenedClosesWithThreeAndNamesTheAreaByNumber) {
  JobTarget missing;
  missing.area.diskIndex = 4000;  // no such disk
  missing.area.sectorCount = 2048;
  missing.area.driveLetter = 7;   // the area's number in the disk list, no name
  CScanProcessWnd window({&missing}, false);
  QSignalSpy messages(&window, &CPopUpWnd::jobMessage);
  EXPECT_EQ(test::ExecWithin(window), kJobFailed);
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_EQ(LabelText(window, "stage"), app::FormatMessage(Msg("MSG0702"), {QStringLiteral("7")}));
  EXPECT_EQ(missing.engine, nullptr);
}

TEST(ScanWindow, TimeLeftAndCountersFollowTheReports) {
  struct Case {
    int32_t eta;
    uint64_t total;
    QString time;
    bool counters;
  } cases[] = {
      {-1, 0, Msg("MSG0705"), false},
      // The caption and the time apart by one blank ("Time left: 1 Min 15 Sec").
      {75, 0, Msg("MSG0708") + QStringLiteral(" 1 Min 15 Sec"), false},
      {3700, 5000, Msg("MSG0708") + QStringLiteral(" 1 Hour 1 Min"), true},
      {59, 5000, Msg("MSG0708") + QStringLiteral(" 59 Sec"), true},
  };
  JobTarget unused;
  CScanProcessWnd window({&unused}, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eta);
    JobProgress p;
    p.percent = 42;
    p.etaSeconds = c.eta;
    p.sectorsDone = 1234;
    p.sectorsTotal = c.total;
    p.filesFound = 17;
    window.ShowProgress(p);
    EXPECT_EQ(LabelText(window, "time"), c.time);
    EXPECT_EQ(LabelText(window, "percent"),
              app::FormatMessage(QStringLiteral("%s %d%%"), {Msg("MSG0704"), QStringLiteral("42")}));
    EXPECT_EQ(LabelShown(window, "sectors"), c.counters);
    EXPECT_EQ(LabelShown(window, "totalfile"), c.counters);
    if (c.counters) {
      EXPECT_EQ(LabelText(window, "sectors"),
                app::FormatMessage(QStringLiteral("%s %I64u / %I64u"),
                                   {Msg("MSG0706"), QStringLiteral("1234"), QString::number(c.total)}));
      EXPECT_EQ(LabelText(window, "totalfile"),
                app::FormatMessage(QStringLiteral("%s %I64u"), {Msg("MSG0707"), QStringLiteral("17")}));
    }
  }
}

// The folder of the index entry recorded for an image; empty when none.
fs::path RecordedFolder(const fs::path& image) {
  for (const ScanIndexEntry& e : ScanLogIndex::Instance().Entries()) {
    if (e.imagePath == platform::Utf8ToUtf16(image.string())) return platform::Utf16ToUtf8(e.scanFolder);
  }
  return {};
}

TEST(ScanWindow, EarlierDeepScanIsOfferedOnTheWindowsThreadBeforeTheRun) {
  for (bool continueIt : {true, false}) {
    SCOPED_TRACE(continueIt ? "continue" : "start afresh");
    test::TempDir dir("ui-scan-deep");
    JobTarget target = test::ImageTarget(test::CopyOfCard(dir, "deep.img"));
    {
      NullJobView quiet;
      JobControl control;
      ASSERT_EQ(ScanJob(quiet, control).Run({&target}, true), kJobFinished);
    }
    const fs::path earlier = RecordedFolder(target.area.imagePath);
    ASSERT_FALSE(earlier.empty());

    CScanProcessWnd window({&target}, true);
    test::QuestionAnswerer answer(continueIt, std::chrono::milliseconds(0), nullptr, &window);
    EXPECT_EQ(test::ExecWithin(window), kJobFinished);
    EXPECT_TRUE(answer.Answered());
    EXPECT_EQ(answer.Text(), Msg("MSG1206"));
    EXPECT_TRUE(answer.WindowDisabledWhenShown());
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(target.scanResult, 0);
    // Continued, the scan stays in its earlier folder; afresh, that folder is gone.
    EXPECT_EQ(fs::exists(earlier), continueIt);
    ASSERT_NE(target.engine, nullptr);
    EXPECT_NE(test::FindingNamed(test::AllFindings(target), "beach-photo.jpg"), nullptr);
  }
}

}  // namespace
}  // namespace nuvarin::ui
