/*
 * Tries to open each whole disk the system lists through a replaceable probe, counting the disks,
 * the ones opened and the ones refused for lack of rights; any other error counts only toward the
 * total.
 */
#include "app/disk_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "language/language_table.h"
#include "platform/disk_table.h"

namespace nuvarin::app {

int ProbeDevice(const std::filesystem::path& device) {
  // The errno of a failed open is the result; on success the descriptor is closed at once, with
  // nothing read.
  const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

DiskAccess CheckDiskAccess(const DeviceProbe& probe) {
  DiskAccess access;
  for (const platform::SysDisk& disk : platform::ListWholeDisks()) {
    ++access.disks;
    const int error = probe(disk.devicePath);
    if (error == 0) {
      ++access.opened;
    } else if (error == EACCES || error == EPERM) {
      ++access.denied;
    }
  }
  return access;
}

QString DiskAccessAdvice() {
  return LanguageTable::Text(LanguageTable::Instance().Section(QStringLiteral("MainWnd")),
                             QStringLiteral("LblDiskAccess"));
}

}  // namespace nuvarin::app
