#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "scenario/exit_codes.h"
#include "scenario/runner.h"

// What became of one scenario named on the command line.
struct ScenarioResult {
  enum State {
    NotRun,      // vorlik-run was interrupted before its turn
    Unreadable,  // the file was refused; `outcome.message` says why
    Ran
  };
  QString file;
  QString name;
  State state = NotRun;
  scenario::Outcome outcome;
  int stepCount = 0;
  int stepsPassed = 0;
  double seconds = 0;                      // real time
  std::optional<double> simulatedSeconds;  // when it played in simulated time
  // The end of the run as the transcript shows it: the client's last lines among the inputs and
  // steps. `transcript` for a failure's message (--transcript-lines), `report` for a JUnit report.
  QStringList transcript;
  QStringList report;

  bool Passed() const { return state == Ran && outcome.kind == scenario::Outcome::Passed; }
  int ExitCode() const {
    if (state == NotRun) return kExitInterrupted;
    if (state == Unreadable) return kExitBadInput;
    return ExitCodeOf(outcome.kind);
  }
};
