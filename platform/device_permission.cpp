#include "platform/device_permission.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/disk_table.h"
#include "platform/error_codes.h"
#include "platform/paths.h"

extern char** environ;

#ifndef BLKGETDISKSEQ
#define BLKGETDISKSEQ _IOR(0x12, 128, __u64)
#endif

namespace fs = std::filesystem;

namespace nuvarin::platform {
namespace {

constexpr char kPkexec[] = "/usr/bin/pkexec";
// pkexec's own exit statuses: the dialog was dismissed; not authorized (or
// pkexec failed before it could run the helper).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;
// The helper's refusals (see libexec/open_device.h) lie below these.
constexpr int kHelperFirstRefusal = 10;
constexpr int kHelperLastRefusal = 99;
constexpr size_t kMessageLimit = 4096;

// One device the user was given: a descriptor for ordinary reads and one for
// reads past the page cache (the same one again where the device took no
// O_DIRECT), and what identified the medium when it was given.
struct Grant {
  int plain = -1;
  int direct = -1;
  dev_t rdev = 0;
  uint64_t diskSeq = 0;  // 0: the kernel does not tell
};

std::mutex gLock;  // guards everything below
std::map<std::string, Grant> gGrants;
std::map<std::string, std::string> gProblems;
fs::path gLauncher;
fs::path gHelper;
// Only one request runs at a time: a second request for the same device
// then finds the first one's grant instead of asking again.
std::mutex gAskLock;

void CloseGrant(Grant& g) {
  if (g.direct >= 0 && g.direct != g.plain) ::close(g.direct);
  if (g.plain >= 0) ::close(g.plain);
  g.plain = g.direct = -1;
}

std::string Key(const fs::path& device) { return device.lexically_normal().string(); }

// The kernel's sequence number of the disk that holds block device `rdev`
// (a partition's is its disk's); 0 when sysfs does not tell.
uint64_t SysfsDiskSeq(dev_t rdev) {
  const fs::path dir =
      SysfsRoot() / "dev" / "block" / (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
  std::string text = ReadSysAttribute(dir / "diskseq");
  if (text.empty()) text = ReadSysAttribute(dir / ".." / "diskseq");
  uint64_t seq = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    seq = seq * 10 + static_cast<uint64_t>(c - '0');
  }
  return seq;
}

// True while the grant still stands for what `device` names now.
bool GrantHolds(const Grant& g, const fs::path& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != g.rdev) return false;
  if (g.diskSeq != 0) {
    const uint64_t now = SysfsDiskSeq(g.rdev);
    if (now != 0 && now != g.diskSeq) return false;  // another medium, or another loop file
  }
  return true;
}

int Dup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

bool IsBlockDevice(const fs::path& device, struct stat& st) {
  return ::stat(device.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// The first line of what pkexec or the helper wrote, without the helper's
// name in front.
std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  const std::string prefix = std::string(kOpenDeviceHelper) + ": ";
  if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
  return line;
}

struct Answer {
  int32_t code = kErrAccessDenied;
  std::vector<int> descriptors;
  std::string problem;
};

// Receives the descriptors of one message from the helper; false at the end
// of the stream or on an error.
bool ReceiveDescriptors(int socket, std::vector<int>& out) {
  char payload = 0;
  iovec part{&payload, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  for (cmsghdr* h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h)) {
    if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
      out.push_back(fd);
    }
  }
  return true;
}

// Runs pkexec HELPER --direct DEVICE with a socket as its standard output and
// a pipe as its standard error; standard input stays the program's, and
// pkexec's own text agent talks to the controlling terminal, so that a
// password asked on the command line works.
Answer AskHelper(const fs::path& device, const fs::path& launcher, const fs::path& helper) {
  Answer answer;
  std::error_code ec;
  if (!fs::is_regular_file(helper, ec)) {
    answer.problem = "the helper " + helper.string() + " is missing; reinstall the program";
    return answer;
  }
  if (::access(launcher.c_str(), X_OK) != 0) {
    answer.problem = launcher.string() + " is not installed (Debian package pkexec)";
    return answer;
  }
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    answer.problem = std::string("socketpair: ") + std::strerror(errno);
    return answer;
  }
  int errors[2];
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    answer.problem = std::string("pipe: ") + std::strerror(errno);
    ::close(sockets[0]);
    ::close(sockets[1]);
    return answer;
  }
  std::vector<std::string> args = {launcher.string(), helper.string(), "--direct", device.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // pkexec's messages in English, so that its answer can be read.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LC_ALL=", 0) == 0 || entry.rfind("LANGUAGE=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("LC_ALL=C");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sockets[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawnError = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(sockets[1]);
  ::close(errors[1]);
  if (spawnError != 0) {
    ::close(sockets[0]);
    ::close(errors[0]);
    answer.problem = "cannot start " + launcher.string() + ": " + std::strerror(spawnError);
    return answer;
  }

  // Both the socket and the pipe are read until their writers are gone, so
  // that neither can fill up and stall the other.
  std::string text;
  bool socketOpen = true, pipeOpen = true;
  while (socketOpen || pipeOpen) {
    pollfd watch[2] = {{socketOpen ? sockets[0] : -1, POLLIN, 0}, {pipeOpen ? errors[0] : -1, POLLIN, 0}};
    const int ready = ::poll(watch, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watch[0].revents) socketOpen = ReceiveDescriptors(sockets[0], answer.descriptors) && answer.descriptors.empty();
    if (watch[1].revents) {
      char buffer[1024];
      const ssize_t n = ::read(errors[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        pipeOpen = false;
      } else if (text.size() < kMessageLimit) {
        text.append(buffer, static_cast<size_t>(n));
      }
    }
  }
  ::close(sockets[0]);
  ::close(errors[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);

  if (exit == 0 && !answer.descriptors.empty()) {
    answer.code = kOk;
    return answer;
  }
  for (int fd : answer.descriptors) ::close(fd);
  answer.descriptors.clear();
  if (exit == kPkexecDismissed || (exit == kPkexecNotAuthorized && text.find("Not authorized") != std::string::npos)) {
    answer.code = kErrPermissionRefused;
    return answer;
  }
  answer.code = kErrAccessDenied;
  answer.problem = FirstLine(text);
  if (answer.problem.empty())
    answer.problem = (exit >= kHelperFirstRefusal && exit <= kHelperLastRefusal ? helper.filename().string()
                                                                                : launcher.filename().string()) +
                     " ended with status " + std::to_string(exit);
  return answer;
}

// Checks what came back: read-only block devices of the device that was
// named. Anything else is closed and refused.
bool Acceptable(const std::vector<int>& descriptors, const struct stat& named) {
  if (descriptors.empty() || descriptors.size() > 2) return false;
  for (int fd : descriptors) {
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != named.st_rdev || flags < 0 ||
        (flags & O_ACCMODE) != O_RDONLY)
      return false;
  }
  return true;
}

}  // namespace

bool DeviceNeedsPermission(const fs::path& device) {
  struct stat st {};
  if (!IsBlockDevice(device, st) || ::geteuid() == 0) return false;
  int fd;
  do {
    fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  if (errno != EACCES && errno != EPERM) return false;  // no medium, gone ...: the open itself will say
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gGrants.find(Key(device));
  return it == gGrants.end() || !GrantHolds(it->second, device);
}

int32_t EnsureDeviceReadable(const fs::path& device) {
  if (!DeviceNeedsPermission(device)) return kOk;
  return RequestDevicePermission(device);
}

int32_t RequestDevicePermission(const fs::path& device) {
  std::lock_guard<std::mutex> asking(gAskLock);
  const std::string key = Key(device);
  fs::path launcher, helper;
  {
    std::lock_guard<std::mutex> lock(gLock);
    gProblems.erase(key);
    launcher = gLauncher.empty() ? fs::path(kPkexec) : gLauncher;
    helper = gHelper.empty() ? HelperProgram(kOpenDeviceHelper) : gHelper;
  }
  struct stat named {};
  if (!IsBlockDevice(device, named)) {
    std::lock_guard<std::mutex> lock(gLock);
    gProblems[key] = device.string() + " is not a block device";
    return kErrAccessDenied;
  }
  Answer answer = AskHelper(device, launcher, helper);
  if (answer.code == kOk && !Acceptable(answer.descriptors, named)) {
    for (int fd : answer.descriptors) ::close(fd);
    answer.descriptors.clear();
    answer.code = kErrAccessDenied;
    answer.problem = "the helper handed back something other than a read-only descriptor of " + device.string();
  }
  std::lock_guard<std::mutex> lock(gLock);
  if (answer.code != kOk) {
    if (!answer.problem.empty()) gProblems[key] = answer.problem;
    return answer.code;
  }
  Grant g;
  g.plain = answer.descriptors[0];
  g.direct = answer.descriptors.size() > 1 ? answer.descriptors[1] : g.plain;
  g.rdev = named.st_rdev;
  uint64_t seq = 0;
  if (::ioctl(g.plain, BLKGETDISKSEQ, &seq) == 0) g.diskSeq = seq;
  auto it = gGrants.find(key);
  if (it != gGrants.end()) CloseGrant(it->second);
  gGrants[key] = g;
  return kOk;
}

int32_t OpenGrantedDevice(const fs::path& device, bool direct, FileHandle& out) {
  out = kInvalidHandle;
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gGrants.find(Key(device));
  if (it == gGrants.end()) return kErrAccessDenied;
  if (!GrantHolds(it->second, device)) {
    // Another medium or another device under the name: the old descriptors
    // would read what is no longer there.
    CloseGrant(it->second);
    gGrants.erase(it);
    return kErrAccessDenied;
  }
  const int fd = Dup(direct ? it->second.direct : it->second.plain);
  if (fd < 0) return LastErrorCode();
  out = fd;
  return kOk;
}

std::string PermissionProblem(const fs::path& device) {
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gProblems.find(Key(device));
  return it == gProblems.end() ? std::string() : it->second;
}

void SetPermissionLauncher(const fs::path& launcher) {
  std::lock_guard<std::mutex> lock(gLock);
  gLauncher = launcher;
}

void SetOpenDeviceHelper(const fs::path& helper) {
  std::lock_guard<std::mutex> lock(gLock);
  gHelper = helper;
}

void ForgetDevicePermissions() {
  std::lock_guard<std::mutex> lock(gLock);
  for (auto& [key, g] : gGrants) CloseGrant(g);
  gGrants.clear();
  gProblems.clear();
}

}  // namespace nuvarin::platform
