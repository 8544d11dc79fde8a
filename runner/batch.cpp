#include "runner/batch.h"

#include <time.h>

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>

#include "client/dos_command.h"
#include "output/output_path.h"
#include "runner/board_factory.h"
#include "runner/debug_stop.h"
#include "runner/junit.h"
#include "runner/replay.h"
#include "scenario/headless_board.h"
#include "scenario/step_text.h"
#include "scenario/transcript.h"
#include "scenario/virtual_clock.h"
#include "text/visible_qstring.h"
#include "trace/trace_paths.h"
#include "trace/trace_watcher.h"

using namespace Qt::StringLiterals;

namespace {

// A JUnit report's <system-out> holds the run's end as the transcript shows it, this many of the
// client's lines (each cut at Transcript::kLineBytes): a report that a viewer opens whole.
constexpr int kReportLines = 1000;

scenario::Duration CoarseNow() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return std::chrono::duration_cast<scenario::Duration>(std::chrono::seconds(t.tv_sec) +
                                                        std::chrono::nanoseconds(t.tv_nsec));
}

// How the client (its wrapper, when it has one) ended while its scenario played.
class EndKeeper : public TPortWatcher {
 public:
  void ClientEnded(const TClientEnd& end) override { end_ = end; }
  const std::optional<TClientEnd>& End() const { return end_; }

 private:
  std::optional<TClientEnd> end_;
};

QString Ms(scenario::Duration d) { return QString::number(double(d.count()) / 1000.0, 'f', 1); }

}  // namespace

struct Batch::Job {
  std::size_t index = 0;  // into results_
  // In simulated time, the scenario's clock: the board and the runner use it to their ends.
  std::unique_ptr<scenario::VirtualClock> clock;
  // Handed to each client the board starts: it outlives the board's link.
  std::unique_ptr<ClientDebugSetup> debugSetup;
  QObject owner;  // owns the board and the runner
  scenario::Board* board = nullptr;
  scenario::Runner* runner = nullptr;
  std::unique_ptr<LogFileLines> logger;
  std::unique_ptr<scenario::Transcript> transcript;
  std::unique_ptr<trace::PortTrace> trace;
  std::unique_ptr<TTraceWatcher> tracer;
  std::unique_ptr<DebugStop> stop;
  std::unique_ptr<EndKeeper> wrapperEnd;
  QString program;
  QElapsedTimer realClock;
  scenario::Duration coarseStart{};  // the coarse clock when the client started
  ~Job() {
    // The board goes first; its last calls reach nothing. Then the runner, then the logger.
    if (board) board->Stop();
    // The trace gets its end and is all on disk before the job is gone.
    if (trace) trace->Close();
  }
};

Batch::Batch(RunOptions options, std::vector<scenario::LoadResult> loaded, BoardFactory boards,
             QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      loaded_(std::move(loaded)),
      boards_(std::move(boards)) {
  results_.resize(loaded_.size());
  for (std::size_t i = 0; i < loaded_.size(); ++i) {
    ScenarioResult& r = results_[i];
    r.file = options_.scenarios.value(qsizetype(i));
    if (loaded_[i].scenario) {
      r.name = loaded_[i].scenario->name;
      r.stepCount = int(loaded_[i].scenario->steps.size());
    } else {
      r.name = r.file;
      r.state = ScenarioResult::Unreadable;
      r.outcome.message = loaded_[i].error;
    }
  }
}

Batch::~Batch() {
  running_.clear();
  retired_.clear();
}

// Every line quotes the scenario's words or the client's: each is one line on the terminal, its
// control bytes shown as escapes, whatever the messages it is made of hold.
void Batch::Print(const QString& text) {
  if (outputClosed_ || options_.silent) return;
  std::fputs(Visible(text).toLocal8Bit().constData(), out_);
  std::fputc('\n', out_);
  if (!std::ferror(out_)) return;
  // Nobody reads what the run says any more (a pipe closed by its reader): the run stops as on
  // Ctrl+C, its clients end and the report says so. From the event loop: this may be a job's call.
  outputClosed_ = true;
  QTimer::singleShot(0, this, [this] {
    PrintError(u"vorlik-run: standard output was closed; the run stops"_s);
    Interrupt(u"vorlik-run's standard output was closed"_s);
  });
}

void Batch::PrintError(const QString& text) {
  if (options_.silent) return;
  std::fflush(stdout);
  std::fputs(Visible(text).toLocal8Bit().constData(), stderr);
  std::fputc('\n', stderr);
}

void Batch::Start() {
  clock_.start();
  // Every output is opened, or probed, before any client starts: a run never ends without the
  // files it was asked for, with only a word at the end.
  const auto refuse = [this](const QString& error) {
    if (!error.isEmpty()) PrintError(u"vorlik-run: "_s + error);
    finished_ = true;
    if (OnFinished) OnFinished(kExitBadInput);
  };
  if (!options_.logFile.isEmpty()) {
    log_.OnFailed = [this](const QString& error) {
      outputFailed_ = true;
      PrintError(u"vorlik-run: "_s + error);
    };
    QString error;
    // In simulated time each scenario's lines are fixed, and so must the file be: their order
    // may not depend on which job ran faster.
    const bool ordered = std::any_of(loaded_.begin(), loaded_.end(), [this](const auto& l) {
      return l.scenario && Simulated(*l.scenario);
    });
    if (!log_.Open(options_.logFile, results_.size() > 1, &error, ordered)) return refuse(error);
    // Standard output carries the log: the run's own lines go beside it, on standard error.
    if (output::IsStandardOutput(QFile::encodeName(options_.logFile).toStdString())) out_ = stderr;
  }
  // The report is written at the end; that it can be is known now.
  if (!options_.junit.isEmpty())
    if (const QString error = ProbeJUnit(options_.junit); !error.isEmpty()) return refuse(error);
  if (!options_.trace.isEmpty() && !ProbeTraces()) return refuse({});
  // A stop holds simulated time; real time cannot be held.
  if (options_.stopAt.kind != StopAt::None)
    for (std::size_t i = 0; i < loaded_.size(); ++i)
      if (loaded_[i].scenario && !Simulated(*loaded_[i].scenario))
        return refuse(
            u"--stop-at needs simulated time: %1 plays in real time (give "
            "--virtual-time; only --client-wrapper works in real time)"_s.arg(results_[i].file));
  failedAt_.assign(loaded_.size(), std::nullopt);
  for (const ScenarioResult& r : results_)
    if (r.state == ScenarioResult::Unreadable) PrintError(r.outcome.message);
  if (options_.client.isEmpty()) brennix_ = TDosCommand::FindProgram(u"Brennix.exe"_s);
  StartNext();
}

bool Batch::Simulated(const scenario::Scenario& scenario) const {
  return (options_.virtualTime || scenario.time == scenario::TimeMode::Virtual) &&
         !scenario.NeedsWindow();
}

trace::TraceOptions Batch::TraceOptionsFor(std::size_t index) const {
  trace::TraceOptions options;
  options.program = "vorlik-run";
  options.maxBytes = options_.traceLimit;
  if (simulated_[index]) {
    // Simulated time, the same bytes every run: no date, and the end at the scenario's end.
    options.date = "simulated time";
    options.endTime = [this, index] { return simulatedEnd_[index]; };
  }
  options.path =
      QFile::encodeName(TracePathFor(options_.trace, qsizetype(index), qsizetype(loaded_.size())))
          .toStdString();
  return options;
}

bool Batch::ProbeTraces() {
  // That every file can be written is known before any client starts: no scenario runs untraced
  // by surprise. Each is opened for good only when its scenario starts, so a run of thousands
  // holds as many trace files (and writer threads) as it runs scenarios at once.
  simulated_.assign(loaded_.size(), false);
  simulatedEnd_.assign(loaded_.size(), 0);
  for (std::size_t i = 0; i < loaded_.size(); ++i) {
    if (!loaded_[i].scenario) continue;
    simulated_[i] = Simulated(*loaded_[i].scenario);
    // Opened, its header written through (a path that takes no bytes fails here) and closed.
    std::string error;
    if (!trace::PortTrace::Open(TraceOptionsFor(i), &error)) {
      PrintError(u"vorlik-run: "_s + QString::fromLocal8Bit(error));
      return false;
    }
  }
  return true;
}

void Batch::StartNext() {
  while (!interrupted_ && running_.size() < std::size_t(options_.jobs) && next_ < loaded_.size()) {
    const std::size_t index = next_++;
    if (!loaded_[index].scenario) {
      log_.Done(index);
      continue;
    }
    // The job takes the scenario; the loader's copy is not needed again.
    scenario::Scenario scenario = std::move(*loaded_[index].scenario);
    loaded_[index].scenario.reset();
    const QString program = ClientFor(options_, scenario, brennix_);
    auto job = std::make_unique<Job>();
    Job* const j = job.get();
    j->index = index;
    const QString name = scenario.name;
    if (program.isEmpty()) {
      results_[index].state = ScenarioResult::Ran;
      results_[index].outcome = {scenario::Outcome::StartFailed, 0,
                                 name +
                                     u": no client: Brennix.exe is neither beside vorlik-run "
                                     "nor in PATH (give --client or the scenario's client)"_s};
      Print(u"[%1] ERROR %2"_s.arg(name, results_[index].outcome.message));
      log_.Done(index);
      continue;
    }
    if (!options_.trace.isEmpty()) {
      std::string error;
      j->trace = trace::PortTrace::Open(TraceOptionsFor(index), &error);
      if (!j->trace) {
        results_[index].state = ScenarioResult::Ran;
        results_[index].outcome = {scenario::Outcome::StartFailed, 0,
                                   name + u": "_s + QString::fromLocal8Bit(error)};
        Print(u"[%1] ERROR %2"_s.arg(name, results_[index].outcome.message));
        log_.Done(index);
        continue;
      }
    }
    MakePieces(*j, std::move(scenario), program);
    running_.push_back(std::move(job));
    j->realClock.start();
    j->coarseStart = CoarseNow();
    // The runner starts the client at once: the trace's time 0.
    if (j->trace) j->trace->SetOrigin(trace::PortTrace::Clock::now());
    j->runner->Start();
  }
  FinishIfDone();
}

// A scenario's pieces, in the order they start: the board (with its client), the watchers that
// see the board's words and lines (the log file's lines, the trace), the runner that plays the
// scenario on the board. They end in the reverse order (see Job).
void Batch::MakePieces(Job& job, scenario::Scenario scenario, const QString& program) {
  Job* const j = &job;
  const QString name = scenario.name;
  if (Simulated(scenario)) {
    j->clock = std::make_unique<scenario::VirtualClock>();
  } else if (options_.virtualTime && scenario.NeedsWindow() && !options_.quiet) {
    Print(u"[%1] plays in real time: it takes screenshots of the window"_s.arg(name));
  }
  j->program = program;
  if (!options_.clientWrapper.isEmpty() || options_.stopAt.kind != StopAt::None)
    j->debugSetup = std::make_unique<ClientDebugSetup>(options_.clientWrapper);
  j->board = boards_.Make(scenario, program, &j->owner, j->clock.get());
  if (auto* headless = dynamic_cast<scenario::HeadlessBoard*>(j->board); headless && j->debugSetup)
    headless->AddChildSetup(j->debugSetup.get());
  if (!options_.clientWrapper.isEmpty()) {
    j->wrapperEnd = std::make_unique<EndKeeper>();
    j->board->AddObserver(j->wrapperEnd.get());
  }
  const std::optional<qint64> stopTime =
      options_.stopAt.kind == StopAt::Time ? std::optional<qint64>(options_.stopAt.at)
      : options_.stopAt.kind == StopAt::Failure && j->index < stopTimes_.size()
          ? stopTimes_[j->index]
          : std::nullopt;
  if (j->clock && (options_.stopAt.kind == StopAt::Line || stopTime)) {
    DebugStop::Target target;
    target.name = name;
    auto* headless = dynamic_cast<scenario::HeadlessBoard*>(j->board);
    target.pid = [headless] { return headless ? headless->ClientPid() : 0; };
    target.step = [j] { return j->runner ? j->runner->CurrentStep() : 0; };
    target.say = [this](const QString& text) { PrintError(text); };
    j->stop = std::make_unique<DebugStop>(options_.stopAt, stopTime, options_.debugCommand,
                                          std::move(target), *j->clock);
    j->board->AddObserver(j->stop.get());
  }
  if (log_.IsOpen()) {
    j->logger = std::make_unique<LogFileLines>(log_, name, j->index);
    j->board->AddObserver(j->logger.get());
  }
  const int kept = std::max(options_.transcriptLines, options_.junit.isEmpty() ? 0 : kReportLines);
  if (kept > 0) {
    // The scenario's time: simulated where it plays in it, else real time since the client
    // started (the job's clock starts with the runner).
    // The coarse clock: a line's time to a few milliseconds is what a reader of the transcript
    // needs, and reading it costs a flood a fraction of the fine clock's price.
    std::function<scenario::Duration()> now = [j] { return CoarseNow() - j->coarseStart; };
    if (j->clock) now = [clock = j->clock.get()] { return clock->Now(); };
    j->transcript = std::make_unique<scenario::Transcript>(kept, std::move(now));
    j->board->AddObserver(j->transcript.get());
  }
  if (j->trace) {
    TTraceWatcher::TimeSource now;
    if (j->clock) now = [clock = j->clock.get()] { return clock->NowNs(); };
    j->tracer = std::make_unique<TTraceWatcher>(*j->trace, std::move(now));
    j->board->AddObserver(j->tracer.get());
  }
  j->runner = new scenario::Runner(std::move(scenario), *j->board, &j->owner, j->clock.get());
  j->runner->scenarioTimeout = options_.timeout;
  if (!options_.quiet || j->transcript) {
    const QString unit = j->clock ? u"ms simulated"_s : u"ms"_s;
    j->runner->OnStepDone = [this, j, unit](const scenario::StepReport& report) {
      const scenario::Scenario& s = j->runner->scenario();
      const scenario::Step& step = s.steps[std::size_t(report.step - 1)];
      const QString line = u"step %1 (line %2) %3 %4 (%5 %6)"_s.arg(report.step)
                               .arg(scenario::PosOf(step).line)
                               .arg(report.passed ? u"ok  "_s : u"FAIL"_s,
                                    scenario::DescribeStep(step), Ms(report.elapsed), unit);
      if (j->transcript) j->transcript->Note(line);
      if (!options_.quiet) Print(u"[%1] "_s.arg(s.name) + line);
    };
  }
  j->runner->OnFinished = [this, j](const scenario::Outcome& outcome) { JobDone(j, outcome); };
}

void Batch::JobDone(Job* job, const scenario::Outcome& outcome) {
  // Whatever the outcome, the client and all it started go now.
  job->board->Stop();
  ScenarioResult& r = results_[job->index];
  r.state = ScenarioResult::Ran;
  r.outcome = outcome;
  // A wrapper that ended with a code of its own (valgrind's error code, say) fails the scenario.
  if (job->wrapperEnd && job->wrapperEnd->End() && !job->wrapperEnd->End()->signalled &&
      job->wrapperEnd->End()->code != 0 && outcome.kind != scenario::Outcome::Aborted) {
    const QString said = u"the client wrapper %1 ended with code %2"_s
                             .arg(QFileInfo(options_.clientWrapper.front()).fileName())
                             .arg(job->wrapperEnd->End()->code);
    if (r.outcome.kind == scenario::Outcome::Passed)
      r.outcome = {scenario::Outcome::Failed, 0, r.name + u": "_s + said};
    else
      r.outcome.message += u" ("_s + said + u')';
  }
  if (job->clock && r.outcome.kind != scenario::Outcome::Passed &&
      r.outcome.kind != scenario::Outcome::Aborted) {
    if (job->index < failedAt_.size()) failedAt_[job->index] = job->clock->NowNs();
  }
  if (job->stop) {
    if (const QString not_reached = job->stop->NotReached(job->clock->NowNs());
        !not_reached.isEmpty())
      PrintError(u"vorlik-run: "_s + not_reached);
  }
  // A scenario that takes screenshots plays in real time only: it has no instant to stop at.
  if ((r.outcome.kind == scenario::Outcome::Failed ||
       r.outcome.kind == scenario::Outcome::TimedOut) &&
      !job->runner->scenario().NeedsWindow())
    r.outcome.message +=
        QStringView(kReplayLead).toString() + ReplayCommand(options_, r.file, job->program);
  r.seconds = double(job->realClock.nsecsElapsed()) / 1e9;
  if (job->clock) {
    r.simulatedSeconds = double(job->clock->NowNs()) / 1e9;
    if (job->index < simulatedEnd_.size()) simulatedEnd_[job->index] = job->clock->NowNs();
  }
  // No word comes after the client: the trace gets its end (in simulated time the one just
  // kept). One cut short by a failed write (it has said so) fails the run, as a log or a report
  // does.
  if (job->trace && !job->trace->Close()) outputFailed_ = true;
  log_.Done(job->index);
  if (job->transcript) {
    if (!r.Passed()) r.transcript = job->transcript->Lines(options_.transcriptLines);
    if (!options_.junit.isEmpty()) r.report = job->transcript->Lines(kReportLines);
  }
  r.stepsPassed = outcome.kind == scenario::Outcome::Passed ? r.stepCount
                  : outcome.step > 0                        ? outcome.step - 1
                                                            : 0;
  if (r.Passed() && r.simulatedSeconds)
    Print(
        u"[%1] PASSED %2 in %3 s simulated (%4 s real)"_s.arg(r.name, scenario::Steps(r.stepCount))
            .arg(*r.simulatedSeconds, 0, 'f', 3)
            .arg(r.seconds, 0, 'f', 3));
  else if (r.Passed())
    Print(u"[%1] PASSED %2 in %3 s"_s.arg(r.name, scenario::Steps(r.stepCount))
              .arg(r.seconds, 0, 'f', 3));
  else
    Print(u"[%1] %2 %3"_s.arg(r.name,
                              outcome.kind == scenario::Outcome::Failed     ? u"FAILED"_s
                              : outcome.kind == scenario::Outcome::TimedOut ? u"TIMED OUT"_s
                                                                            : u"ERROR"_s,
                              outcome.message));
  // The end of the run follows the failure, one terminal line each: under ctest's output on
  // failure, the firmware's last words are in view without the log file.
  if (!r.Passed() && !r.transcript.isEmpty()) {
    const QString block = scenario::TranscriptBlock(r.transcript, job->clock != nullptr);
    for (const QStringView line : QStringView(block).split(u'\n'))
      Print(u"[%1] "_s.arg(r.name) + line.toString());
  }
  // The job may be deep inside its own board's call: it is destroyed from the event loop.
  const auto it = std::find_if(running_.begin(), running_.end(),
                               [job](const auto& p) { return p.get() == job; });
  if (it != running_.end()) {
    retired_.push_back(std::move(*it));
    running_.erase(it);
    // Every job retired before this runs has returned from its calls by then.
    QTimer::singleShot(0, this, [this] { retired_.clear(); });
  }
  // A new job starts from the event loop, not inside the finished one's call.
  QTimer::singleShot(0, this, [this] { StartNext(); });
}

void Batch::Interrupt(const QString& why) {
  if (finished_) return;
  interrupted_ = true;
  // Aborting finishes each job; copy first, JobDone changes the list.
  std::vector<Job*> jobs;
  for (const auto& job : running_) jobs.push_back(job.get());
  for (Job* job : jobs) job->runner->Abort(why);
  FinishIfDone();
}

std::vector<std::optional<qint64>> Batch::FailureTimes() const { return failedAt_; }

int Batch::ExitCode() const {
  if (interrupted_) return kExitInterrupted;
  for (const ScenarioResult& r : results_)
    if (!r.Passed()) return r.ExitCode();
  return kExitPassed;
}

void Batch::FinishIfDone() {
  if (finished_ || !running_.empty()) return;
  if (!interrupted_ && next_ < loaded_.size()) return;
  finished_ = true;
  // A write that failed, on the way or now, has been told.
  if (!log_.Close()) outputFailed_ = true;
  const double seconds = clock_.isValid() ? double(clock_.nsecsElapsed()) / 1e9 : 0.0;
  int passed = 0;
  for (const ScenarioResult& r : results_) passed += r.Passed() ? 1 : 0;
  Print(u"vorlik-run: %1 of %2 scenario(s) passed in %3 s"_s.arg(passed)
            .arg(results_.size())
            .arg(seconds, 0, 'f', 3));
  for (const ScenarioResult& r : results_) {
    if (r.Passed()) continue;
    const QString what =
        r.state == ScenarioResult::NotRun ? u"not run (interrupted)"_s : r.outcome.message;
    Print(u"  %1 (exit %2): %3"_s.arg(r.file).arg(r.ExitCode()).arg(what));
  }
  int code = ExitCode();
  if (!options_.junit.isEmpty()) {
    const QString error = WriteJUnit(options_.junit, results_, seconds,
                                     SuiteName(options_.junitSuite, options_.scenarios));
    if (!error.isEmpty()) {
      outputFailed_ = true;
      PrintError(u"vorlik-run: "_s + error);
    }
  }
  // An output that does not hold what it should is a failed run, however the scenarios went.
  if (outputFailed_ && code == kExitPassed) code = kExitBadInput;
  std::fflush(stdout);
  if (OnFinished) OnFinished(code);
}
