/*
 * Wraps POSIX file calls so that each returns a result code from error_codes.h, retrying on EINTR.
 * When the system refuses a read-only open, it falls back to a descriptor granted through
 * device_permission.h. OpenReadOnlyDirect swaps in an O_DIRECT descriptor for block devices where
 * it can get one. A table of byte ranges per descriptor, set by SetReadFaults, makes ReadAt and
 * Read fail with an I/O error on those ranges, and Close drops a descriptor's entry.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "platform/device_permission.h"
#include "platform/error_codes.h"

namespace nuvarin::platform {
namespace {

// Set while any descriptor has fault ranges, so reads skip the mutex and the map lookup when none
// do. It is only changed under g_faultMutex.
std::atomic<bool> g_anyFaults{false};
std::mutex g_faultMutex;
// The ranges are (first byte, byte count) pairs, keyed by descriptor number.
std::map<FileHandle, std::vector<std::pair<uint64_t, uint64_t>>> g_faults;

bool TouchesFault(FileHandle handle, uint64_t offset, size_t length) {
  if (!g_anyFaults.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(g_faultMutex);
  auto it = g_faults.find(handle);
  if (it == g_faults.end()) return false;
  for (const auto& [first, count] : it->second) {
    // A half-open overlap test. A range of 4096,512 covers bytes 4096..4607, so a 100-byte read at
    // 4000 touches it and a read at 4608 does not.
    if (offset < first + count && first < offset + length) return true;
  }
  return false;
}

}  // namespace

int32_t OpenReadOnly(const std::filesystem::path& path, FileHandle& out) {
  out = kInvalidHandle;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int32_t refused = LastErrorCode();
    // A disk the user was given permission to read (device_permission.h).
    if (refused == kErrAccessDenied && OpenGrantedDevice(path, false, out) == kOk) return kOk;
    return refused;
  }
  out = fd;
  return kOk;
}

int32_t OpenReadWrite(const std::filesystem::path& path, FileHandle& out, bool truncate) {
  out = kInvalidHandle;
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastErrorCode();
  out = fd;
  return kOk;
}

int32_t OpenReadOnlyDirect(const std::filesystem::path& path, FileHandle& out, bool& direct) {
  direct = false;
  int32_t rc = OpenReadOnly(path, out);
  if (rc != kOk) return rc;
  struct stat st {};
  // Anything but a block device keeps its ordinary descriptor, and a failed fstat still counts as
  // success.
  if (::fstat(out, &st) != 0 || !S_ISBLK(st.st_mode)) return kOk;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  } while (fd < 0 && errno == EINTR);
  // Other failures, such as EINVAL where the device takes no O_DIRECT, leave fd negative and keep
  // the plain descriptor in use.
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    // Granted: the grant's descriptor for direct reads, where the device took O_DIRECT.
    FileHandle granted = kInvalidHandle;
    if (OpenGrantedDevice(path, true, granted) == kOk) {
      const int flags = ::fcntl(granted, F_GETFL);
      // Where the device refused O_DIRECT, the grant holds the plain descriptor twice, so the flag
      // is checked before the copy is used.
      if (flags >= 0 && (flags & O_DIRECT)) {
        fd = granted;
      } else {
        Close(granted);
      }
    }
  }
  if (fd < 0) return kOk;
  // The direct descriptor replaces the plain one, which is closed, so the caller holds one
  // descriptor either way.
  Close(out);
  out = fd;
  direct = true;
  return kOk;
}

void Close(FileHandle& handle) {
  if (handle == kInvalidHandle) return;
  if (g_anyFaults.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    // The next open can reuse this descriptor number, and it must not inherit these ranges.
    g_faults.erase(handle);
    g_anyFaults = !g_faults.empty();
  }
  ::close(handle);
  handle = kInvalidHandle;
}

int32_t SizeOf(FileHandle handle, uint64_t& bytes) {
  bytes = 0;
  struct stat st {};
  if (::fstat(handle, &st) != 0) return LastErrorCode();
  if (S_ISBLK(st.st_mode)) {
    uint64_t size = 0;
    // st_size does not give the size of a block device, so its byte size comes from BLKGETSIZE64.
    if (::ioctl(handle, BLKGETSIZE64, &size) != 0) return LastErrorCode();
    bytes = size;
    return kOk;
  }
  bytes = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
  return kOk;
}

int32_t ReadAt(FileHandle handle, void* buffer, size_t length, uint64_t offset, size_t& got) {
  got = 0;
  if (handle == kInvalidHandle) return kErrInvalidHandle;
  // The whole request fails when any byte of it lies in a fault range, even if the rest could be
  // read.
  if (TouchesFault(handle, offset, length)) return ErrnoToCode(EIO);
  ssize_t n;
  do {
    n = ::pread(handle, buffer, length, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return LastErrorCode();
  got = static_cast<size_t>(n);
  return kOk;
}

int32_t ReadFullAt(FileHandle handle, void* buffer, size_t length, uint64_t offset, size_t& done) {
  auto* out = static_cast<uint8_t*>(buffer);
  done = 0;
  while (done < length) {
    size_t got = 0;
    int32_t rc = ReadAt(handle, out + done, length - done, offset + done, got);
    if (rc != kOk) return rc;
    // A zero-byte read is the end of the file. The loop stops with kOk and done below length, so
    // callers must compare done.
    if (got == 0) break;
    done += got;
  }
  return kOk;
}

int32_t Seek(FileHandle handle, uint64_t offset) {
  if (::lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) return LastErrorCode();
  return kOk;
}

int32_t SeekEnd(FileHandle handle, uint64_t& newPosition) {
  off_t pos = ::lseek(handle, 0, SEEK_END);
  if (pos < 0) return LastErrorCode();
  newPosition = static_cast<uint64_t>(pos);
  return kOk;
}

int32_t Read(FileHandle handle, void* buffer, size_t length, size_t& got) {
  got = 0;
  if (handle == kInvalidHandle) return kErrInvalidHandle;
  if (g_anyFaults.load(std::memory_order_relaxed)) {
    // Read has no offset argument, so the fault check uses the current position; if lseek fails,
    // the check is skipped.
    off_t pos = ::lseek(handle, 0, SEEK_CUR);
    if (pos >= 0 && TouchesFault(handle, static_cast<uint64_t>(pos), length)) return ErrnoToCode(EIO);
  }
  ssize_t n;
  do {
    n = ::read(handle, buffer, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return LastErrorCode();
  got = static_cast<size_t>(n);
  return kOk;
}

int32_t WriteAll(FileHandle handle, const void* buffer, size_t length) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (length > 0) {
    ssize_t n = ::write(handle, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastErrorCode();
    }
    // A write that makes no progress is reported instead of looping forever.
    if (n == 0) return kErrWriteFault;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return kOk;
}

int32_t WriteAllAt(FileHandle handle, const void* buffer, size_t length, uint64_t offset) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (length > 0) {
    ssize_t n = ::pwrite(handle, p, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastErrorCode();
    }
    if (n == 0) return kErrWriteFault;
    p += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return kOk;
}

int32_t Truncate(FileHandle handle, uint64_t length) {
  if (::ftruncate(handle, static_cast<off_t>(length)) != 0) return LastErrorCode();
  return kOk;
}

int32_t Sync(FileHandle handle) {
  if (::fsync(handle) != 0) return LastErrorCode();
  return kOk;
}

int32_t ReplaceFile(const std::filesystem::path& path, const void* data, size_t length) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  FileHandle h = kInvalidHandle;
  // Writes and syncs a sibling path ending in ".tmp", then renames it over the target. Any failure
  // along the way removes the temporary file.
  int32_t rc = OpenReadWrite(tmp, h, true);
  if (rc != kOk) return rc;
  rc = WriteAll(h, data, length);
  if (rc == kOk) rc = Sync(h);
  Close(h);
  if (rc == kOk && ::rename(tmp.c_str(), path.c_str()) != 0) rc = LastErrorCode();
  if (rc != kOk) ::unlink(tmp.c_str());
  return rc;
}

void SetReadFaults(FileHandle handle, std::vector<std::pair<uint64_t, uint64_t>> byteRanges) {
  std::lock_guard<std::mutex> lock(g_faultMutex);
  if (byteRanges.empty()) {
    g_faults.erase(handle);
  } else {
    g_faults[handle] = std::move(byteRanges);
  }
  g_anyFaults = !g_faults.empty();
}

}  // namespace nuvarin::platform
