#pragma once

#include <QElapsedTimer>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gpio/port_watcher.h"

class QTimer;

// Records a session in the window as a scenario that replays it: the user's clicks as set-input
// steps with the delays between them, restarts of the client as restart-client steps, then what
// the window showed at the end. The scenario's time starts at the first click, restart or end of
// the client: the time spent before it (reading the board, opening the menu) is no part of what
// the firmware is asked to do. A
// click costs one entry in a list; the file is written whole at the end, and, while the session
// goes on, the steps so far are appended to it now and then (see SaveProgress), so a front-end that
// is killed leaves a scenario of its clicks up to then.
//
// The end of the scenario checks the last word of each port that reported one (a wait-output
// first, in the order the words came, since the client may still be answering the last click when
// the replay gets there; then an expect-output for each), then the LED. A client that ends during
// the session gets an expect-exit for how it ended, where it ended; clicks after that reached no
// client (in the replay neither), but they set the INPUT rows that a restart sends.
class SessionRecorder : public TPortWatcher {
 public:
  using Clock = std::function<std::chrono::milliseconds()>;

  // `client`: the client as the user named it, relative to the current folder or absolute; empty
  // for Brennix.exe, looked up as always. The scenario names it as given, so that a recording
  // moves with its firmware: a relative one relative to the recording's folder, as a scenario's
  // `client` is read (the given path, cleaned, when the recording is made in the current folder),
  // an absolute one cleaned. `clock`: a monotonic time (tests give their own); by default, since
  // the recorder was made.
  explicit SessionRecorder(QString path, QString client = {}, Clock clock = {});
  ~SessionRecorder() override;
  SessionRecorder(const SessionRecorder&) = delete;
  SessionRecorder& operator=(const SessionRecorder&) = delete;

  // Whether `path` can be written: empty when it can, else why not. Leaves nothing behind.
  static QString Probe(const QString& path);

  // The scenario as recorded up to now.
  QString Text() const;
  // Writes Text() to the path: empty on success, else what went wrong (nothing written). The
  // file saved so far is replaced whole.
  QString Write();
  // Appends the steps recorded since the last call to the file, as a scenario that ends with them
  // (no end checks). The first time there is a step, the file is made beside the path and renamed
  // over it; until then the path is left as it was. Cheap: a few bytes written, no flush to the
  // disk (the file must outlive the program, not the machine). Empty on success, else what went
  // wrong; after a failure nothing more is saved as it goes, and Write still tries.
  QString SaveProgress();
  // Calls SaveProgress every `interval` from the event loop (and never from a click); its one
  // failure goes to `failed`.
  void SaveProgressEvery(std::chrono::milliseconds interval,
                         std::function<void(const QString&)> failed);

  void InputWord(int port, gpio::PortWord word) override;
  void OutputWord(int port, gpio::PortWord word) override;
  void ClientEnded(const TClientEnd& end) override;
  void ClientRestarted() override;

 private:
  struct Entry {
    enum Kind { Click, End, Restart };
    Kind kind;
    std::chrono::milliseconds at;
    int port = 0;
    gpio::PortWord word = 0;
    TClientEnd end{};
  };

  // The clock's time since the first recorded event (0 for the first).
  std::chrono::milliseconds Now();
  QString Header() const;
  // A comment on the clicks before entries_[before] that came after the client had ended.
  QString LostClicks(std::size_t before) const;
  // The steps of entries_[from, to), after the time `last` of the one before; moves `last` on.
  QString Steps(std::size_t from, std::size_t to, std::chrono::milliseconds& last) const;

  QString path_;
  QString client_;
  Clock clock_;
  QElapsedTimer elapsed_;
  std::optional<std::chrono::milliseconds> origin_;  // the clock at the first recorded event
  std::vector<Entry> entries_;
  std::array<std::optional<gpio::PortWord>, gpio::kPortCount> outputs_{};
  std::array<unsigned long long, gpio::kPortCount> outputOrder_{};  // when each last word came
  unsigned long long outputs_seen_ = 0;
  bool ledLit_ = true;
  std::optional<TClientEnd> end_;  // the client's end, until a restart

  // The file as it goes: its descriptor, how many entries it holds and the last one's time.
  int progressFd_ = -1;
  bool progressFailed_ = false;
  std::size_t saved_ = 0;
  long long savedBytes_ = 0;
  std::chrono::milliseconds savedLast_{0};
  std::unique_ptr<QTimer> progressTimer_;
};
