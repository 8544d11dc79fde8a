/*
 * Shared command-line handling for the programs. ParseStandard parses the arguments with the
 * program's name put first, and returns a ProgramExit for a parse error, --help or --version; it
 * returns nothing when the caller should read its own options from the parser. Usage puts "Usage:
 * " and the given text in place of the parser's first help line. Leave prints both texts, standard
 * output first, through Print, which flushes each one, and returns the exit code, or 0 when none
 * is set.
 */
#include "cli/program_exit.h"

#include <cstdio>

#include "text/visible_qstring.h"

using namespace Qt::StringLiterals;

#ifndef VORLIK_VERSION
#error "VORLIK_VERSION must be defined by the build"
#endif

namespace cli {

namespace {

// Messages quote paths, arguments and the scenario's words: no control byte of theirs reaches the
// terminal.
void Print(std::FILE* stream, const QString& text) {
  if (text.isEmpty()) return;
  std::fputs(VisibleLines(text).toLocal8Bit().constData(), stream);
  std::fflush(stream);
}

}  // namespace

StandardOptions::StandardOptions()
    : help({u"h"_s, u"help"_s}, u"Show this help and exit."_s),
      version({u"v"_s, u"version"_s}, u"Show the version and exit."_s) {}

QString Usage(const QCommandLineParser& parser, const QString& usage) {
  QString help = parser.helpText();
  // indexOf gives the end of the first line, so only that line is replaced; its newline and the
  // option list after it stay.
  help.replace(0, help.indexOf(u'\n'), u"Usage: "_s + usage);
  return help;
}

std::optional<ProgramExit> ParseStandard(QCommandLineParser& parser,
                                         const StandardOptions& standard,
                                         const QString& programName, const QStringList& arguments,
                                         const QString& usage, int usageCode) {
  // The parser wants the program's name first, as in argv.
  if (!parser.parse(QStringList{programName} + arguments))
    return Exit<ProgramExit>(
        usageCode, {}, programName + u": "_s + parser.errorText() + u'\n' + Usage(parser, usage));
  // Help is checked before version, so a command line with both gets only the help.
  if (parser.isSet(standard.help)) return Exit<ProgramExit>(0, Usage(parser, usage), {});
  if (parser.isSet(standard.version))
    return Exit<ProgramExit>(0, programName + u' ' + QString::fromLatin1(VORLIK_VERSION) + u'\n',
                             {});
  return std::nullopt;
}

QStringList Arguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

int Leave(const ProgramExit& exit) {
  Print(stdout, exit.standardOutput);
  Print(stderr, exit.standardError);
  return exit.exitCode.value_or(0);
}

}  // namespace cli
