#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/output_lines.h"
#include "log/log_store.h"
#include "text/colour_track.h"

// A mark between the lines of the log, drawn by its views as a rule and never a line of text:
// copies, finds and saves leave it out. It lies above the line of number `line` (or below the
// newest line while none has come since).
struct LogMark {
  enum class Kind { Restart, Ended, Input };
  Kind kind = Kind::Restart;
  std::uint64_t line = 0;
  std::string text;  // what the view writes on the rule (empty for a restart)
  friend bool operator==(const LogMark&, const LogMark&) = default;
};

// The log of the client's output, on Qt Core: the bounded line store, the style each line begins
// in, each line's time of arrival and the marks between the lines. The link writes into it; any
// number of views read it and learn of its changes from its signals. Adding a line only stores its
// bytes (and a few bytes of colour and time), so a flood costs little more than the copy.
class TLogModel : public QObject, public TOutputLines {
  Q_OBJECT

 public:
  // Bounds other than the store's defaults are for tests.
  explicit TLogModel(QObject* parent = nullptr, std::size_t maxLines = LogStore::kMaxLines,
                     std::size_t maxBytes = LogStore::kMaxBytes);
  ~TLogModel() override;

  void Add(std::string_view line) override;
  void ReplaceLast(std::string_view line) override;
  void ReadAt(std::chrono::milliseconds sinceStart, bool holdsEscape) override;
  // Adds a line of another log as it is there: beginning in `start`, arrived `ms` after its
  // client started.
  void AddFrom(std::string_view line, logcolour::Style start, std::uint32_t ms);
  void Clear();

  // The client was restarted between the lines so far and the next one.
  void MarkRestart();
  // The client ended by itself: with an exit code, or killed by a signal.
  void MarkEnded(bool signalled, int code);
  // A line the front-end sent to the client's input (a click, an answer), as sent.
  void MarkInput(std::string_view sent);
  // The marks of the lines kept, oldest first.
  const std::vector<LogMark>& Marks() const { return marks_; }
  // The numbers of the lines a restart rule lies above, oldest first.
  std::vector<std::uint64_t> RestartMarks() const;

  const LogStore& Store() const { return store_; }
  std::uint64_t FirstNumber() const { return store_.FirstNumber(); }
  std::uint64_t EndNumber() const { return store_.EndNumber(); }
  // A line by its number (FirstNumber() <= number < EndNumber()): its bytes, the style it begins
  // in, when it came (ms since the client started).
  std::string_view Line(std::uint64_t number) const { return store_.Line(Index(number)); }
  logcolour::Style StartOf(std::uint64_t number) const { return colours_.StartOf(number); }
  std::uint32_t TimeOf(std::uint64_t number) const {
    return times_[times_.size() - store_.Count() + Index(number)];
  }

 Q_SIGNALS:
  // A line came; `previousChanged`: the line before it is shown otherwise now (it ended in a
  // sequence cut off, which is held back while the line may still grow).
  void lineAdded(std::uint64_t number, bool previousChanged);
  // The newest line was replaced by a longer or final text.
  void lastReplaced(std::uint64_t number);
  // A mark was added (the last of Marks()).
  void markAdded();
  // Every line and mark was dropped.
  void cleared();

 private:
  std::size_t Index(std::uint64_t number) const {
    return static_cast<std::size_t>(number - store_.FirstNumber());
  }
  void Append(std::string_view line, const logcolour::Style* start, std::uint32_t ms);
  void AppendStyled(std::string_view line, const logcolour::Style* start, std::uint32_t ms);
  void KeepTime(std::uint32_t ms);
  void AddMark(LogMark mark);

  LogStore store_;
  ColourTrack colours_;
  // When each line came, in ms since the client started, 4 bytes a line: the last Count() are
  // those of the kept lines.
  std::vector<std::uint32_t> times_;
  std::uint32_t readAt_ = 0;
  // What the link said of the reads: this one holds no ESC, nor did the one before (whose
  // unfinished line the first line of this one may finish). Unknown without a link: looked for.
  bool readPlain_ = false;
  bool lastReadPlain_ = false;
  bool firstOfRead_ = false;
  std::vector<LogMark> marks_;
};
