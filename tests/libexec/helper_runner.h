// Running nuvarin-open-device as its callers do: a Unix socket as standard
// output, standard error captured, and the descriptors that come back.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

extern char** environ;

namespace nuvarin::test {

inline std::filesystem::path OpenDeviceHelper() { return BuiltProgram("libexec/nuvarin/nuvarin-open-device"); }

struct HelperRun {
  int exit = -1;
  std::string errors;       // what it wrote to standard error
  std::vector<int> fds;     // descriptors received (closed by the destructor)
  HelperRun() = default;
  HelperRun(const HelperRun&) = delete;
  HelperRun& operator=(const HelperRun&) = delete;
  HelperRun(HelperRun&& o) noexcept : exit(o.exit), errors(std::move(o.errors)), fds(std::move(o.fds)) {
    o.fds.clear();
  }
  ~HelperRun() {
    for (int fd : fds) ::close(fd);
  }
};

// Runs the helper with `arguments`; with `socketOutput` false its standard
// output is a pipe instead of a socket.
inline HelperRun RunHelper(const std::vector<std::string>& arguments, bool socketOutput = true) {
  HelperRun run;
  int out[2], err[2];
  if (socketOutput) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) return run;
  } else if (::pipe2(out, O_CLOEXEC) != 0) {
    return run;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) return run;
  std::vector<std::string> args = {OpenDeviceHelper().string()};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    run.errors = std::string("cannot start the helper: ") + std::strerror(spawned);
    return run;
  }
  char buffer[512];
  ssize_t n;
  while ((n = ::read(err[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) run.errors.append(buffer, static_cast<size_t>(n));
  if (socketOutput) {
    char payload;
    iovec part{&payload, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(8 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(out[0], &message, MSG_CMSG_CLOEXEC) > 0) {
      for (cmsghdr* h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h)) {
        if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
        for (size_t i = 0; i < (h->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
          run.fds.push_back(fd);
        }
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A small image on a read-only loop device of its own (root only), detached
// again by the destructor. `device` stays empty when none could be made;
// `why` says why.
class LoopDevice {
 public:
  explicit LoopDevice(const std::filesystem::path& image) {
    if (::geteuid() != 0) {
      why = "root is needed to attach a loop device";
      return;
    }
    auto r = RunCommand("losetup -r -f --show " + ShellQuote(image.string()));
    if (r.exitCode != 0) {
      why = "losetup failed: " + r.output;
      return;
    }
    device = r.output.substr(0, r.output.find('\n'));
  }
  ~LoopDevice() {
    if (!device.empty()) RunCommand("losetup -d " + ShellQuote(device));
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  std::string device;
  std::string why;
};

// 1 MiB whose every 512-byte sector starts with its own number in text.
inline std::vector<uint8_t> NumberedSectors() {
  std::vector<uint8_t> bytes(1 << 20);
  for (size_t s = 0; s < bytes.size() / 512; ++s) {
    const std::string tag = "sector " + std::to_string(s);
    std::memcpy(bytes.data() + s * 512, tag.data(), tag.size());
  }
  return bytes;
}

}  // namespace nuvarin::test
