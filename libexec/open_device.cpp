/*
 * Turns the helper's arguments into one checked block device and passes its descriptors to the
 * caller. Run chains ParseArguments (which ends with CheckPathText), OpenCheckedDevice and
 * SendDescriptors, stopping at the first Outcome whose exit is not kSent. OpenCheckedDevice pins
 * the file with a link-refusing O_PATH descriptor and checks its type on it. It then reopens that
 * inode through /proc/self/fd and compares the opened files and the name again by device and
 * inode. Every message that quotes an argument passes it through Shown.
 */
#include "libexec/open_device.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef SYS_openat2
#define SYS_openat2 437
#endif

namespace nuvarin::opendevice {
namespace {

// The path as it may be shown: printable ASCII as it is, anything else as
// \xNN, so that a hostile argument cannot write control sequences to the
// caller's terminal.
std::string Shown(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    // The quote and the backslash are escaped too, so the quoted text cannot end early or fake an
    // escape; a tab shows as \x09.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + "\"";
}

Outcome Refuse(int exit, std::string message) { return Outcome{exit, std::move(message)}; }

// Looks `path` up without following symbolic links anywhere on the way
// (openat2 with RESOLVE_NO_SYMLINKS); kernels without openat2 fall back to
// O_NOFOLLOW, which guards the last component.
int OpenWithoutLinks(const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    // A link anywhere on the path fails here with ELOOP, which OpenCheckedDevice reports as
    // kSymbolicLink; only ENOSYS leads on to the plain open.
    long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR) continue;
    if (errno != ENOSYS) return -1;
    break;
  }
  int fd;
  do {
    // With O_PATH | O_NOFOLLOW a final link is opened as the link itself, which the S_ISLNK test
    // in OpenCheckedDevice then refuses.
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  // Both sides must also be block devices with the same device number, so a name swapped for
  // anything else never counts as the same.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode) &&
         a.st_rdev == b.st_rdev;
}

}  // namespace

Outcome ParseArguments(const std::vector<std::string_view>& arguments, Request& request) {
  request = Request{};
  size_t at = 0;
  // Options are only the leading arguments starting with "-"; an empty argument also ends them, so
  // "sdb --direct" fails the count check below.
  for (; at < arguments.size() && !arguments[at].empty() && arguments[at][0] == '-'; ++at) {
    if (arguments[at] != "--direct")
      return Refuse(kUnknownOption, "unknown option " + Shown(arguments[at]) + " (the only option is --direct)");
    request.direct = true;
  }
  if (at == arguments.size())
    return Refuse(kNoArgument, "no device named: give one block device, for example /dev/sdb");
  if (arguments.size() - at > 1)
    return Refuse(kTooManyArguments,
                  "one device at a time: " + Shown(arguments[at + 1]) + " follows " + Shown(arguments[at]));
  request.device = std::string(arguments[at]);
  return CheckPathText(request.device);
}

Outcome CheckPathText(std::string_view path) {
  if (path.empty() || path[0] != '/')
    return Refuse(kNotAbsolute, Shown(path) + " is not an absolute path; give the device as /dev/NAME");
  if (path.find('\0') != std::string_view::npos || path.size() >= PATH_MAX)
    return Refuse(kNotFound, Shown(path) + " cannot name a file");
  size_t start = 0;
  // The loop runs once more at start == size, so a trailing "/" gives an empty part, which passes;
  // "/dev/./sdb" is refused.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..")
      return Refuse(kDotComponent, Shown(path) + " has a \".\" or \"..\" component; give the device's own path");
    start = end + 1;
  }
  return {};
}

Outcome OpenCheckedDevice(const Request& request, std::vector<int>& descriptors,
                          const std::function<void()>& betweenSteps) {
  descriptors.clear();
  const std::string& path = request.device;
  const int pathFd = OpenWithoutLinks(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (pathFd < 0) {
    if (errno == ELOOP)
      return Refuse(kSymbolicLink, Shown(path) + " passes through a symbolic link; give the device's own path");
    return Refuse(kNotFound, "cannot look at " + Shown(path) + ": " + std::strerror(errno));
  }
  struct stat checked {};
  if (::fstat(pathFd, &checked) != 0) {
    const int err = errno;
    ::close(pathFd);
    return Refuse(kNotFound, "cannot look at " + Shown(path) + ": " + std::strerror(err));
  }
  // refused starts as kSent and each branch sets another exit, so only a block device falls
  // through.
  Outcome refused;
  if (S_ISLNK(checked.st_mode))
    refused = Refuse(kSymbolicLink, Shown(path) + " is a symbolic link; give the device it points to");
  else if (S_ISREG(checked.st_mode))
    refused = Refuse(kRegularFile, Shown(path) + " is a regular file, not a block device; image files are read "
                                                 "without this program");
  else if (S_ISCHR(checked.st_mode))
    refused = Refuse(kCharacterDevice, Shown(path) + " is a character device, not a block device");
  else if (!S_ISBLK(checked.st_mode))
    refused = Refuse(kNotBlockDevice, Shown(path) + " is not a block device");
  if (refused.exit != kSent) {
    ::close(pathFd);
    return refused;
  }

  // pathFd still pins the checked inode here, so whatever the hook does to the name cannot change
  // what is opened next.
  if (betweenSteps) betweenSteps();

  // The checked file itself is opened, through its descriptor: whatever the
  // name means by now, nothing but that block device is ever opened.
  const std::string self = "/proc/self/fd/" + std::to_string(pathFd);
  // Reopening /proc/self/fd/N opens the inode pathFd refers to, not the name, so the type check
  // above holds for it.
  auto openChecked = [&self](int flags) {
    int fd;
    do {
      fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  const int plain = openChecked(0);
  if (plain < 0) {
    const int err = errno;
    ::close(pathFd);
    return Refuse(kOpenFailed, "cannot open " + Shown(path) + " for reading: " + std::strerror(err));
  }
  descriptors.push_back(plain);
  if (request.direct) {
    int direct = openChecked(O_DIRECT);
    // The second descriptor is kept even without O_DIRECT, so --direct still hands over two.
    if (direct < 0) direct = openChecked(0);  // the device takes no O_DIRECT: an ordinary one
    if (direct >= 0) descriptors.push_back(direct);
  }
  ::close(pathFd);

  // The name must still lead to the device that was checked and opened: a
  // name changed in between is refused rather than answered with a device
  // the caller did not name.
  bool same = request.direct ? descriptors.size() == 2 : true;
  // With --direct exactly two descriptors must exist, so failing both opens of the second also
  // ends in kSwapped.
  for (int fd : descriptors) {
    struct stat opened {};
    same = same && ::fstat(fd, &opened) == 0 && SameFile(opened, checked);
  }
  struct stat now {};
  // The name is looked up again without following a final link; if it now names another file or
  // nothing, every descriptor is closed.
  same = same && ::fstatat(AT_FDCWD, path.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, checked);
  if (!same) {
    for (int fd : descriptors) ::close(fd);
    descriptors.clear();
    return Refuse(kSwapped, Shown(path) + " changed between the check and the open; nothing was handed over");
  }
  return {};
}

Outcome SendDescriptors(int socket, const std::vector<int>& descriptors) {
  struct stat st {};
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // fstat proves a socket and getsockname proves family AF_UNIX, the only kind that carries
  // descriptors.
  if (::fstat(socket, &st) != 0 || !S_ISSOCK(st.st_mode) ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.ss_family != AF_UNIX)
    return Refuse(kNoSocket,
                  "standard output is not a Unix socket: this program hands the opened device to the program "
                  "that started it (nuvarin or nuvarin-gui) and is not meant to be run by hand");
  // The control buffer below has room for two descriptors, hence the upper limit.
  if (descriptors.empty() || descriptors.size() > 2)
    return Refuse(kSendFailed, "cannot hand the device over: nothing to send");
  char payload = 'R';
  iovec part{&payload, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  // The lengths cover only the descriptors actually sent, one or two.
  message.msg_controllen = CMSG_SPACE(descriptors.size() * sizeof(int));
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(descriptors.size() * sizeof(int));
  std::memcpy(CMSG_DATA(header), descriptors.data(), descriptors.size() * sizeof(int));
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // program before it reports.
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != 1) return Refuse(kSendFailed, std::string("cannot hand the device over: ") + std::strerror(errno));
  return {};
}

int Run(const std::vector<std::string_view>& arguments, std::string& message) {
  message.clear();
  Request request;
  Outcome outcome = ParseArguments(arguments, request);
  std::vector<int> descriptors;
  if (outcome.exit == kSent) outcome = OpenCheckedDevice(request, descriptors);
  if (outcome.exit == kSent) {
    outcome = SendDescriptors(STDOUT_FILENO, descriptors);
    // Closed whatever the send returned: SCM_RIGHTS gives the receiver descriptors of its own.
    for (int fd : descriptors) ::close(fd);
  }
  message = outcome.message;
  return outcome.exit;
}

}  // namespace nuvarin::opendevice
