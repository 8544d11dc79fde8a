/*
 * Puts a board session behind the Board interface with nothing drawn: each event the session
 * reports reaches this board as a watcher and is handed on through Notify to the observers, then
 * the runner's watcher. With a VirtualClock, the constructor gives each client a TimeChannel whose
 * messages go to the clock and makes the board the session's input gate, so ClientStarted,
 * ClientGone and InputHeld reach the clock; without one, the client gets NoTimeChannel.
 */
#include "scenario/headless_board.h"

#include "scenario/virtual_clock.h"

using namespace Qt::StringLiterals;

namespace scenario {

HeadlessBoard::HeadlessBoard(const QString& program, QObject* parent, VirtualClock* clock)
    : QObject(parent), program_(program), clock_(clock), session_(program) {
  session_.AddObserver(this);
  TDosCommand& link = session_.Link();
  // Without a clock the board is not made the input gate, so the gate methods below, which
  // dereference clock_, are not handed to the session.
  if (!clock_) {
    link.AddChildSetup(&noTime_);
    return;
  }
  link.AddChildSetup(&time_);
  session_.SetInputGate(this);
  time_.OnHello = [this](std::uint64_t version) { clock_->Hello(version); };
  time_.OnWait = [this](std::uint64_t deadline) { clock_->Wait(deadline); };
  time_.OnGarbage = [this](const QString& what) { clock_->Garbage(what); };
  time_.OnClosed = [this] { clock_->ChannelClosed(); };
}

// The session is closed in the body, while time_ and noTime_, which its client uses while
// stopping, still exist.
HeadlessBoard::~HeadlessBoard() { session_.Close(); }

void HeadlessBoard::Start() { session_.Start(); }

// The session ends the client and whatever it left behind in its process group, also after the
// client has ended by itself.
void HeadlessBoard::Stop() { session_.Stop(); }

void HeadlessBoard::Restart() { session_.Restart(); }

void HeadlessBoard::SetInput(int port, gpio::PortWord word) { session_.SetInput(port, word); }

void HeadlessBoard::CloseInput() { session_.CloseInput(); }

QString HeadlessBoard::TakeScreenshot(const TakeScreenshotStep& step) {
  const QString refusal =
      u"take-screenshot needs the window: %1 cannot be drawn without it"_s.arg(step.saveTo);
  // For example: "take-screenshot needs the window: shot.png cannot be drawn without it (reason)".
  return noWindowReason_.isEmpty() ? refusal : refusal + u" ("_s + noWindowReason_ + u')';
}

void HeadlessBoard::OutputWord(int port, gpio::PortWord word) {
  Notify([&](TPortWatcher* w) { w->OutputWord(port, word); });
}

void HeadlessBoard::InputWord(int port, gpio::PortWord word) {
  Notify([&](TPortWatcher* w) { w->InputWord(port, word); });
}

void HeadlessBoard::ClientLine(std::string_view line, LineNuls nuls) {
  Notify([&](TPortWatcher* w) { w->ClientLine(line, nuls); });
}

void HeadlessBoard::ClientEnded(const TClientEnd& end) {
  Notify([&](TPortWatcher* w) { w->ClientEnded(end); });
}

void HeadlessBoard::ClientStartFailed(const TStartFailure& failure) {
  // The report must name the path the board tried, so an empty program from the session is filled
  // with the board's own.
  TStartFailure named = failure;
  if (named.program.isEmpty()) named.program = program_;
  Notify([&](TPortWatcher* w) { w->ClientStartFailed(named); });
}

void HeadlessBoard::ClientRestarted() {
  Notify([](TPortWatcher* w) { w->ClientRestarted(); });
}

// Gives the clock three hooks into this client: drain its output, release input the session held,
// and wake it at a simulated instant through the time channel.
void HeadlessBoard::ClientStarted() {
  VirtualClock::Client client;
  client.drain = [this] { session_.Link().DrainOutput(); };
  client.release = [this] { return session_.ReleaseInput(); };
  client.wake = [this](VirtualClock::Nanoseconds now) { return time_.Wake(std::uint64_t(now)); };
  clock_->ClientStarted(std::move(client));
}

void HeadlessBoard::ClientGone() { clock_->ClientGone(); }

void HeadlessBoard::InputHeld() { clock_->InputHeld(); }

}  // namespace scenario
