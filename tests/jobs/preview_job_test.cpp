// The preview job: flags by the file's group, the players ended (and the wait
// before "tmp.avi" is rewritten), the earlier output deleted, and real
// extractions from the sample card, including a cancelled one that must leave
// no file behind.
#include "jobs/preview_job.h"

#include <gtest/gtest.h>

#include "jobs/scan_job.h"
#include "jobs/search_job.h"
#include "platform/paths.h"
#include "storage/file_type_groups.h"
#include "tests/jobs/job_test_support.h"

namespace nuvarin {
namespace {

namespace fs = std::filesystem;
using test::FakeEngine;
using test::MakeFile;
using test::RecordingView;

TEST(PreviewJob, FlagsFollowTheExtensionsGroup) {
  struct Case {
    const char* name;
    bool media, audio, document, pdf;
  } cases[] = {
      {"Song.MP3", true, true, false, false},    {"clip.avi", true, false, false, false},
      {"movie.mkv", true, false, false, false},  {"Report.PDF", false, false, true, true},
      {"letter.docx", false, false, true, false}, {"photos.zip", false, false, true, false},
      {"beach.jpg", false, false, false, false}, {"notes.txt", false, false, false, false},
      {"readme", false, false, false, false},    {"scan.pdf.part", false, false, false, false},
  };
  for (const Case& c : cases) {
    PreviewData data;
    data.media = data.audio = data.document = data.pdf = true;  // left over from an earlier preview
    SetPreviewFlags(c.name, data);
    EXPECT_EQ(data.media, c.media) << c.name;
    EXPECT_EQ(data.audio, c.audio) << c.name;
    EXPECT_EQ(data.document, c.document) << c.name;
    EXPECT_EQ(data.pdf, c.pdf) << c.name;
  }
}

// Players are ended before every extraction; audio and video then wait a
// second, so that a player lets go of "tmp.avi" before it is rewritten.
TEST(PreviewJob, EndsThePlayersAndWaitsBeforeRewritingTheMediaFile) {
  struct Case {
    const char* name;
    bool waits;
  } cases[] = {{"holiday.avi", true}, {"notes.bin", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine engine;
    engine.previewBytes.assign(1000, 1);
    JobControl control;
    NullJobView view;
    PreviewJob job(view, control);
    std::chrono::steady_clock::time_point stopped;
    int stops = 0;
    job.SetPlayerStopper([&] {
      ++stops;
      stopped = std::chrono::steady_clock::now();
    });
    PreviewData data;
    ASSERT_EQ(job.Run(engine, MakeFile(c.name, 1, 1000), data), kJobFinished);
    EXPECT_EQ(stops, 1);
    ASSERT_EQ(engine.previewCalls, 1);
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(engine.previewStarted - stopped).count();
    if (c.waits) {
      EXPECT_GE(gap, kMediaReleaseWaitMs);
    } else {
      EXPECT_LT(gap, kMediaReleaseWaitMs);
    }
  }
}

// The sample card through the real engines: a JPEG goes to "tmp.jpg" byte for
// byte, a text into the memory buffer cut at its capacity (the earlier
// "tmp.jpg" deleted first), and a cancelled extraction of a 1 MiB PDF (added
// to the card and deleted) closes with 2 and leaves no file at all.
TEST(PreviewJob, ExtractsFromTheSampleCardAndACancelLeavesNoFile) {
  test::TempDir dir("nuvarin-preview");
  const std::string img = (dir / "card.img").string();
  test::CommandResult made =
      test::RunCommand(test::ShellQuote(test::FixtureScript("sample_fat32.sh").string()) + " " + test::ShellQuote(img));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const fs::path originals = img + ".originals";
  const std::string big = (dir / "big.pdf").string();
  made = test::RunCommand("export MTOOLS_SKIP_CHECK=1; head -c 1048576 /dev/urandom > " + test::ShellQuote(big) +
                          " && mcopy -i " + test::ShellQuote(img) + " " + test::ShellQuote(big) +
                          " '::/Documents/Big Report.pdf' && mdel -i " + test::ShellQuote(img) +
                          " '::/Documents/Big Report.pdf'");
  ASSERT_EQ(made.exitCode, 0) << made.output;

  JobTarget target;
  target.area.imagePath = img;
  NullJobView quiet;
  JobControl scanControl, searchControl;
  ASSERT_EQ(ScanJob(quiet, scanControl).Run({&target}, false), kJobFinished);
  SearchFindings findings;
  SearchJob(quiet, searchControl).Run({&target}, AllGroupsPattern(), findings);
  auto find = [&](const std::string& name) {
    for (const FindingView& f : findings) {
      if (f.item.Name() == name) return f.item;
    }
    ADD_FAILURE() << name << " not found";
    return FoundItem{};
  };
  const fs::path scanLogs = platform::ScanLogRoot();
  PreviewData data;  // kept across previews, as the preview panel keeps it

  {
    JobControl control;
    RecordingView view(&control);
    PreviewJob job(view, control);
    ASSERT_EQ(job.Run(*target.engine, find("Holiday Beach 2024.jpg"), data), kJobFinished);
    EXPECT_EQ(data.result, 0);
    EXPECT_EQ(data.outputPath, scanLogs / "tmp.jpg");
    EXPECT_EQ(test::ReadFile(data.outputPath), test::ReadFile(originals / "Holiday Beach 2024.jpg"));
    ASSERT_EQ(view.Stages().size(), 1u);
    EXPECT_EQ(view.Stages()[0].job, JobKind::kPreview);
    EXPECT_EQ(view.Stages()[0].path, "Holiday Beach 2024.jpg");
    EXPECT_EQ(view.Progress().back().percent, 100);
  }
  {
    JobControl control;
    NullJobView view;
    PreviewJob job(view, control);
    ASSERT_EQ(job.Run(*target.engine, find("Meeting Notes.txt"), data, 4096), kJobFinished);
    EXPECT_FALSE(fs::exists(scanLogs / "tmp.jpg"));
    EXPECT_TRUE(data.outputPath.empty());
    ASSERT_EQ(data.filled, 4096u);
    std::vector<uint8_t> original = test::ReadFile(originals / "Meeting Notes.txt");
    ASSERT_GT(original.size(), 4096u);
    EXPECT_TRUE(std::equal(data.buffer.begin(), data.buffer.begin() + 4096, original.begin()));
  }
  {
    JobControl control;
    RecordingView view;
    view.onProgress = [&](const JobProgress&) { control.RequestCancel(); };
    PreviewJob job(view, control);
    ASSERT_EQ(job.Run(*target.engine, find("Big Report.pdf"), data), kJobCancelled);
    EXPECT_EQ(data.result, kCancelCode);
    EXPECT_TRUE(data.document);
    EXPECT_TRUE(data.pdf);
    EXPECT_TRUE(data.outputPath.empty());
    EXPECT_FALSE(fs::exists(scanLogs / "Big Report.pdf"));
    EXPECT_EQ(view.Finished(), std::vector<int>{kJobCancelled});
  }
}

}  // namespace
}  // namespace nuvarin
