// The work of nuvarin-open-device, the one program of this project that runs
// with root's rights (started through pkexec): it checks that its argument
// names a block device, opens that device read-only and hands the descriptor
// to its caller over the Unix socket on its standard output. It reads nothing
// of the device and writes nothing anywhere.
//
//   nuvarin-open-device [--direct] DEVICE
//
// DEVICE is an absolute path without "." or ".." components and without
// symbolic links on the way (the program asks for the canonical /dev/NAME).
// With --direct a second descriptor follows the first, opened for reads that
// bypass the page cache (O_DIRECT) when the device allows it (imaging a
// failing disk reads around bad sectors with it), so that one permission
// serves both kinds of reader. Every refusal has a message of its own and an
// exit status of its own (OpenDeviceExit), so that the caller and the tests
// can tell them apart.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvarin::opendevice {

// Exit statuses. They stay below 126: pkexec itself exits with 126 (dialog
// dismissed) and 127 (not authorized, or pkexec failed).
enum OpenDeviceExit : int {
  kSent = 0,               // the descriptor went to the caller
  kNoArgument = 10,        // no device named
  kTooManyArguments = 11,  // more than one device, or anything after it
  kUnknownOption = 12,     // an option other than --direct
  kNotAbsolute = 13,       // a relative or empty path
  kDotComponent = 14,      // a "." or ".." component
  kNotFound = 15,          // nothing of that name can be looked at
  kSymbolicLink = 16,      // the name is, or passes through, a symbolic link
  kRegularFile = 17,       // a regular file (an image needs no help)
  kCharacterDevice = 18,   // a character device such as /dev/null
  kNotBlockDevice = 19,    // a folder, pipe, socket ...
  kSwapped = 20,           // the name led to another file when opened than when checked
  kOpenFailed = 21,        // the block device cannot be opened for reading (no medium ...)
  kNoSocket = 22,          // standard output is not a Unix socket
  kSendFailed = 23,        // the descriptor could not be handed over
};

struct Request {
  bool direct = false;
  std::string device;
};

struct Outcome {
  int exit = kSent;
  std::string message;  // empty when the descriptor was sent
};

// Reads the arguments after the program name. kSent (0) when `request` is
// filled; otherwise the refusal.
Outcome ParseArguments(const std::vector<std::string_view>& arguments, Request& request);

// The textual checks of the device path: absolute, no "." or ".."
// components, no NUL and not longer than PATH_MAX.
Outcome CheckPathText(std::string_view path);

// Opens the checked device: looks the name up without following links
// (O_PATH | O_NOFOLLOW, links on the way refused), checks the type on that
// descriptor, then opens the name read-only and compares the opened file with
// the checked one (device number and inode), so that a name changed between
// the two steps is refused. `betweenSteps`, when set, runs between the check
// and the open (tests change the name there). On success `descriptors` holds
// one descriptor opened O_RDONLY | O_CLOEXEC, and for request.direct a second
// one with O_DIRECT added when the device takes it; the caller closes them.
Outcome OpenCheckedDevice(const Request& request, std::vector<int>& descriptors,
                          const std::function<void()>& betweenSteps = {});

// Sends the descriptors over the Unix socket `socket` in one message (one
// byte of payload with the descriptors attached).
Outcome SendDescriptors(int socket, const std::vector<int>& descriptors);

// The whole program: parse, check, open, send to standard output. Returns
// the exit status; `message` receives the text for standard error.
int Run(const std::vector<std::string_view>& arguments, std::string& message);

}  // namespace nuvarin::opendevice
