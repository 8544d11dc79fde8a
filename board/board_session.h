#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "client/dos_command.h"
#include "gpio/port_bits.h"
#include "gpio/port_watcher.h"

namespace board {

// Decides when input reaches the client. Without a gate it goes at once; with one (simulated
// time) the session holds it while the client runs and the gate lets it in when the client waits.
class InputGate {
 public:
  virtual ~InputGate() = default;
  // A client has started and runs (not called when it could not be started).
  virtual void ClientStarted() = 0;
  // The client has ended (every line handed on) or was stopped; what was held for it is dropped.
  virtual void ClientGone() = 0;
  // Input is held for the client: the gate calls ReleaseInput when the client may take it.
  virtual void InputHeld() = 0;
};

// One board with its client: the link, each port's INPUT word as set and its last output word,
// the LED those leave, restarts and the end of the client's input. Every view of the board (the
// window's panels, a scenario's waits, a trace, a recording, a log file) is an observer of the
// session and sees the same events.
//
// The order observers are told in, the same for every observer and every kind of board:
// - The session updates its own state (InputWord, LastOutput, LedLit) before it tells anyone.
// - Observers are told in the order they were added, each event to all of them before the next.
// - A complete line: ClientLine, then, for a valid port line, OutputWord. The unfinished start of
//   a line goes to the link's OutputLines alone.
// - An input: the line is sent (or held, see InputGate), then InputWord.
// - The client's end: its last line, then ClientEnded. A failure to start: ClientStartFailed.
// - A restart: the old client and everything it started are gone and input held for it is
//   dropped; then ClientRestarted; then the new client starts and is sent each INPUT word that
//   is not 0, as a click sends it, without InputWord (the levels have not changed).
// - After Close, nothing more is told.
// An observer may call any session method from inside a call, Stop and Restart included: what that
// causes is told there and then, so the observers after it in the list hear it before the event
// they were being told (add an observer that acts on the session last). After a Stop there,
// nothing more of that line is applied. An observer must not add or remove observers in a call.
class BoardSession : public QObject {
 public:
  // `commandLine`: the client as TDosCommand::CommandLine takes it.
  explicit BoardSession(QString commandLine, QObject* parent = nullptr);
  ~BoardSession() override;

  // For the session's life, or until removed; not owned.
  void AddObserver(TPortWatcher* observer);
  void RemoveObserver(TPortWatcher* observer);
  // One owner, before Start; null removes it. Must outlive the session or be removed first.
  void SetInputGate(InputGate* gate) { gate_ = gate; }

  // Starts the client and returns at once. Does nothing once closed.
  void Start();
  // Ends the client and everything in its process group; no event of it after this returns.
  void Stop();
  // Stop, ClientRestarted, Start, and each INPUT word that is not 0 sent again. Also starts a
  // client that had ended or could not be started. Does nothing once closed.
  void Restart();
  // Stop for good: from here on nothing is sent, started or told (a window that has closed).
  void Close();
  bool IsClosed() const { return closed_; }

  // The port's INPUT word becomes `word`; the client is sent the port's line (gpio::FormatPortLine
  // and CR LF) and observers hear InputWord. Once closed the word is kept and nothing more.
  void SetInput(int port, gpio::PortWord word);
  // Closes the client's input after what was sent before it; later input goes nowhere.
  void CloseInput();
  // Writes the input held for the client; true when there was some (or the end of its input).
  bool ReleaseInput();

  gpio::PortWord InputWord(int port) const { return IsPort(port) ? inputs_[port] : 0; }
  std::optional<gpio::PortWord> LastOutput(int port) const {
    return IsPort(port) ? outputs_[port] : std::nullopt;
  }
  // Lit while bit 18 of the last output word, of any port, is 0; lit at start.
  bool LedLit() const { return ledLit_; }

  TDosCommand& Link() { return *link_; }
  const TDosCommand& Link() const { return *link_; }

  static bool IsPort(int port) { return port >= 0 && port < gpio::kPortCount; }

 private:
  void Line(std::string_view line, TOutputType outputType);
  void Ended(const TClientEnd& end);
  // The port's INPUT word to the client as a click sends it: at once, or held for the gate.
  void SendInput(int port);
  // The client has ended or was stopped.
  void ClientGone();
  template <typename Call>
  void Tell(Call call) {
    if (closed_) return;
    // By index: an observer added meanwhile is told too, and nothing is invalidated.
    for (std::size_t i = 0; i < observers_.size(); ++i) call(observers_[i]);
  }

  TDosCommand* link_;
  std::vector<TPortWatcher*> observers_;
  InputGate* gate_ = nullptr;
  std::array<gpio::PortWord, gpio::kPortCount> inputs_{};
  std::array<std::optional<gpio::PortWord>, gpio::kPortCount> outputs_{};
  bool ledLit_ = true;
  QByteArray held_;         // input lines waiting for the gate
  bool closeHeld_ = false;  // and then the end of the client's input
  bool closed_ = false;
};

}  // namespace board
