#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QTextLayout>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/output_lines.h"
#include "text/colour_track.h"
#include "log/frame_throttle.h"
#include "log/laid_out_text.h"
#include "log/log_store.h"

class QPainter;
class QTextLayout;

// The log of the client's output: read-only, newest line at the bottom, wrapped at the width,
// without scroll bars, in the colours the client's escape sequences give (or its lines' level
// marks); the sequences themselves are not drawn. It keeps up with a flood because adding a line
// only stores its bytes; decoding and layout happen at paint time, and only for the lines on
// screen.
// It follows the tail until the user scrolls back (wheel, Up/Down/PageUp/PageDown/Ctrl+Home),
// then stays on the same line while newer lines arrive, until scrolled to the end (Ctrl+End).
// The context menu is left to the parent window, which has its own.
class TLogView : public QAbstractScrollArea, public TOutputLines {
  Q_OBJECT

 public:
  explicit TLogView(QWidget* parent = nullptr);
  ~TLogView() override;

  void Add(std::string_view line) override;
  void ReplaceLast(std::string_view line) override;
  void ReadAt(std::chrono::milliseconds sinceStart, bool holdsEscape) override;
  void Clear();
  // Draws a rule between the lines so far and the next one (the client was restarted there). The
  // rule is no text: copies and the lines themselves are as without it.
  void MarkRestart();
  // The store numbers of the lines a rule is drawn above, oldest first (for tests).
  const std::vector<std::uint64_t>& RestartMarks() const { return restartMarks_; }
  // Adds a line of another log as it is there: beginning in `start`, arrived `ms` after its
  // client started.
  void AddFrom(std::string_view line, logcolour::Style start, std::uint32_t ms);
  // Adds `count` lines of another view from its `first`-th, as they are there, at once.
  void AddFrom(const TLogView& source, qsizetype first, qsizetype count);
  // Every change of this log is passed on to `mirror` too (none: nullptr).
  void SetMirror(TOutputLines* mirror) { mirror_ = mirror; }

  qsizetype LineCount() const;
  // The i-th kept line, 0 = oldest, decoded for showing: without its escape sequences.
  QString LineText(qsizetype i) const;
  // All kept lines joined with "\n", as shown.
  QString ToPlainText() const;
  const LogStore& Store() const { return store_; }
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

 Q_SIGNALS:
  // MarkRestart drew a rule (the views that show this log draw it too).
  void restartMarked();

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

  void PaintRestartMarks(QPainter& painter, const std::vector<Shown>& frame) const;
  void Append(std::string_view line, const logcolour::Style* start, std::uint32_t ms);
  // The same for a line whose colours need a look.
  void AppendStyled(std::string_view line, const logcolour::Style* start, std::uint32_t ms);
  void KeepTime(std::uint32_t ms);
  void Restyle();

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
  bool showTimes_ = false;
  FindMarks find_;
  std::uint64_t findRound_ = 1;  // counts the changes of the find, for the marks kept per line
  std::uint64_t findLine_ = UINT64_MAX;
  qsizetype findCurrent_ = -1;
  TOutputLines* mirror_ = nullptr;
  FrameThrottle throttle_;
  std::vector<std::uint64_t> restartMarks_;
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
