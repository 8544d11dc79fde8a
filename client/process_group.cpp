#include "client/process_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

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

namespace {

std::set<pid_t>& Claimed() {
  static std::set<pid_t> claimed;
  return claimed;
}

// Whether this process has a child at all, running, stopped or a zombie. Without one there is
// nothing to look for, and the walk through /proc (a read for every process on the machine, a
// millisecond or more) is skipped: a lone scenario's client is reaped by then.
bool HasAnyChild() {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT | __WALL) ==
        0)
      return true;
    if (errno != EINTR) return errno != ECHILD;
  }
}

struct Child {
  pid_t pid = 0;
  pid_t group = 0;
};

// This process's children as /proc lists them, each with its process group.
std::vector<Child> Children() {
  std::vector<Child> children;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold anything, so read after its last ')'.
    const char* close = std::strrchr(text, ')');
    char state = 0;
    long parent = 0, group = 0;
    if (!close || std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &group) != 3) continue;
    if (parent == self) children.push_back({pid_t(pid), pid_t(group)});
  }
  ::closedir(proc);
  return children;
}

}  // namespace

void Claim(pid_t group) {
  if (group > 0) Claimed().insert(group);
}

void Unclaim(pid_t group) { Claimed().erase(group); }

int EndEscaped(int waitMs) {
  const pid_t ownGroup = ::getpgrp();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  int ended = 0;
  for (;;) {
    if (!HasAnyChild()) return ended;
    std::vector<pid_t> escaped;
    for (const Child& child : Children())
      if (child.group != ownGroup && !Claimed().count(child.group)) escaped.push_back(child.pid);
    if (escaped.empty()) return ended;
    // Each is our child until we reap it, so its number cannot have passed to a stranger.
    for (const pid_t pid : escaped) ::kill(pid, SIGKILL);
    for (const pid_t pid : escaped) {
      for (;;) {
        const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) return ended;
        const timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
      }
      ++ended;
    }
  }
}

}  // namespace process_group
