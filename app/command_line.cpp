/*
 * Splits Qt's own options off the program's arguments, then reads the rest into CommandLineOptions
 * or into an early exit. main calls SplitToolkitOptions first and passes only the `ours` half to
 * ParseCommandLine, so the parser never sees -platform or -style. Neither step needs an
 * application object. Every mistake becomes a result with kUsageExitCode and a message for
 * standard error that starts with the program's name.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The options of Qt's application objects (QGuiApplication, QApplication and the xcb platform).
// Qt reads them with one dash or two.
constexpr std::array kToolkitOptionsWithValue{u"platform",      u"platformpluginpath",
                                              u"platformtheme", u"plugin",
                                              u"qmljsdebugger", u"qwindowgeometry",
                                              u"qwindowicon",   u"qwindowtitle",
                                              u"session",       u"display",
                                              u"geometry",      u"title",
                                              u"name",          u"visual",
                                              u"style",         u"stylesheet"};
constexpr std::array kToolkitFlags{u"reverse", u"widgetcount", u"nograb", u"dograb", u"sync"};

// The option's name without its dashes, or empty when `argument` is no single- or double-dash word.
QStringView OptionName(QStringView argument) {
  // Two dashes are tested first; testing one dash first would leave "--style" as "-style", which
  // matches no name in the tables.
  if (argument.startsWith(u"--"))
    argument = argument.mid(2);
  else if (argument.startsWith(u'-'))
    argument = argument.mid(1);
  else
    return {};
  return argument;
}

// N lets one template take both tables, though their lengths differ (sixteen names and five).
template <std::size_t N>
bool OneOf(QStringView name, const std::array<const char16_t*, N>& names) {
  for (const char16_t* candidate : names)
    if (name == QStringView(candidate)) return true;
  return false;
}

CommandLineResult Exit(int code, QString standardOutput, QString standardError) {
  return cli::Exit<CommandLineResult>(code, std::move(standardOutput), std::move(standardError));
}

}  // namespace

SplitArguments SplitToolkitOptions(const QStringList& arguments) {
  SplitArguments split;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    // mid(i) starts at the "--" itself, so the separator also reaches ParseCommandLine, which
    // takes what follows it as positional arguments.
    if (argument == u"--"_s) {
      // Everything after "--" is ours, whatever it looks like.
      split.ours += arguments.mid(i);
      break;
    }
    const QStringView name = OptionName(argument);
    // A value option takes the next argument only if there is one; at the very end it stays in
    // `ours`. For example, {-style, Fusion, --watch} gives toolkit {-style, Fusion} and ours
    // {--watch}. A name joined to its value with "=" matches nothing and also stays in `ours`.
    if (OneOf(name, kToolkitOptionsWithValue) && i + 1 < arguments.size()) {
      split.toolkit << argument << arguments[i + 1];
      ++i;
    } else if (OneOf(name, kToolkitFlags)) {
      split.toolkit << argument;
    } else {
      split.ours << argument;
    }
  }
  return split;
}

CommandLineResult ParseCommandLine(const QString& programName, const QStringList& arguments) {
  QCommandLineParser parser;
  // With this mode, "-client x" reads as "--client x", matching the one-or-two-dash form the
  // toolkit options accept.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(
      u"Front-end for the Merovin HV-DLT-VORLIK evaluation board: shows the board, its LED\n"
      "and its five 32-bit GPIO ports, and runs the board's firmware (the console program\n"
      "Brennix.exe), exchanging port lines with it over its standard streams."_s);
  const cli::StandardOptions standard;
  const QCommandLineOption client(
      u"client"_s,
      u"Run PATH as the client instead of looking for Brennix.exe beside the program and in PATH; "
      "a relative PATH is taken from the current folder."_s,
      u"PATH"_s);
  const QCommandLineOption scenario(u"scenario"_s, u"Play the scenario FILE in the window."_s,
                                    u"FILE"_s);
  const QCommandLineOption record(
      u"record"_s, u"Write the session to FILE as a scenario when the window closes."_s, u"FILE"_s);
  const QCommandLineOption trace(u"trace"_s, u"Write the port words to FILE as a VCD trace."_s,
                                 u"FILE.vcd"_s);
  const QCommandLineOption logFile(
      u"log-file"_s,
      u"Write every complete client line to FILE as it comes, as the client wrote it."_s,
      u"FILE"_s);
  const QCommandLineOption watch(
      u"watch"_s,
      u"Restart the client whenever its program file is rebuilt (rewritten, or replaced by a new "
      "file), once the new file has stayed the same for a moment."_s);
  const QCommandLineOption logWindow(
      u"log-window"_s, u"Open the log in a window of its own at start, as Ctrl+L does."_s);
  for (const QCommandLineOption& option : {standard.help, standard.version, client, scenario,
                                           record, trace, logFile, watch, logWindow})
    parser.addOption(option);

  const QString usage = programName + u" [options]"_s;
  // Help, version and anything ParseStandard turns into an exit end here, before any of our own
  // checks run.
  if (std::optional<cli::ProgramExit> exit =
          cli::ParseStandard(parser, standard, programName, arguments, usage, kUsageExitCode))
    return cli::Exit<CommandLineResult>(std::move(*exit));
  const QString prefix = programName + u": "_s;
  // Only the first stray argument is named, and the usage text follows it.
  if (const QStringList stray = parser.positionalArguments(); !stray.isEmpty())
    return Exit(
        kUsageExitCode, {},
        prefix + u"unexpected argument '"_s + stray.first() + u"'\n"_s + cli::Usage(parser, usage));

  CommandLineResult result;
  result.options.logWindow = parser.isSet(logWindow);
  // This table lets one loop read every value option. Its order decides which empty value is
  // reported: with --trace "" --client "", the message names --client.
  const std::pair<const QCommandLineOption*, QString*> fields[] = {
      {&client, &result.options.client},
      {&scenario, &result.options.scenario},
      {&record, &result.options.record},
      {&trace, &result.options.trace},
      {&logFile, &result.options.logFile}};
  for (const auto& [option, field] : fields) {
    if (!parser.isSet(*option)) continue;
    *field = parser.value(*option);
    // An empty value would read as "not given"; say so rather than silently ignore the option.
    if (field->isEmpty())
      return Exit(kUsageExitCode, {},
                  prefix + u"--"_s + option->names().constLast() + u" needs a non-empty value\n"_s);
  }
  result.options.watch = parser.isSet(watch);
  // This is checked only after all values are read, so an empty --scenario or --record is reported
  // before the conflict.
  if (!result.options.scenario.isEmpty() && !result.options.record.isEmpty())
    return Exit(kUsageExitCode, {},
                prefix +
                    u"--scenario and --record cannot be used together: a session is either played "
                    "from a scenario or recorded as one\n"_s);
  return result;
}
