#include "board/board_session.h"

#include <algorithm>
#include <utility>

#include "gpio/port_protocol.h"

namespace board {

BoardSession::BoardSession(QString commandLine, QObject* parent)
    : QObject(parent), link_(new TDosCommand(this)) {
  link_->CommandLine = std::move(commandLine);
  link_->AddLineListener([this](TDosCommand*, std::string_view line, TOutputType outputType) {
    Line(line, outputType);
  });
  link_->AddTerminatedListener([this](TDosCommand*, const TClientEnd& end) { Ended(end); });
  link_->AddStartFailedListener([this](TDosCommand*, const TStartFailure& failure) {
    Tell([&](TPortWatcher* o) { o->ClientStartFailed(failure); });
  });
}

BoardSession::~BoardSession() {
  closed_ = true;
  link_->Stop();
}

void BoardSession::AddObserver(TPortWatcher* observer) {
  if (observer) observers_.push_back(observer);
}

void BoardSession::RemoveObserver(TPortWatcher* observer) { std::erase(observers_, observer); }

void BoardSession::Start() {
  if (closed_) return;
  link_->Run();
  if (gate_ && link_->IsRunning()) gate_->ClientStarted();
}

void BoardSession::Stop() {
  link_->Stop();
  ClientGone();
}

void BoardSession::Close() {
  Stop();
  closed_ = true;
}

void BoardSession::Restart() {
  if (closed_) return;
  Stop();
  Tell([](TPortWatcher* o) { o->ClientRestarted(); });
  Start();
  // As after a reset, the firmware finds its pins at the levels they had.
  for (int port = 0; port < gpio::kPortCount; ++port)
    if (inputs_[port] != 0) SendInput(port);
}

// Input held for a client that is gone never reaches it (nor the next one after a restart: that
// one is sent the INPUT words as they are then).
void BoardSession::ClientGone() {
  held_.clear();
  closeHeld_ = false;
  if (gate_) gate_->ClientGone();
}

void BoardSession::SetInput(int port, gpio::PortWord word) {
  if (!IsPort(port)) return;
  inputs_[port] = word;
  if (closed_) return;
  SendInput(port);
  Tell([&](TPortWatcher* o) { o->InputWord(port, word); });
}

void BoardSession::SendInput(int port) {
  const std::string line = gpio::FormatPortLine(port, inputs_[port]);
  if (gate_ && link_->IsRunning()) {
    // After the end of input, nothing more reaches the client.
    if (closeHeld_) return;
    held_.append(line.data(), qsizetype(line.size()));
    held_.append("\r\n", 2);
    gate_->InputHeld();
    return;
  }
  link_->SendLine(line, true);
}

void BoardSession::CloseInput() {
  if (closed_) return;
  if (gate_ && link_->IsRunning()) {
    // Like a line, the end of input reaches the client when the gate lets it in.
    closeHeld_ = true;
    gate_->InputHeld();
    return;
  }
  link_->CloseInput();
}

bool BoardSession::ReleaseInput() {
  if (held_.isEmpty() && !closeHeld_) return false;
  const QByteArray lines = std::exchange(held_, {});
  if (!lines.isEmpty())
    link_->SendLine(std::string_view(lines.constData(), std::size_t(lines.size())), false);
  if (std::exchange(closeHeld_, false)) link_->CloseInput();
  return true;
}

void BoardSession::Line(std::string_view line, TOutputType outputType) {
  // The unfinished start of a line is for display only: the link has shown it already.
  if (outputType != otEntireLine) return;
  const bool running = link_->IsRunning();
  const LineNuls nuls = link_->NewLineNuls();
  Tell([&](TPortWatcher* o) { o->ClientLine(line, nuls); });
  // An observer may have stopped the session: then nothing more of this line is applied.
  if (running && !link_->IsRunning()) return;
  const gpio::PortLine parsed = gpio::ParsePortLine(line, outputType);
  if (parsed.kind != gpio::PortLine::Word) return;
  outputs_[parsed.port] = parsed.word;
  ledLit_ = gpio::LedLit(parsed.word);
  Tell([&](TPortWatcher* o) { o->OutputWord(parsed.port, parsed.word); });
}

void BoardSession::Ended(const TClientEnd& end) {
  ClientGone();
  Tell([&](TPortWatcher* o) { o->ClientEnded(end); });
}

}  // namespace board
