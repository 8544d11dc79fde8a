/*
 * WindowBoard is the scenario runner's board, played on the board window. It watches the window's
 * session and passes each event on to its own watchers, and it turns the runner's commands into
 * actions on the window. Each passed-on event counts a call depth, so a Stop made inside one
 * defers stopping the client to the event loop. WindowScenario ties a transcript, a WindowBoard
 * and a runner together. It prints each step and the outcome to stdout and hands the exit code to
 * OnFinished.
 */
#include "window_scenario/window_board.h"

#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <utility>

#include "scenario/exit_codes.h"
#include "scenario/step_text.h"
#include "text/visible_qstring.h"
#include "window_scenario/screenshot_step.h"

using namespace Qt::StringLiterals;

namespace {

// Counts the calls that come from the form's link, so that Stop knows whether it may release it.
class CallDepth {
 public:
  // The count is raised for the whole scope, so it stays up while the watchers run.
  explicit CallDepth(int& depth) : depth_(depth) { ++depth_; }
  ~CallDepth() { --depth_; }
  CallDepth(const CallDepth&) = delete;
  CallDepth& operator=(const CallDepth&) = delete;

 private:
  int& depth_;
};

// A line quotes the scenario's words and the client's: its control bytes are shown as escapes.
void PrintLine(std::FILE* stream, const QString& text) {
  // Stdout is flushed first, so a line to stderr keeps its place among the lines already printed.
  std::fflush(stdout);
  std::fputs(Visible(text).toLocal8Bit().constData(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

constexpr int kTranscriptLines = scenario::kDefaultTranscriptLines;

// What a scenario whose file asks for simulated time is told in the window.
QString PlayedInRealTime() {
  return u"in real time, not in the simulated time its file asks for (that is vorlik-run's; the "
         "window plays every scenario in real time)"_s;
}

}  // namespace

// The form and its session must outlive the board, because the destructor removes the board from
// that session.
WindowBoard::WindowBoard(BoardWindow& form, QString program, QObject* parent)
    : QObject(parent), form_(&form), session_(&form.Session()), program_(std::move(program)) {
  session_->AddObserver(this);
}

// Moving the unique_ptr leaves the window where it is, so the references taken by the delegated
// constructor stay valid.
WindowBoard::WindowBoard(std::unique_ptr<BoardWindow> form, QString program, QObject* parent)
    : WindowBoard(*form, std::move(program), parent) {
  owned_ = std::move(form);
}

WindowBoard::~WindowBoard() {
  stopped_ = true;
  session_->RemoveObserver(this);
}

QString WindowBoard::ProgramName() const {
  return program_.isEmpty() ? u"Brennix.exe"_s : program_;
}

void WindowBoard::Start() {
  // Only the first call does anything.
  if (std::exchange(started_, true)) return;
  // The form ran its client when it was made, before anyone could watch it: a program that is
  // not there was refused then, silently. The same lookup tells it now.
  if (TDosCommand::FindProgram(ProgramName()).isEmpty()) {
    const TStartFailure failure{TStartFailure::NotFound, ProgramName(), {}};
    Notify([&](TPortWatcher* w) { w->ClientStartFailed(failure); });
  }
}

void WindowBoard::Stop() {
  if (std::exchange(stopped_, true)) return;
  // With no session call on the stack, the client can be stopped at once.
  if (inCall_ == 0) {
    form_->StopClient();
    return;
  }
  BoardWindow* const form = form_;
  // Stopping is deferred when Stop comes from inside a passed-on event, which is the case for a
  // runner finishing on an output word. The lambda captures the form rather than this, so the
  // board may go first. Qt drops the call if the widget is destroyed before it runs.
  QTimer::singleShot(0, &form->Widget(), [form] { form->StopClient(); });
}

void WindowBoard::Restart() {
  // Once stopped, restarts, inputs and closing the input are all ignored.
  if (!stopped_) form_->RestartClient();
}

void WindowBoard::SetInput(int port, gpio::PortWord word) {
  if (!IsPort(port) || stopped_) return;
  // The session tells its observers, this board among them, as it does for a click.
  form_->SetGpioInputAsClick(port, word);
}

void WindowBoard::CloseInput() {
  if (!stopped_) form_->CloseClientInput();
}

QString WindowBoard::TakeScreenshot(const scenario::TakeScreenshotStep& step) {
  // Words that arrived since the last frame are drawn first, so the grab shows them.
  form_->ShowOutputNow();
  return SaveScreenshot(form_->Widget().grab().toImage(), step);
}

void WindowBoard::OutputWord(int port, gpio::PortWord word) {
  const CallDepth depth(inCall_);
  Notify([&](TPortWatcher* w) { w->OutputWord(port, word); });
}

// A click of the user's while the scenario runs counts as much as the scenario's own.
void WindowBoard::InputWord(int port, gpio::PortWord word) {
  const CallDepth depth(inCall_);
  Notify([&](TPortWatcher* w) { w->InputWord(port, word); });
}

void WindowBoard::ClientLine(std::string_view line, LineNuls nuls) {
  const CallDepth depth(inCall_);
  Notify([&](TPortWatcher* w) { w->ClientLine(line, nuls); });
}

void WindowBoard::ClientEnded(const TClientEnd& end) {
  const CallDepth depth(inCall_);
  Notify([&](TPortWatcher* w) { w->ClientEnded(end); });
}

void WindowBoard::ClientStartFailed(const TStartFailure& failure) {
  const CallDepth depth(inCall_);
  // A failure that names no program is given the one this board runs, or the default name.
  TStartFailure named = failure;
  if (named.program.isEmpty()) named.program = ProgramName();
  Notify([&](TPortWatcher* w) { w->ClientStartFailed(named); });
}

void WindowBoard::ClientRestarted() {
  const CallDepth depth(inCall_);
  Notify([](TPortWatcher* w) { w->ClientRestarted(); });
}

WindowScenario::WindowScenario(scenario::Scenario scenario, BoardWindow& form,
                               const QString& program, QObject* parent)
    : QObject(parent),
      transcript_(kTranscriptLines,
                  [this] {
                    // Transcript times count from Start; before Start they are 0.
                    return std::chrono::duration_cast<scenario::Duration>(
                        std::chrono::nanoseconds(clock_.isValid() ? clock_.nsecsElapsed() : 0));
                  }),
      board_(form, program),
      runner_(std::move(scenario), board_) {
  // The transcript hears every event the board passes on, the user's clicks included.
  board_.AddObserver(&transcript_);
  runner_.OnStepDone = [this](const scenario::StepReport& report) {
    // Steps are numbered from 1, so stepsDone_ is the last step that passed.
    if (report.passed) stepsDone_ = report.step;
    const scenario::Scenario& s = runner_.scenario();
    const scenario::Step& step = s.steps[std::size_t(report.step - 1)];
    const QString line =
        u"step %1 (line %2) %3 %4 (%5 ms)"_s.arg(report.step)
            .arg(scenario::PosOf(step).line)
            .arg(report.passed ? u"ok  "_s : u"FAIL"_s, scenario::DescribeStep(step))
            .arg(double(report.elapsed.count()) / 1000.0, 0, 'f', 1);
    transcript_.Note(line);
    PrintLine(stdout, u"[%1] "_s.arg(s.name) + line);
  };
  runner_.OnFinished = [this](const scenario::Outcome& outcome) { Finished(outcome); };
}

WindowScenario::~WindowScenario() = default;

void WindowScenario::Start() {
  clock_.start();
  runner_.Start();
}

void WindowScenario::Finished(const scenario::Outcome& outcome) {
  finished_ = true;
  // This can run inside a passed-on event, where Stop defers stopping the client.
  board_.Stop();
  const QString& name = runner_.scenario().name;
  const QString played = runner_.scenario().time == scenario::TimeMode::Virtual
                             ? u", played "_s + PlayedInRealTime()
                             : QString();
  if (outcome.kind == scenario::Outcome::Passed)
    PrintLine(stdout, u"[%1] PASSED %2%3"_s.arg(
                          name, scenario::Steps(int(runner_.scenario().steps.size())), played));
  else
    PrintLine(stdout,
              u"[%1] %2 %3%4"_s.arg(name,
                                    outcome.kind == scenario::Outcome::Failed     ? u"FAILED"_s
                                    : outcome.kind == scenario::Outcome::TimedOut ? u"TIMED OUT"_s
                                                                                  : u"ERROR"_s,
                                    outcome.message, played));
  // As vorlik-run does: the firmware's last lines among the steps follow the failure.
  if (outcome.kind != scenario::Outcome::Passed) {
    // Up to kTranscriptLines of the firmware's last lines follow a failure, each tagged with the
    // scenario's name.
    const QString block = scenario::TranscriptBlock(transcript_.Lines(kTranscriptLines), false);
    if (!block.isEmpty())
      for (const QStringView line : QStringView(block).split(u'\n'))
        PrintLine(stdout, u"[%1] "_s.arg(name) + line.toString());
  }
  // The outcome's kind is turned into the process exit code.
  if (OnFinished) OnFinished(ExitCodeOf(outcome.kind));
}

QString WindowScenario::RealTimeNote() const {
  const scenario::Scenario& s = runner_.scenario();
  // Only scenarios that ask for simulated time get this note.
  if (s.time != scenario::TimeMode::Virtual) return {};
  return u"[%1] plays "_s.arg(s.name) + PlayedInRealTime();
}

QString WindowScenario::ClosedEarlyMessage() const {
  const scenario::Scenario& s = runner_.scenario();
  // stepsDone_ counts steps up to the last one that passed: a close after step 3 of 7 reads "3 of
  // 7 steps done".
  return u"%1: the window was closed before the scenario ended (%2 of %3 steps done)"_s.arg(s.name)
      .arg(stepsDone_)
      .arg(s.steps.size());
}
