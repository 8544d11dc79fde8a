#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "cli/program_exit.h"

// What the user asked for on the command line. An empty field means the option was not given.
struct CommandLineOptions {
  QString client{};  // --client PATH: the client program, as given (relative to the current folder)
  QString scenario{};      // --scenario FILE: a scenario to play in the window
  QString record{};        // --record FILE: where to write the session as a scenario
  QString trace{};         // --trace FILE.vcd: where to write the port words as a trace
  QString logFile{};       // --log-file FILE: where to write every complete client line
  bool watch = false;      // --watch: restart the client whenever its program file is rebuilt
  bool logWindow = false;  // --log-window: the log window opens with the main window
  friend bool operator==(const CommandLineOptions&, const CommandLineOptions&) = default;
};

// The outcome of reading the command line: either options to run with, or an exit with texts
// for the standard streams (help and version on standard output, mistakes on standard error).
struct CommandLineResult : cli::ProgramExit {
  CommandLineOptions options;
};

// The exit code for a command line the program cannot run with.
inline constexpr int kUsageExitCode = 2;

// Reads `arguments` (without the program's own name, and without the toolkit's options: see
// SplitToolkitOptions). `programName` is the name shown in the texts. Needs no application object,
// so --help and --version work without a display.
CommandLineResult ParseCommandLine(const QString& programName, const QStringList& arguments);

// The toolkit's own options (-platform NAME, -display NAME, -style NAME, -reverse, ...), which the
// application object takes from the command line itself: `ours` gets everything else, in order.
struct SplitArguments {
  QStringList ours;
  QStringList toolkit;
};
SplitArguments SplitToolkitOptions(const QStringList& arguments);
