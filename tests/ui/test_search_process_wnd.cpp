// The search window over two scanned FAT cards: a cancel confirmed during the
// first target still visits the second, which stops at its first report, and
// the search message still reaches the main window; "No" lets it collect
// everything. A target whose scan failed ends the search early without the
// message, keeping what was collected.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>

#include "language/language_table.h"
#include "language/message_format.h"
#include "storage/file_type_groups.h"
#include "tests/ui/job_wnd_test_support.h"
#include "ui/search_process_wnd.h"

namespace nuvarin::ui {
namespace {

QString Msg(const char* key) { return app::LanguageTable::Instance().Message(QString::fromLatin1(key)); }

std::string EveryGroup() {
  return PatternForGroups({FileGroup::kPhoto, FileGroup::kAudio, FileGroup::kVideo, FileGroup::kDocument,
                           FileGroup::kArchive, FileGroup::kOthers});
}

TEST(SearchWindow, CancelDuringTheFirstOfTwoTargetsStillVisitsTheSecond) {
  struct Case {
    bool ok;
    int code;
  } cases[] = {{true, kJobCancelled}, {false, kJobFinished}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ok ? "OK" : "No");
    test::TempDir dir("ui-search");
    JobTarget first = test::ImageTarget(test::CopyOfCard(dir, "first.img"));
    JobTarget second = test::ImageTarget(test::CopyOfCard(dir, "second.img"));
    ASSERT_TRUE(test::ScanQuietly(first));
    ASSERT_TRUE(test::ScanQuietly(second));
    const size_t perCard = test::AllFindings(first).size();
    ASSERT_GT(perCard, 0u);

    SearchFindings results;
    CSearchProcessWnd window({&first, &second}, EveryGroup(), results);
    QSignalSpy messages(&window, &CPopUpWnd::jobMessage);
    test::CancelTap tap(window, QStringLiteral("cancelbtn"), test::CancelTap::At::kStage, 0);
    window.SetWorkerTap(&tap);
    test::QuestionAnswerer answer(c.ok, std::chrono::milliseconds(0), &tap);

    EXPECT_EQ(test::ExecWithin(window), c.code);
    EXPECT_EQ(answer.Text(), Msg("MSG1205"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0][0].toInt(), kMsgSearchFinished);
    const std::vector<JobStage> stages = tap.Stages();
    ASSERT_EQ(stages.size(), 2u) << "the second target is visited";
    EXPECT_EQ(stages[1].targetIndex, 1u);
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("stage"))->text(),
              app::FormatMessage(Msg("MSG1203"), {QString::fromStdString(second.area.imagePath.string())}));
    if (c.ok) {
      // Cancelled before its first report was shown: neither target reports.
      EXPECT_EQ(tap.ProgressInStage(0), 0u);
      EXPECT_EQ(tap.ProgressInStage(1), 0u);
    } else {
      EXPECT_GT(tap.ProgressInStage(1), 0u);
      EXPECT_EQ(results.size(), 2 * perCard);
    }
    for (const FindingView& f : results) EXPECT_TRUE(f.target == &first || f.target == &second);
  }
}

TEST(SearchWindow, TargetWithoutEngineEndsTheSearchEarlyWithoutTheMessage) {
  test::TempDir dir("ui-search");
  JobTarget scanned = test::ImageTarget(test::CopyOfCard(dir, "scanned.img"));
  ASSERT_TRUE(test::ScanQuietly(scanned));
  JobTarget failed = test::ImageTarget(dir / "missing.img");  // its scan never made an engine
  SearchFindings results;
  CSearchProcessWnd window({&scanned, &failed}, EveryGroup(), results);
  QSignalSpy messages(&window, &CPopUpWnd::jobMessage);
  EXPECT_EQ(test::ExecWithin(window), kJobFinished);
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_FALSE(window.ReachedEnd());
  EXPECT_EQ(results.size(), test::AllFindings(scanned).size());
}

}  // namespace
}  // namespace nuvarin::ui
