#include "log/log_window.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "gpio/port_protocol.h"
#include "output/whole_file.h"
#include "text/line_colours.h"

using namespace Qt::StringLiterals;

namespace {

QCheckBox* Toggle(const QString& text, const QString& tip, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setToolTip(tip);
  // The keys belong to the fields and the log; the toggles are clicked.
  box->setFocusPolicy(Qt::ClickFocus);
  return box;
}

// A pattern that is no valid regular expression is shown red. A style sheet set again, even the
// same, makes the field polished and laid out anew: only a change is set.
void MarkInvalid(QLineEdit& field, bool invalid) {
  const QString style = invalid ? u"color: #c01c28"_s : QString();
  if (field.styleSheet() != style) field.setStyleSheet(style);
}

// One slice of the work done while the event loop is idle: well within a frame.
constexpr auto kSlice = std::chrono::milliseconds(4);
// How much shown text one call of the matcher searches at most.
constexpr std::size_t kPart = 64 * 1024;

// A line's shown text with its line end, as the window keeps it; the memory is used again line
// after line, so a line that comes costs no allocation.
std::string_view ShownLine(std::string_view bytes) {
  thread_local std::string buffer;
  logcolour::ShownInto(bytes, buffer);
  buffer += '\n';
  return buffer;
}

}  // namespace

TLogWindow::TLogWindow(TLogModel& source, QWidget* parent)
    : QWidget(parent, Qt::Window),
      source_(source),
      statusThrottle_([this] { UpdateStatus(); }, this),
      slice_(kSlice),
      // As many lines as the source, and room for their line ends.
      shown_(source.Store().MaxLines(), source.Store().MaxBytes() + source.Store().MaxLines()) {
  setWindowTitle(u"ログ"_s);
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(720, 480);

  find_ = new QLineEdit(this);
  find_->setPlaceholderText(u"Find (Ctrl+F)"_s);
  find_->setClearButtonEnabled(true);
  findStatus_ = new QLabel(this);
  findStatus_->setMinimumWidth(fontMetrics().horizontalAdvance(u"99999 of 99999"_s));
  matchCase_ = Toggle(u"Aa"_s, u"Match case"_s, this);
  findRegex_ = Toggle(u".*"_s, u"Find a regular expression"_s, this);
  auto* previous = new QPushButton(u"◀"_s, this);
  previous->setToolTip(u"Previous match (Shift+F3)"_s);
  auto* next = new QPushButton(u"▶"_s, this);
  next->setToolTip(u"Next match (Enter, F3)"_s);
  filter_ = new QLineEdit(this);
  filter_->setPlaceholderText(u"Show only lines with ..."_s);
  filter_->setClearButtonEnabled(true);
  filterRegex_ = Toggle(u".*"_s, u"Filter by a regular expression"_s, this);
  hidePorts_ = Toggle(u"Hide port words"_s, u"Hide the lines that set an output word"_s, this);
  times_ = Toggle(u"Times"_s, u"Each line's time of arrival, ms since the client started"_s, this);
  inputs_ = Toggle(u"Sent inputs"_s, u"Mark where each input line was sent to the client"_s, this);
  filterStatus_ = new QLabel(this);
  auto* clear = new QPushButton(u"Clear"_s, this);
  auto* save = new QPushButton(u"Save…"_s, this);
  save->setToolTip(u"Save the lines shown as UTF-8 text (Ctrl+S)"_s);
  for (QPushButton* button : {previous, next, clear, save}) button->setFocusPolicy(Qt::ClickFocus);
  view_ = new TLogView(source_, this);
  prepare_ = new QTimer(this);
  finding_ = new QTimer(this);
  sifting_ = new QTimer(this);
  for (QTimer* timer : {prepare_, finding_, sifting_}) {
    timer->setSingleShot(true);
    timer->setInterval(0);
  }

  auto* findRow = new QHBoxLayout;
  for (QWidget* w :
       std::initializer_list<QWidget*>{find_, matchCase_, findRegex_, previous, next, findStatus_})
    findRow->addWidget(w);
  findRow->setStretchFactor(find_, 1);
  auto* filterRow = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{filter_, filterRegex_, hidePorts_, times_,
                                                    inputs_, filterStatus_, clear, save})
    filterRow->addWidget(w);
  filterRow->setStretchFactor(filter_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(findRow);
  layout->addLayout(filterRow);
  layout->addWidget(view_, 1);

  connect(find_, &QLineEdit::textChanged, this, [this] { Refind(); });
  connect(find_, &QLineEdit::returnPressed, this, [this] {
    if (QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier))
      FindPrevious();
    else
      FindNext();
  });
  // Without a filter text the case changes only the find: the lines shown stay, and so do their
  // layouts.
  connect(matchCase_, &QCheckBox::toggled, this, [this] {
    Refind();
    if (!filter_->text().isEmpty()) Rebuild();
  });
  connect(findRegex_, &QCheckBox::toggled, this, [this] { Refind(); });
  connect(previous, &QPushButton::clicked, this, &TLogWindow::FindPrevious);
  connect(next, &QPushButton::clicked, this, &TLogWindow::FindNext);
  connect(filter_, &QLineEdit::textChanged, this, [this] { Rebuild(); });
  connect(filterRegex_, &QCheckBox::toggled, this, [this] { Rebuild(); });
  connect(hidePorts_, &QCheckBox::toggled, this, [this] { Rebuild(); });
  connect(times_, &QCheckBox::toggled, view_, &TLogView::SetShowTimes);
  connect(inputs_, &QCheckBox::toggled, view_, &TLogView::SetShowInputs);
  connect(clear, &QPushButton::clicked, this, &TLogWindow::ClearLines);
  connect(prepare_, &QTimer::timeout, this, [this] {
    if (!PrepareShown(Clock::now() + slice_)) prepare_->start();
  });
  connect(finding_, &QTimer::timeout, this, [this] { RunFind(Clock::now() + slice_); });
  connect(sifting_, &QTimer::timeout, this, [this] { RunFilter(Clock::now() + slice_); });
  // The view is connected to the source first: it has dropped what the source dropped, and
  // redrawn a grown line, when the window looks.
  connect(&source_, &TLogModel::lineAdded, this, [this](std::uint64_t line) { Added(line); });
  connect(&source_, &TLogModel::lastReplaced, this, [this](std::uint64_t line) { Replaced(line); });
  connect(&source_, &TLogModel::cleared, this, [this] { Rebuild(); });
  connect(save, &QPushButton::clicked, this, &TLogWindow::Save);

  const auto shortcut = [this](QKeySequence keys, auto slot) {
    auto* s = new QShortcut(keys, this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, slot);
  };
  shortcut(QKeySequence::Find, [this] {
    find_->setFocus(Qt::ShortcutFocusReason);
    find_->selectAll();
  });
  shortcut(QKeySequence(Qt::Key_F3), [this] { FindNext(); });
  shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { FindPrevious(); });
  shortcut(QKeySequence::Save, [this] { Save(); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_End), [this] { view_->FollowTail(); });

  shownNext_ = source_.FirstNumber();
  Rebuild();
  prepare_->start();
}

TLogWindow::~TLogWindow() = default;

bool TLogWindow::HidesPort(std::string_view bytes) const {
  return hidePorts_->isChecked() &&
         gpio::ParsePortLine(bytes, otEntireLine).kind == gpio::PortLine::Word;
}

bool TLogWindow::Keeps(std::string_view bytes, std::uint64_t line) const {
  return !HidesPort(bytes) && (filterer_.Empty() || filterer_.Matches(ShownOf(line)));
}

std::string_view TLogWindow::ShownOf(std::uint64_t line) const {
  if (line >= ShownFirst() && line < shownNext_) {
    const std::string_view text = shown_.Line(ShownIndex(line));
    return text.substr(0, text.size() - 1);
  }
  thread_local std::string buffer;
  logcolour::ShownInto(source_.Line(line), buffer);
  return buffer;
}

std::string_view TLogWindow::ShownOfKept(std::size_t k) const {
  return ShownOf(view_->Picked()[k]);
}

// Strips the source's lines that `shown_` lacks, until `until` (then the caller goes on later) or
// all at once. True when all are in.
bool TLogWindow::PrepareShown(std::optional<Clock::time_point> until) {
  const LogStore& store = source_.Store();
  if (shownNext_ < store.FirstNumber()) {
    // The lines it was to go on with are dropped already: it starts again at the oldest kept.
    shown_.Clear();
    shownNext_ = store.FirstNumber();
  }
  for (std::size_t n = 1; shownNext_ < store.EndNumber(); ++n) {
    shown_.Add(ShownLine(store.Line(static_cast<std::size_t>(shownNext_ - store.FirstNumber()))));
    ++shownNext_;
    if (until && n % 1024 == 0 && Clock::now() > *until) return false;
  }
  return true;
}

// A new filter: the lines it keeps are looked for from the first line shown, at once when that
// fits in a slice, else in slices from the event loop (a new filter drops what an older one found).
void TLogWindow::Rebuild() {
  filterer_ = LineMatcher(filter_->text(), filterRegex_->isChecked(), matchCase_->isChecked());
  MarkInvalid(*filter_, !filterer_.Valid());
  sifting_->stop();
  sift_ = Sifted{true, std::max(shownFrom_, source_.Store().FirstNumber()), {}};
  // A window not shown paints nothing that could wait: it filters at once. Shown, the first slice
  // is twice as long as the others, so that most filters are done before the window paints (the
  // window is still held less than a frame, with the view made again and a find's first slice).
  RunFilter(isVisible() ? Clock::now() + 2 * slice_ : Clock::time_point::max());
}

void TLogWindow::RunFilter(Clock::time_point until) {
  if (!sift_.running) return;
  if (!Sift(until)) {
    if (isVisible()) sifting_->start();
    return UpdateStatus();
  }
  sift_.running = false;
  ShowFiltered();
}

// Looks for the lines the filter keeps, from where it got to, until `until`: true when done. A
// filter text is searched in all the lines' shown text at once; a match takes its line, and the
// search goes on at the next.
bool TLogWindow::Sift(Clock::time_point until) {
  const LogStore& store = source_.Store();
  std::uint64_t& next = sift_.line;
  next = std::max(next, store.FirstNumber());
  const std::uint64_t end = store.EndNumber();
  const bool hidePorts = hidePorts_->isChecked();
  const auto keep = [&](std::uint64_t line) {
    if (!hidePorts || !HidesPort(store.Line(static_cast<std::size_t>(line - store.FirstNumber()))))
      sift_.kept.push_back(line);
  };
  if (filterer_.Empty()) {
    for (; next < end; ++next) keep(next);
    return true;
  }
  if (!filterer_.Valid() || next >= end) return true;
  if (!PrepareShown(until)) return false;
  const std::string_view text = shown_.Text();
  std::size_t i = ShownIndex(next);
  std::size_t hits = 0;
  for (std::size_t at = shown_.Offset(i); at < text.size(); at = shown_.Offset(i)) {
    // A part ends at a line's end: one call of the matcher stays short whatever the pattern.
    const std::size_t last = ShownLineFrom(i, std::min(at + kPart, text.size() - 1));
    const std::string_view part = text.substr(0, shown_.Offset(last + 1));
    while (const auto span = filterer_.Next(part, at)) {
      i = ShownLineFrom(i, span->begin);
      keep(ShownFirst() + i);
      at = shown_.Offset(++i);
      if (++hits % 64 == 0 && Clock::now() > until) {
        next = ShownFirst() + i;
        return next >= end;
      }
    }
    i = std::max(i, last + 1);
    if (Clock::now() > until) {
      next = ShownFirst() + i;
      return next >= end;
    }
  }
  next = end;
  return true;
}

// The view shows the lines the filter kept (those the source dropped while the filter went on
// are gone), with the source's marks above the next line kept.
void TLogWindow::ShowFiltered() {
  const std::uint64_t from = std::max(shownFrom_, source_.FirstNumber());
  view_->ShowOnly(from, sift_.kept);
  sift_.kept = {};
  const auto& kept = view_->Picked();
  lastKept_ = !kept.empty() && kept.back() + 1 == source_.EndNumber();
  Refind();
}

// Every match in the lines shown: one search over their shown text from the first on, which
// skips ahead over the lines the filter hides. It runs in slices of the event loop's time, so
// typing in the find bar never holds the window up; marks come at once (the view finds its own,
// for the lines on screen), the count as the search goes.
void TLogWindow::Refind() {
  finder_ = LineMatcher(find_->text(), findRegex_->isChecked(), matchCase_->isChecked());
  MarkInvalid(*find_, !finder_.Valid());
  matches_.clear();
  current_ = -1;
  search_ = Search{};
  const auto& kept = view_->Picked();
  search_.running = !finder_.Empty() && finder_.Valid() && !kept.empty();
  if (search_.running) search_.line = kept.front();
  RunFind(Clock::now() + slice_);
  // Done at once with a match, the current one has its marks; else they come now.
  if (current_ < 0) SetMarks();
}

// The line of the shown text that holds byte `at`, looked for from line `i` on (at or before it).
std::size_t TLogWindow::ShownLineFrom(std::size_t i, std::size_t at) const {
  for (int steps = 0; i + 1 < shown_.Count() && shown_.Offset(i + 1) <= at; ++steps) {
    if (steps == 8) return shown_.LineAt(at);
    ++i;
  }
  return i;
}

void TLogWindow::RunFind(Clock::time_point until) {
  if (!search_.running) return UpdateStatus();
  if (!PrepareShown(until)) return PauseFind();
  const std::uint64_t viewFirst = view_->FirstNumber();
  const auto& kept = view_->Picked();
  auto k = static_cast<std::size_t>(std::lower_bound(kept.begin(), kept.end(), search_.line) -
                                    kept.begin());
  std::size_t hits = 0;
  const auto late = [&] { return ++hits % 64 == 0 && Clock::now() > until; };
  // Lines the search text has not (it lags behind after a flood): one by one.
  for (; k < kept.size() && kept[k] < ShownFirst(); ++k) {
    FindIn(static_cast<qsizetype>(k));
    search_ = Search{true, kept[k] + 1};
    if (late()) return PauseFind();
  }
  if (k == kept.size()) return FinishFind();
  if (search_.line < kept[k]) search_ = Search{true, kept[k]};
  // No further than the end of the last line shown.
  const std::string_view text = shown_.Text().substr(0, shown_.Offset(ShownIndex(kept.back()) + 1));
  std::size_t i = ShownIndex(search_.line);
  std::size_t at = shown_.Offset(i) + search_.column;
  const auto pause = [&] {
    i = at < text.size() ? ShownLineFrom(i, at) : ShownIndex(kept.back()) + 1;
    search_.line = ShownFirst() + i;
    search_.column = at - shown_.Offset(i);
    PauseFind();
  };
  while (at < text.size()) {
    // A part ends at a line's end (a match never crosses one): one call of the matcher stays short
    // whatever the pattern.
    const std::size_t end =
        shown_.Offset(ShownLineFrom(i, std::min(at + kPart, text.size() - 1)) + 1);
    const std::string_view part = text.substr(0, end);
    while (const auto span = finder_.Next(part, at)) {
      i = ShownLineFrom(i, span->begin);
      const std::uint64_t line = ShownFirst() + i;
      while (k < kept.size() && kept[k] < line) ++k;
      if (k == kept.size()) return FinishFind();
      if (kept[k] != line) {
        // A line the filter hides: on to the next one shown.
        i = ShownIndex(kept[k]);
        at = shown_.Offset(i);
        search_.last = UINT64_MAX;
      } else {
        search_.index = line == search_.last ? search_.index + 1 : 0;
        search_.last = line;
        matches_.push_back({viewFirst + k, search_.index});
        at = span->end;
      }
      if (late()) return pause();
    }
    at = std::max(at, end);
    if (Clock::now() > until) return pause();
  }
  FinishFind();
}

void TLogWindow::PauseFind() {
  finding_->start();
  UpdateStatus();
}

void TLogWindow::FinishFind() {
  search_.running = false;
  // The first match at or after the top of the view is the current one, as an editor has it.
  if (current_ < 0 && !matches_.empty()) {
    const qsizetype top = std::max<qsizetype>(0, view_->FirstVisibleLine());
    const std::uint64_t from = view_->FirstNumber() + static_cast<std::uint64_t>(top);
    const auto at = std::find_if(matches_.begin(), matches_.end(),
                                 [from](const Match& m) { return m.line >= from; });
    current_ = at == matches_.end() ? 0 : at - matches_.begin();
    ShowCurrent();
  }
  UpdateStatus();
}

void TLogWindow::SetMarks(qsizetype line, qsizetype current) {
  if (finder_.Empty() || !finder_.Valid()) return view_->SetFind(nullptr);
  view_->SetFind(
      [finder = finder_](std::string_view shown) {
        std::vector<std::pair<std::size_t, std::size_t>> marks;
        for (const LineMatcher::Span& span : finder.Spans(shown))
          marks.emplace_back(span.begin, span.end);
        return marks;
      },
      line, current);
}

void TLogWindow::FindIn(qsizetype i) {
  if (finder_.Empty()) return;
  const int n = finder_.Count(ShownOfKept(static_cast<std::size_t>(i)));
  const std::uint64_t line = view_->FirstNumber() + static_cast<std::uint64_t>(i);
  for (int k = 0; k < n; ++k) matches_.push_back({line, k});
}

// Matches in lines the view has dropped go with them.
void TLogWindow::ForgetDropped() {
  const std::uint64_t first = view_->FirstNumber();
  qsizetype dropped = 0;
  while (!matches_.empty() && matches_.front().line < first) {
    matches_.pop_front();
    ++dropped;
  }
  if (current_ >= 0) current_ = std::max<qsizetype>(dropped > current_ ? 0 : current_ - dropped, 0);
  if (matches_.empty()) current_ = -1;
}

void TLogWindow::FindNext() {
  if (matches_.empty()) return;
  current_ = (current_ + 1) % MatchCount();
  ShowCurrent();
  UpdateStatus();
}

void TLogWindow::FindPrevious() {
  if (matches_.empty()) return;
  current_ = (current_ + MatchCount() - 1) % MatchCount();
  ShowCurrent();
  UpdateStatus();
}

void TLogWindow::ShowCurrent() {
  const Match& m = matches_[static_cast<std::size_t>(current_)];
  const auto index = static_cast<qsizetype>(m.line - view_->FirstNumber());
  SetMarks(index, m.index);
  view_->ShowLine(index);
}

QString TLogWindow::FindStatus() const {
  if (finder_.Empty()) return {};
  if (!finder_.Valid()) return u"invalid"_s;
  // Still counting: what was found so far.
  if (search_.running)
    return current_ < 0 ? u"%1…"_s.arg(MatchCount())
                        : u"%1 of %2…"_s.arg(current_ + 1).arg(MatchCount());
  return u"%1 of %2"_s.arg(current_ + 1).arg(MatchCount());
}

QString TLogWindow::FilterStatus() const {
  const std::uint64_t from = std::max(shownFrom_, source_.FirstNumber());
  const std::uint64_t all = source_.EndNumber() - std::min(from, source_.EndNumber());
  // A filter still looking: the lines shown are those of the one before.
  return u"shown %1 of %2%3"_s.arg(view_->LineCount())
      .arg(all)
      .arg(sift_.running ? u"…"_s : QString());
}

void TLogWindow::UpdateStatus() {
  findStatus_->setText(FindStatus());
  filterStatus_->setText(FilterStatus());
}

void TLogWindow::SetMatchCase(bool on) { matchCase_->setChecked(on); }
void TLogWindow::SetFindRegex(bool on) { findRegex_->setChecked(on); }
void TLogWindow::SetFilterRegex(bool on) { filterRegex_->setChecked(on); }
void TLogWindow::SetHidePortWords(bool on) { hidePorts_->setChecked(on); }
void TLogWindow::SetShowTimes(bool on) { times_->setChecked(on); }
void TLogWindow::SetShowInputs(bool on) { inputs_->setChecked(on); }

void TLogWindow::ClearLines() {
  shownFrom_ = source_.EndNumber();
  Rebuild();
}

QString TLogWindow::SaveTo(const QString& path) const {
  QByteArray text;
  for (qsizetype i = 0; i < view_->LineCount(); ++i) {
    text += view_->DrawnText(i).toUtf8();
    text += '\n';
  }
  const std::string error = output::WriteWhole(QFile::encodeName(path).toStdString(),
                                               std::string_view(text.constData(), text.size()));
  return QString::fromLocal8Bit(error);
}

void TLogWindow::Save() {
  const QString path = QFileDialog::getSaveFileName(this, u"Save the log"_s, u"log.txt"_s);
  if (path.isEmpty()) return;
  if (const QString error = SaveTo(path); !error.isEmpty())
    QMessageBox::warning(this, windowTitle(), error);
}

void TLogWindow::Added(std::uint64_t newest) {
  // Once all are in, each line is stripped as it comes; before, the slices take it. A closed
  // window leaves it until it is shown again.
  if (isVisible() && shownNext_ == newest) {
    shown_.Add(ShownLine(source_.Line(newest)));
    ++shownNext_;
  } else if (isVisible() && !prepare_->isActive()) {
    prepare_->start();
  }
  ForgetDropped();
  // A filter still going on comes to the line itself.
  if (sift_.running) return statusThrottle_.Request();
  lastKept_ = newest >= shownFrom_ && Keeps(source_.Line(newest), newest);
  if (lastKept_) Take(newest);
  statusThrottle_.Request();
}

void TLogWindow::Take(std::uint64_t newest) {
  view_->Pick(newest);
  // A find still going on comes to the line itself.
  if (!search_.running) {
    FindIn(view_->LineCount() - 1);
    if (current_ < 0 && !matches_.empty()) current_ = 0;
  }
}

void TLogWindow::Replaced(std::uint64_t newest) {
  if (shownNext_ == source_.EndNumber() && shown_.Count() > 0)
    shown_.ReplaceLast(ShownLine(source_.Line(newest)));
  // A filter still going on has yet to come to the newest line: it takes it as it is then.
  if (sift_.running) return statusThrottle_.Request();
  const bool keeps = newest >= shownFrom_ && Keeps(source_.Line(newest), newest);
  if (lastKept_) {
    // The newest line's matches are counted again (by a find going on, once it gets there).
    const std::uint64_t shown = view_->EndNumber() - 1;
    while (!matches_.empty() && matches_.back().line == shown) matches_.pop_back();
    // The line grew out of the filter: the view lets it go.
    if (!keeps) view_->DropLast();
    if (current_ >= MatchCount()) current_ = MatchCount() - 1;
    if (keeps && !search_.running)
      FindIn(view_->LineCount() - 1);
    else if (keeps && search_.line >= newest)
      search_ = Search{true, newest};
  } else if (keeps) {
    // The line grew into the filter.
    Take(newest);
  }
  lastKept_ = keeps;
  statusThrottle_.Request();
}

bool TLogWindow::event(QEvent* e) {
  if (e->type() == QEvent::Show) {
    prepare_->start();
    if (search_.running) finding_->start();
    if (sift_.running) sifting_->start();
    UpdateStatus();
  } else if (e->type() == QEvent::Hide && !e->spontaneous()) {
    // Closed (not minimised): the lines' shown text is given back, and made again when shown.
    prepare_->stop();
    finding_->stop();
    sifting_->stop();
    shown_.Clear();
    shownNext_ = source_.FirstNumber();
  }
  return QWidget::event(e);
}
