/*
 * Runs the FUSE bad-sector helper as a child process and ties its life to a BadSectorImage guard.
 * Start checks that FUSE, the helper and fusermount3 are present, makes a temp folder with an
 * "mnt" subfolder, turns the bad ranges into --bad arguments, forks and execs the helper with its
 * output in helper.log, then polls until the served file appears under the mount. Stop ends the
 * helper, detaches a mount that is still there and drops the folder. SetBadSectors,
 * CurrentBadSectors and ReadErrorsServed only work through the helper's control file, so Start
 * must have succeeded first.
 */
#include "tests/support/bad_sector_image.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace nuvarin::test {
namespace {

// The two names must match what the helper serves: Start passes kServedName as --name, and
// kControlName is the helper's fixed control file.
constexpr const char* kHelper = "tests/tools/nuvarin-badsectors";
constexpr const char* kServedName = "disk.img";
constexpr const char* kControlName = "bad_sectors";

// A folder on a different device from its parent is a mount point; a failed stat counts as not
// mounted.
bool IsMountPoint(const fs::path& dir) {
  struct stat self {}, parent {};
  if (::stat(dir.c_str(), &self) != 0) return false;
  if (::stat(dir.parent_path().c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev;
}

// Waits up to `ms` for the child to end; true when it has.
bool WaitForExit(pid_t pid, int ms) {
  // Polls every 10 ms, so 5000 gives about 500 tries.
  for (int waited = 0; waited <= ms; waited += 10) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, which also counts as ended.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

// {first 8, count 2, times -1} gives "8 2\n", and {8, 2, 3} gives "8 2 3\n"; an empty list gives
// an empty string.
std::string BadSectorsText(const std::vector<BadSectors>& bad) {
  std::string text;
  for (const auto& b : bad) {
    text += std::to_string(b.first) + " " + std::to_string(b.count);
    if (b.times >= 0) text += " " + std::to_string(b.times);
    text += "\n";
  }
  return text;
}

bool BadSectorImage::Available(std::string& why) {
  // The checks run in order, and `why` names only the first thing missing.
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    why = "/dev/fuse cannot be opened here (FUSE is needed for read-error tests)";
    return false;
  }
  if (!fs::exists(BuiltProgram(kHelper))) {
    why = "the bad-sector helper is not built: " + BuiltProgram(kHelper).string();
    return false;
  }
  if (!HaveTool("fusermount3")) {
    why = "fusermount3 (Debian fuse3) is needed";
    return false;
  }
  return true;
}

::testing::AssertionResult BadSectorImage::Start(const fs::path& image, const std::vector<BadSectors>& bad,
                                                 uint32_t sectorSize) {
  // Stopping first lets a guard be started again without leaving the earlier helper or mount
  // behind.
  Stop();
  std::string why;
  if (!Available(why)) return ::testing::AssertionFailure() << why;
  dir_ = std::make_unique<TempDir>("nuvarin-badsectors");
  mountDir_ = dir_->path() / "mnt";
  fs::create_directory(mountDir_);
  const fs::path log = dir_->path() / "helper.log";

  // A range {10, 4, 2} becomes "--bad 10,4,2"; with times -1 the third field is left out, so the
  // helper fails those sectors on every read.
  std::vector<std::string> args = {BuiltProgram(kHelper).string(), "--foreground", "--name", kServedName,
                                   "--sector-size", std::to_string(sectorSize)};
  for (const auto& b : bad) {
    args.push_back("--bad");
    args.push_back(std::to_string(b.first) + "," + std::to_string(b.count) +
                   (b.times >= 0 ? "," + std::to_string(b.times) : ""));
  }
  args.push_back(fs::absolute(image).string());
  args.push_back(mountDir_.string());
  // argv points into the strings held by args, so args must stay alive and unchanged until execv.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The parent's pid is taken before fork so the child can tell whether the parent died before
  // prctl took effect.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return ::testing::AssertionFailure() << "fork failed";
  if (pid == 0) {
    // The helper ends with the test program, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent is already gone, the death signal will never arrive, so the child quits
    // instead of serving forever.
    if (::getppid() != parent) ::_exit(1);
    // The helper's stdout and stderr go to helper.log, which is read back if it ends early.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  pid_ = pid;
  file_ = mountDir_ / kServedName;
  // Polls every 20 ms for up to 10 s; success needs both the mount and the served file, since
  // either can appear first.
  for (int waited = 0; waited < 10000; waited += 20) {
    int status = 0;
    // The helper ending here means it failed; pid_ is cleared so Stop does not signal a reaped
    // pid.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      return ::testing::AssertionFailure() << "the bad-sector helper ended before serving " << image << ": "
                                           << text.str();
    }
    std::error_code ec;
    if (IsMountPoint(mountDir_) && fs::exists(file_, ec)) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // On timeout Stop ends the helper and detaches the mount before the failure is reported.
  Stop();
  return ::testing::AssertionFailure() << "the bad-sector helper did not mount " << image << " within 10 s";
}

void BadSectorImage::Stop() {
  if (pid_ > 0) {
    // SIGTERM makes the helper leave its loop and unmount.
    ::kill(pid_, SIGTERM);
    if (!WaitForExit(pid_, 5000)) {
      ::kill(pid_, SIGKILL);
      WaitForExit(pid_, 5000);
    }
    pid_ = -1;
  }
  // Only tried when the folder is still a mount point; umount -l runs if fusermount3 fails.
  if (!mountDir_.empty() && IsMountPoint(mountDir_)) {
    // Still mounted (a loop device held the file open): detach it lazily.
    RunCommand("fusermount3 -u -z " + ShellQuote(mountDir_.string()) + " || umount -l " +
               ShellQuote(mountDir_.string()));
  }
  // Clearing the paths makes file() empty after Stop and makes a second Stop skip the mount check.
  dir_.reset();
  mountDir_.clear();
  file_.clear();
}

::testing::AssertionResult BadSectorImage::SetBadSectors(const std::vector<BadSectors>& bad) {
  if (pid_ <= 0) return ::testing::AssertionFailure() << "the image is not served";
  // One write replaces the list; an empty list is written as a comment line.
  std::string text = BadSectorsText(bad);
  // The helper ignores '#' lines and clears its list on any write at offset 0, so "# none" empties
  // it.
  if (text.empty()) text = "# none\n";
  // Opened without O_APPEND, the single write lands at offset 0 and so replaces the list instead
  // of adding to it.
  int fd = ::open((mountDir_ / kControlName).c_str(), O_WRONLY);
  if (fd < 0) return ::testing::AssertionFailure() << "cannot open the bad-sector list";
  ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  // A short write or an error, such as the helper rejecting a malformed line, counts as refused.
  if (n != static_cast<ssize_t>(text.size())) return ::testing::AssertionFailure() << "the list was refused";
  return ::testing::AssertionSuccess();
}

// When nothing is served the control file cannot be opened, and the result is empty.
std::vector<BadSectors> BadSectorImage::CurrentBadSectors() const {
  std::vector<BadSectors> out;
  std::ifstream in(mountDir_ / kControlName);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    BadSectors b;
    words >> b.first >> b.count;
    // A line with no third number is a range that always fails, stored as times -1.
    if (!(words >> b.times)) b.times = -1;
    out.push_back(b);
  }
  return out;
}

// Reads the count from the trailing comment line the helper writes; gives 0 when that line is
// missing or nothing is served.
uint64_t BadSectorImage::ReadErrorsServed() const {
  std::ifstream in(mountDir_ / kControlName);
  const std::string key = "# read errors served: ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
  }
  return 0;
}

}  // namespace nuvarin::test
