#include "scenario/runner.h"

#include <QTimer>
#include <chrono>

#include "client/runnable.h"
#include "scenario/step_text.h"
#include "text/line_colours.h"
#include "text/visible_qstring.h"

using namespace Qt::StringLiterals;

namespace scenario {
namespace {

// QTimer counts whole milliseconds; a wait is never cut short.
std::chrono::milliseconds TimerSpan(Duration d) {
  return std::chrono::ceil<std::chrono::milliseconds>(d);
}

ScenarioClock* ClockOr(ScenarioClock* clock, QObject* parent) {
  return clock ? clock : new RealClock(parent);
}

// The client's line in a message: its control bytes and broken UTF-8 as escapes, so a coloured
// log line reads as what it is and cannot drive the terminal or the report that shows it.
QString Shown(std::string_view line) {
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
  clock_->OnFault = [this](const ScenarioClock::Fault& fault) { ClockFault(fault); };
  wholeTimer_->setSingleShot(true);
  wholeTimer_->setTimerType(Qt::PreciseTimer);
  connect(wholeTimer_, &QTimer::timeout, this, [this] {
    const QString stall = clock_->Stall();
    Finish(Outcome::TimedOut,
           u"%1 ran past its time of %2"_s.arg(Prefix(), FormatDuration(scenarioTimeout)) +
               (stall.isEmpty() ? QString() : u" (real time): "_s + stall));
  });
}

Runner::~Runner() {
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
  if (fault.kind == ScenarioClock::Fault::NotTakingPart) {
    Finish(Outcome::StartFailed, u"%1: %2"_s.arg(scenario_.name, fault.message));
    return;
  }
  if (index_ < int(scenario_.steps.size()) && waiting_) {
    Fail(fault.message);
    return;
  }
  Finish(Outcome::Failed, Prefix() + u": "_s + fault.message);
}

void Runner::Start() {
  if (started_) return;
  started_ = true;
  board_.SetWatcher(this);
  if (scenarioTimeout > Duration::zero()) wholeTimer_->start(TimerSpan(scenarioTimeout));
  clock_->Begin();
  board_.Start();
  // A client that is not there fails inside Start.
  if (!finished_) Advance();
}

void Runner::Abort(const QString& why) {
  if (!finished_) Finish(Outcome::Aborted, u"%1 stopped: %2"_s.arg(Prefix(), why));
}

QString Runner::Prefix() const {
  if (index_ >= int(scenario_.steps.size())) return scenario_.name;
  return u"%1: step %2 (%3:%4) %5"_s.arg(scenario_.name)
      .arg(index_ + 1)
      .arg(scenario_.file)
      .arg(PosOf(Current()).line)
      .arg(StepName(Current()));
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
  if (advancing_) return;
  advancing_ = true;
  while (!finished_ && !waiting_) {
    if (index_ >= int(scenario_.steps.size())) {
      Finish(Outcome::Passed, u"%1 passed"_s.arg(scenario_.name));
      break;
    }
    stepStart_ = clock_->Now();
    if (Begin()) Pass();
  }
  advancing_ = false;
}

bool Runner::Begin() {
  const Step& step = Current();
  if (const auto* s = std::get_if<DelayStep>(&step)) {
    waiting_ = true;
    StartStepTimer(s->duration);
    return false;
  }
  if (const auto* s = std::get_if<SetInputStep>(&step)) {
    board_.SetInput(s->port, (board_.InputWord(s->port) & ~s->mask) | (s->word & s->mask));
    return true;
  }
  if (std::holds_alternative<CloseInputStep>(step)) {
    board_.CloseInput();
    return true;
  }
  if (const auto* s = std::get_if<ExpectOutputStep>(&step)) {
    const std::optional<gpio::PortWord> last = board_.LastOutput(s->match.port);
    if (last && s->match.Matches(*last)) return true;
    Fail(u"expected %1; %2"_s.arg(DescribeStep(step).section(u' ', 1),
                                  LastOutputText(s->match.port)));
    return false;
  }
  if (const auto* s = std::get_if<ExpectLedStep>(&step)) {
    if (board_.LedLit() == s->lit) return true;
    Fail(u"expected the LED %1; it is %2"_s.arg(s->lit ? u"on"_s : u"off"_s,
                                                board_.LedLit() ? u"on"_s : u"off"_s));
    return false;
  }
  if (std::holds_alternative<RestartClientStep>(step)) {
    // A client that cannot be started again ends the scenario from inside the restart.
    board_.Restart();
    return !finished_;
  }
  if (const auto* s = std::get_if<TakeScreenshotStep>(&step)) {
    const QString error = board_.TakeScreenshot(*s);
    if (error.isEmpty()) return true;
    Fail(error);
    return false;
  }

  // The waits: done at once when the board already shows what is waited for.
  Duration timeout{};
  if (const auto* s = std::get_if<WaitOutputStep>(&step)) {
    const std::optional<gpio::PortWord> last = board_.LastOutput(s->match.port);
    if (last && s->match.Matches(*last)) return true;
    timeout = s->timeout;
  } else if (const auto* s = std::get_if<WaitLedStep>(&step)) {
    if (board_.LedLit() == s->lit) return true;
    timeout = s->timeout;
  } else if (const auto* s = std::get_if<WaitLogStep>(&step)) {
    // Only lines that arrive while the step runs count.
    sawLine_ = false;
    waitText_ = s->regex ? QByteArray() : s->text.toUtf8();
    pattern_.reset(s->regex ? new LinePattern(s->text.toStdString()) : nullptr);
    timeout = s->timeout;
  } else if (const auto* s = std::get_if<ExpectExitStep>(&step)) {
    if (end_) {
      if (end_->signalled == s->signalled && end_->code == s->code) return true;
      Fail(u"expected the client to end with %1; %2"_s.arg(FormatEnd({s->signalled, s->code}),
                                                           ClientState()));
      return false;
    }
    timeout = s->timeout;
  }
  if (end_) {
    Fail(ClientState());
    return false;
  }
  waiting_ = true;
  StartStepTimer(timeout);
  return false;
}

void Runner::Pass() {
  waiting_ = false;
  StopStepTimer();
  const StepReport report{index_ + 1, true, StepElapsed()};
  ++index_;
  if (OnStepDone) OnStepDone(report);
}

void Runner::Fail(const QString& what) {
  waiting_ = false;
  StopStepTimer();
  if (OnStepDone) OnStepDone({index_ + 1, false, StepElapsed()});
  Finish(Outcome::Failed, Prefix() + u": "_s + what);
}

void Runner::StepTimedOut() {
  if (finished_ || !waiting_) return;
  const Step& step = Current();
  if (std::holds_alternative<DelayStep>(step)) {
    Pass();
    Advance();
    return;
  }
  const QString expected = u"expected "_s + DescribeStep(step).section(u' ', 1);
  // A firmware whose output sits in its stdio buffer looks dead from here: say so, with the fix.
  const QString silent =
      printedAny_ ? QString()
                  : u"; the client is running but has printed nothing yet (its standard output "
                    "is a pipe: a firmware that does not call setvbuf(stdout, NULL, _IOLBF, 0) "
                    "or fflush keeps its lines in a buffer)"_s;
  if (const auto* s = std::get_if<WaitOutputStep>(&step)) {
    Fail(expected + u"; "_s + LastOutputText(s->match.port) + silent);
  } else if (std::holds_alternative<WaitLedStep>(step)) {
    Fail(expected + u"; the LED stayed "_s + (board_.LedLit() ? u"on"_s : u"off"_s) + silent);
  } else if (std::holds_alternative<WaitLogStep>(step)) {
    Fail(expected + u"; "_s +
         (sawLine_ ? u"last line: "_s + Shown(lastLine_) : u"no line came in the time"_s) + silent);
  } else {
    Fail(expected + u"; "_s + ClientState());
  }
}

void Runner::OutputWord(int port, gpio::PortWord word) {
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

void Runner::ClientLine(std::string_view line, LineNuls /*nuls*/) {
  printedAny_ = true;
  if (finished_ || !waiting_) return;
  const auto* s = std::get_if<WaitLogStep>(&Current());
  if (!s) return;
  // A coloured line is found by its words: the text as the log shows it, without its escape
  // sequences. Plain lines, nearly all of them, are compared as they came.
  std::string shown;
  if (logcolour::HasEscape(line)) line = shown = logcolour::Shown(line);
  const bool match =
      pattern_ ? pattern_->Matches(line)
               : line == std::string_view(waitText_.constData(), std::size_t(waitText_.size()));
  if (!match) {
    lastLine_.assign(line);
    sawLine_ = true;
    return;
  }
  Pass();
  Advance();
}

void Runner::ClientEnded(const TClientEnd& end) {
  end_ = end;
  if (finished_ || !waiting_) return;
  const Step& step = Current();
  if (std::holds_alternative<DelayStep>(step)) return;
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
  if (finished_) return;
  finished_ = true;
  waiting_ = false;
  StopStepTimer();
  wholeTimer_->stop();
  board_.SetWatcher(nullptr);
  const int step = index_ < int(scenario_.steps.size()) ? index_ + 1 : 0;
  if (OnFinished) OnFinished({kind, kind == Outcome::Passed ? 0 : step, message});
}

}  // namespace scenario
