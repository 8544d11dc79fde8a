#pragma once

#include "gpio/port_watcher.h"
#include "trace/port_trace.h"

// Feeds a port trace with every word as the window or the headless board handles it: each output
// word the client reports (also those a frame never shows), each input word sent. When the client
// ends, what is traced so far goes to the disk at once.
class TTraceWatcher : public TPortWatcher {
 public:
  explicit TTraceWatcher(trace::PortTrace& trace) : trace_(trace) {}

  void OutputWord(int port, gpio::PortWord word) override { trace_.Output(port, word); }
  void InputWord(int port, gpio::PortWord word) override { trace_.Input(port, word); }
  void ClientEnded(const TClientEnd& /*end*/) override { trace_.Flush(); }
  void ClientRestarted() override { trace_.Restart(); }

 private:
  trace::PortTrace& trace_;
};
