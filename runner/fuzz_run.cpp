/*
 * Runs the one scenario's fuzz campaign. Every check that can refuse happens before the
 * application exists and returns the bad-input code. It builds the campaign's options from the run
 * options, finds the client and wires a signal to interrupt the campaign. The campaign starts from
 * the event loop, and its finish writes the optional JUnit report and ends the loop with the
 * campaign's code.
 */
#include "runner/fuzz_run.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "client/dos_command.h"
#include "fuzz/campaign.h"
#include "runner/junit.h"
#include "scenario/exit_codes.h"
#include "scenario/fuzz_section.h"
#include "shutdown/stop_signals.h"
#include "text/visible_qstring.h"

using namespace Qt::StringLiterals;

namespace {

void PrintLine(const QString& text, std::FILE* stream) {
  std::fputs(Visible(text).toLocal8Bit().constData(), stream);
  std::fputc('\n', stream);
}

int Refuse(const QString& text) {
  PrintLine(u"vorlik-run: "_s + text, stderr);
  return kExitBadInput;
}

}  // namespace

int RunFuzz(int& argc, char** argv, const RunOptions& options, const scenario::LoadResult& loaded) {
  // A file that failed to load is refused with its load error.
  if (!loaded.scenario) return Refuse(loaded.error);
  const scenario::Scenario& scenario = *loaded.scenario;
  if (!scenario.fuzz) return Refuse(scenario.file + u": has no fuzz: section to draw runs from"_s);
  if (scenario.NeedsWindow())
    return Refuse(scenario.file +
                  u": a fuzz run plays in simulated time, without the window: "
                  "take-screenshot has no place in it"_s);
  // The report's folder is probed now, so that one that takes no file refuses before any run.
  if (!options.junit.isEmpty())
    if (const QString why = ProbeJUnit(options.junit); !why.isEmpty()) return Refuse(why);

  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName(u"vorlik-run"_s);
  fuzz::CampaignOptions campaignOptions;
  campaignOptions.runs = options.fuzzRuns;
  campaignOptions.seed = options.seed.value_or(fuzz::kDefaultSeed);
  campaignOptions.jobs = options.jobs;
  campaignOptions.shard = options.shard;
  campaignOptions.shards = options.shards;
  campaignOptions.worker = options.fuzzWorker;
  campaignOptions.scenarioFile = scenario.file;
  // A zero or negative --timeout leaves the campaign's own timeout.
  if (options.timeout > scenario::Duration::zero()) campaignOptions.timeout = options.timeout;
  campaignOptions.program =
      ClientFor(options, scenario, TDosCommand::FindProgram(u"Brennix.exe"_s));
  // Empty means no client was found, neither given nor beside vorlik-run nor in PATH.
  if (campaignOptions.program.isEmpty())
    return Refuse(
        u"no client: Brennix.exe is neither beside vorlik-run nor in PATH (give "
        "--client or the scenario's client)"_s);

  StopSignals signals;
  fuzz::Campaign campaign(campaignOptions, scenario);
  campaign.Print = [](const QString& line) { PrintLine(line, stdout); };
  signals.OnSignal = [&campaign](int signal) {
    campaign.Interrupt(u"vorlik-run received signal %1"_s.arg(signal));
  };
  // Stays interrupted when the loop ends without OnFinished, as when a signal came before Start.
  int exitCode = kExitInterrupted;
  campaign.OnFinished = [&](const fuzz::CampaignResult& result) {
    exitCode = result.exitCode;
    if (!options.junit.isEmpty()) {
      // One test case for the campaign; a failure carries the shrunk scenario to replay it.
      ScenarioResult r;
      r.file = scenario.file;
      r.name = u"fuzz "_s + scenario.name;
      r.state = result.exitCode == kExitInterrupted ? ScenarioResult::NotRun : ScenarioResult::Ran;
      r.stepCount = result.runsPlayed;
      // The campaign's exit code picks the outcome: for example 42 gives TimedOut, which the
      // report counts as a failure.
      r.outcome.kind = result.exitCode == kExitPassed        ? scenario::Outcome::Passed
                       : result.exitCode == kExitStartFailed ? scenario::Outcome::StartFailed
                       : result.exitCode == kExitTimedOut    ? scenario::Outcome::TimedOut
                                                             : scenario::Outcome::Failed;
      r.outcome.message = result.message;
      if (!result.failFile.isEmpty())
        r.outcome.message += u"\nreplay: vorlik-run --virtual-time "_s + result.failFile + u"\n"_s +
                             QString::fromUtf8(result.failText);
      // The failure's transcript, once there is one, goes here beside the shrunk scenario.
      if (const QString error =
              WriteJUnit(options.junit, {r}, 0.0, SuiteName(options.junitSuite, options.scenarios));
          !error.isEmpty()) {
        PrintLine(u"vorlik-run: "_s + error, stderr);
        // A report that cannot be written turns a pass into bad input; a failing code is kept.
        if (exitCode == kExitPassed) exitCode = kExitBadInput;
      }
    }
    std::fflush(stdout);
    QCoreApplication::exit(exitCode);
  };
  // Deferred so that Start runs inside exec; a signal received before then ends the run as
  // interrupted without starting.
  QTimer::singleShot(0, &campaign, [&campaign] {
    if (StopSignals::Asked())
      QCoreApplication::exit(kExitInterrupted);
    else
      campaign.Start();
  });
  QCoreApplication::exec();
  return exitCode;
}
