// The runner of helper programs: output, exit status, time limit, cancel,
// memory limit, and that only the children started here are ever ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/error_codes.h"
#include "preview/child_process.h"
#include "tests/preview/preview_samples.h"

namespace nuvarin::preview {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ChildOptions Shell(const std::string& script) { return ChildOptions{{"sh", "-c", script}, {}, 0, true}; }

TEST(ChildRunner, OutputAndExitStatus) {
  struct Case {
    const char* script;
    int status;
    const char* output;
  } cases[] = {
      {"echo out; echo err >&2; exit 3", 3, "out\nerr\n"},
      {"printf 'no newline'", 0, "no newline"},
      {"kill -9 $$", 128 + 9, ""},
  };
  for (const Case& c : cases) {
    RunResult r = RunChild(Shell(c.script), RunLimits{});
    EXPECT_EQ(r.startError, 0) << c.script;
    EXPECT_EQ(r.exitStatus, c.status) << c.script;
    EXPECT_EQ(r.output, c.output) << c.script;
    EXPECT_FALSE(r.timedOut);
  }
}

TEST(ChildRunner, MissingProgramIsReported) {
  ChildOptions missing;
  missing.arguments = {"nuvarin-no-such-program"};
  RunResult r = RunChild(missing, RunLimits{});
  EXPECT_EQ(r.startError, kErrFileNotFound);
  EXPECT_TRUE(RunningChildren().empty());
}

TEST(ChildRunner, TimeLimitEndsTheChildAndWhatItStarted) {
  // The child starts a grandchild of its own, prints its id and waits.
  RunLimits limits;
  limits.timeLimit = 400ms;
  auto start = Clock::now();
  RunResult r = RunChild(Shell("sleep 60 & echo $!; trap '' TERM; sleep 60"), limits);
  auto took = Clock::now() - start;
  EXPECT_TRUE(r.timedOut);
  EXPECT_LT(took, 5s);
  pid_t grandchild = static_cast<pid_t>(std::stol(r.output));
  // The grandchild was re-parented when its group was killed; give init a
  // moment to collect it.
  for (int i = 0; i < 100 && test::ProcessAlive(grandchild); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(test::ProcessAlive(grandchild));
  EXPECT_TRUE(RunningChildren().empty());
}

TEST(ChildRunner, CancelEndsTheChild) {
  auto start = Clock::now();
  RunLimits limits;
  limits.cancelled = [&] { return Clock::now() - start > 200ms; };
  RunResult r = RunChild(Shell("sleep 60"), limits);
  EXPECT_TRUE(r.cancelled);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(ChildRunner, OutputBeyondTheLimitIsDrainedNotKept) {
  // 5 MiB of output: a child blocked on a full pipe would run into the time
  // limit instead of ending.
  RunLimits limits;
  limits.outputLimit = 1000;
  limits.timeLimit = 20s;
  RunResult r = RunChild(Shell("head -c 5242880 /dev/zero"), limits);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.output.size(), 1000u);
}

TEST(ChildRunner, MemoryLimitHolds) {
  ChildOptions options = Shell("exec python3 -c 'b = bytearray(800 << 20); print(len(b))'");
  options.memoryLimit = 256u << 20;
  RunResult r = RunChild(options, RunLimits{});
  EXPECT_NE(r.exitStatus, 0) << r.output;
  options.memoryLimit = 0;
  EXPECT_EQ(RunChild(options, RunLimits{}).exitStatus, 0);
}

TEST(ChildRunner, EndingAllTouchesOnlyOwnChildren) {
  test::OutsideProcess outsider({"sleep", "60"});
  ASSERT_GT(outsider.Pid(), 0);
  ChildProcess ours;
  ASSERT_EQ(ours.Start(Shell("sleep 60")), 0);
  EXPECT_EQ(RunningChildren(), std::vector<pid_t>{ours.Pid()});
  EndAllChildren();
  EXPECT_TRUE(ours.WaitExit(3s));
  EXPECT_TRUE(test::ProcessAlive(outsider.Pid()));
  EXPECT_TRUE(RunningChildren().empty());
}

TEST(ChildRunner, ReapedChildIsNeverSignalledAgain) {
  ChildProcess child;
  ASSERT_EQ(child.Start(Shell("exit 0")), 0);
  pid_t pid = child.Pid();
  ASSERT_TRUE(child.WaitExit(5s));
  EXPECT_FALSE(SignalChild(pid, SIGTERM));
  child.End();  // nothing left to end
  EXPECT_EQ(child.ExitStatus(), 0);
}

}  // namespace
}  // namespace nuvarin::preview
