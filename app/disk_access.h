// Whether the program may read the machine's disks. Raw disks need root or
// the "disk" group; when every disk is refused for that reason the disk page
// says so, and how to start with enough rights. Image files always work.
#pragma once

#include <QString>

#include <filesystem>
#include <functional>

namespace nuvarin::app {

struct DiskAccess {
  int disks = 0;   // whole disks the system lists
  int opened = 0;  // of those, opened for reading
  int denied = 0;  // refused for lack of rights (EACCES, EPERM)
  // No disk could be read, and at least one was refused for lack of rights.
  bool NeedsRights() const { return opened == 0 && denied > 0; }
};

// Opens a device read-only and closes it again: 0, or the errno.
using DeviceProbe = std::function<int(const std::filesystem::path&)>;
int ProbeDevice(const std::filesystem::path& device);

// Tries every whole disk of the disk table (read-only, nothing is read).
DiskAccess CheckDiskAccess(const DeviceProbe& probe = ProbeDevice);

// The text for the disk page when NeedsRights(): the language table's
// "MainWnd" text of LblDiskAccess, which names the ways to start.
QString DiskAccessAdvice();

}  // namespace nuvarin::app
