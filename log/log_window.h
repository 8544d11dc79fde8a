#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>

#include "log/frame_throttle.h"
#include "log/log_model.h"
#include "log/log_search.h"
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
// Find and filter are a LogSearch over the source: the window hands it what its controls ask once
// per change and runs its slices while the event loop is idle (its shown text is made after
// opening, kept in step as lines come, and given back while the window is closed).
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
  bool Finding() const { return search_.Finding(); }
  // A filter that takes longer than a slice looks for its lines in slices too; the view shows
  // them once all are found (until then it shows what it showed).
  bool Filtering() const { return search_.Filtering(); }
  // How long one slice of the work done from the event loop may take (tests: none, so that a find
  // over a few thousand lines runs in many slices).
  void SetSlice(std::chrono::microseconds slice) { slice_ = slice; }
  qsizetype MatchCount() const { return static_cast<qsizetype>(search_.Matches().size()); }
  qsizetype CurrentMatch() const { return search_.Current(); }  // -1: none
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
  bool Prepared() const { return search_.Prepared(); }
  // What find and filter keep besides the lines: their shown text and where each line lies in it,
  // and the source's number of each line shown.
  std::size_t SearchBytes() const {
    return search_.HeldBytes() + view_->Picked().size() * sizeof(std::uint64_t);
  }

 protected:
  bool event(QEvent* e) override;

 private:
  using Clock = LogSearch::Clock;
  // What the controls ask of find and filter now.
  LogSearchOptions Options() const;
  // The source's newest line came, or grew.
  void Added(std::uint64_t line);
  void Replaced(std::uint64_t line);
  void Rebuild();
  void RunFilter(Clock::time_point until);
  void ShowFiltered();
  void Refind();
  void StartFind();
  void RunFind(Clock::time_point until);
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
  LogSearch search_;
  std::uint64_t shownFrom_ = 0;  // the source's lines before this number were cleared here
};
