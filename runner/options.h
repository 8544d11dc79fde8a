#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "cli/program_exit.h"
#include "scenario/scenario.h"
#include "scenario/transcript.h"

// Where a run stops for a debugger (--stop-at), in simulated time.
struct StopAt {
  enum Kind { None, Time, Line, Failure };
  Kind kind = None;
  qint64 at = 0;    // Time: nanoseconds of simulated time
  QString pattern;  // Line: the RE2 the first matching client line matches
  QString text;     // as given, for messages
};

// What vorlik-run was asked to do.
struct RunOptions {
  QStringList scenarios;         // the files, in the order given
  QString client;                // --client, made absolute; empty: the file's, or Brennix.exe
  scenario::Duration timeout{};  // --timeout for each whole scenario; zero: none
  QString junit;                 // --junit FILE
  QString junitSuite;            // --junit-suite NAME; empty: the scenarios' folder
  // --transcript-lines N: the client's last lines a failure ends with; 0: none.
  int transcriptLines = scenario::kDefaultTranscriptLines;
  QString logFile;                      // --log-file FILE
  QString trace;                        // --trace FILE.vcd
  qint64 traceLimit = qint64{1} << 30;  // --trace-limit SIZE, bytes; 0: none
  int jobs = 1;                         // --jobs N
  bool quiet = false;                   // --quiet
  bool virtualTime = false;             // --virtual-time: every scenario in simulated time
  int fuzzRuns = 0;                     // --fuzz RUNS; 0: play the scenarios
  std::optional<std::uint64_t> seed;    // --seed N
  int shard = 1;                        // --shard K/N
  int shards = 1;
  bool fuzzWorker = false;  // --fuzz-worker: one of the processes a --jobs campaign starts
  StopAt stopAt;                        // --stop-at WHEN
  QStringList debugCommand;             // --debug-command CMD (or --debug), split into words
  QStringList clientWrapper;            // --client-wrapper CMD, split into words
  bool silent = false;  // nothing on the standard streams (the run that finds a failure)
};

// Options to run with, or an exit with texts for the standard streams.
struct RunOptionsResult : cli::ProgramExit {
  RunOptions options;
};

// Reads the arguments (without the program's name). `currentFolder` anchors a relative --client.
RunOptionsResult ParseRunOptions(const QStringList& arguments, const QString& currentFolder);

// The client `scenario` runs: --client, else the scenario's own, else `brennix` (Brennix.exe
// where the window finds it; empty when there is none).
QString ClientFor(const RunOptions& options, const scenario::Scenario& scenario,
                  const QString& brennix);
