// Media players: started on real audio and video made by ffmpeg, run with the
// players' null outputs, tracked by process id and ended only when they are
// ours.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/error_codes.h"
#include "preview/media_player.h"
#include "tests/preview/preview_samples.h"
#include "tests/support/test_support.h"

namespace nuvarin::preview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects the start report of one Play.
struct Report {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<bool> started;
  int calls = 0;
  MediaPlayers::StartReport Callback() {
    return [this](bool ok) {
      std::lock_guard<std::mutex> guard(lock);
      started = ok;
      ++calls;
      changed.notify_all();
    };
  }
  std::optional<bool> Wait(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, limit, [&] { return started.has_value(); });
    return started;
  }
};

class Players : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("mpv")) GTEST_SKIP() << "mpv is not installed";
    std::string error;
    ASSERT_FALSE(test::PreviewSamples(&error).empty()) << error;
  }
  fs::path Sample(const std::string& name) { return test::PreviewSamples() / name; }
  // mpv only, without sound or picture; the file plays in a loop so that it
  // is still running when the test looks.
  static MediaPlayers Quiet() {
    return MediaPlayers({DefaultPlayers()[0]}, {"--ao=null", "--vo=null", "--loop-file=inf"});
  }
};

TEST_F(Players, AudioAndVideoReportTheStart) {
  for (auto [file, video] : {std::pair{"tune.mp3", false}, std::pair{"clip.mp4", true}}) {
    MediaPlayers players = Quiet();
    Report report;
    ASSERT_EQ(players.Play(Sample(file), video, 0, report.Callback()), 0);
    EXPECT_EQ(report.Wait(30s), std::optional<bool>(true)) << file;
    ASSERT_EQ(players.Running().size(), 1u);
    pid_t pid = players.Running()[0];
    players.EndAll();
    EXPECT_FALSE(test::ProcessAlive(pid));
    EXPECT_EQ(report.calls, 1);
  }
}

TEST_F(Players, SecondPreviewEndsTheFirstPlayer) {
  MediaPlayers players = Quiet();
  Report first;
  ASSERT_EQ(players.Play(Sample("clip.mp4"), true, 0, first.Callback()), 0);
  ASSERT_EQ(first.Wait(30s), std::optional<bool>(true));
  pid_t firstPid = players.Running().at(0);
  // What the preview does before it rewrites the media file.
  players.EndAll();
  Report second;
  ASSERT_EQ(players.Play(Sample("clip.mp4"), true, 0, second.Callback()), 0);
  EXPECT_EQ(second.Wait(30s), std::optional<bool>(true));
  EXPECT_FALSE(test::ProcessAlive(firstPid));
  EXPECT_EQ(players.Running().size(), 1u);
  EXPECT_EQ(first.calls, 1);  // an ended player reports nothing more
}

TEST_F(Players, UnplayableFileOrNoPlayerReportsNoStart) {
  {
    MediaPlayers players = Quiet();
    Report report;
    ASSERT_EQ(players.Play(Sample("noise.mp3"), false, 0, report.Callback()), 0);
    EXPECT_EQ(report.Wait(30s), std::optional<bool>(false));
  }
  {
    MediaPlayers players({PlayerProgram{"nuvarin-no-such-player", {}, {}, {"%"}}});
    Report report;
    EXPECT_EQ(players.Play(Sample("tune.mp3"), false, 0, report.Callback()), kErrFileNotFound);
    EXPECT_EQ(report.started, std::optional<bool>(false));
    EXPECT_TRUE(players.Running().empty());
  }
}

TEST_F(Players, PlayersOfTheUserAreNotTouched) {
  // The user's own mpv, started outside the program.
  test::OutsideProcess outsider(
      {"mpv", "--ao=null", "--vo=null", "--loop-file=inf", "--really-quiet", Sample("tune.mp3").string()});
  ASSERT_GT(outsider.Pid(), 0);
  {
    MediaPlayers players = Quiet();
    Report report;
    ASSERT_EQ(players.Play(Sample("tune.mp3"), false, 0, report.Callback()), 0);
    ASSERT_EQ(report.Wait(30s), std::optional<bool>(true));
    players.EndAll();
  }  // and the destructor
  EXPECT_TRUE(test::ProcessAlive(outsider.Pid()));
}

}  // namespace
}  // namespace nuvarin::preview
