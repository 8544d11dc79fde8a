#pragma once

#include "scenario/runner.h"

// The exit codes of a scenario played by vorlik-run or by the window (--scenario); with several
// scenarios, vorlik-run ends with the code of the first one given that did not pass.
inline constexpr int kExitPassed = 0;
inline constexpr int kExitStepFailed = 1;
inline constexpr int kExitBadInput = 2;  // a file could not be read, or a wrong option
inline constexpr int kExitStartFailed = 3;
inline constexpr int kExitTimedOut = 42;
inline constexpr int kExitInterrupted = 130;  // Ctrl+C or SIGTERM, as a shell reports SIGINT

constexpr int ExitCodeOf(scenario::Outcome::Kind kind) {
  switch (kind) {
    case scenario::Outcome::Passed:
      return kExitPassed;
    case scenario::Outcome::Failed:
      return kExitStepFailed;
    case scenario::Outcome::StartFailed:
      return kExitStartFailed;
    case scenario::Outcome::TimedOut:
      return kExitTimedOut;
    case scenario::Outcome::Aborted:
      return kExitInterrupted;
  }
  return kExitStepFailed;
}
