/*
 * Starts helper programs in process groups of their own and tracks their ids in a mutex-guarded
 * table, so a group is signalled only while its leader is unreaped. A ChildProcess is started
 * through Start, read through ReadSome while HasExited is polled, and ended by End or its
 * destructor. RunChild drives that loop with a deadline, a cancel check and either an output sink
 * or a byte cap. EndAllChildren and SignalChild reach tracked children from any thread through the
 * same table.
 */
#include "preview/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <thread>

#include "platform/error_codes.h"

extern char** environ;

namespace nuvarin::preview {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Children started and not reaped yet. A process id stays in this table until
// just before it is reaped: as long as it is here, the id (and the group id
// equal to it) cannot belong to anybody else, so signalling it is safe.
std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
std::set<pid_t>& Table() {
  static std::set<pid_t> table;
  return table;
}

// WNOWAIT leaves the exited child waitable, so its id stays reserved; si_pid stays zero while the
// child still runs.
bool ExitedNoReap(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;  // already reaped elsewhere: treat as gone
  }
  return info.si_pid == pid;
}

// An extra "NAME=value" replaces the inherited entry of that name, and extras go last:
// LANG=C.UTF-8 among the extras drops the inherited LANG.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
      return x.size() > name.size() && x.compare(0, name.size(), name) == 0 && x[name.size()] == '=';
    });
    if (!replaced) merged.emplace_back(entry);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

// The pointers point into `strings`, which must outlive the result unchanged; Start passes its own
// copies because the pointers must be non-const.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::~ChildProcess() {
  End();
  CloseOutput();
}

int32_t ChildProcess::Start(const ChildOptions& options) {
  if (pid_ > 0 || options.arguments.empty()) return kErrInvalidParameter;
  int fds[2] = {-1, -1};
  // Without capture no pipe is made, and outputFd_ stays -1.
  if (options.captureOutput && pipe2(fds, O_CLOEXEC) != 0) return LastErrorCode();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.captureOutput) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // Own process group; no blocked signals and default handlers, whatever the
  // program's threads had (an ignored SIGPIPE would otherwise be inherited).
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = options.arguments;
  std::vector<std::string> env = MergedEnvironment(options.environment);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  pid_t pid = -1;
  int rc;
  {
    // Spawning and inserting under one lock means no other thread sees the child running but
    // untracked; EndAllChildren, for example, cannot miss it.
    std::lock_guard<std::mutex> guard(TableLock());
    rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    if (rc == 0) Table().insert(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The write end closes here, so end of file arrives once the child and whatever inherited the
  // pipe have closed it.
  if (options.captureOutput) close(fds[1]);
  if (rc != 0) {
    if (options.captureOutput) close(fds[0]);
    // Missing, unexecutable or not-permitted programs all become file-not-found.
    return rc == ENOENT || rc == EACCES || rc == ENOEXEC ? kErrFileNotFound : ErrnoToCode(rc);
  }
  pid_ = pid;
  reaped_ = false;
  exitStatus_ = -1;
  outputFd_ = options.captureOutput ? fds[0] : -1;
  if (options.memoryLimit > 0 && !kAddressSanitizerBuild) {
    // Applied from outside right after the start: the child has had no time
    // to read its input yet.
    rlimit limit{options.memoryLimit, options.memoryLimit};
    // The soft and hard limits are equal, so the child cannot raise its own limit.
    prlimit(pid, RLIMIT_AS, &limit, nullptr);
  }
  return kOk;
}

void ChildProcess::CloseOutput() {
  if (outputFd_ >= 0) close(outputFd_);
  outputFd_ = -1;
}

// Returns whether the output is still open. It returns true after data, a timeout or an
// interruption, and false once end of file or an error has closed the output. With no output it
// just sleeps for the wait, so callers keep their pace.
bool ChildProcess::ReadSome(std::string& out, milliseconds wait) {
  if (outputFd_ < 0) {
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    return false;
  }
  pollfd p{outputFd_, POLLIN, 0};
  // A negative wait is treated as 0, which makes the poll return at once.
  int ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(0, wait.count())));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char piece[4096];
  ssize_t n = read(outputFd_, piece, sizeof(piece));
  if (n > 0) {
    out.append(piece, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  CloseOutput();
  return false;
}

void ChildProcess::Reap(bool block) {
  if (pid_ <= 0 || reaped_) return;
  {
    std::lock_guard<std::mutex> guard(TableLock());
    // The exited child still holds its process and group id: whatever it
    // left running in its group goes with it.
    kill(-pid_, SIGKILL);
    Table().erase(pid_);
  }
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  if (r == pid_) {
    // Example: SIGTERM (15) gives 143; a status that is neither an exit nor a signal gives 128.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
}

bool ChildProcess::HasExited() {
  if (pid_ <= 0) return true;
  if (reaped_) return true;
  if (!ExitedNoReap(pid_)) return false;
  // The child is known to have exited, so this blocking reap returns at once.
  Reap(true);
  return true;
}

bool ChildProcess::WaitExit(milliseconds limit) {
  // A limit of zero still reports a child that has already exited.
  auto until = Clock::now() + limit;
  while (!HasExited()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

void ChildProcess::End() {
  if (pid_ <= 0 || reaped_) return;
  if (!ExitedNoReap(pid_)) {
    // The whole group gets up to a second to end on SIGTERM before Reap sends SIGKILL.
    kill(-pid_, SIGTERM);
    if (WaitExit(milliseconds(1000))) return;
  }
  Reap(true);  // kills the group first
}

bool SignalChild(pid_t pid, int signal) {
  std::lock_guard<std::mutex> guard(TableLock());
  // Only tracked, unreaped ids are signalled, so a recycled id is never hit.
  if (pid <= 0 || Table().count(pid) == 0) return false;
  kill(-pid, signal);
  return true;
}

void EndAllChildren() {
  std::vector<pid_t> asked;
  {
    std::lock_guard<std::mutex> guard(TableLock());
    for (pid_t pid : Table()) {
      kill(-pid, SIGTERM);
      asked.push_back(pid);
    }
  }
  // The wait runs without the lock so owners can keep reaping; this function never reaps anything
  // itself.
  auto until = Clock::now() + milliseconds(1000);
  while (Clock::now() < until) {
    bool all = std::all_of(asked.begin(), asked.end(), ExitedNoReap);
    if (all) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  std::lock_guard<std::mutex> guard(TableLock());
  for (pid_t pid : asked) {
    // Children reaped during the wait have left the table and are skipped.
    if (Table().count(pid)) kill(-pid, SIGKILL);
  }
}

std::vector<pid_t> RunningChildren() {
  std::lock_guard<std::mutex> guard(TableLock());
  return {Table().begin(), Table().end()};
}

RunResult RunChild(const ChildOptions& options, const RunLimits& limits) {
  RunResult result;
  ChildProcess child;
  result.startError = child.Start(options);
  if (result.startError != kOk) return result;
  const auto deadline = Clock::now() + limits.timeLimit;
  size_t kept = 0;
  auto deliver = [&](std::string& piece) {
    if (piece.empty()) return;
    if (limits.sink) {
      limits.sink(piece);
    } else if (kept < limits.outputLimit) {
      // Example: outputLimit 100, 90 bytes kept and a 30-byte piece keeps 10; a sink instead
      // receives every piece uncapped.
      size_t take = std::min(piece.size(), limits.outputLimit - kept);
      result.output.append(piece, 0, take);
      kept += take;
    }
    piece.clear();
  };
  bool open = options.captureOutput;
  std::string piece;
  for (;;) {
    if (limits.cancelled && limits.cancelled()) {
      child.End();
      result.cancelled = true;
      break;
    }
    auto now = Clock::now();
    if (now >= deadline) {
      child.End();
      result.timedOut = true;
      break;
    }
    // Each step is at most 20 ms. duration_cast truncates, so the added millisecond keeps a
    // sub-millisecond remainder from becoming a zero wait that spins: 0.7 ms left waits 1 ms.
    auto step = std::min<milliseconds>(milliseconds(20),
                                       std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1));
    if (open) {
      open = child.ReadSome(piece, step);
      deliver(piece);
    } else {
      // Without captured output, the loop still checks exit, cancellation and the deadline at
      // every step.
      std::this_thread::sleep_for(step);
    }
    if (child.HasExited()) {
      // The group is gone; take what is still in the pipe.
      for (int pass = 0; open && pass < 100; ++pass) {
        open = child.ReadSome(piece, milliseconds(5));
        deliver(piece);
      }
      break;
    }
  }
  result.exitStatus = child.ExitStatus();
  return result;
}

}  // namespace nuvarin::preview
