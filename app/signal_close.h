#pragma once

#include <QObject>
#include <optional>

class QWidget;

// SIGINT, SIGTERM and SIGHUP close the window as the user's close does: the client is stopped and
// what the session leaves behind (a trace's end stamp, a recording) is written before the program
// ends. A second signal while closing ends the program at once. The handlers are the process's
// while this lives.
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
