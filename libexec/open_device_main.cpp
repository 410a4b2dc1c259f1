// nuvarin-open-device: opens one block device read-only for nuvarin and
// nuvarin-gui, which start it through pkexec when the user may not read the
// device, and hands the descriptor back over the socket on standard output.
//
//   nuvarin-open-device [--direct] DEVICE
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "libexec/open_device.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  std::string message;
  const int status = nuvarin::opendevice::Run(arguments, message);
  if (!message.empty()) std::fprintf(stderr, "nuvarin-open-device: %s\n", message.c_str());
  return status;
}
