#pragma once

#include <sys/types.h>

// The client's process group after the client itself may have ended: what it left behind is
// found, ended and reaped through it. Plain POSIX and Linux, no toolkit.
//
// A process group's number stays taken while any process is in the group, so a group that still
// holds a child of ours cannot have been handed to a stranger. Children of ours stay children
// (zombies included) until we reap them, so the check and the kill that follows cannot race with
// a reuse of the number.
namespace process_group {

// Makes this process the subreaper of everything it starts: a process whose parent dies becomes
// our child instead of init's, so what a client leaves behind stays ours to find and reap.
void AdoptOrphans();

// Whether `group` still holds at least one child of this process, running or a zombie.
bool HoldsChildOfOurs(pid_t group);

// Sends SIGKILL to every process in `group`, but only while it still holds a child of ours.
// Returns whether the signal was sent.
bool KillIfOurs(pid_t group);

// Reaps the children of ours in `group` as they end, for at most `waitMs` milliseconds. Returns
// whether none is left.
bool Reap(pid_t group, int waitMs);

}  // namespace process_group
