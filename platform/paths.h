// Per-user folders, the program's own folder, folder creation and removal.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace nuvarin::platform {

// $XDG_DATA_HOME, else $HOME/.local/share.
std::filesystem::path UserDataFolder();
// Where scan logs and preview files go: the folder given to
// SetScanLogRoot, else $NUVARIN_SCAN_LOGS (the desktop program's setting),
// else UserDataFolder() + "/Nuvarin Data Recovery/ScanLog".
std::filesystem::path ScanLogRoot();
// Chooses the scan-log folder for the rest of the process (the command line's
// --scan-logs); call it before the first scan. An empty path undoes it.
void SetScanLogRoot(const std::filesystem::path& folder);
// Name of the environment variable that chooses the scan-log folder.
inline constexpr const char* kScanLogsVariable = "NUVARIN_SCAN_LOGS";
// Folder of the running executable (/proc/self/exe).
std::filesystem::path ProgramFolder();
// A helper program `name` of this program: in ../libexec/nuvarin/ from the
// program's folder (installed, and the build tree's layout), else beside
// the program. The first of the two when neither exists.
std::filesystem::path HelperProgram(const std::string& name);
// Creates the folder with all missing parents. 0 when created, 183 when it
// already existed as a folder, or the error.
int32_t CreateFolders(const std::filesystem::path& folder);
// Removes a file or folder tree; failures are ignored.
void RemoveTree(const std::filesystem::path& path);

// Sets a file's or folder's modification and access times (FILETIME, 100 ns
// since 1601); a time of 0 is left as it is. Links are not followed.
int32_t SetFileTimes(const std::filesystem::path& path, uint64_t modification, uint64_t access);
// Gives a file or folder (not what a link points to) to another owner.
int32_t SetOwner(const std::filesystem::path& path, uint32_t uid, uint32_t gid);
// The user and group who started the program through sudo (SUDO_UID and
// SUDO_GID), when it runs as root; false otherwise.
bool SudoUser(uint32_t& uid, uint32_t& gid);

}  // namespace nuvarin::platform
