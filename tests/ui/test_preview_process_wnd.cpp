// The preview preparation window preparing a photo of a real FAT card: the
// name and stage are shown, a finished preparation leaves the photo's bytes in
// "tmp.jpg", decoded for the panel, and closes with 1; a cancel confirmed
// after the first piece closes with 2 and leaves no temporary file behind.
#include <gtest/gtest.h>

#include <QLabel>

#include "language/language_table.h"
#include "language/message_format.h"
#include "platform/paths.h"
#include "tests/ui/job_wnd_test_support.h"
#include "ui/preview_process_wnd.h"

namespace nuvarin::ui {
namespace {

namespace fs = std::filesystem;

QString Msg(const char* key) { return app::LanguageTable::Instance().Message(QString::fromLatin1(key)); }

TEST(PreviewWindow, ExtractsOrLeavesNothingAfterACancel) {
  struct Case {
    bool cancel;
    int code;
  } cases[] = {{false, kJobFinished}, {true, kJobCancelled}};
  test::TempDir dir("ui-preview");
  JobTarget target = test::ImageTarget(test::CopyOfCard(dir, "card.img"));
  ASSERT_TRUE(test::ScanQuietly(target));
  const std::vector<JobFinding> findings = test::AllFindings(target);
  const JobFinding* photo = test::FindingNamed(findings, "large-noise.jpg");
  ASSERT_NE(photo, nullptr);
  const std::vector<uint8_t> original = test::ReadFile(test::JobCard().originals / "large-noise.jpg");
  ASSERT_GT(original.size(), 3u * 65536) << "the photo must take several pieces";
  const fs::path temporary = platform::ScanLogRoot() / "tmp.jpg";

  preview::PreviewResult result;  // kept across previews, as the preview panel keeps it
  preview::MediaPlayers players;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancel ? "cancelled" : "finished");
    CPreviewProcessWnd window(*photo, result, nullptr, players);
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("FileName"))->text(), QStringLiteral("large-noise.jpg"));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("stage"))->text(),
              app::FormatMessage(QStringLiteral("%s %s"), {Msg("MSG0902"), QStringLiteral("large-noise.jpg")}));
    std::unique_ptr<test::CancelTap> tap;
    std::unique_ptr<test::QuestionAnswerer> answer;
    if (c.cancel) {
      tap = std::make_unique<test::CancelTap>(window, QStringLiteral("CancelBtn"),
                                              test::CancelTap::At::kFirstProgress);
      window.SetWorkerTap(tap.get());
      answer = std::make_unique<test::QuestionAnswerer>(true, std::chrono::milliseconds(0), tap.get());
    }
    EXPECT_EQ(test::ExecWithin(window), c.code);
    if (c.cancel) {
      EXPECT_EQ(answer->Text(), Msg("MSG0903"));
      EXPECT_EQ(result.extractResult, kCancelCode);
      EXPECT_TRUE(result.tempPath.empty());
      EXPECT_EQ(result.plan.kind, preview::PanelKind::kNothing);
      EXPECT_FALSE(fs::exists(temporary)) << "a cancelled preview left its file";
    } else {
      EXPECT_EQ(result.extractResult, 0);
      EXPECT_EQ(result.tempPath, temporary);
      EXPECT_EQ(test::ReadFile(temporary), original);
      EXPECT_EQ(result.plan.kind, preview::PanelKind::kPicture);
      EXPECT_EQ(result.plan.picture.size(), QSize(700, 700));
    }
  }
}

}  // namespace
}  // namespace nuvarin::ui
