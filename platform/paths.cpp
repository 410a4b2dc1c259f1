/*
 * Answers where per-user data, scan logs and helper programs live, and creates, removes, restamps
 * and re-owns files. ScanLogRoot first reads a process-wide folder that SetScanLogRoot writes, and
 * otherwise re-reads the environment on every call. Failures come back as the shared result codes.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/clock.h"
#include "platform/error_codes.h"

namespace fs = std::filesystem;

namespace nuvarin::platform {

fs::path UserDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty variable counts as unset; with neither variable set, the system temporary folder is
  // used.
  if (xdg && *xdg) return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local" / "share";
  return fs::temp_directory_path();
}

namespace {
fs::path& ChosenScanLogRoot() {
  static fs::path chosen;
  return chosen;
}
}  // namespace

fs::path ScanLogRoot() {
  if (!ChosenScanLogRoot().empty()) return ChosenScanLogRoot();
  const char* chosen = std::getenv(kScanLogsVariable);
  if (chosen && *chosen) {
    std::error_code ec;
    // A relative value is resolved against the current folder at each call, not once; when
    // resolving fails, the text is used as given.
    fs::path folder = fs::absolute(chosen, ec);
    return ec ? fs::path(chosen) : folder;
  }
  return UserDataFolder() / "Nuvarin Data Recovery" / "ScanLog";
}

void SetScanLogRoot(const fs::path& folder) {
  std::error_code ec;
  // An empty folder is stored empty, which is exactly what ScanLogRoot tests before falling back
  // to the environment.
  fs::path absolute = folder.empty() ? folder : fs::absolute(folder, ec);
  ChosenScanLogRoot() = ec ? folder : absolute;
}

fs::path ProgramFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Without /proc the current folder stands in; if that fails too, the result is an empty path.
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

fs::path HelperProgram(const std::string& name) {
  const fs::path program = ProgramFolder();
  // Example: a program in /usr/bin gives /usr/libexec/nuvarin/NAME once the ".." is normalised
  // away.
  const fs::path installed = (program / ".." / "libexec" / "nuvarin" / name).lexically_normal();
  std::error_code ec;
  if (fs::is_regular_file(installed, ec)) return installed;
  const fs::path beside = program / name;
  if (fs::is_regular_file(beside, ec)) return beside;
  return installed;
}

int32_t CreateFolders(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return kErrAlreadyExists;
  fs::create_directories(folder, ec);
  if (ec) {
    // The folder may have appeared between the first check and the creation; that still counts as
    // already existing.
    if (fs::is_directory(folder)) return kErrAlreadyExists;
    return ErrnoToCode(ec.value());
  }
  return kOk;
}

void RemoveTree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

int32_t SetFileTimes(const fs::path& path, uint64_t modification, uint64_t access) {
  struct timespec times[2];
  // UTIME_OMIT tells utimensat to leave that time unchanged; index 0 is access and index 1 is
  // modification.
  times[0] = access ? FiletimeToTimespec(access) : timespec{0, UTIME_OMIT};
  times[1] = modification ? FiletimeToTimespec(modification) : timespec{0, UTIME_OMIT};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return LastErrorCode();
  return kOk;
}

int32_t SetOwner(const fs::path& path, uint32_t uid, uint32_t gid) {
  if (::lchown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) return LastErrorCode();
  return kOk;
}

namespace {

bool IdFromEnvironment(const char* name, uint32_t& id) {
  const char* text = std::getenv(name);
  if (!text || !*text) return false;
  uint64_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value >= 0xFFFFFFFFULL) return false;  // -1 means "no change" to chown
  }
  id = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

bool SudoUser(uint32_t& uid, uint32_t& gid) {
  if (::geteuid() != 0) return false;
  // Both ids must parse; when SUDO_UID parses and SUDO_GID does not, uid has already been written
  // although false is returned.
  return IdFromEnvironment("SUDO_UID", uid) && IdFromEnvironment("SUDO_GID", gid);
}

}  // namespace nuvarin::platform
