#include "fuzz/campaign.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "fuzz/random.h"
#include "fuzz/scenario_text.h"
#include "fuzz/shrink.h"
#include "output/whole_file.h"
#include "scenario/exit_codes.h"
#include "scenario/fuzz_spec.h"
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
  if (o.kind != scenario::Outcome::Failed || o.step <= 0 || std::size_t(o.step) > s.steps.size())
    return {};
  const scenario::Step& step = s.steps[std::size_t(o.step - 1)];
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
  if (o.step > 0 && std::size_t(o.step) <= run.origins.size()) {
    const StepOrigin origin = run.origins[std::size_t(o.step - 1)];
    where = origin.kind == StepOrigin::SetUp   ? u"set-up %1"_s.arg(origin.index)
            : origin.kind == StepOrigin::Check ? u"check %1"_s.arg(origin.index)
            : origin.kind == StepOrigin::End   ? u"end"_s
                                               : u"input"_s;
  }
  return u"%1|%2|%3"_s.arg(int(o.kind)).arg(where, WhatFailed(run.scenario, o));
}

}  // namespace

struct Campaign::Trial {
  std::unique_ptr<scenario::VirtualClock> clock;
  QObject owner;  // owns the board and the runner
  scenario::HeadlessBoard* board = nullptr;
  scenario::Runner* runner = nullptr;
  std::function<void(const scenario::Outcome&)> done;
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
  for (int i = 0; i < options_.runs; ++i)
    if (i % options_.shards == options_.shard - 1) indices_.push_back(i);
}

Campaign::~Campaign() {
  trials_.clear();
  retired_.clear();
}

QString Campaign::SeedText(std::uint64_t seed) {
  return u"0x"_s + QString::number(seed, 16).toUpper();
}

QString Campaign::FailFileName(const QString& scenarioFile, std::uint64_t seed) {
  return QFileInfo(scenarioFile).completeBaseName() + u".fail-"_s + SeedText(seed) + u".yaml"_s;
}

void Campaign::Say(const QString& line) {
  if (Print) Print(line);
}

void Campaign::Start() {
  const QString runs = options_.shards == 1 ? u"%1 runs"_s.arg(options_.runs)
                                            : u"shard %1/%2, %3 of %4 runs"_s.arg(options_.shard)
                                                  .arg(options_.shards)
                                                  .arg(indices_.size())
                                                  .arg(options_.runs);
  Say(u"%1: %2 of %3 simulated, seed %4"_s.arg(
      label_, runs, scenario::FormatDuration(scenario_.fuzz->length), SeedText(options_.seed)));
  Launch();
}

void Campaign::Interrupt(const QString& why) {
  if (finished_ || interrupted_) return;
  interrupted_ = true;
  Say(u"%1: stopped: %2"_s.arg(label_, why));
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
  t->board = new scenario::HeadlessBoard(options_.program, &t->owner, t->clock.get());
  t->runner = new scenario::Runner(run.scenario, *t->board, &t->owner, t->clock.get());
  t->runner->scenarioTimeout = options_.timeout;
  t->done = std::move(done);
  t->runner->OnFinished = [this, t](const scenario::Outcome& outcome) { TrialDone(t, outcome); };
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
    retired_.push_back(std::move(*it));
    trials_.erase(it);
    QTimer::singleShot(0, this, [this] { retired_.clear(); });
  }
  const auto done = std::move(trial->done);
  if (done) done(outcome);
}

scenario::Outcome Campaign::PlayBlocking(const PlayableRun& run) {
  QEventLoop loop;
  scenario::Outcome result;
  bool done = false;
  StartTrial(run, [&](const scenario::Outcome& outcome) {
    result = outcome;
    done = true;
    loop.quit();
  });
  if (!done) loop.exec();
  return result;
}

void Campaign::Launch() {
  while (!interrupted_ && !fault_ && running_.size() < std::size_t(options_.jobs) &&
         next_ < indices_.size()) {
    const int index = indices_[next_];
    if (limit_ >= 0 && index >= limit_) {
      next_ = indices_.size();
      break;
    }
    ++next_;
    const Plan plan = DrawPlan(*scenario_.fuzz, RunSeed(options_.seed, std::uint64_t(index)));
    auto run = std::make_shared<const PlayableRun>(BuildRun(scenario_, plan));
    // Kept before the start: a client that cannot start ends the run inside it.
    running_[index] = nullptr;
    Trial* const t = StartTrial(*run, [this, index, run, plan](const scenario::Outcome& o) {
      running_.erase(index);
      RunDone(index, *run, plan, o);
    });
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
    case scenario::Outcome::Aborted:
      break;
    case scenario::Outcome::StartFailed: {
      // Every run would say the same: it is said once and the campaign stops.
      if (!fault_) fault_ = outcome.message;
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
  if (finished_ || shrinking_ || !running_.empty()) return;
  if (!interrupted_ && !fault_ && next_ < indices_.size()) return;
  if (interrupted_) return Finish({kExitInterrupted, played_, u"interrupted"_s, {}, {}});
  if (fault_) {
    Say(u"%1: ERROR %2"_s.arg(label_, *fault_));
    return Finish({kExitStartFailed, played_, *fault_, {}, {}});
  }
  if (failures_.empty()) {
    Say(u"%1: %2 runs passed"_s.arg(label_).arg(played_));
    return Finish({kExitPassed, played_, {}, {}, {}});
  }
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
  const std::function<bool(const Plan&)> fails = [this, &failure](const Plan& candidate) {
    if (interrupted_) return false;
    const PlayableRun run = BuildRun(scenario_, candidate);
    return Signature(run, PlayBlocking(run)) == failure.signature;
  };
  const ShrinkResult shrunk = Shrink(failure.plan, fails, kMaxShrinkRuns);
  if (interrupted_) return Finish({kExitInterrupted, played_, u"interrupted"_s, {}, {}});

  scenario::Scenario written = BuildRun(scenario_, shrunk.plan).scenario;
  written.client = options_.program;
  const QString file = FailFileName(scenario_.file, seed);
  const QByteArray text = ScenarioText(written);
  const int code = ExitCodeOf(failure.outcome.kind);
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
  const PlayableRun replay{*loaded.scenario, {}};
  const scenario::Outcome again = PlayBlocking(replay);
  const bool same =
      again.kind == failure.outcome.kind && WhatFailed(*loaded.scenario, again) == failure.what;
  Say(u"%1: %2: %3"_s.arg(
      label_, same ? u"the written file fails"_s : u"the written file does NOT fail the same way"_s,
      again.message));
  Finish({code, played_, again.message, file, text});
}

void Campaign::Finish(CampaignResult result) {
  if (finished_) return;
  finished_ = true;
  shrinking_ = false;
  if (OnFinished) OnFinished(result);
}

}  // namespace fuzz
