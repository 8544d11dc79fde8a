/*
 * Runs a fuzz campaign over the run indices of one shard: each index draws a plan from the
 * campaign seed, becomes a playable run and is played as a Trial with its own virtual clock, board
 * and runner, up to `jobs` at a time, or the shard is split over worker processes of this same
 * program whose output lines are gathered afterwards. The lowest failing index caps the runs that
 * may still start, and later running ones are aborted. Once nothing runs, FinishIfDone either
 * finishes or shrinks the lowest failure, writes it as a scenario file and plays that file back
 * through the loader. Follow-up launches and the destruction of finished trials are queued on the
 * event loop, not done inside the call that ended a trial.
 */
#include "fuzz/campaign.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include "fuzz/random.h"
#include "fuzz/scenario_text.h"
#include "fuzz/shrink.h"
#include "output/whole_file.h"
#include "scenario/exit_codes.h"
#include "scenario/fuzz_section.h"
#include "scenario/headless_board.h"
#include "scenario/loader.h"
#include "scenario/step_text.h"
#include "scenario/virtual_clock.h"

using namespace Qt::StringLiterals;

namespace fuzz {
namespace {

// What a failed step says, without the words that name its place: a shrunk run fails at another
// step number and line, the same way.
QString WhatFailed(const scenario::Scenario& s, const scenario::Outcome& o) {
  // Empty unless the outcome is a failure whose 1-based step number lies within the scenario's
  // steps.
  if (o.kind != scenario::Outcome::Failed || o.step <= 0 || std::size_t(o.step) > s.steps.size())
    return {};
  const scenario::Step& step = s.steps[std::size_t(o.step - 1)];
  // Rebuilds the place-naming prefix; only when the message starts with it is the rest kept,
  // otherwise the whole message is returned.
  const QString prefix = u"%1: step %2 (%3:%4) %5: "_s.arg(s.name)
                             .arg(o.step)
                             .arg(s.file)
                             .arg(scenario::PosOf(step).line)
                             .arg(scenario::StepName(step));
  return o.message.startsWith(prefix) ? o.message.mid(prefix.size()) : o.message;
}

// Two runs fail the same way when the same kind of step fails (the same set-up step, the same
// `always` check, the random part, the end) saying the same.
QString Signature(const PlayableRun& run, const scenario::Outcome& o) {
  QString where;
  // The step number indexes the run's origins; when it is out of range, `where` stays empty.
  if (o.step > 0 && std::size_t(o.step) <= run.origins.size()) {
    const StepOrigin origin = run.origins[std::size_t(o.step - 1)];
    where = origin.kind == StepOrigin::SetUp   ? u"set-up %1"_s.arg(origin.index)
            : origin.kind == StepOrigin::Check ? u"check %1"_s.arg(origin.index)
            : origin.kind == StepOrigin::End   ? u"end"_s
                                               : u"input"_s;
  }
  // A failure at check 3 saying "x" gives the outcome kind's number, then "check 3", then "x",
  // joined by '|'.
  return u"%1|%2|%3"_s.arg(int(o.kind)).arg(where, WhatFailed(run.scenario, o));
}

}  // namespace

// Members are destroyed in reverse order: `owner` (and with it the board and runner) goes before
// `clock`, which they use.
struct Campaign::Trial {
  std::unique_ptr<scenario::VirtualClock> clock;
  QObject owner;  // owns the board and the runner
  scenario::HeadlessBoard* board = nullptr;
  scenario::Runner* runner = nullptr;
  std::function<void(const scenario::Outcome&)> done;
  // This body runs before any member is destroyed, so the board still exists when it is stopped.
  ~Trial() {
    // The client and everything it started go before the pieces that watch it.
    if (board) board->Stop();
  }
};

Campaign::Campaign(CampaignOptions options, scenario::Scenario scenario, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      scenario_(std::move(scenario)),
      label_(u"fuzz "_s + scenario_.name) {
  // Round-robin over 1-based shards: with 10 runs and 3 shards, shard 2 takes indices 1, 4 and 7.
  for (int i = 0; i < options_.runs; ++i)
    if (i % options_.shards == options_.shard - 1) indices_.push_back(i);
}

Campaign::~Campaign() {
  // Disconnecting first keeps a finishing worker from reaching WorkersDone while this object is
  // torn down; each gets up to 5 seconds.
  for (QProcess* worker : workers_) {
    worker->disconnect();
    worker->terminate();
    worker->waitForFinished(5000);
  }
  trials_.clear();
  retired_.clear();
}

QString Campaign::SeedText(std::uint64_t seed) {
  // Seed 255 gives "0xFF".
  return u"0x"_s + QString::number(seed, 16).toUpper();
}

QString Campaign::FailFileName(const QString& scenarioFile, std::uint64_t seed) {
  // Only the last suffix goes: "a.b.yaml" with seed 255 gives "a.b.fail-0xFF.yaml".
  return QFileInfo(scenarioFile).completeBaseName() + u".fail-"_s + SeedText(seed) + u".yaml"_s;
}

void Campaign::Say(const QString& line) {
  if (Print) Print(line);
}

void Campaign::Start() {
  // A worker prints no banner: its output holds only the worker lines that WorkersDone parses.
  if (options_.worker) return Launch();
  const QString runs = options_.shards == 1 ? u"%1 runs"_s.arg(options_.runs)
                                            : u"shard %1/%2, %3 of %4 runs"_s.arg(options_.shard)
                                                  .arg(options_.shards)
                                                  .arg(indices_.size())
                                                  .arg(options_.runs);
  Say(u"%1: %2 of %3 simulated, seed %4"_s.arg(
      label_, runs, scenario::FormatDuration(scenario_.fuzz->length), SeedText(options_.seed)));
  // Separate processes only when more than one job may run and the shard holds more than one run.
  if (options_.jobs > 1 && indices_.size() > 1) return StartWorkers();
  Launch();
}

// The lines a worker says, and nothing else.
namespace {
// Written by a worker's FinishIfDone and parsed by WorkersDone, each followed by a number or, for
// a fault, its message.
const QString kWorkerPassed = u"fuzz worker: passed "_s;
const QString kWorkerFailed = u"fuzz worker: failed "_s;
const QString kWorkerFault = u"fuzz worker: fault "_s;
}  // namespace

void Campaign::StartWorkers() {
  // Never more workers than runs in this shard.
  const int count = int(std::min(indices_.size(), std::size_t(options_.jobs)));
  workersLeft_ = count;
  for (int j = 0; j < count; ++j) {
    // Worker j plays the runs of this shard that leave j when their turn in it is divided by the
    // workers: shard K of N, split J ways, is shard K + N*j of N*J.
    const int shards = options_.shards * count;
    // Shard 2 of 3 split 2 ways gives shards 2/6 and 5/6: indices with i % 3 == 1 have i % 6 equal
    // to 1 or 4, so the two together cover exactly the original shard.
    const int shard = options_.shard + options_.shards * j;
    auto* worker = new QProcess(this);
    worker->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Only the last worker to finish queues WorkersDone, from the event loop.
    connect(worker, &QProcess::finished, this, [this] {
      if (--workersLeft_ == 0) QTimer::singleShot(0, this, [this] { WorkersDone(); });
    });
    workers_.push_back(worker);
    // The full run count and campaign seed go along, so each index draws the same plan in the
    // worker as here.
    worker->start(
        QCoreApplication::applicationFilePath(),
        {u"--fuzz-worker"_s, u"--fuzz"_s, QString::number(options_.runs), u"--seed"_s,
         QString::number(options_.seed), u"--shard"_s, u"%1/%2"_s.arg(shard).arg(shards),
         u"--client"_s, options_.program, u"--timeout"_s,
         QString::number(options_.timeout.count()) + u"us"_s, u"--"_s, options_.scenarioFile});
  }
}

void Campaign::WorkersDone() {
  int lowest = -1;
  for (QProcess* worker : workers_) {
    // Output is read only once every worker has ended: passed counts are summed, the first fault
    // is kept and the lowest failed index wins.
    const QString said = QString::fromUtf8(worker->readAllStandardOutput());
    for (const QString& line : said.split(u'\n')) {
      if (line.startsWith(kWorkerPassed)) played_ += line.mid(kWorkerPassed.size()).toInt();
      if (line.startsWith(kWorkerFault) && !fault_) fault_ = line.mid(kWorkerFault.size());
      if (line.startsWith(kWorkerFailed)) {
        const int index = line.mid(kWorkerFailed.size()).toInt();
        if (lowest < 0 || index < lowest) lowest = index;
      }
    }
    // A worker killed by a signal is a fault unless the campaign was interrupted, since Interrupt
    // itself terminates them.
    if (worker->exitStatus() != QProcess::NormalExit && !interrupted_ && !fault_)
      fault_ = u"a fuzz worker (vorlik-run) ended by a signal"_s;
  }
  // Marks every index as launched so FinishIfDone does not wait for local runs.
  next_ = indices_.size();
  // Only the lowest failure is played again here, to get its plan and outcome for shrinking.
  if (lowest >= 0 && !interrupted_ && !fault_) {
    // The failing run is played here again, as it was drawn: simulated time plays it the same.
    const Plan plan = DrawPlan(*scenario_.fuzz, RunSeed(options_.seed, std::uint64_t(lowest)));
    const PlayableRun run = BuildRun(scenario_, plan);
    const scenario::Outcome outcome = PlayBlocking(run);
    // When not interrupted, a replay that neither fails nor times out is a fault, not a failure.
    if (outcome.kind == scenario::Outcome::Failed || outcome.kind == scenario::Outcome::TimedOut)
      failures_[lowest] = {plan, outcome, Signature(run, outcome),
                           WhatFailed(run.scenario, outcome)};
    else if (!interrupted_)
      fault_ = u"run %1 failed in its worker but not when played again: %2"_s.arg(lowest + 1)
                   .arg(outcome.message);
  }
  FinishIfDone();
}

void Campaign::Interrupt(const QString& why) {
  // Does nothing once finished or already interrupted.
  if (finished_ || interrupted_) return;
  interrupted_ = true;
  Say(u"%1: stopped: %2"_s.arg(label_, why));
  for (QProcess* worker : workers_) worker->terminate();
  // Pointers are copied first: Abort can end a trial at once, and TrialDone then moves it out of
  // `trials_` during the loop.
  std::vector<Trial*> trials;
  for (const auto& t : trials_) trials.push_back(t.get());
  for (Trial* t : trials) t->runner->Abort(why);
  FinishIfDone();
}

Campaign::Trial* Campaign::StartTrial(const PlayableRun& run,
                                      std::function<void(const scenario::Outcome&)> done) {
  auto trial = std::make_unique<Trial>();
  Trial* const t = trial.get();
  t->clock = std::make_unique<scenario::VirtualClock>();
  // Both are parented to the trial's `owner` and share its clock.
  t->board = new scenario::HeadlessBoard(options_.program, &t->owner, t->clock.get());
  t->runner = new scenario::Runner(run.scenario, *t->board, &t->owner, t->clock.get());
  t->runner->scenarioTimeout = options_.timeout;
  t->done = std::move(done);
  t->runner->OnFinished = [this, t](const scenario::Outcome& outcome) { TrialDone(t, outcome); };
  // Stored before Start, since Start can end the trial inside itself and TrialDone then looks for
  // it in `trials_`.
  trials_.push_back(std::move(trial));
  t->runner->Start();
  return t;
}

void Campaign::TrialDone(Trial* trial, const scenario::Outcome& outcome) {
  // Whatever the outcome, the client and all it started go now; the trial itself may be deep in
  // its own board's call, and is destroyed from the event loop.
  trial->board->Stop();
  const auto it = std::find_if(trials_.begin(), trials_.end(),
                               [trial](const auto& p) { return p.get() == trial; });
  if (it != trials_.end()) {
    // `retired_` keeps the trial alive until the queued clear runs, which drops every retired
    // trial at once.
    retired_.push_back(std::move(*it));
    trials_.erase(it);
    QTimer::singleShot(0, this, [this] { retired_.clear(); });
  }
  // Moved into a local so the callback and what it captures live through its own call.
  const auto done = std::move(trial->done);
  if (done) done(outcome);
}

// Runs a nested event loop until the trial ends.
scenario::Outcome Campaign::PlayBlocking(const PlayableRun& run) {
  QEventLoop loop;
  scenario::Outcome result;
  bool done = false;
  StartTrial(run, [&](const scenario::Outcome& outcome) {
    result = outcome;
    done = true;
    loop.quit();
  });
  // When the trial ended inside StartTrial, quit has already been called and exec would never
  // return, so it is skipped.
  if (!done) loop.exec();
  return result;
}

void Campaign::Launch() {
  while (!interrupted_ && !fault_ && running_.size() < std::size_t(options_.jobs) &&
         next_ < indices_.size()) {
    const int index = indices_[next_];
    // Indices ascend, so once a failure sets `limit_` every remaining index at or past it is
    // skipped.
    if (limit_ >= 0 && index >= limit_) {
      next_ = indices_.size();
      break;
    }
    ++next_;
    const Plan plan = DrawPlan(*scenario_.fuzz, RunSeed(options_.seed, std::uint64_t(index)));
    auto run = std::make_shared<const PlayableRun>(BuildRun(scenario_, plan));
    // Kept before the start: a client that cannot start ends the run inside it.
    running_[index] = nullptr;
    // The shared run and the plan are captured by value, so RunDone gets them after this iteration
    // ends.
    Trial* const t = StartTrial(*run, [this, index, run, plan](const scenario::Outcome& o) {
      running_.erase(index);
      RunDone(index, *run, plan, o);
    });
    // When the run already ended inside StartTrial, its entry is gone and no pointer to a retired
    // trial is stored.
    if (const auto it = running_.find(index); it != running_.end()) it->second = t;
  }
  FinishIfDone();
}

void Campaign::RunDone(int index, const PlayableRun& run, const Plan& plan,
                       const scenario::Outcome& outcome) {
  switch (outcome.kind) {
    case scenario::Outcome::Passed:
      ++played_;
      break;
    // An aborted run counts neither as played nor as failed.
    case scenario::Outcome::Aborted:
      break;
    case scenario::Outcome::StartFailed: {
      // Every run would say the same: it is said once and the campaign stops.
      if (!fault_) fault_ = outcome.message;
      // Collected first, since Abort can erase entries from `running_`; null entries are runs
      // still inside StartTrial.
      std::vector<Trial*> others;
      for (const auto& [i, t] : running_)
        if (t) others.push_back(t);
      for (Trial* t : others) t->runner->Abort(u"another run could not start"_s);
      break;
    }
    case scenario::Outcome::Failed:
    case scenario::Outcome::TimedOut: {
      ++played_;
      failures_[index] = {plan, outcome, Signature(run, outcome),
                          WhatFailed(run.scenario, outcome)};
      // Keeps the lowest failing index; earlier runs still running go on and may lower it further.
      if (limit_ < 0 || index < limit_) limit_ = index;
      std::vector<Trial*> later;
      for (const auto& [i, t] : running_)
        if (t && i > index) later.push_back(t);
      for (Trial* t : later) t->runner->Abort(u"an earlier run failed"_s);
      break;
    }
  }
  // The next run starts from the event loop, not inside the finished one's call.
  QTimer::singleShot(0, this, [this] { Launch(); });
}

void Campaign::FinishIfDone() {
  // Waits while a shrink is under way or any run is still playing.
  if (finished_ || shrinking_ || !running_.empty()) return;
  // Without interruption or fault, unlaunched indices mean more runs are to come.
  if (!interrupted_ && !fault_ && next_ < indices_.size()) return;
  if (interrupted_) return Finish({kExitInterrupted, played_, u"interrupted"_s, {}, {}});
  if (options_.worker) {
    if (fault_) Say(kWorkerFault + *fault_);
    if (!failures_.empty()) Say(kWorkerFailed + QString::number(failures_.begin()->first));
    // `played_` counts failed runs too, so 10 played with 1 failure reports "passed 9".
    Say(kWorkerPassed + QString::number(played_ - int(failures_.size())));
    return Finish({fault_              ? kExitStartFailed
                   : failures_.empty() ? kExitPassed
                                       : kExitStepFailed,
                   played_,
                   {},
                   {},
                   {}});
  }
  if (fault_) {
    Say(u"%1: ERROR %2"_s.arg(label_, *fault_));
    return Finish({kExitStartFailed, played_, *fault_, {}, {}});
  }
  if (failures_.empty()) {
    Say(u"%1: %2 runs passed"_s.arg(label_).arg(played_));
    return Finish({kExitPassed, played_, {}, {}, {}});
  }
  // Set before the shrink is queued so that later calls here return at once; the failure is copied
  // into the lambda.
  shrinking_ = true;
  const auto first = failures_.begin();
  QTimer::singleShot(0, this, [this, index = first->first, failure = first->second] {
    ShrinkAndWrite(index, failure);
  });
}

void Campaign::ShrinkAndWrite(int index, const Failure& failure) {
  const std::uint64_t seed = RunSeed(options_.seed, std::uint64_t(index));
  Say(u"%1: run %2 (seed %3) FAILED: %4"_s.arg(label_).arg(index + 1).arg(SeedText(seed),
                                                                          failure.outcome.message));
  // A candidate counts as failing only with the very same signature; once interrupted every
  // candidate passes.
  const std::function<bool(const Plan&)> fails = [this, &failure](const Plan& candidate) {
    if (interrupted_) return false;
    const PlayableRun run = BuildRun(scenario_, candidate);
    return Signature(run, PlayBlocking(run)) == failure.signature;
  };
  // A run that fails in its set-up fails before any of its inputs: they all go, unplayed.
  const PlayableRun failed = BuildRun(scenario_, failure.plan);
  // A step number of 0 or less is taken as the first step.
  const std::size_t at = std::size_t(std::max(failure.outcome.step, 1) - 1);
  const bool inSetUp = at < failed.origins.size() && failed.origins[at].kind == StepOrigin::SetUp;
  // A set-up failure runs no shrink and writes the default result's plan.
  const ShrinkResult shrunk =
      inSetUp ? ShrinkResult{} : Shrink(failure.plan, fails, kMaxShrinkRuns);
  if (interrupted_) return Finish({kExitInterrupted, played_, u"interrupted"_s, {}, {}});

  scenario::Scenario written = BuildRun(scenario_, shrunk.plan).scenario;
  // The written file names the client program that was fuzzed.
  written.client = options_.program;
  const QString file = FailFileName(scenario_.file, seed);
  const QByteArray text = ScenarioText(written);
  const int code = ExitCodeOf(failure.outcome.kind);
  // When the file cannot be written, the campaign ends with the bad-input code and the text in the
  // result.
  if (const std::string error =
          output::WriteWhole(QFile::encodeName(file).toStdString(),
                             std::string_view(text.constData(), std::size_t(text.size())));
      !error.empty()) {
    Say(u"%1: %2"_s.arg(label_, QString::fromLocal8Bit(error)));
    return Finish({kExitBadInput, played_, failure.outcome.message, {}, text});
  }
  Say(u"%1: found at run %2 (seed %3); %4 inputs shrunk to %5 in %6 runs; replay: vorlik-run "
      "--virtual-time %7"_s.arg(label_)
          .arg(index + 1)
          .arg(SeedText(seed))
          .arg(failure.plan.events.size())
          .arg(shrunk.plan.events.size())
          .arg(shrunk.runs)
          .arg(file));
  // The file is played back as it was written, through the loader: it must fail as the run did.
  const scenario::LoadResult loaded = scenario::LoadScenarioFile(file);
  if (!loaded.scenario) {
    Say(u"%1: the written file cannot be read back: %2"_s.arg(label_, loaded.error));
    return Finish({code, played_, failure.outcome.message, file, text});
  }
  // The loaded run has no origins, so Signature cannot be used and the check below compares kind
  // and stripped message instead.
  const PlayableRun replay{*loaded.scenario, {}};
  const scenario::Outcome again = PlayBlocking(replay);
  const bool same =
      again.kind == failure.outcome.kind && WhatFailed(*loaded.scenario, again) == failure.what;
  Say(u"%1: %2: %3"_s.arg(
      label_, same ? u"the written file fails"_s : u"the written file does NOT fail the same way"_s,
      again.message));
  // Finishes with the failure's exit code whether or not the replay matched.
  Finish({code, played_, again.message, file, text});
}

void Campaign::Finish(CampaignResult result) {
  // Later calls, such as a result after interruption, are ignored.
  if (finished_) return;
  finished_ = true;
  shrinking_ = false;
  if (OnFinished) OnFinished(result);
}

}  // namespace fuzz
