/*
 * Runs a loaded Scenario against a Board, one step at a time, driven by the Qt event loop. Start
 * makes the runner the board's watcher, arms the whole-run timer and the clock, and starts the
 * board; Advance then runs steps in a loop. Begin performs a step and either returns true when it
 * is done at once, or sets waiting_ and starts the step timer. The board's callbacks and the step
 * timer complete a waiting step through Pass and Advance, or end the run through Fail. Forbid-log
 * steps stay in a list that is checked on every client line. Finish is the single end of a run.
 */
#include "scenario/runner.h"

#include <QTimer>
#include <chrono>

#include "client/runnable.h"
#include "scenario/overloaded.h"
#include "scenario/step_text.h"
#include "text/line_colours.h"
#include "text/visible_qstring.h"

using namespace Qt::StringLiterals;

namespace scenario {
namespace {

// QTimer counts whole milliseconds; a wait is never cut short.
std::chrono::milliseconds TimerSpan(Duration d) {
  // Rounds up: 1500us becomes 2ms, so the timer never fires before the span.
  return std::chrono::ceil<std::chrono::milliseconds>(d);
}

ScenarioClock* ClockOr(ScenarioClock* clock, QObject* parent) {
  // When no clock is given, a real clock is made with the runner as its Qt parent.
  return clock ? clock : new RealClock(parent);
}

// The client's line in a message: its control bytes and broken UTF-8 as escapes, so a coloured
// log line reads as what it is and cannot drive the terminal or the report that shows it.
QString Shown(std::string_view line) {
  std::string shown;
  // shown holds the rewritten text, so line can point into it for the rest of the function.
  if (logcolour::HasEscape(line)) line = shown = logcolour::Shown(line);
  constexpr std::size_t kShown = 200;
  QString text = Visible(line.substr(0, kShown));
  if (line.size() > kShown) text += u"..."_s;
  return u'"' + text + u'"';
}

}  // namespace

Runner::Runner(Scenario scenario, Board& board, QObject* parent, ScenarioClock* clock)
    : QObject(parent),
      scenario_(std::move(scenario)),
      board_(board),
      clock_(ClockOr(clock, this)),
      wholeTimer_(new QTimer(this)) {
  // The clock reports its faults back here; the destructor clears this so the clock cannot call
  // into a runner that is gone.
  clock_->OnFault = [this](const ScenarioClock::Fault& fault) { ClockFault(fault); };
  wholeTimer_->setSingleShot(true);
  wholeTimer_->setTimerType(Qt::PreciseTimer);
  connect(wholeTimer_, &QTimer::timeout, this, [this] {
    const QString stall = clock_->Stall();
    // The run's bound, not the step's own timeout: said so, with the step it ran out in.
    Finish(Outcome::TimedOut,
           u"%1: the run's time of %2 ran out"_s.arg(Prefix(), FormatDuration(scenarioTimeout)) +
               (stall.isEmpty() ? QString() : u" (real time): "_s + stall));
  });
}

Runner::~Runner() {
  // The board is released only while this runner is still its watcher: Finish has already released
  // it, and before Start it was never set.
  if (started_ && !finished_) board_.SetWatcher(nullptr);
  clock_->OnFault = nullptr;
  clock_->StopStepTimer();
}

void Runner::StartStepTimer(Duration span) {
  clock_->StartStepTimer(span, [this] { StepTimedOut(); });
}

void Runner::StopStepTimer() { clock_->StopStepTimer(); }

void Runner::ClockFault(const ScenarioClock::Fault& fault) {
  if (finished_) return;
  // A clock the run cannot take part in is a start failure, named by the scenario alone rather
  // than by a step.
  if (fault.kind == ScenarioClock::Fault::NotTakingPart) {
    Finish(Outcome::StartFailed, u"%1: %2"_s.arg(scenario_.name, fault.message));
    return;
  }
  // While a step waits, the fault fails that step and reports it; otherwise the run fails with no
  // step report.
  if (index_ < int(scenario_.steps.size()) && waiting_) {
    Fail(fault.message);
    return;
  }
  Finish(Outcome::Failed, Prefix() + u": "_s + fault.message);
}

void Runner::Start() {
  // A second call does nothing.
  if (started_) return;
  started_ = true;
  board_.SetWatcher(this);
  // A scenarioTimeout of zero or less leaves the run without a bound.
  if (scenarioTimeout > Duration::zero()) wholeTimer_->start(TimerSpan(scenarioTimeout));
  clock_->Begin();
  board_.Start();
  // A client that is not there fails inside Start.
  if (!finished_) Advance();
}

void Runner::Abort(const QString& why) {
  if (!finished_) Finish(Outcome::Aborted, u"%1 stopped: %2"_s.arg(Prefix(), why));
}

QString Runner::Prefix() const { return PrefixOf(index_); }

QString Runner::PrefixOf(int index) const {
  // Past the last step, only the name is left. Otherwise the prefix reads, for example, "blink:
  // step 1 (a.yaml:12)" followed by the step's name.
  if (index >= int(scenario_.steps.size())) return scenario_.name;
  const Step& step = scenario_.steps[std::size_t(index)];
  return u"%1: step %2 (%3:%4) %5"_s.arg(scenario_.name)
      .arg(index + 1)
      .arg(scenario_.file)
      .arg(PosOf(step).line)
      .arg(StepName(step));
}

QString Runner::LastOutputText(int port) const {
  const std::optional<gpio::PortWord> last = board_.LastOutput(port);
  return last ? u"last word of port %1: %2"_s.arg(port).arg(FormatWord(*last))
              : u"no word came from port %1"_s.arg(port);
}

QString Runner::ClientState() const {
  return end_ ? u"client ended with "_s + FormatEnd(*end_) : u"client still running"_s;
}

void Runner::Advance() {
  // Guards against reentry. A board callback that calls Advance while this loop runs returns at
  // once, and the outer loop goes on, so steps run in a loop rather than by recursion.
  if (advancing_) return;
  advancing_ = true;
  // Each turn of the loop begins one step. The loop stops once a step waits or the run has
  // finished.
  while (!finished_ && !waiting_) {
    if (index_ >= int(scenario_.steps.size())) {
      Finish(Outcome::Passed, u"%1 passed"_s.arg(scenario_.name));
      break;
    }
    // Marks when the step began, so its report measures from here.
    stepStart_ = clock_->Now();
    if (Begin()) Pass();
  }
  advancing_ = false;
}

// Returns true only for a step that is done at once. It returns false when the step now waits,
// with waiting_ set and the step timer running, or when the step has failed.
bool Runner::Begin() {
  const Step& step = Current();
  // A wait that the board already answers is done at once; one that waits on a client that has
  // ended fails at once.
  const auto wait = [this](Duration timeout) {
    if (end_) {
      Fail(ClientState());
      return false;
    }
    waiting_ = true;
    StartStepTimer(timeout);
    return false;
  };
  return std::visit(
      Overloaded{
          [this](const DelayStep& s) {
            waiting_ = true;
            StartStepTimer(s.duration);
            return false;
          },
          [this](const SetInputStep& s) {
            // Only the bits in the mask change. Example: input 0b1010 with mask 0b0001 and word
            // 0b0001 gives 0b1011.
            board_.SetInput(s.port, (board_.InputWord(s.port) & ~s.mask) | (s.word & s.mask));
            return true;
          },
          [this](const PressStep& s) {
            const gpio::PortWord bit = gpio::PortWord{1} << s.bit;
            const gpio::PortWord word = board_.InputWord(s.port);
            // Drives the bit to its level now; StepTimedOut drives it back when the span ends.
            board_.SetInput(s.port, s.level ? word | bit : word & ~bit);
            waiting_ = true;
            StartStepTimer(s.span);
            return false;
          },
          [this](const CloseInputStep&) {
            board_.CloseInput();
            return true;
          },
          [this, &step](const ExpectOutputStep& s) {
            const std::optional<gpio::PortWord> last = board_.LastOutput(s.match.port);
            if (last && s.match.Matches(*last)) return true;
            // section(' ', 1) keeps the description from its second word on.
            Fail(u"expected %1; %2"_s.arg(DescribeStep(step).section(u' ', 1),
                                          LastOutputText(s.match.port)));
            return false;
          },
          [this](const ExpectLedStep& s) {
            if (board_.LedLit() == s.lit) return true;
            Fail(u"expected the LED %1; it is %2"_s.arg(s.lit ? u"on"_s : u"off"_s,
                                                        board_.LedLit() ? u"on"_s : u"off"_s));
            return false;
          },
          [this](const RestartClientStep&) {
            // A client that cannot be started again ends the scenario from inside the restart.
            board_.Restart();
            return !finished_;
          },
          [this](const TakeScreenshotStep& s) {
            const QString error = board_.TakeScreenshot(s);
            if (error.isEmpty()) return true;
            Fail(error);
            return false;
          },
          [this](const ForbidLogStep& s) {
            // The step passes at once, while the forbid lasts until now plus span, or, without a
            // span, for the rest of the run.
            Forbid forbid;
            forbid.index = index_;
            forbid.matcher = std::make_unique<LineMatcher>(s.wanted);
            if (s.span) forbid.until = clock_->Now() + *s.span;
            forbids_.push_back(std::move(forbid));
            return true;
          },
          [this, &wait](const WaitOutputStep& s) {
            const std::optional<gpio::PortWord> last = board_.LastOutput(s.match.port);
            if (last && s.match.Matches(*last)) return true;
            return wait(s.timeout);
          },
          [this, &wait](const WaitLedStep& s) {
            if (board_.LedLit() == s.lit) return true;
            return wait(s.timeout);
          },
          [this, &wait](const WaitLogStep& s) {
            // Only lines that arrive while the step runs count.
            sawLine_ = false;
            matcher_ = std::make_unique<LineMatcher>(s.wanted);
            // The tracker compares lines against a regex's literal text, and against the text
            // itself for the other forms.
            nearest_.emplace(s.wanted.kind == LineWanted::Regex
                                 ? NearestLine::LiteralOf(s.wanted.text.toStdString())
                                 : s.wanted.text.toStdString());
            return wait(s.timeout);
          },
          [this, &wait](const ExpectExitStep& s) {
            // A client that has not ended is waited for; one that has ended is judged now.
            if (!end_) return wait(s.timeout);
            if (end_->signalled == s.signalled && end_->code == s.code) return true;
            Fail(u"expected the client to end with %1; %2"_s.arg(FormatEnd({s.signalled, s.code}),
                                                                 ClientState()));
            return false;
          },
      },
      step);
}

void Runner::Pass() {
  waiting_ = false;
  matcher_.reset();
  nearest_.reset();
  StopStepTimer();
  // The report uses the 1-based step number, taken before the index moves on.
  const StepReport report{index_ + 1, true, StepElapsed()};
  ++index_;
  if (OnStepDone) OnStepDone(report);
}

// The index is left where it is, so Prefix still names the step that failed.
void Runner::Fail(const QString& what) {
  waiting_ = false;
  StopStepTimer();
  if (OnStepDone) OnStepDone({index_ + 1, false, StepElapsed()});
  Finish(Outcome::Failed, Prefix() + u": "_s + what);
}

void Runner::StepTimedOut() {
  // A timer that fires after the step has already ended some other way is ignored.
  if (finished_ || !waiting_) return;
  const Step& step = Current();
  const QString expected = u"expected "_s + DescribeStep(step).section(u' ', 1);
  // A firmware whose output sits in its stdio buffer looks dead from here: say so, with the fix.
  const QString silent =
      printedAny_ ? QString()
                  : u"; the client is running but has printed nothing yet (its standard output "
                    "is a pipe: a firmware that does not call setvbuf(stdout, NULL, _IOLBF, 0) "
                    "or fflush keeps its lines in a buffer)"_s;
  const auto passed = [this] {
    Pass();
    Advance();
  };
  std::visit(Overloaded{
                 [&](const DelayStep&) { passed(); },
                 [&](const PressStep& s) {
                   const gpio::PortWord bit = gpio::PortWord{1} << s.bit;
                   const gpio::PortWord word = board_.InputWord(s.port);
                   // Ends the press by driving the bit to the opposite of its level, whatever the
                   // client did with it meanwhile.
                   board_.SetInput(s.port, s.level ? word & ~bit : word | bit);
                   // Setting the input may end the run from inside the board; the step is then not
                   // passed.
                   if (!finished_) passed();
                 },
                 [&](const WaitOutputStep& s) {
                   Fail(expected + u"; "_s + LastOutputText(s.match.port) + silent);
                 },
                 [&](const WaitLedStep&) {
                   Fail(expected + u"; the LED stayed "_s + (board_.LedLit() ? u"on"_s : u"off"_s) +
                        silent);
                 },
                 [&](const WaitLogStep& s) {
                   QString seen = sawLine_ ? u"last line: "_s + Shown(lastLine_)
                                           : u"no line came in the time"_s;
                   // The last line of a blinking firmware is a port word: the line that nearly
                   // matched is the one to read.
                   if (nearest_ && nearest_->Found() && nearest_->Line() != lastLine_) {
                     const std::size_t edits = nearest_->Edits();
                     seen += u"; nearest line: %1 (%2 %3 from %4)"_s.arg(Shown(nearest_->Line()))
                                 .arg(edits)
                                 .arg(edits == 1 ? u"edit"_s : u"edits"_s)
                                 .arg(s.wanted.kind == LineWanted::Regex
                                          ? u"the pattern's literal text"_s
                                          : u"the text"_s);
                   }
                   Fail(expected + u"; "_s + seen + silent);
                 },
                 [&](const ExpectExitStep&) { Fail(expected + u"; "_s + ClientState()); },
                 // The steps below never wait on the step timer.
                 [](const SetInputStep&) {},
                 [](const ExpectOutputStep&) {},
                 [](const ExpectLedStep&) {},
                 [](const CloseInputStep&) {},
                 [](const TakeScreenshotStep&) {},
                 [](const RestartClientStep&) {},
                 [](const ForbidLogStep&) {},
             },
             step);
}

void Runner::OutputWord(int port, gpio::PortWord word) {
  // Only a wait-output on the same port and a wait-led react to a word; an expect-output reads the
  // last word when it begins.
  if (finished_ || !waiting_) return;
  const Step& step = Current();
  bool done = false;
  if (const auto* s = std::get_if<WaitOutputStep>(&step))
    done = s->match.port == port && s->match.Matches(word);
  else if (const auto* s = std::get_if<WaitLedStep>(&step))
    done = gpio::LedLit(word) == s->lit;
  if (!done) return;
  Pass();
  Advance();
}

// Expired forbids are dropped as they are met, judged by the clock at each line. The first match
// ends the run, under the place of the forbidding step rather than the current one.
bool Runner::Forbidden(std::string_view line) {
  for (auto it = forbids_.begin(); it != forbids_.end();) {
    if (it->until && clock_->Now() >= *it->until) {
      it = forbids_.erase(it);
      continue;
    }
    if (it->matcher->Matches(line)) {
      // The index always points at a ForbidLogStep, since only Begin adds entries, and only for
      // such a step.
      const auto& s = std::get<ForbidLogStep>(scenario_.steps[std::size_t(it->index)]);
      const QString message = u"%1: the client wrote %2, which is forbidden (%3)"_s.arg(
          PrefixOf(it->index), Shown(line), DescribeWanted(s.wanted));
      // A waiting step is reported as failed because it ends unfinished; a step that is not
      // waiting gets no report.
      if (waiting_ && OnStepDone) OnStepDone({index_ + 1, false, StepElapsed()});
      Finish(Outcome::Failed, message);
      return true;
    }
    ++it;
  }
  return false;
}

void Runner::ClientLine(std::string_view line, LineNuls /*nuls*/) {
  // Any line at all, matched or not, turns off the hint about buffered output that StepTimedOut
  // gives.
  printedAny_ = true;
  if (finished_) return;
  // Forbids are checked first, so a line that is both forbidden and awaited fails the run.
  if (!forbids_.empty() && Forbidden(line)) return;
  if (!waiting_ || !matcher_ || !std::holds_alternative<WaitLogStep>(Current())) return;
  if (!matcher_->Matches(line)) {
    // Kept as the log shows it: a coloured line is told by its words.
    if (logcolour::HasEscape(line))
      logcolour::ShownInto(line, lastLine_);
    else
      lastLine_.assign(line);
    sawLine_ = true;
    // The tracker sees the line with its colour escapes already shown as text, the same text
    // lastLine_ holds.
    nearest_->See(lastLine_);
    return;
  }
  Pass();
  Advance();
}

void Runner::ClientEnded(const TClientEnd& end) {
  // Recorded even when nothing waits, so a later wait or expect-exit sees the end at once.
  end_ = end;
  if (finished_ || !waiting_) return;
  const Step& step = Current();
  // A delay and a press go on: the steps after them see the end.
  if (std::holds_alternative<DelayStep>(step) || std::holds_alternative<PressStep>(step)) return;
  if (const auto* s = std::get_if<ExpectExitStep>(&step)) {
    if (end.signalled == s->signalled && end.code == s->code) {
      Pass();
      Advance();
      return;
    }
    Fail(u"expected the client to end with %1; %2"_s.arg(FormatEnd({s->signalled, s->code}),
                                                         ClientState()));
    return;
  }
  // No other kind of wait can be met by a client that has ended.
  Fail(ClientState());
}

void Runner::ClientStartFailed(const TStartFailure& failure) {
  if (finished_) return;
  // A missing file and one without its execute bit are told apart: the fixes differ.
  const QString why =
      failure.kind == TStartFailure::CannotStart
          ? u"the client %1 could not be started: %2"_s.arg(failure.program, failure.reason)
      : failure.program.isEmpty() ? u"no client program was found"_s
                                  : u"the client %1 cannot be started: %2"_s.arg(
                                        failure.program, WhyNotRunnable(failure.program));
  Finish(Outcome::StartFailed, u"%1: %2"_s.arg(scenario_.name, why));
}

void Runner::ClientRestarted() {
  // The new client has not ended; a wait-log counts only its lines from here on.
  end_.reset();
}

void Runner::Finish(Outcome::Kind kind, const QString& message) {
  // A second call is ignored, so the first outcome stands.
  if (finished_) return;
  finished_ = true;
  waiting_ = false;
  StopStepTimer();
  wholeTimer_->stop();
  board_.SetWatcher(nullptr);
  // The step is 0 when the run ended past the last step, and a passed run always reports 0.
  const int step = index_ < int(scenario_.steps.size()) ? index_ + 1 : 0;
  if (OnFinished) OnFinished({kind, kind == Outcome::Passed ? 0 : step, message});
}

}  // namespace scenario
