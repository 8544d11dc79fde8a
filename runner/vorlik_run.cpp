// vorlik-run: plays scenario files against the board firmware without a window, for tests and CI.

#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "runner/batch.h"
#include "runner/fuzz_run.h"
#include "runner/options.h"
#include "runner/output_paths.h"
#include "runner/window_module_loader.h"
#include "scenario/loader.h"
#include "shutdown/stop_signals.h"

using namespace Qt::StringLiterals;

namespace {

// Every file is read before anything runs: a file with a fault never half-runs.
std::vector<scenario::LoadResult> LoadAll(const QStringList& files) {
  std::vector<scenario::LoadResult> loaded;
  loaded.reserve(std::size_t(files.size()));
  for (const QString& file : files) loaded.push_back(scenario::LoadScenarioFile(file));
  return loaded;
}

// A scenario that takes screenshots needs the window, drawn offscreen: only then is the window
// module loaded (with Qt Widgets and Gui), and the platform chosen before its application is made.
// Without the module those scenarios' screenshots fail, and everything else runs on Qt Core alone.
std::unique_ptr<QCoreApplication> MakeApplication(const std::vector<scenario::LoadResult>& loaded,
                                                  int& argc, char** argv, BoardFactory& boards) {
  const bool needsWindow = std::any_of(loaded.begin(), loaded.end(), [](const auto& l) {
    return l.scenario && l.scenario->NeedsWindow();
  });
  if (needsWindow) {
    const LoadedWindowModule window = LoadWindowModule();
    boards = BoardFactory(window.module, window.error);
    if (window.module) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      return std::unique_ptr<QCoreApplication>(window.module->makeApplication(argc, argv));
    }
  }
  return std::make_unique<QCoreApplication>(argc, argv);
}

}  // namespace

int main(int argc, char* argv[]) {
  // From the first instruction on, a signal asks for the run's end and nothing more: one that
  // comes before the batch runs ends it before any client starts, with its report and summary.
  StopSignals::Catch();
  // Progress lines must reach a pipe (ctest, CI) as they happen.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A pipe closed by its reader (vorlik-run ... | head -1) fails the write with EPIPE, and the
  // batch stops as if interrupted; SIGPIPE's default would end vorlik-run with its clients left
  // running and no report. A handler, not SIG_IGN: the clients get the default back at exec.
  struct sigaction onPipe {};
  onPipe.sa_handler = [](int) {};
  sigemptyset(&onPipe.sa_mask);
  ::sigaction(SIGPIPE, &onPipe, nullptr);
  const QStringList arguments = cli::Arguments(argc, argv);
  const RunOptionsResult parsed = ParseRunOptions(arguments, QDir::currentPath());
  if (parsed.exitCode) return cli::Leave(parsed);

  // A run is made of, in this order: the scenarios, read; the boards they play on, with the window
  // module when one needs it, and the application; the signals that interrupt the run; the batch
  // that plays the scenarios (each with its own client, log lines and trace: see Batch).
  std::vector<scenario::LoadResult> loaded = LoadAll(parsed.options.scenarios);
  // Before any output is opened: a refusal leaves every file as it was, the client's included.
  if (const QString why = RefuseCollidingOutputs(parsed.options, loaded); !why.isEmpty())
    return cli::Leave({kExitBadInput, {}, u"vorlik-run: "_s + why + u'\n'});
  if (parsed.options.fuzzRuns > 0) return RunFuzz(argc, argv, parsed.options, loaded.front());
  BoardFactory boards;
  const std::unique_ptr<QCoreApplication> application = MakeApplication(loaded, argc, argv, boards);
  QCoreApplication::setApplicationName(u"vorlik-run"_s);
  StopSignals signals;
  // --stop-at failure: the run plays once, saying nothing and writing nothing, to find each
  // scenario's failing instant (runs are the same in simulated time), then again to stop there.
  std::unique_ptr<Batch> finder;
  if (parsed.options.stopAt.kind == StopAt::Failure) {
    RunOptions quiet = parsed.options;
    quiet.stopAt = {};
    quiet.debugCommand.clear();
    quiet.junit.clear();
    quiet.logFile.clear();
    quiet.trace.clear();
    quiet.silent = true;
    std::vector<scenario::LoadResult> again = LoadAll(parsed.options.scenarios);
    finder = std::make_unique<Batch>(quiet, std::move(again), boards);
  }
  Batch batch(parsed.options, std::move(loaded), std::move(boards));
  Batch* playing = finder ? finder.get() : &batch;
  signals.OnSignal = [&playing](int signal) {
    playing->Interrupt(u"vorlik-run received signal %1"_s.arg(signal));
  };
  int exitCode = kExitPassed;
  bool done = false;
  batch.OnFinished = [&](int code) {
    exitCode = code;
    done = true;
    QCoreApplication::exit(code);
  };
  if (finder)
    finder->OnFinished = [&](int code) {
      if (code == kExitInterrupted) {
        exitCode = code;
        done = true;
        QCoreApplication::exit(code);
        return;
      }
      batch.SetStopTimes(finder->FailureTimes());
      playing = &batch;
      QTimer::singleShot(0, &batch, [&batch] {
        if (!StopSignals::Asked()) batch.Start();
      });
    };
  // A signal that came while the files were read ends the run before anything starts.
  QTimer::singleShot(0, playing, [playing] {
    if (!StopSignals::Asked()) playing->Start();
  });
  QCoreApplication::exec();
  return done ? exitCode : kExitInterrupted;
}
