/*
 * Starts a program through posix_spawnp in a process group of its own. It collects standard output
 * through a pipe until the pipe closes or the deadline passes, then kills the group on a timeout
 * and reaps the child. Setup and spawn failures go to startError, with no child left behind.
 */
#include "platform/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"
#include "platform/error_codes.h"

extern char** environ;

namespace nuvarin::platform {

ProgramResult RunProgram(const std::vector<std::string>& arguments, uint64_t timeLimitMs, size_t outputLimit) {
  ProgramResult result;
  if (arguments.empty()) {
    result.startError = kErrInvalidParameter;
    return result;
  }
  int pipeFds[2];
  // Both ends are close-on-exec; the dup2 onto descriptor 1 gives the child a copy without that
  // flag, so the child inherits only its output.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.startError = LastErrorCode();
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawnError = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipeFds[1]);
  if (spawnError != 0) {
    ::close(pipeFds[0]);
    result.startError = ErrnoToCode(spawnError);
    return result;
  }

  // A limit of 0 ends the loop at once with timedOut set.
  const uint64_t deadline = TickMs() + timeLimitMs;
  char buffer[4096];
  while (true) {
    const uint64_t now = TickMs();
    if (now >= deadline) {
      result.timedOut = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    // Waits at most one second at a time so the deadline is rechecked; the cast is bounded by
    // 1000.
    int ready = ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // every writer closed the output
    // Output past the limit is still read so the child never blocks on a full pipe; for example, a
    // limit of 100 with 90 kept and 4096 bytes read appends 10.
    const size_t room = outputLimit - std::min(outputLimit, result.output.size());
    result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
  }
  ::close(pipeFds[0]);
  if (result.timedOut) ::kill(-pid, SIGKILL);
  int status = 0;
  // The output ended: the child is about to exit; a child that closed its
  // output but stays is ended at the deadline.
  while (true) {
    // After the kill, a blocking wait cannot hang; otherwise the child is polled every 10 ms until
    // the deadline.
    pid_t r = ::waitpid(pid, &status, result.timedOut ? 0 : WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) break;
    if (r == 0) {
      if (TickMs() >= deadline) {
        result.timedOut = true;
        ::kill(-pid, SIGKILL);
        continue;
      }
      ::usleep(10000);
    }
  }
  // Example: a child killed by SIGKILL (9) gives 137.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exitStatus = 128 + WTERMSIG(status);
  return result;
}

}  // namespace nuvarin::platform
