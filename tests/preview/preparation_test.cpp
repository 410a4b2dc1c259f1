// Preparing findings for the panel through the preview job, on a real card:
// the files are deleted from a FAT32 image made by mkfs.fat and mtools, found
// by the real scan and extracted by the engine that found them. Each kind goes
// where it belongs and comes out as the panel's plan; the file of the previous
// preview goes; a cancel leaves nothing; media wait for the player before
// "tmp.avi" is rewritten; the end of the program ends our players only.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <optional>

#include "app/shutdown.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "preview/preview_preparation.h"
#include "tests/preview/preview_card.h"
#include "tests/preview/preview_samples.h"
#include "tests/support/test_support.h"

namespace nuvarin::preview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records the close code and can cancel at the first progress report.
class View : public NullJobView {
 public:
  explicit View(JobControl* cancelAtProgress = nullptr) : cancel_(cancelAtProgress) {}
  void OnStage(const JobStage& stage) override { stages.push_back(stage); }
  void OnProgress(const JobProgress& progress) override {
    lastPercent = progress.percent;
    if (cancel_) cancel_->RequestCancel();
  }
  void OnFinished(int code) override { finished.push_back(code); }
  std::vector<JobStage> stages;
  std::vector<int> finished;
  int lastPercent = -1;

 private:
  JobControl* cancel_;
};

class Preparation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    card_ = test::PreviewCard::Get(&error);
    ASSERT_TRUE(card_) << error;
  }
  FoundItem Finding(const std::string& name) const { return card_->Finding(name); }
  std::vector<uint8_t> Original(const std::string& name) const { return card_->Original(name); }
  IFileRecoveryParse& Engine() const { return card_->Engine(); }

  test::PreviewCard* card_ = nullptr;
};

// One result kept across previews, as the preview window keeps it: each kind
// lands where it belongs, and the file of the previous preview is deleted.
TEST_F(Preparation, EachKindGoesWhereItBelongsAndBecomesItsPlan) {
  const fs::path logs = platform::ScanLogRoot();
  struct Case {
    const char* name;
    const char* file;  // in the scan-log folder; "" for the memory buffer
    PanelKind kind;
    bool media, audio, document, pdf;
  } cases[] = {
      {"Paper.pdf", "Paper.pdf", PanelKind::kPicture, false, false, true, true},
      {"Garden Photo.jpg", "tmp.jpg", PanelKind::kPicture, false, false, false, false},
      {"Files.zip", "Files.zip", PanelKind::kText, false, false, true, false},
      {"Notes.txt", "", PanelKind::kDump, false, false, false, false},
      {"Tune.mp3", "tmp.avi", PanelKind::kMedia, true, true, false, false},
  };
  constexpr uint32_t kSmallBuffer = 64 * 1024;
  PreviewResult result;
  fs::path previous;
  MediaPlayers players(std::vector<PlayerProgram>{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobControl control;
    View view;
    ASSERT_EQ(PreparePreview(Engine(), Finding(c.name), result, view, control, players, kSmallBuffer), kJobFinished);
    EXPECT_EQ(view.finished, std::vector<int>{kJobFinished});
    ASSERT_EQ(view.stages.size(), 1u);
    EXPECT_EQ(view.stages[0].job, JobKind::kPreview);
    EXPECT_EQ(view.stages[0].path, c.name);
    EXPECT_EQ(view.lastPercent, 100);
    EXPECT_EQ(result.extractResult, kOk);
    EXPECT_STREQ(result.finding.Name().data(), c.name);
    EXPECT_EQ(result.media, c.media);
    EXPECT_EQ(result.audio, c.audio);
    EXPECT_EQ(result.document, c.document);
    EXPECT_EQ(result.pdf, c.pdf);
    EXPECT_FALSE(result.converter);  // run and done with
    ASSERT_EQ(result.plan.kind, c.kind);
    if (!previous.empty() && previous != logs / c.file) {
      EXPECT_FALSE(fs::exists(previous)) << previous;
    }
    if (*c.file) {
      EXPECT_EQ(result.tempPath, logs / c.file);
      EXPECT_EQ(test::ReadFile(result.tempPath), Original(c.name));
    } else {
      // 100 KiB of text, cut at the buffer's size.
      EXPECT_TRUE(result.tempPath.empty());
      std::vector<uint8_t> head = Original(c.name);
      ASSERT_EQ(head.size(), 100u * 1024);
      head.resize(kSmallBuffer);
      EXPECT_EQ(result.filled, kSmallBuffer);
      EXPECT_EQ(result.plan.dump, head);
    }
    previous = result.tempPath;
  }
  EXPECT_EQ(result.buffer.size(), kPreviewBufferSize);
}

TEST_F(Preparation, WhatThePanelIsGiven) {
  PreviewResult result;
  JobControl control;
  View view;
  MediaPlayers players(std::vector<PlayerProgram>{});
  ASSERT_EQ(PreparePreview(Engine(), Finding("Paper.pdf"), result, view, control, players), kJobFinished);
  // The page: portrait, its black square in the middle.
  const QImage& page = result.plan.picture;
  EXPECT_GT(page.height(), page.width());
  EXPECT_EQ(page.pixelColor(page.width() / 2, page.height() / 2).lightness(), 0);

  control.Reset();
  ASSERT_EQ(PreparePreview(Engine(), Finding("Files.zip"), result, view, control, players), kJobFinished);
  EXPECT_EQ(result.plan.text.rfind("-------------------\n", 0), 0u) << result.plan.text;
  EXPECT_NE(result.plan.text.find("      108894  folder/numbers.txt\n"), std::string::npos) << result.plan.text;

  control.Reset();
  ASSERT_EQ(PreparePreview(Engine(), Finding("Garden Photo.jpg"), result, view, control, players), kJobFinished);
  EXPECT_EQ(result.plan.picture.size(), QSize(320, 200));
}

// Hostile files end in a dump or a note, in time: the PDF cut short and the
// random "document" fall back to their first bytes, the bomb is listed
// without being inflated, the broken JPEG is noted as undecodable.
TEST_F(Preparation, HostileFilesEndInADumpOrANote) {
  struct Case {
    const char* name;
    PanelKind kind;
    const char* shows;  // the note's key, or a text the listing holds
  } cases[] = {
      {"Cut Short.pdf", PanelKind::kDump, ""},
      {"Random.docx", PanelKind::kDump, ""},
      {"Bomb.zip", PanelKind::kText, "  1073741824  zeros.bin\n"},
      {"Broken.jpg", PanelKind::kNote, "MSG0905"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreviewResult result;
    JobControl control;
    View view;
    MediaPlayers players(std::vector<PlayerProgram>{});
    auto start = Clock::now();
    ASSERT_EQ(PreparePreview(Engine(), Finding(c.name), result, view, control, players), kJobFinished);
    EXPECT_LT(Clock::now() - start, kHelperTimeLimit + 5s);
    ASSERT_EQ(result.plan.kind, c.kind);
    if (c.kind == PanelKind::kDump) {
      std::vector<uint8_t> head = Original(c.name);
      head.resize(std::min(head.size(), kDocumentDumpBytes));
      EXPECT_EQ(result.plan.dump, head);
    } else if (c.kind == PanelKind::kNote) {
      EXPECT_STREQ(result.plan.noteKey, c.shows);
    } else {
      EXPECT_NE(result.plan.text.find(c.shows), std::string::npos) << result.plan.text;
    }
  }
}

// A cancel during the extraction or during the conversion after it: closed
// with 2, nothing to show and no file left, also none of an earlier preview.
TEST_F(Preparation, ACancelLeavesNothing) {
  const fs::path logs = platform::ScanLogRoot();
  for (const char* name : {"Paper.pdf", "Files.zip", "Garden Photo.jpg", "Notes.txt"}) {
    SCOPED_TRACE(name);
    PreviewResult result;
    result.tempPath = test::CopySample("photo.png", logs, "Earlier.png");
    JobControl control;
    View view(&control);
    MediaPlayers players(std::vector<PlayerProgram>{});
    auto start = Clock::now();
    EXPECT_EQ(PreparePreview(Engine(), Finding(name), result, view, control, players), kJobCancelled);
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_EQ(view.finished, std::vector<int>{kJobCancelled});
    EXPECT_EQ(result.plan.kind, PanelKind::kNothing);
    EXPECT_TRUE(result.tempPath.empty());
    EXPECT_EQ(result.filled, 0u);
    for (const char* file : {name, "tmp.jpg", "Earlier.png"}) EXPECT_FALSE(fs::exists(logs / file)) << file;
    EXPECT_EQ(result.buffer.size(), kPreviewBufferSize);
  }
}

// Collects the start report of one player.
struct Started {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<bool> started;
  MediaPlayers::StartReport Callback() {
    return [this](bool ok) {
      std::lock_guard<std::mutex> guard(lock);
      started = ok;
      changed.notify_all();
    };
  }
  std::optional<bool> Wait() {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, 30s, [&] { return started.has_value(); });
    return started;
  }
};

// A second media preview ends the playing player and waits a second before
// "tmp.avi" is rewritten; the end of the program ends our players and
// deletes "tmp.avi"; the user's own player plays on.
TEST_F(Preparation, MediaPreviewsAndTheEndOfTheProgram) {
  if (!test::HaveTool("mpv")) GTEST_SKIP() << "mpv is not installed";
  test::OutsideProcess outsider({"mpv", "--ao=null", "--vo=null", "--loop-file=inf", "--really-quiet",
                                        (test::PreviewSamples() / "tune.mp3").string()});
  ASSERT_GT(outsider.Pid(), 0);
  MediaPlayers players({DefaultPlayers()[0]}, {"--ao=null", "--vo=null", "--loop-file=inf"});
  PreviewResult result;
  JobControl control;
  View view;
  ASSERT_EQ(PreparePreview(Engine(), Finding("Clip.mp4"), result, view, control, players), kJobFinished);
  ASSERT_EQ(result.plan.kind, PanelKind::kMedia);
  EXPECT_FALSE(result.audio);
  Started first;
  ASSERT_EQ(players.Play(result.tempPath, true, 0, first.Callback()), kOk);
  ASSERT_EQ(first.Wait(), std::optional<bool>(true));
  ASSERT_EQ(players.Running().size(), 1u);
  const pid_t firstPid = players.Running()[0];

  control.Reset();
  auto start = Clock::now();
  ASSERT_EQ(PreparePreview(Engine(), Finding("Tune.mp3"), result, view, control, players), kJobFinished);
  EXPECT_GE(Clock::now() - start, 1000ms);
  EXPECT_FALSE(test::ProcessAlive(firstPid));
  EXPECT_EQ(test::ReadFile(result.tempPath), Original("Tune.mp3"));
  Started second;
  ASSERT_EQ(players.Play(result.tempPath, false, 0, second.Callback()), kOk);
  ASSERT_EQ(second.Wait(), std::optional<bool>(true));
  const pid_t secondPid = players.Running().at(0);

  app::CleanUpAtExit(platform::ScanLogRoot(), players);
  EXPECT_FALSE(test::ProcessAlive(secondPid));
  EXPECT_TRUE(players.Running().empty());
  EXPECT_FALSE(fs::exists(platform::ScanLogRoot() / "tmp.avi"));
  EXPECT_TRUE(test::ProcessAlive(outsider.Pid()));
}

}  // namespace
}  // namespace nuvarin::preview
