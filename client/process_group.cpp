#include "client/process_group.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <chrono>

namespace process_group {

void AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

bool HoldsChildOfOurs(pid_t group) {
  if (group <= 0) return false;
  siginfo_t info{};
  // WNOHANG answers at once; WNOWAIT leaves every child as it is. ECHILD: no child of ours is in
  // the group.
  return ::waitid(P_PGID, static_cast<id_t>(group), &info,
                  WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT) == 0;
}

bool KillIfOurs(pid_t group) { return HoldsChildOfOurs(group) && ::kill(-group, SIGKILL) == 0; }

bool Reap(pid_t group, int waitMs) {
  if (group <= 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PGID, static_cast<id_t>(group), &info, WEXITED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return errno == ECHILD;
    }
    if (info.si_pid != 0) continue;  // reaped one; look for the next at once
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Killed processes end within a scheduler tick or two; a short sleep beats a busy loop.
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace process_group
