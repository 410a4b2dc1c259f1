// The disk image window copying a real FAT card: a complete copy closes with
// 1 and shows the sectors copied, a confirmed cancel with 2, and a sector that
// fails to read (served through FUSE) with 3; the image keeps what was copied.
#include <gtest/gtest.h>

#include <QLabel>

#include "language/language_table.h"
#include "language/message_format.h"
#include "tests/support/bad_sector_image.h"
#include "tests/ui/job_wnd_test_support.h"
#include "ui/create_image_process_wnd.h"

namespace nuvarin::ui {
namespace {

namespace fs = std::filesystem;

QString Msg(const char* key) { return app::LanguageTable::Instance().Message(QString::fromLatin1(key)); }
// Finds a label by object name anywhere under the window.
QString LabelText(QWidget& w, const char* name) { return w.findChild<QLabel*>(QString::fromLatin1(name))->text(); }

TEST(CreateImageWindow, CopiesCancelsAndFailsWithItsCloseCodes) {
  enum class Source { kPlain, kCancelled, kBadSector };
  struct Case {
    Source source;
    int code;
    const char* what;
  } cases[] = {{Source::kPlain, kJobFinished, "complete copy"},
               {Source::kCancelled, kJobCancelled, "cancel confirmed at the first report"},
               {Source::kBadSector, kJobFailed, "unreadable sector in the middle"}};
  const fs::path card = test::JobCard().image;
  // A 4 MiB card, for example, gives 8192 sectors.
  const uint64_t sectors = fs::file_size(card) / 512;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh folder and BadSectorImage; the latter is only started for the
    // bad-sector case.
    test::TempDir dir("ui-image");
    test::BadSectorImage bad;
    ImageJobInput input;
    input.imagePath = dir / "copy.img";
    input.diskDevice = card;
    if (c.source == Source::kBadSector) {
      std::string why;
      if (!test::BadSectorImage::Available(why)) {
        ADD_FAILURE() << "no FUSE here: " << why;
        // Without FUSE this case is marked failed, and the other cases still run.
        continue;
      }
      // One unreadable sector in the middle; with 8192 sectors that is sector 4096.
      ASSERT_TRUE(bad.Start(card, {{sectors / 2, 1}}));
      input.diskDevice = bad.file();
    }
    CCreateImageProcessWnd window(input);
    std::unique_ptr<test::CancelTap> tap;
    std::unique_ptr<test::QuestionAnswerer> answer;
    if (c.source == Source::kCancelled) {
      // The tap presses "cancelbtn" at the first progress report and the answerer confirms the
      // question at once.
      tap = std::make_unique<test::CancelTap>(window, QStringLiteral("cancelbtn"),
                                              test::CancelTap::At::kFirstProgress);
      window.SetWorkerTap(tap.get());
      answer = std::make_unique<test::QuestionAnswerer>(true, std::chrono::milliseconds(0), tap.get());
    }
    // ExecWithin runs the window modally and returns its close code.
    EXPECT_EQ(test::ExecWithin(window), c.code);
    // The stage line names the image path after MSG0302 in every outcome.
    EXPECT_EQ(LabelText(window, "stage"),
              app::FormatMessage(QStringLiteral("%s %s"),
                                 {Msg("MSG0302"), QString::fromStdString(input.imagePath.string())}));
    switch (c.source) {
      case Source::kPlain:
        EXPECT_EQ(window.Result(), 0);
        EXPECT_EQ(test::ReadFile(input.imagePath), test::ReadFile(card));
        // Shows sectors copied against the total; after a complete copy both are equal.
        EXPECT_EQ(LabelText(window, "sectors"),
                  app::FormatMessage(QStringLiteral("%s %I64u / %I64u"),
                                     {Msg("MSG0303"), QString::number(sectors), QString::number(sectors)}));
        break;
      case Source::kCancelled:
        EXPECT_EQ(answer->Text(), Msg("MSG0306"));
        EXPECT_EQ(window.Result(), kCancelCode);
        EXPECT_LT(fs::file_size(input.imagePath), fs::file_size(card));
        break;
      case Source::kBadSector:
        EXPECT_EQ(window.Result(), kErrReadFault);
        // Everything before the failing 64 KiB piece is in the image.
        EXPECT_EQ(fs::file_size(input.imagePath), (sectors / 2) * 512 / 65536 * 65536);
        break;
    }
  }
}

}  // namespace
}  // namespace nuvarin::ui
