#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// What both programs do the same with their command lines: the usage text, --help and --version,
// and a command line that ends the program before it runs.
namespace cli {

// A command line that ends the program at once: its exit code and the texts for the standard
// streams (help and version on standard output, mistakes on standard error). No code: run.
struct ProgramExit {
  std::optional<int> exitCode;
  QString standardOutput;
  QString standardError;
};

// A result (a ProgramExit with the options beside) that ends the program with `code` and these
// texts.
template <typename Result>
Result Exit(int code, QString standardOutput, QString standardError) {
  Result result;
  result.exitCode = code;
  result.standardOutput = std::move(standardOutput);
  result.standardError = std::move(standardError);
  return result;
}
template <typename Result>
Result Exit(ProgramExit exit) {
  Result result;
  static_cast<ProgramExit&>(result) = std::move(exit);
  return result;
}

// The parser's help with its first line made "Usage: " and `usage`: the parser names the
// executable only when an application object exists, and the program's own name reads better in
// a terminal and in the manual page made from this text.
QString Usage(const QCommandLineParser& parser, const QString& usage);

// -h/--help and -v/--version, the first options of both programs.
struct StandardOptions {
  StandardOptions();
  QCommandLineOption help;
  QCommandLineOption version;
};

// Parses `arguments` (without the program's name) as `programName`'s and answers what ends the
// program before anything else is read: a mistake (exit `usageCode`, the message and the usage on
// standard error), --help, --version. Nothing: the parser holds the options, read them.
std::optional<ProgramExit> ParseStandard(QCommandLineParser& parser,
                                         const StandardOptions& standard,
                                         const QString& programName, const QStringList& arguments,
                                         const QString& usage, int usageCode);

// The arguments after the program's own name, as the system gave them.
QStringList Arguments(int argc, char** argv);

// Prints the texts (standard output first) and returns the exit code, for main.
int Leave(const ProgramExit& exit);

}  // namespace cli
