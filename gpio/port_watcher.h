#pragma once

#include <string_view>

#include "client/dos_command.h"
#include "gpio/port_bits.h"

// Sees what passes between a board (the window, or the scenario runner's board without one) and
// its client as it happens, line by line, before any once-a-frame display: a trace, a scenario,
// a recording of the session. Watchers are called on the UI thread, in the order things happen;
// a watcher must not remove itself or another watcher from inside a call.
class TPortWatcher {
 public:
  virtual ~TPortWatcher() = default;
  // The client reported a port's output word (a complete, valid port line).
  virtual void OutputWord(int /*port*/, gpio::PortWord /*word*/) {}
  // An input word was sent to the client, as a click on the port's INPUT row sends it.
  virtual void InputWord(int /*port*/, gpio::PortWord /*word*/) {}
  // A complete line from the client, port line or not: its text, and where the NUL bytes were
  // that the text leaves out (for what keeps the client's bytes as they came).
  virtual void ClientLine(std::string_view /*line*/, LineNuls /*nuls*/) {}
  // The client ended by itself.
  virtual void ClientEnded(const TClientEnd& /*end*/) {}
  // The client could not be started.
  virtual void ClientStartFailed(const TStartFailure& /*failure*/) {}
  // The client is being restarted: the old one and everything it started are gone, the new one
  // starts right after this call (a failure to start it is told as for the first start). The
  // INPUT rows stay and the new client is sent each word that is not 0, as a click sends it,
  // without an InputWord call: the levels have not changed. The last output words and the LED
  // stay until the new client reports.
  virtual void ClientRestarted() {}
};
