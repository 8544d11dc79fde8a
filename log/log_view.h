#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QTextLayout>
#include <chrono>
#include <compare>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/output_lines.h"
#include "log/frame_throttle.h"
#include "log/laid_out_text.h"
#include "log/log_model.h"

class QPainter;
class QTextLayout;

// A view of a log model (TLogModel): read-only, newest line at the bottom, wrapped at the width,
// without scroll bars, in the colours the client's escape sequences give (or its lines' level
// marks); the sequences themselves are not drawn. It keeps up with a flood because adding a line
// only stores its bytes; decoding and layout happen at paint time, and only for the lines on
// screen.
// It shows every line of the model (from a line on), or only the lines its owner picks (the log
// window's filter); either way it keeps no text of its own, only the layouts of the lines on
// screen. Lines the model drops leave the view too.
// It follows the tail until the user scrolls back (wheel, Up/Down/PageUp/PageDown/Ctrl+Home),
// then stays on the same line while newer lines arrive, until scrolled to the end (Ctrl+End).
// The context menu is left to the parent window, which has its own.
class TLogView : public QAbstractScrollArea, public TOutputLines {
  Q_OBJECT

 public:
  // A view of a model of its own.
  explicit TLogView(QWidget* parent = nullptr);
  // A view of `model`, which must outlive it.
  explicit TLogView(TLogModel& model, QWidget* parent = nullptr);
  ~TLogView() override;

  TLogModel& Model() const { return *model_; }
  // What the link writes, written into the model (which every view of it shows).
  void Add(std::string_view line) override { model_->Add(line); }
  void ReplaceLast(std::string_view line) override { model_->ReplaceLast(line); }
  void ReadAt(std::chrono::milliseconds sinceStart, bool holdsEscape) override {
    model_->ReadAt(sinceStart, holdsEscape);
  }
  void AddFrom(std::string_view line, logcolour::Style start, std::uint32_t ms) {
    model_->AddFrom(line, start, ms);
  }
  // Empties the model.
  void Clear() { model_->Clear(); }
  // Marks a restart in the model: a rule between the lines so far and the next one. The rule is
  // no text: copies and the lines themselves are as without it.
  void MarkRestart() { model_->MarkRestart(); }
  // The view's numbers of the lines a restart rule is drawn above, oldest first (for tests).
  std::vector<std::uint64_t> RestartMarks() const;

  // Which lines the view shows: every line of the model from `from` on (as it starts), or only
  // those picked, oldest first: `lines` now (model numbers, ascending) and each Pick after. The
  // marks from `from` on are drawn above the next line shown.
  void ShowAll(std::uint64_t from);
  void ShowOnly(std::uint64_t from, const std::vector<std::uint64_t>& lines);
  // Shows the model's line `line` (newer than every picked one) as the newest.
  void Pick(std::uint64_t line);
  // Takes the newest picked line out of the view again (it grew out of the filter).
  void DropLast();
  // The model's numbers of the lines shown while they are picked, oldest first.
  const std::deque<std::uint64_t>& Picked() const { return picked_; }
  // The view's numbering of its lines, which never names two lines: the oldest shown, and the
  // number after the newest; and the model's number of one of them.
  std::uint64_t FirstNumber() const;
  std::uint64_t EndNumber() const;
  std::uint64_t ModelLine(std::uint64_t line) const;
  // Whether the marks of the inputs sent are drawn (off at first).
  void SetShowInputs(bool on);
  // The colours of the rules of the client's end and of the inputs sent.
  static constexpr QRgb kEndedColour = 0xFFC01C28;
  static constexpr QRgb kInputColour = 0xFF1C71D8;

  qsizetype LineCount() const;
  // The i-th kept line, 0 = oldest, decoded for showing: without its escape sequences.
  QString LineText(qsizetype i) const;
  // All kept lines joined with "\n", as shown.
  QString ToPlainText() const;
  const LogStore& Store() const { return model_->Store(); }
  // The style the i-th kept line begins in, and when it came (ms since the client started).
  logcolour::Style LineStart(qsizetype i) const;
  std::uint32_t LineTime(qsizetype i) const;

  // A column with each line's time of arrival, before its text.
  void SetShowTimes(bool on);
  bool ShowsTimes() const { return showTimes_; }
  // What a find marks in a line's text as shown (UTF-8, without its escape sequences): byte
  // ranges [first, second), left to right.
  using FindMarks =
      std::function<std::vector<std::pair<std::size_t, std::size_t>>(std::string_view shown)>;
  // Marks what `marks` finds in each line shown (none: nothing); the `current`-th mark of line
  // `currentLine` stands out.
  void SetFind(FindMarks marks, qsizetype currentLine = -1, qsizetype current = -1);
  // Scrolls so that the i-th kept line is in view.
  void ShowLine(qsizetype i);
  // The text of a line as drawn: its time column (when shown) and its text.
  QString DrawnText(qsizetype i) const;

  QString SelectedText() const;
  void SelectAll();
  // Puts the selection on the clipboard; without a selection the clipboard is left alone.
  void CopySelection();

  // Keeps the newest line in sight again, as Ctrl+End does.
  void FollowTail();
  // Whether the newest line is kept in sight as lines arrive.
  bool Following() const { return follow_; }
  // Index (as for LineText) of the topmost line on screen, at least partly; -1 when empty.
  qsizetype FirstVisibleLine() const;

  // Paints what is pending now instead of at the end of the frame.
  void FlushNow();

  // How many line layouts the view has made so far: a repaint for one new line makes one.
  std::uint64_t LayoutsMade() const { return layoutsMade_; }
  // The text the i-th kept line's layout holds (for tests).
  QString LayoutText(qsizetype i) const;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  // A spot in the text: a line by its store number and a character of its decoded text.
  struct Spot {
    std::uint64_t line = 0;
    int column = 0;
    auto operator<=>(const Spot&) const = default;
  };
  // A screen row: a line by its store number and a row of its wrapped layout.
  struct Place {
    std::uint64_t line = 0;
    int row = 0;
  };
  // A line laid out: its text as laid out, the layout (its rows one pitch apart from y = 0), and
  // the find's marks on it, made when it is first painted after a change of the find.
  struct Laid {
    Laid(LaidOutText laidOut, const QFont& font, const QPaintDevice* device);
    LaidOutText text;
    QTextLayout layout;
    mutable QList<QTextLayout::FormatRange> marks;
    mutable std::uint64_t marksOf = 0;  // the find round they are of; 0: none yet
  };
  struct Shown {
    std::uint64_t line;
    std::shared_ptr<const Laid> laid;
    int top;  // where its first row lies on the viewport
  };

  // A line as drawn: its text and the character formats of its colours.
  struct Styled {
    QString text;
    QList<QTextLayout::FormatRange> formats;
  };
  // As drawn: its time column when shown (withTime), its colours.
  Styled Shape(std::uint64_t line, bool withFormats, bool withTime = true) const;
  QString TimeColumn(std::uint64_t line) const;  // empty while the times are not shown
  // What the find marks in a line, in the columns of its text as drawn.
  QList<QTextLayout::FormatRange> FindFormats(std::uint64_t line) const;
  const QList<QTextLayout::FormatRange>& MarksOf(const Laid& laid, std::uint64_t line) const;
  Styled Colour(std::uint64_t line, bool withFormats) const;
  QString Decode(std::uint64_t line) const;
  int Pitch() const;
  int FullRows() const;
  std::shared_ptr<const Laid> LayOut(std::uint64_t line) const;
  std::shared_ptr<Laid> NewLayout(std::uint64_t line) const;
  void ForgetLayouts() const;
  int Rows(std::uint64_t line) const;
  std::vector<Shown> Frame() const;
  Place TopPlace() const;
  bool ReachesEnd(Place top) const;
  void ScrollRows(int rows);
  void ScrollTo(Place top);
  void KeepTailIfAtEnd();
  std::optional<Spot> SpotAt(QPoint pos) const;
  std::optional<std::pair<Spot, Spot>> Selection() const;

  // The view's number of the first line shown at or after the model's line `line`.
  std::uint64_t ViewLineFrom(std::uint64_t line) const;
  std::string_view Bytes(std::uint64_t line) const { return model_->Line(ModelLine(line)); }
  std::size_t Count() const { return static_cast<std::size_t>(EndNumber() - FirstNumber()); }
  void PaintMarks(QPainter& painter, const std::vector<Shown>& frame) const;
  void Restyle();
  void Reset();
  void Changed(std::uint64_t line);
  void Prune();
  void LineAdded(std::uint64_t number, bool previousChanged);
  void LastReplaced(std::uint64_t number);
  void Cleared();

  TLogModel* model_;
  bool all_ = true;                   // every line from from_ on, or only the picked ones
  std::uint64_t from_ = 0;            // the model's lines before it are not shown
  std::deque<std::uint64_t> picked_;  // while not all_: the model's lines shown
  std::uint64_t pickedBase_ = 0;      // the view's number of picked_.front()
  bool showInputs_ = false;
  bool showTimes_ = false;
  FindMarks find_;
  std::uint64_t findRound_ = 1;  // counts the changes of the find, for the marks kept per line
  std::uint64_t findLine_ = UINT64_MAX;
  qsizetype findCurrent_ = -1;
  FrameThrottle throttle_;
  bool follow_ = true;
  Place anchor_;  // the top row while not following
  Spot selFrom_;  // where the selection began, and where it ends
  Spot selTo_;
  bool selecting_ = false;
  int wheelRest_ = 0;  // wheel turn short of a whole row, in 1/120 rows
  // Shaping is most of a paint's cost, and a new line leaves the other visible lines as they were:
  // their layouts are kept by line number for the width and pitch they were made for. Each paint
  // keeps only the lines it showed; a font change, a new width or a replaced line drop them.
  mutable std::unordered_map<std::uint64_t, std::shared_ptr<const Laid>> layouts_;
  mutable int layoutWidth_ = -1;
  mutable int layoutPitch_ = -1;
  mutable std::uint64_t layoutsMade_ = 0;

  // A new line moves the lines on screen up a few rows: the pixels are moved, and only the rows
  // that changed are drawn (most of a repaint is drawing glyphs). For that the view remembers
  // where the last paint left each line, and which lines changed since.
  struct OnScreen {
    std::uint64_t line;
    int top;
    int bottom;
  };
  static constexpr std::uint64_t kNoChange = UINT64_MAX;
  void ShowChanges();
  std::vector<OnScreen> onScreen_;  // empty: not known, the next change repaints the whole view
  QSize onScreenSize_;
  int onScreenPitch_ = -1;
  std::uint64_t changedFrom_ = kNoChange;  // lines from this number on are new or changed
};
