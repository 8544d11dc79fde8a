/*
 * Turns vorlik-run's arguments into RunOptions, or into an exit with messages for the standard
 * streams. All options are declared on one QCommandLineParser, and cli::ParseStandard gets the
 * first say. Then each value is checked in a fixed order, and the first bad one returns
 * kExitBadInput with a message that starts with the program's name. The order matters: the --fuzz
 * check reads the log file and trace already parsed, and --stop-at reads --jobs. ClientFor stands
 * apart and picks a scenario's client from the options, the scenario and a fallback.
 */
#include "runner/options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <optional>

#include "scenario/exit_codes.h"
#include "scenario/line_pattern.h"
#include "scenario/loader.h"

using namespace Qt::StringLiterals;

namespace {

constexpr auto kProgram = u"vorlik-run";

// The usage line, shown after the message when no scenario is given.
constexpr auto kUsage = u"vorlik-run [options] SCENARIO...";

QString Usage(const QCommandLineParser& parser) {
  return cli::Usage(parser, QStringView(kUsage).toString());
}

// Every refusal below goes through here with kExitBadInput, nothing for standard output and the
// message for standard error.
RunOptionsResult Exit(int code, QString out, QString err) {
  return cli::Exit<RunOptionsResult>(code, std::move(out), std::move(err));
}

// "4096", "64K", "100M", "2G": bytes, K, M and G counting in 1024s; nullopt for anything else.
std::optional<qint64> ParseSize(const QString& text) {
  // Up to 12 digits and one optional suffix; lowercase suffixes, signs, spaces and fractions fail
  // the match.
  static const QRegularExpression form(u"^([0-9]{1,12})([KMG]?)$"_s);
  const QRegularExpressionMatch m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  // Each suffix is a power of two: K shifts by 10, M by 20, G by 30, none by 0.
  const int shift = m.captured(2) == u"K"_s   ? 10
                    : m.captured(2) == u"M"_s ? 20
                    : m.captured(2) == u"G"_s ? 30
                                              : 0;
  const qint64 number = m.captured(1).toLongLong();
  // Keeps the shifted result at most 2^62, inside qint64: for G the number may be up to 2^32, so
  // "2G" gives 2 << 30 = 2147483648 bytes, while "999999999999G" is refused.
  if (number > (qint64{1} << (62 - shift))) return std::nullopt;
  return number << shift;
}

}  // namespace

// Precedence is --client, then the scenario file's client, then `brennix`; with none of the three
// the result is empty.
QString ClientFor(const RunOptions& options, const scenario::Scenario& scenario,
                  const QString& brennix) {
  return !options.client.isEmpty()    ? options.client
         : !scenario.client.isEmpty() ? scenario.client
                                      : brennix;
}

RunOptionsResult ParseRunOptions(const QStringList& arguments, const QString& currentFolder) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      u"Plays VORLIK board scenario files against the board firmware (the client program), without "
      "a window.\nEach scenario runs against a fresh client. Exit codes: 0 all passed, 1 a step "
      "failed,\n2 a file could not be read or an option is wrong, 3 the client could not be "
      "started,\n42 a scenario ran past --timeout, 130 interrupted; with several scenarios, the "
      "code of\nthe first one given that did not pass."_s);
  const cli::StandardOptions standard;
  const QCommandLineOption client(
      u"client"_s,
      u"Run PATH as the client (relative to the current folder). Without it, the scenario's "
      "client is used, else Brennix.exe beside vorlik-run or in PATH."_s,
      u"PATH"_s);
  const QCommandLineOption timeout(u"timeout"_s,
                                   u"Fail a scenario that runs longer than DURATION (e.g. 60s) "
                                   "with exit code 42."_s,
                                   u"DURATION"_s);
  const QCommandLineOption junit(u"junit"_s, u"Write a JUnit XML report to FILE."_s, u"FILE"_s);
  const QCommandLineOption junitSuite(
      u"junit-suite"_s,
      u"Name the report's test suite NAME (default: the folder of the scenarios)."_s, u"NAME"_s);
  // Has a default value, so parser.value gives the default when the option is absent; that is why
  // the check further down runs without isSet.
  const QCommandLineOption transcriptLines(
      u"transcript-lines"_s,
      u"End a failing scenario's message with the client's last N lines, among the inputs, "
      "restarts and steps (default %1; 0: none)."_s.arg(scenario::kDefaultTranscriptLines),
      u"N"_s, QString::number(scenario::kDefaultTranscriptLines));
  const QCommandLineOption logFile(u"log-file"_s, u"Write every client line to FILE."_s, u"FILE"_s);
  const QCommandLineOption trace(
      u"trace"_s,
      u"Write every port word with its time to FILE as a VCD trace; with several scenarios one "
      "file each, numbered in the order given (run.vcd: run-1.vcd, run-2.vcd, ...)."_s,
      u"FILE"_s);
  const QCommandLineOption traceLimit(
      u"trace-limit"_s,
      u"Stop each trace at SIZE bytes (K, M and G as 1024, 1024^2, 1024^3; 0: no limit; default "
      "1G)."_s,
      u"SIZE"_s);
  // Also has a default, "1", so the --jobs check always has text to read.
  const QCommandLineOption jobs(u"jobs"_s, u"Run up to N scenarios at once (default 1)."_s, u"N"_s,
                                u"1"_s);
  const QCommandLineOption quiet({u"q"_s, u"quiet"_s}, u"Print no line per step."_s);
  const QCommandLineOption virtualTime(
      u"virtual-time"_s,
      u"Play every scenario in simulated time, whatever its file says: the client must keep time "
      "with the kit, and every duration in the files is simulated time (--timeout stays real "
      "time)."_s);
  const QCommandLineOption stopAt(
      u"stop-at"_s,
      u"In simulated time, hold the run at WHEN with the client parked in its wait, and say its "
      "PID and how to attach a debugger; go on at a line or the end of standard input, or when "
      "--debug-command ends. WHEN is a time (12.345s), line:REGEX (the first client line that "
      "matches) or failure (the first failing step's instant: the run is played once to find it)."_s,
      u"WHEN"_s);
  const QCommandLineOption debugCommand(
      u"debug-command"_s,
      u"At the stop, run CMD (words split without a shell; {pid}, {time} and {step} in them "
      "replaced) and go on when it ends."_s,
      u"CMD"_s);
  const QCommandLineOption debug(u"debug"_s,
                                 u"At the stop, run gdb -p {pid} on the terminal (--debug-command "
                                 "\"gdb -p {pid}\"); with failure when no --stop-at is given."_s);
  const QCommandLineOption clientWrapper(
      u"client-wrapper"_s,
      u"Run the client under CMD (words split without a shell: valgrind --error-exitcode=99, "
      "strace -f -o trace.txt, rr record); the wrapper's own failing exit code fails the "
      "scenario."_s,
      u"CMD"_s);
  const QCommandLineOption fuzz(
      u"fuzz"_s,
      u"Play RUNS fuzz runs of the one scenario given, from its fuzz: section, in simulated time; "
      "the first that fails is shrunk and written as NAME.fail-SEED.yaml in the current folder. "
      "--timeout bounds each run (default 60s)."_s,
      u"RUNS"_s);
  const QCommandLineOption seed(
      u"seed"_s, u"The fuzz runs' seed, decimal or 0x hex (default 0x5EED)."_s, u"N"_s);
  const QCommandLineOption shard(
      u"shard"_s,
      u"Play only shard K of N of the fuzz runs: those whose number, counted from 0, leaves K-1 "
      "divided by N (default 1/1)."_s,
      u"K/N"_s);
  // vorlik-run's own, for the processes a fuzz campaign with --jobs plays its runs in.
  QCommandLineOption fuzzWorker(u"fuzz-worker"_s, u"A fuzz campaign's worker."_s);
  // Not const like the others, since setFlags changes it; hidden from --help but still accepted.
  fuzzWorker.setFlags(QCommandLineOption::HiddenFromHelp);
  // QCommandLineParser lists the options in --help in the order they are added here.
  for (const QCommandLineOption& option : {standard.help,
                                           standard.version,
                                           client,
                                           timeout,
                                           junit,
                                           junitSuite,
                                           transcriptLines,
                                           logFile,
                                           trace,
                                           traceLimit,
                                           jobs,
                                           quiet,
                                           virtualTime,
                                           fuzz,
                                           seed,
                                           shard,
                                           fuzzWorker,
                                           stopAt,
                                           debugCommand,
                                           debug,
                                           clientWrapper})
    parser.addOption(option);
  parser.addPositionalArgument(u"SCENARIO"_s, u"Scenario files (YAML) to run, in order."_s,
                               u"SCENARIO..."_s);

  const QString program = QStringView(kProgram).toString();
  // cli::ParseStandard can end the parse with an exit of its own, which is passed on unchanged; it
  // is given the usage line and kExitBadInput to use.
  if (std::optional<cli::ProgramExit> exit = cli::ParseStandard(
          parser, standard, program, arguments, QStringView(kUsage).toString(), kExitBadInput))
    return cli::Exit<RunOptionsResult>(std::move(*exit));
  const QString prefix = program + u": "_s;

  RunOptionsResult result;
  RunOptions& options = result.options;
  options.scenarios = parser.positionalArguments();
  // With no scenario, the message carries the usage text too.
  if (options.scenarios.isEmpty())
    return Exit(kExitBadInput, {}, prefix + u"no scenario given\n"_s + Usage(parser));
  // An empty argument ("") is refused before anything tries to open it.
  for (const QString& file : options.scenarios)
    if (file.isEmpty()) return Exit(kExitBadInput, {}, prefix + u"an empty scenario name\n"_s);

  if (parser.isSet(client)) {
    const QString path = parser.value(client);
    if (path.isEmpty()) return Exit(kExitBadInput, {}, prefix + u"--client needs a path\n"_s);
    // Resolved against `currentFolder`, not the process's own folder, and cleaned: "../bin/c" from
    // /w/t gives /w/bin/c.
    options.client = QDir::cleanPath(QDir(currentFolder).absoluteFilePath(path));
  }
  if (parser.isSet(timeout)) {
    const std::optional<scenario::Duration> d = scenario::ParseDuration(parser.value(timeout));
    // Checked on the text before the parse result is used, so an over-long duration gets its own
    // message whether or not ParseDuration accepts it.
    if (scenario::DurationOverOneDay(parser.value(timeout)))
      return Exit(kExitBadInput, {},
                  prefix + u"--timeout "_s + parser.value(timeout) +
                      u" is over the limit of one day (86400s)\n"_s);
    // Zero and negative durations are refused, since a zero timeout in RunOptions means none.
    if (!d || *d <= scenario::Duration::zero())
      return Exit(kExitBadInput, {},
                  prefix +
                      u"--timeout must be a duration with a unit, such as 60s or 500ms, not \""_s +
                      parser.value(timeout) + u"\"\n"_s);
    options.timeout = *d;
  }
  if (parser.isSet(junit)) {
    options.junit = parser.value(junit);
    if (options.junit.isEmpty())
      return Exit(kExitBadInput, {}, prefix + u"--junit needs a file\n"_s);
  }
  if (parser.isSet(junitSuite)) {
    options.junitSuite = parser.value(junitSuite);
    if (options.junitSuite.isEmpty())
      return Exit(kExitBadInput, {}, prefix + u"--junit-suite needs a name\n"_s);
  }
  {
    bool ok = false;
    // toInt fails on anything but an integer, so "10x" or "" is refused along with numbers out of
    // range.
    options.transcriptLines = parser.value(transcriptLines).toInt(&ok);
    // More than this is no longer the end of a run but a log: --log-file keeps that.
    constexpr int kMaxTranscript = 100000;
    if (!ok || options.transcriptLines < 0 || options.transcriptLines > kMaxTranscript)
      return Exit(
          kExitBadInput, {},
          prefix +
              u"--transcript-lines must be a number from 0 to %1, not \""_s.arg(kMaxTranscript) +
              parser.value(transcriptLines) + u"\"\n"_s);
  }
  if (parser.isSet(logFile)) {
    options.logFile = parser.value(logFile);
    if (options.logFile.isEmpty())
      return Exit(kExitBadInput, {}, prefix + u"--log-file needs a file\n"_s);
  }
  // Parsed before --trace and accepted even without it; "0" passes and means no limit.
  if (parser.isSet(traceLimit)) {
    const std::optional<qint64> bytes = ParseSize(parser.value(traceLimit));
    if (!bytes)
      return Exit(kExitBadInput, {},
                  prefix + u"--trace-limit must be a size such as 100M or 2G, not \""_s +
                      parser.value(traceLimit) + u"\"\n"_s);
    options.traceLimit = *bytes;
  }
  if (parser.isSet(trace)) {
    options.trace = parser.value(trace);
    if (options.trace.isEmpty())
      return Exit(kExitBadInput, {}, prefix + u"--trace needs a file\n"_s);
  }
  bool ok = false;
  // --jobs is always read, whether given or defaulted; "0", "300" and "two" are refused.
  options.jobs = parser.value(jobs).toInt(&ok);
  // Each job is one client process; more than this is a typo, not a plan.
  constexpr int kMaxJobs = 256;
  if (!ok || options.jobs < 1 || options.jobs > kMaxJobs)
    return Exit(kExitBadInput, {},
                prefix + u"--jobs must be a number from 1 to %1, not \""_s.arg(kMaxJobs) +
                    parser.value(jobs) + u"\"\n"_s);
  options.quiet = parser.isSet(quiet);
  options.virtualTime = parser.isSet(virtualTime);
  options.fuzzWorker = parser.isSet(fuzzWorker);
  if (parser.isSet(fuzz)) {
    static const QRegularExpression count(u"^[0-9]{1,9}$"_s);
    const QString runs = parser.value(fuzz);
    // With at most 9 digits, toInt cannot overflow; any other text becomes 0 and is refused below,
    // as is "0" itself.
    options.fuzzRuns = count.match(runs).hasMatch() ? runs.toInt() : 0;
    if (options.fuzzRuns < 1)
      return Exit(kExitBadInput, {},
                  prefix + u"--fuzz must be a number of runs from 1, not \""_s + runs + u"\"\n"_s);
    // A campaign fuzzes one file only: "--fuzz 100 a.yaml b.yaml" is refused, naming the count 2.
    if (options.scenarios.size() != 1)
      return Exit(
          kExitBadInput, {},
          prefix + u"--fuzz plays one scenario file, not %1\n"_s.arg(options.scenarios.size()));
    // Relies on --log-file and --trace having been read above.
    if (!options.logFile.isEmpty() || !options.trace.isEmpty())
      return Exit(kExitBadInput, {},
                  prefix + u"--fuzz writes no log file or trace: its runs are too many\n"_s);
  } else if (parser.isSet(seed) || parser.isSet(shard)) {
    // From here on, --seed or --shard being set implies --fuzz.
    return Exit(kExitBadInput, {}, prefix + u"--seed and --shard go with --fuzz\n"_s);
  }
  if (parser.isSet(seed)) {
    // Hex takes up to 16 digits, which always fits 64 bits; decimal takes up to 20, more than
    // 18446744073709551615 can hold, so overflow is left to toULongLong's ok flag.
    static const QRegularExpression number(u"^(0[xX][0-9a-fA-F]{1,16}|[0-9]{1,20})$"_s);
    const QString text = parser.value(seed);
    bool ok = number.match(text).hasMatch();
    // Case-insensitive, to match the regex's 0[xX].
    const bool hex = text.startsWith(u"0x"_s, Qt::CaseInsensitive);
    // The prefix is cut and the base set from it: "0x5EED" gives 24301. On a regex miss `ok` stays
    // false and the value is 0.
    const qulonglong value = ok ? text.mid(hex ? 2 : 0).toULongLong(&ok, hex ? 16 : 10) : 0;
    if (!ok)
      return Exit(
          kExitBadInput, {},
          prefix + u"--seed must be a number, decimal or 0x hex, not \""_s + text + u"\"\n"_s);
    // Only a seed that was given is stored; otherwise options.seed stays nullopt.
    options.seed = value;
  }
  if (parser.isSet(shard)) {
    // Both parts have at most 9 digits, so toInt cannot overflow; a miss gives k = n = 0, which is
    // refused below.
    static const QRegularExpression form(u"^([0-9]{1,9})/([0-9]{1,9})$"_s);
    const QString text = parser.value(shard);
    const QRegularExpressionMatch m = form.match(text);
    const int k = m.hasMatch() ? m.captured(1).toInt() : 0;
    const int n = m.hasMatch() ? m.captured(2).toInt() : 0;
    // K counts from 1: "2/4" is shard 2 of 4, while "0/4" and "5/4" are refused.
    if (k < 1 || n < 1 || k > n)
      return Exit(kExitBadInput, {},
                  prefix + u"--shard must be K/N with K from 1 to N, such as 2/4, not \""_s + text +
                      u"\"\n"_s);
    options.shard = k;
    options.shards = n;
  }
  // --debug alone acts as --stop-at failure.
  if (parser.isSet(stopAt) || parser.isSet(debug)) {
    const QString when = parser.isSet(stopAt) ? parser.value(stopAt) : u"failure"_s;
    // The text is kept as given, for messages, whatever kind it turns out to be.
    options.stopAt.text = when;
    if (when == u"failure"_s) {
      options.stopAt.kind = StopAt::Failure;
    } else if (when.startsWith(u"line:"_s)) {
      options.stopAt.kind = StopAt::Line;
      // Drops the five characters of "line:"; the rest is checked as a line pattern, whose Check
      // returns an error text that is empty when the pattern is good.
      options.stopAt.pattern = when.mid(5);
      if (const std::string error =
              scenario::LinePattern::Check(options.stopAt.pattern.toStdString());
          !error.empty())
        return Exit(kExitBadInput, {},
                    prefix + u"--stop-at "_s + when + u": not a regular expression: "_s +
                        QString::fromStdString(error) + u'\n');
    } else if (const std::optional<scenario::Duration> d = scenario::ParseDuration(when);
               d && *d >= scenario::Duration::zero() && !scenario::DurationOverOneDay(when)) {
      options.stopAt.kind = StopAt::Time;
      // Stored as nanoseconds: "12.345s" becomes 12345000000.
      options.stopAt.at = std::chrono::duration_cast<std::chrono::nanoseconds>(*d).count();
    } else {
      return Exit(kExitBadInput, {},
                  prefix +
                      u"--stop-at must be a time such as 12.345s, line:REGEX or failure, "
                      "not \""_s +
                      when + u"\"\n"_s);
    }
    // Relies on --jobs having been read above; only the default or an explicit 1 passes.
    if (options.jobs != 1)
      return Exit(kExitBadInput, {},
                  prefix + u"--stop-at holds one scenario at a time: it takes --jobs 1\n"_s);
  }
  if (parser.isSet(debugCommand) || parser.isSet(debug)) {
    // Without --debug-command, --debug supplies "gdb -p {pid}"; splitCommand splits on spaces and
    // honours quotes, without a shell.
    options.debugCommand = QProcess::splitCommand(
        parser.isSet(debugCommand) ? parser.value(debugCommand) : u"gdb -p {pid}"_s);
    // An empty or all-blank command splits into no words and is refused.
    if (options.debugCommand.isEmpty())
      return Exit(kExitBadInput, {}, prefix + u"--debug-command needs a command\n"_s);
  }
  if (parser.isSet(clientWrapper)) {
    options.clientWrapper = QProcess::splitCommand(parser.value(clientWrapper));
    if (options.clientWrapper.isEmpty())
      return Exit(kExitBadInput, {}, prefix + u"--client-wrapper needs a command\n"_s);
    // Found as the link would start it: a path, or a name in PATH.
    QString& program = options.clientWrapper.front();
    // A word with a slash is a path from `currentFolder`; a bare name is looked up in PATH, and
    // findExecutable returns empty when nothing matches.
    const QString found = program.contains(u'/') ? QDir(currentFolder).absoluteFilePath(program)
                                                 : QStandardPaths::findExecutable(program);
    const QFileInfo info(found);
    // It has to be an existing, executable regular file; the message mentions PATH only when the
    // lookup went there.
    if (found.isEmpty() || !info.isFile() || !info.isExecutable())
      return Exit(kExitBadInput, {},
                  prefix + u"--client-wrapper "_s + program +
                      u" is not a program: no executable file of that name"_s +
                      (program.contains(u'/') ? u""_s : u" in PATH"_s) + u'\n');
    // Its own file, links followed: some wrappers find their parts beside the file they run from
    // (Debian's valgrind runs "$0.bin").
    program = info.canonicalFilePath();
  }
  // Reaching here means no check refused anything.
  return result;
}
