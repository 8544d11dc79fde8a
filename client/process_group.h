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

// Marks `group` as a running client's (from its start to its stop): EndEscaped leaves it and
// everything in it alone.
void Claim(pid_t group);
void Unclaim(pid_t group);

// Ends and reaps what escaped a client's group: the children of ours (adopted as their parents
// ended, see AdoptOrphans) that are in a process group of their own, not this process's group and
// not a claimed one, running or already zombies. That is what a client's descendant becomes after
// setsid() or setpgid(0, 0) once the process that started it is gone; what this process starts
// itself stays in its own group and is never touched. Repeats, for at most `waitMs` milliseconds,
// while ending one hands its own children to us. Returns how many it ended or reaped.
int EndEscaped(int waitMs);

}  // namespace process_group
