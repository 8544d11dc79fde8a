#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gpio/port_watcher.h"
#include "scenario/scenario.h"

namespace scenario {

// How many of the client's lines a failure ends with, unless told otherwise.
inline constexpr int kDefaultTranscriptLines = 20;

// What a failing scenario ends with: the client's last lines as the log shows them, among the
// inputs sent, the restarts, the client's end and the steps, each with its time. A ring of the
// newest lines (no copy of the log): a line costs a copy of its bytes into a slot used again, and
// its text is made only when the transcript is shown. Runs of port words fold into one line.
// Fed as an observer of the board; the steps come through Note.
class Transcript : public TPortWatcher {
 public:
  // The longest line kept; a longer one is cut and shown ending in "…".
  static constexpr std::size_t kLineBytes = 4096;

  // `lines`: how many of the client's lines are kept (0 keeps none and shows nothing). `now`: the
  // scenario's time, simulated or not, since the client started.
  Transcript(int lines, std::function<Duration()> now);

  // Something of the run's own to show among the lines: a step done, for instance.
  void Note(const QString& text);

  // The newest `lines` of the client's lines (at most those kept) with what happened among them,
  // one text a line, without escape bytes; empty when nothing was seen. Each starts with its
  // time in milliseconds; the client's own lines are marked "|", inputs ">", the rest "*".
  QStringList Lines(int lines) const;
  int Capacity() const { return int(capacity_); }
  std::uint64_t LinesSeen() const { return linesSeen_; }

  // TPortWatcher
  void OutputWord(int port, gpio::PortWord word) override;
  void InputWord(int port, gpio::PortWord word) override;
  void ClientLine(std::string_view line, LineNuls nuls) override;
  void ClientEnded(const TClientEnd& end) override;
  void ClientStartFailed(const TStartFailure& failure) override;
  void ClientRestarted() override;

 private:
  struct Line {
    std::uint64_t seq = 0;
    Duration time{};
    std::string bytes;  // a text line's bytes, cut at kLineBytes
    bool cut = false;
    std::uint64_t words = 0;  // a port line: the words folded into it (0: a text line)
    int port = 0;
    gpio::PortWord word = 0;
  };
  struct Event {
    std::uint64_t seq = 0;
    Duration time{};
    QString text;  // already as shown, with its mark
  };

  void CommitPending();
  void AddEvent(QString text);
  QString Shown(const Line& line) const;

  std::function<Duration()> now_;
  std::size_t capacity_ = 0;  // the client's lines kept
  std::vector<Line> lines_;   // the ring of them, and the newest line's slot
  std::size_t linesNext_ = 0;
  std::size_t linesKept_ = 0;
  std::vector<Event> events_;  // the ring of everything else
  std::size_t eventsNext_ = 0;
  std::size_t eventsKept_ = 0;
  // The newest line sits in lines_[linesNext_] until it is known whether it set a word.
  bool hasPending_ = false;
  std::uint64_t seq_ = 0;
  std::uint64_t linesSeen_ = 0;
  std::uint64_t entries_ = 0;  // lines as the ring keeps them, a run of port words as one
};

// The transcript's lines as a block for a message: a heading, then each line indented.
QString TranscriptBlock(const QStringList& lines, bool simulated);

}  // namespace scenario
