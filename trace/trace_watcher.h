#pragma once

#include <functional>

#include "gpio/port_watcher.h"
#include "trace/port_trace.h"

// Feeds a port trace with every word as the window or the headless board handles it: each output
// word the client reports (also those a frame never shows), each input word sent. When the client
// ends, what is traced so far goes to the disk at once. Each word takes the trace's clock, or the
// time `now` gives (simulated time, in ns since the client started) when one is given.
class TTraceWatcher : public TPortWatcher {
 public:
  using TimeSource = std::function<trace::Nanoseconds()>;
  explicit TTraceWatcher(trace::PortTrace& trace, TimeSource now = {})
      : trace_(trace), now_(std::move(now)) {}

  void OutputWord(int port, gpio::PortWord word) override {
    if (now_)
      trace_.Output(port, word, now_());
    else
      trace_.Output(port, word);
  }
  void InputWord(int port, gpio::PortWord word) override {
    if (now_)
      trace_.Input(port, word, now_());
    else
      trace_.Input(port, word);
  }
  void ClientEnded(const TClientEnd& /*end*/) override { trace_.Flush(); }
  void ClientRestarted() override { trace_.Restart(); }

 private:
  trace::PortTrace& trace_;
  TimeSource now_;
};
