#pragma once

#include <QElapsedTimer>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "gpio/port_watcher.h"

// Records a session in the window as a scenario that replays it: the user's clicks as set-input
// steps with the delays between them, then what the window showed at the end. It keeps everything
// in memory (a click costs one entry in a list) and writes the file once, when asked, whole or not
// at all.
//
// The end of the scenario checks the last word of each port that reported one (a wait-output
// first, in the order the words came, since the client may still be answering the last click when
// the replay gets there; then an expect-output for each), then the LED. A client that ends during
// the session ends the recording with an expect-exit for how it ended; clicks after that reached no
// client and are left out.
class SessionRecorder : public TPortWatcher {
 public:
  using Clock = std::function<std::chrono::milliseconds()>;

  // `client`: the client's absolute path when the user named one, written into the scenario; empty
  // for Brennix.exe, looked up as always. `clock`: the time since the session began (tests give
  // their own); by default, from when the recorder is made.
  explicit SessionRecorder(QString path, QString client = {}, Clock clock = {});

  // Whether `path` can be written: empty when it can, else why not. Leaves nothing behind.
  static QString Probe(const QString& path);

  // The scenario as recorded up to now.
  QString Text() const;
  // Writes Text() to the path: empty on success, else what went wrong (nothing written).
  QString Write() const;

  void InputWord(int port, gpio::PortWord word) override;
  void OutputWord(int port, gpio::PortWord word) override;
  void ClientEnded(const TClientEnd& end) override;

 private:
  struct Click {
    std::chrono::milliseconds at;
    int port;
    gpio::PortWord word;
  };

  QString path_;
  QString client_;
  Clock clock_;
  QElapsedTimer elapsed_;
  std::vector<Click> clicks_;
  int clicksAfterEnd_ = 0;
  std::array<std::optional<gpio::PortWord>, gpio::kPortCount> outputs_{};
  std::array<unsigned long long, gpio::kPortCount> outputOrder_{};  // when each last word came
  unsigned long long outputs_seen_ = 0;
  bool ledLit_ = true;
  std::optional<TClientEnd> end_;
};
