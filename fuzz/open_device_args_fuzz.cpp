// libFuzzer target: the argument parsing of nuvarin-open-device, the program
// that runs as root. The input is split at NUL bytes into arguments. Whatever
// they are, a device is accepted only as an absolute path without "." or ".."
// components, and a refusal's message holds printable ASCII only (a hostile
// argument cannot send control sequences to the caller's terminal).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libexec/open_device.h"

using namespace nuvarin::opendevice;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> arguments;
  size_t start = 0;
  while (start <= input.size() && arguments.size() < 8) {
    size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    arguments.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  if (!input.empty() && input[0] == '\x01') arguments.clear();  // no arguments at all
  Request request;
  const Outcome outcome = ParseArguments(arguments, request);
  if (outcome.exit == kSent) {
    const std::string& d = request.device;
    if (d.empty() || d[0] != '/' || !outcome.message.empty()) __builtin_trap();
    if (d.find('\0') != std::string::npos) __builtin_trap();
    size_t at = 0;
    while (at <= d.size()) {
      size_t end = d.find('/', at);
      if (end == std::string::npos) end = d.size();
      const std::string_view part(d.data() + at, end - at);
      if (part == "." || part == "..") __builtin_trap();
      at = end + 1;
    }
  } else {
    if (outcome.message.empty() || outcome.exit < kNoArgument || outcome.exit > kSendFailed) __builtin_trap();
    for (unsigned char c : outcome.message)
      if (c < 0x20 || c > 0x7E) __builtin_trap();
  }
  return 0;
}
