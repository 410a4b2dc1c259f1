// Before the main window starts a job that reads disks (a scan, an image):
// every disk the user may not open is asked for once, through the system's
// permission dialog (platform/device_permission.h). The question runs on a
// thread of its own while the window's event loop goes on; a refusal leaves
// everything as it was and is told in a message box.
#pragma once
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nuvarin::ui {

struct DiskPermission {
  int32_t code = 0;     // 0; kErrPermissionRefused; kErrAccessDenied (nothing could be asked)
  std::string device;   // the disk it is about when not 0
  std::string problem;  // why nothing could be asked
};

// Asks for each device (whole-disk device paths) that needs it, in order,
// and stops at the first that is not granted. Events are processed while
// the system asks: the caller disables its window meanwhile.
DiskPermission EnsureDisksReadable(const std::vector<std::string>& devices);
using DiskPermissionCheck = std::function<DiskPermission(const std::vector<std::string>& devices)>;

// The message box text for an answer other than 0, from the "MainWnd"
// section of the language table.
QString DiskPermissionText(const DiskPermission& answer);

}  // namespace nuvarin::ui
