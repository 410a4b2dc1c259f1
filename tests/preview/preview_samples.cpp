/*
 * Test helpers for the preview programs. The sample files are made once per process by a fixture
 * script in the build tree, and samples can be copied into a folder. ProcessAlive tells a live
 * process from a gone one through /proc. OutsideProcess starts a process with posix_spawnp, sends
 * its standard streams to /dev/null, and kills and reaps it when it is destroyed.
 */
#include "tests/preview/preview_samples.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "tests/support/test_support.h"

namespace nuvarin::test {

namespace fs = std::filesystem;

fs::path PreviewSamples(std::string* error) {
  static std::once_flag once;
  static fs::path folder;
  static std::string failure;
  // Runs once; a failed build is not retried, and every call returns the same text.
  std::call_once(once, [] {
    fs::path target = BuiltProgram("test-data/preview-samples");
    auto made = RunCommand(FixtureScript("preview_make_samples.sh").string() + " " + ShellQuote(target.string()));
    if (made.exitCode == 0) {
      folder = target;
    } else {
      failure = made.output;
    }
  });
  if (error) *error = failure;
  return folder;
}

fs::path CopySample(const std::string& name, const fs::path& folder, const std::string& as) {
  fs::path to = folder / (as.empty() ? name : as);
  fs::create_directories(folder);
  // An existing file of that name is replaced.
  fs::copy_file(PreviewSamples() / name, to, fs::copy_options::overwrite_existing);
  return to;
}

bool ProcessAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name in parentheses may itself hold ')' or spaces, so the state letter is read two
  // characters after the last ')', as in ") S". The 'Z' state counts as gone.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

OutsideProcess::OutsideProcess(const std::vector<std::string>& arguments) {
  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // argv always holds the null terminator, so a size under 2 means no program name was given, and
  // pid_ stays -1.
  if (argv.size() < 2) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawnp looks the program up on PATH; on failure the pid is reset to -1.
  if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

OutsideProcess::~OutsideProcess() {
  if (pid_ <= 0) return;
  // Killed first, then reaped, so no zombie is left.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace nuvarin::test
