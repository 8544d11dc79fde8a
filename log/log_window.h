#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <deque>

#include "client/output_lines.h"
#include "log/line_matcher.h"
#include "log/log_view.h"

class QCheckBox;
class QLabel;
class QLineEdit;

// The log in a window of its own, which can be resized and maximised: the lines of another log
// view (the source, which it follows as lines come), with find, a filter, a column of times,
// clear and save. It keeps its own copy of the lines it shows, so the source is never changed:
// clearing here only hides what came so far.
class TLogWindow : public QWidget, public TOutputLines {
  Q_OBJECT

 public:
  // `source` must outlive the window.
  explicit TLogWindow(TLogView& source, QWidget* parent = nullptr);
  ~TLogWindow() override;

  TLogView& View() { return *view_; }
  QLineEdit& FindField() { return *find_; }
  QLineEdit& FilterField() { return *filter_; }

  // Find: the matches of the find text in the lines shown, one of them the current one.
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
  // Forgets the lines that came so far (the source keeps them).
  void ClearLines();
  // The lines shown, as shown (with their times when shown), as UTF-8 text. Empty, or what failed.
  QString SaveTo(const QString& path) const;

  void Add(std::string_view line) override;
  void ReplaceLast(std::string_view line) override;

 protected:
  bool event(QEvent* e) override;

 private:
  struct Match {
    std::uint64_t line;  // store number in the window's view
    int index;           // the index-th match in that line
  };
  bool Keeps(std::string_view bytes) const;
  void Rebuild();
  void Refind();
  void FindIn(qsizetype i);
  void ForgetDropped();
  void ShowCurrent();
  void UpdateStatus();
  void Save();

  TLogView& source_;
  TLogView* view_;
  QLineEdit* find_;
  QLabel* findStatus_;
  QCheckBox* matchCase_;
  QCheckBox* findRegex_;
  QLineEdit* filter_;
  QCheckBox* filterRegex_;
  QCheckBox* hidePorts_;
  QCheckBox* times_;
  QLabel* filterStatus_;
  LineMatcher finder_;
  LineMatcher filterer_;
  std::deque<Match> matches_;
  qsizetype current_ = -1;
  std::uint64_t shownFrom_ = 0;  // the source's lines before this number were cleared here
  bool lastKept_ = false;        // the source's newest line is the window's newest
};
