#include "scenario/headless_board.h"

#include "gpio/port_protocol.h"
#include "scenario/virtual_clock.h"

using namespace Qt::StringLiterals;

namespace scenario {

HeadlessBoard::HeadlessBoard(const QString& program, QObject* parent, VirtualClock* clock)
    : QObject(parent), link_(new TDosCommand(this)), program_(program), clock_(clock) {
  link_->CommandLine = program;
  if (clock_) {
    link_->KeepTime = true;
    TimeChannel& time = link_->Time();
    time.OnHello = [this](std::uint64_t version) { clock_->Hello(version); };
    time.OnWait = [this](std::uint64_t deadline) { clock_->Wait(deadline); };
    time.OnGarbage = [this](const QString& what) { clock_->Garbage(what); };
    time.OnClosed = [this] { clock_->ChannelClosed(); };
  }
  link_->OnNewLine = [this](TDosCommand*, std::string_view line, TOutputType outputType) {
    Line(line, outputType);
  };
  link_->OnTerminated = [this](TDosCommand*, const TClientEnd& end) {
    ClientGone();
    Notify([&](TPortWatcher* w) { w->ClientEnded(end); });
  };
  link_->OnStartFailed = [this](TDosCommand*, TStartFailure failure) {
    if (failure.program.isEmpty()) failure.program = program_;
    Notify([&](TPortWatcher* w) { w->ClientStartFailed(failure); });
  };
}

HeadlessBoard::~HeadlessBoard() { Stop(); }

void HeadlessBoard::Start() {
  link_->Run();
  if (!clock_ || !link_->IsRunning()) return;
  VirtualClock::Client client;
  client.drain = [this] { link_->DrainOutput(); };
  client.release = [this] { return ReleaseInput(); };
  client.wake = [this](VirtualClock::Nanoseconds now) {
    return link_->Time().Wake(std::uint64_t(now));
  };
  clock_->ClientStarted(std::move(client));
}

// The link ends the client and whatever it left behind in its process group, also after the
// client has ended by itself.
void HeadlessBoard::Stop() {
  link_->Stop();
  ClientGone();
}

// Input held for a client that is gone never reaches it (nor the next one after a restart).
void HeadlessBoard::ClientGone() {
  held_.clear();
  closeHeld_ = false;
  if (clock_) clock_->ClientGone();
}

bool HeadlessBoard::ReleaseInput() {
  if (held_.isEmpty() && !closeHeld_) return false;
  const QByteArray lines = std::exchange(held_, {});
  if (!lines.isEmpty())
    link_->SendLine(std::string_view(lines.constData(), std::size_t(lines.size())), false);
  if (std::exchange(closeHeld_, false)) link_->CloseInput();
  return true;
}

void HeadlessBoard::CloseInput() {
  if (clock_ && link_->IsRunning()) {
    // Like a line, the end of input reaches the client while it waits.
    closeHeld_ = true;
    clock_->InputHeld();
    return;
  }
  link_->CloseInput();
}

void HeadlessBoard::Restart() {
  // The board's own stop and start, so whatever they do besides the link is done for each client.
  Stop();
  Notify([](TPortWatcher* w) { w->ClientRestarted(); });
  Start();
  // As after a reset, the firmware finds its pins at the levels they had.
  for (int port = 0; port < gpio::kPortCount; ++port)
    if (InputWord(port) != 0) SendInput(port);
}

void HeadlessBoard::SendInput(int port) {
  if (clock_ && link_->IsRunning()) {
    // After the end of input, nothing more reaches the client.
    if (closeHeld_) return;
    // In simulated time the client takes input only while it waits, so that when a line comes in
    // is fixed by the scenario alone.
    const std::string line = gpio::FormatPortLine(port, InputWord(port));
    held_.append(line.data(), qsizetype(line.size()));
    held_.append("\r\n", 2);
    clock_->InputHeld();
    return;
  }
  link_->SendLine(gpio::FormatPortLine(port, InputWord(port)), true);
}

void HeadlessBoard::SetInput(int port, gpio::PortWord word) {
  if (!IsPort(port)) return;
  KeepInput(port, word);
  SendInput(port);
  Notify([&](TPortWatcher* w) { w->InputWord(port, word); });
}

QString HeadlessBoard::TakeScreenshot(const TakeScreenshotStep& step) {
  const QString refusal =
      u"take-screenshot needs the window: %1 cannot be drawn without it"_s.arg(step.saveTo);
  return noWindowReason_.isEmpty() ? refusal : refusal + u" ("_s + noWindowReason_ + u')';
}

void HeadlessBoard::Line(std::string_view line, TOutputType outputType) {
  // The unfinished start of a line is for display only; a board without a display skips it.
  if (outputType != otEntireLine) return;
  const bool running = link_->IsRunning();
  const LineNuls nuls = link_->NewLineNuls();
  Notify([&](TPortWatcher* w) { w->ClientLine(line, nuls); });
  // A watcher may have stopped the board: then nothing more of this line is applied.
  if (running && !link_->IsRunning()) return;
  const gpio::PortLine parsed = gpio::ParsePortLine(line, outputType);
  if (parsed.kind != gpio::PortLine::Word) return;
  KeepOutput(parsed.port, parsed.word);
  Notify([&](TPortWatcher* w) { w->OutputWord(parsed.port, parsed.word); });
}

}  // namespace scenario
