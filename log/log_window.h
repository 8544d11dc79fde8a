#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "log/frame_throttle.h"
#include "log/line_matcher.h"
#include "log/log_model.h"
#include "log/log_view.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QTimer;

// The log in a window of its own, which can be resized and maximised: a view of the log model
// (the source, which it follows as lines come) with find, a filter, a column of times, clear and
// save. It keeps no copy of the lines it shows, only their numbers, so the source is never
// changed: clearing here only hides what came so far, and the lines the source drops leave the
// window too. The source's marks (restarts, the client's end, and with "Sent inputs" the lines
// sent) are drawn above the next line shown; they are no lines: never found, never saved.
//
// Find and filter search the text of the source's lines as shown, which the window keeps back to
// back (made in slices while the event loop is idle after opening, then kept in step as lines
// come; given back while the window is closed), so a search over the whole log is one pass over
// one buffer.
class TLogWindow : public QWidget {
  Q_OBJECT

 public:
  // `source` must outlive the window.
  explicit TLogWindow(TLogModel& source, QWidget* parent = nullptr);
  ~TLogWindow() override;

  TLogView& View() { return *view_; }
  QLineEdit& FindField() { return *find_; }
  QLineEdit& FilterField() { return *filter_; }

  // Find: the matches of the find text in the lines shown, one of them the current one. Over a
  // long log they come in slices from the event loop: Finding() says it goes on.
  bool Finding() const { return search_.running; }
  // A filter that takes longer than a slice looks for its lines in slices too; the view shows
  // them once all are found (until then it shows what it showed).
  bool Filtering() const { return sift_.running; }
  // How long one slice of the work done from the event loop may take (tests: none, so that a find
  // over a few thousand lines runs in many slices).
  void SetSlice(std::chrono::microseconds slice) { slice_ = slice; }
  qsizetype MatchCount() const { return static_cast<qsizetype>(matches_.size()); }
  qsizetype CurrentMatch() const { return current_; }  // -1: none
  void FindNext();
  void FindPrevious();
  // "3 of 17", and the line the filter leaves: "shown 5 of 120".
  QString FindStatus() const;
  QString FilterStatus() const;
  void SetMatchCase(bool on);
  void SetFindRegex(bool on);
  void SetFilterRegex(bool on);
  void SetHidePortWords(bool on);
  void SetShowTimes(bool on);
  void SetShowInputs(bool on);
  // Forgets the lines that came so far (the source keeps them).
  void ClearLines();
  // The lines shown, as shown (with their times when shown), as UTF-8 text. Empty, or what failed.
  QString SaveTo(const QString& path) const;

  // Whether the shown text of every line is in, so that a search starts at once (for benchmarks).
  bool Prepared() const { return shownNext_ == source_.EndNumber(); }
  // What find and filter keep besides the lines: their shown text and where each line lies in it,
  // and the source's number of each line shown.
  std::size_t SearchBytes() const {
    return shown_.HeldBytes() + shown_.HeldLines() * sizeof(std::size_t) +
           view_->Picked().size() * sizeof(std::uint64_t);
  }

 protected:
  bool event(QEvent* e) override;

 private:
  struct Match {
    std::uint64_t line;  // store number in the window's view
    int index;           // the index-th match in that line
  };
  bool HidesPort(std::string_view bytes) const;
  bool Keeps(std::string_view bytes, std::uint64_t line) const;
  // The shown text of the source's lines: `shown_` holds lines [ShownFirst(), shownNext_).
  std::uint64_t ShownFirst() const { return shownNext_ - shown_.Count(); }
  std::size_t ShownIndex(std::uint64_t line) const {
    return static_cast<std::size_t>(line - ShownFirst());
  }
  std::string_view ShownOf(std::uint64_t line) const;  // a line of the source
  std::string_view ShownOfKept(std::size_t k) const;   // the k-th line of the window's view
  using Clock = std::chrono::steady_clock;
  bool PrepareShown(std::optional<Clock::time_point> until);
  std::size_t ShownLineFrom(std::size_t i, std::size_t at) const;
  // The source's newest line came, or grew.
  void Added(std::uint64_t line);
  void Replaced(std::uint64_t line);
  void Take(std::uint64_t line);
  void Rebuild();
  void RunFilter(Clock::time_point until);
  bool Sift(Clock::time_point until);
  void ShowFiltered();
  void Refind();
  void RunFind(Clock::time_point until);
  void PauseFind();
  void FinishFind();
  void FindIn(qsizetype i);
  void ForgetDropped();
  void SetMarks(qsizetype line = -1, qsizetype current = -1);
  void ShowCurrent();
  void UpdateStatus();
  void Save();

  TLogModel& source_;
  TLogView* view_;
  QLineEdit* find_;
  QLabel* findStatus_;
  QCheckBox* matchCase_;
  QCheckBox* findRegex_;
  QLineEdit* filter_;
  QCheckBox* filterRegex_;
  QCheckBox* hidePorts_;
  QCheckBox* times_;
  QCheckBox* inputs_;
  QLabel* filterStatus_;
  // The status labels follow the lines that come once a frame, not once a line.
  FrameThrottle statusThrottle_;
  QTimer* prepare_;
  QTimer* finding_;
  QTimer* sifting_;
  std::chrono::microseconds slice_;
  LogStore shown_;  // each line as shown, followed by "\n"
  std::uint64_t shownNext_ = 0;
  LineMatcher finder_;
  LineMatcher filterer_;
  // Where a find that is still going on goes on: a source line, a byte of its shown text.
  struct Search {
    bool running = false;
    std::uint64_t line = 0;
    std::size_t column = 0;
    std::uint64_t last = UINT64_MAX;  // the line of the last match found, and its index there
    int index = 0;
  };
  Search search_;
  // Where a filter that is still going on goes on: the next source line to look at, and the lines
  // it keeps so far (source numbers).
  struct Sifted {
    bool running = false;
    std::uint64_t line = 0;
    std::vector<std::uint64_t> kept;
  };
  Sifted sift_;
  std::deque<Match> matches_;
  qsizetype current_ = -1;
  std::uint64_t shownFrom_ = 0;  // the source's lines before this number were cleared here
  bool lastKept_ = false;        // the source's newest line is the window's newest
};
