// The one runner for the helper programs previews start: document converters,
// the PDF page renderer, the archive lister and the media players. Each child
// runs in a process group of its own, so that ending it also ends whatever it
// started itself (a converter's worker process); a child is only ever ended
// through the process id this program got when it started it, never by name.
// Every child started here is listed in a process-wide table until it has
// been reaped, so that the program can end all of them at exit.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nuvarin::preview {

// A helper built with AddressSanitizer reserves terabytes of address space
// for its shadow memory and cannot start under an address-space limit: such
// a build (the sanitized test tree) runs its helpers without one.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizerBuild = true;
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif

struct ChildOptions {
  // argv; the first is the program, looked up on PATH when it has no "/".
  std::vector<std::string> arguments;
  // Extra NAME=VALUE entries added to (or replacing those of) the environment.
  std::vector<std::string> environment;
  // Address-space limit of the child in bytes; 0 for none.
  uint64_t memoryLimit = 0;
  // Standard output and error go into a pipe the parent reads; otherwise
  // they go to /dev/null. Standard input is always /dev/null.
  bool captureOutput = true;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  // Ends the child's group if it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // 0, 2 when the program cannot be found or started, or the error.
  int32_t Start(const ChildOptions& options);
  pid_t Pid() const { return pid_; }
  bool Started() const { return pid_ > 0; }

  // Output that is ready within `wait` is appended to `out` (at most 4096
  // bytes a call). False once the output has ended (every writer closed it)
  // or when there is none.
  bool ReadSome(std::string& out, std::chrono::milliseconds wait);
  // True once the child itself has exited. It is then reaped, and whatever it
  // left behind in its group is killed first.
  bool HasExited();
  // Waits up to `limit` for the child to exit; true when it did.
  bool WaitExit(std::chrono::milliseconds limit);
  // Exit status once exited: the exit code, or 128 + the signal number.
  int ExitStatus() const { return exitStatus_; }
  // Asks the child's group to stop, kills it after a short grace, reaps the
  // child. Nothing happens when it was never started or is already reaped.
  void End();

 private:
  void Reap(bool block);
  void CloseOutput();
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exitStatus_ = -1;
  int outputFd_ = -1;
};

// Sends `signal` to the group of child `pid` when that child was started here
// and is not reaped yet; false otherwise.
bool SignalChild(pid_t pid, int signal);
// Ends every child this program started that has not been reaped yet (their
// whole process groups). For the program's shutdown.
void EndAllChildren();
// Process ids of the children not reaped yet.
std::vector<pid_t> RunningChildren();

struct RunLimits {
  std::chrono::milliseconds timeLimit{30000};
  // Output beyond this many bytes is read and dropped.
  size_t outputLimit = 1 << 20;
  // Polled while the child runs; true ends the child.
  std::function<bool()> cancelled;
  // Receives each piece of output (at most 4096 bytes) instead of `output`.
  std::function<void(std::string_view)> sink;
};

struct RunResult {
  int32_t startError = 0;  // non-zero: the child could not be started
  bool timedOut = false;
  bool cancelled = false;
  int exitStatus = -1;     // as ChildProcess::ExitStatus
  std::string output;      // stdout and stderr, up to the output limit
  bool Succeeded() const { return startError == 0 && !timedOut && !cancelled && exitStatus == 0; }
};

// Starts the child, drains its output and waits for it within the limits;
// ends its group when the time is up or the caller cancels.
RunResult RunChild(const ChildOptions& options, const RunLimits& limits);

}  // namespace nuvarin::preview
