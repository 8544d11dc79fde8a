#pragma once

// The ways a scripted client can end after its last write, for the tables of cases that must hold
// however the client ends: killed by a signal, or exiting with a code of its own. The link's and
// the window's tables take their rows from this one list.
#include <signal.h>

#include "client_script.h"

struct ClientEndKind {
  const char* name;
  int signal;  // 0: exits with `code`
  int code;
};

inline constexpr ClientEndKind kClientEndKinds[] = {
    {"SIGSEGV", SIGSEGV, 0}, {"SIGABRT", SIGABRT, 0}, {"SIGBUS", SIGBUS, 0},
    {"SIGKILL", SIGKILL, 0}, {"exit 3", 0, 3},        {"exit 255", 0, 255},
    {"exit 0", 0, 0},
};

// Ends `script` the given way.
inline ClientScript& EndAs(ClientScript& script, int signal, int code) {
  return signal != 0 ? script.Crash(signal) : script.Exit(code);
}
