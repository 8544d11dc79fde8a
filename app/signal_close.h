#pragma once

#include <QObject>
#include <optional>

class QWidget;

// SIGINT, SIGTERM and SIGHUP close the window as the user's close does: the client is stopped and
// what the session leaves behind (a trace's end stamp, a recording, the log file) is written
// before the program ends. However many signals come, and in whatever order, the first closes the
// window and the others change nothing (see StopSignals); SIGQUIT ends the program at once. A
// signal that came before this was made closes the window as soon as the event loop runs.
class SignalClose : public QObject {
 public:
  explicit SignalClose(QWidget& window);

  // The first signal that came, if any.
  std::optional<int> Signal() const { return signal_; }
  // What the program ends with after a signal: 128 and the signal's number, as a shell reports a
  // program the signal ended.
  static int ExitCode(int signal) { return 128 + signal; }

 private:
  std::optional<int> signal_;
};
