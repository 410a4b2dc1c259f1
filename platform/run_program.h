// Running a small command-line tool (smartctl) and reading what it prints:
// the child gets /dev/null as input, its standard output comes back, and it
// is ended when it takes longer than allowed. The child runs in a process
// group of its own and only that group is ever signalled.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nuvarin::platform {

struct ProgramResult {
  int32_t startError = 0;  // non-zero: not started (2 when the program is not installed)
  bool timedOut = false;   // ended after the time limit
  int exitStatus = -1;     // exit code, or 128 + signal number
  std::string output;      // standard output, up to the byte limit
};

// Runs `arguments` (argv; the program is looked up on PATH) and waits at most
// `timeLimitMs`. Standard error is dropped; output beyond `outputLimit` bytes
// is read and dropped.
ProgramResult RunProgram(const std::vector<std::string>& arguments, uint64_t timeLimitMs,
                         size_t outputLimit = 1 << 20);

}  // namespace nuvarin::platform
