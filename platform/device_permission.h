// Reading a disk the user may not open. The programs run as the user; when
// the system refuses to open a disk (EACCES, EPERM), the face that the user
// works with asks once, for the disk the user chose: the helper
// nuvarin-open-device runs through pkexec, polkit decides (asking for an
// administrator's password where its rules say so), and the helper hands back
// read-only descriptors of that one device and exits. The descriptors are
// kept for the rest of the process: every later open of the device
// (OpenReadOnly, OpenReadOnlyDirect) gets a copy of them, as long as the same
// medium is in the same device.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file_io.h"

namespace nuvarin::platform {

// The name of the helper below libexec/nuvarin (or beside the program).
inline constexpr const char* kOpenDeviceHelper = "nuvarin-open-device";

// kOk when `device` can be read now: the user may open it, it is no block
// device, or a grant holds. Otherwise asks (RequestDevicePermission). The
// faces call it before a job reads a disk; it blocks while polkit asks the
// user, so the desktop program calls it off its user-interface thread.
int32_t EnsureDeviceReadable(const std::filesystem::path& device);

// True when the user cannot open block device `device` and no grant holds.
bool DeviceNeedsPermission(const std::filesystem::path& device);

// Asks now, also after an earlier refusal: kOk with the descriptors kept;
// kErrPermissionRefused when polkit (or the user at its dialog) refused;
// kErrAccessDenied when nothing could be asked (no pkexec, no polkit daemon,
// no authentication agent, no helper) or the helper refused the device:
// PermissionProblem says which.
int32_t RequestDevicePermission(const std::filesystem::path& device);

// A copy of the descriptor granted for `device` (the one for reads past the
// page cache when `direct`, where the device took it) while the grant holds:
// the same device number and the same medium (the kernel's disk sequence
// number) as when it was granted. kErrAccessDenied when there is none. Never
// asks.
int32_t OpenGrantedDevice(const std::filesystem::path& device, bool direct, FileHandle& out);

// What went wrong at the last request for `device`, in pkexec's or the
// helper's words; empty when nothing did.
std::string PermissionProblem(const std::filesystem::path& device);

// Test support: the program started instead of /usr/bin/pkexec, the helper
// started instead of the one found beside the program, and forgetting every
// grant (closing the kept descriptors). Empty paths restore the defaults.
void SetPermissionLauncher(const std::filesystem::path& launcher);
void SetOpenDeviceHelper(const std::filesystem::path& helper);
void ForgetDevicePermissions();

}  // namespace nuvarin::platform
