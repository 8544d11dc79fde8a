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
}  // namespace

TLogWindow::TLogWindow(TLogModel& source, QWidget* parent)
    : QWidget(parent, Qt::Window),
      source_(source),
      statusThrottle_([this] { UpdateStatus(); }, this),
      slice_(kSlice),
      search_(source) {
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
    if (!search_.Prepare(Clock::now() + slice_)) prepare_->start();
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

  Rebuild();
  prepare_->start();
}

TLogWindow::~TLogWindow() = default;

LogSearchOptions TLogWindow::Options() const {
  return {find_->text(),           findRegex_->isChecked(),
          filter_->text(),         filterRegex_->isChecked(),
          matchCase_->isChecked(), hidePorts_->isChecked()};
}

// A new filter: the lines it keeps are looked for from the first line shown, at once when that
// fits in a slice, else in slices from the event loop (a new filter drops what an older one found).
void TLogWindow::Rebuild() {
  search_.SetFilter(Options(), shownFrom_);
  MarkInvalid(*filter_, !search_.Filter().Valid());
  sifting_->stop();
  // A window not shown paints nothing that could wait: it filters at once. Shown, the first slice
  // is twice as long as the others, so that most filters are done before the window paints (the
  // window is still held less than a frame, with the view made again and a find's first slice).
  RunFilter(isVisible() ? Clock::now() + 2 * slice_ : Clock::time_point::max());
}

void TLogWindow::RunFilter(Clock::time_point until) {
  if (!search_.Filtering()) return;
  if (!search_.Sift(until)) {
    if (isVisible()) sifting_->start();
    return UpdateStatus();
  }
  ShowFiltered();
}

// The view shows the lines the filter kept, with the source's marks above the next line kept.
void TLogWindow::ShowFiltered() {
  const std::uint64_t from = std::max(shownFrom_, source_.FirstNumber());
  const auto& kept = search_.Lines();
  view_->ShowOnly(from, std::vector<std::uint64_t>(kept.begin(), kept.end()));
  StartFind();
}

// A new find: it runs in slices of the event loop's time, so typing in the find bar never holds
// the window up; marks come at once (the view finds its own, for the lines on screen), the count
// as the search goes.
void TLogWindow::Refind() {
  search_.SetFind(Options());
  StartFind();
}

void TLogWindow::StartFind() {
  MarkInvalid(*find_, !search_.Finder().Valid());
  RunFind(Clock::now() + slice_);
  // Done at once with a match, the current one has its marks; else they come now.
  if (search_.Current() < 0) SetMarks();
}

void TLogWindow::RunFind(Clock::time_point until) {
  if (!search_.Find(until)) {
    finding_->start();
    return UpdateStatus();
  }
  // The first match at or after the top of the view is the current one, as an editor has it.
  const auto& picked = view_->Picked();
  const qsizetype top = view_->FirstVisibleLine();
  const std::uint64_t from =
      picked.empty() ? 0 : picked[static_cast<std::size_t>(std::max<qsizetype>(0, top))];
  if (search_.PickCurrent(from)) ShowCurrent();
  UpdateStatus();
}

void TLogWindow::SetMarks(qsizetype line, qsizetype current) {
  const LineMatcher& finder = search_.Finder();
  if (finder.Empty() || !finder.Valid()) return view_->SetFind(nullptr);
  view_->SetFind(
      [finder](std::string_view shown) {
        std::vector<std::pair<std::size_t, std::size_t>> marks;
        for (const LineMatcher::Span& span : finder.Spans(shown))
          marks.emplace_back(span.begin, span.end);
        return marks;
      },
      line, current);
}

void TLogWindow::FindNext() {
  if (!search_.Next()) return;
  ShowCurrent();
  UpdateStatus();
}

void TLogWindow::FindPrevious() {
  if (!search_.Previous()) return;
  ShowCurrent();
  UpdateStatus();
}

void TLogWindow::ShowCurrent() {
  const LogSearch::Match m = *search_.CurrentMatch();
  const auto& picked = view_->Picked();
  const auto index = static_cast<qsizetype>(std::lower_bound(picked.begin(), picked.end(), m.line) -
                                            picked.begin());
  SetMarks(index, m.index);
  view_->ShowLine(index);
}

QString TLogWindow::FindStatus() const {
  const LineMatcher& finder = search_.Finder();
  if (finder.Empty()) return {};
  if (!finder.Valid()) return u"invalid"_s;
  const qsizetype current = search_.Current();
  // Still counting: what was found so far.
  if (search_.Finding())
    return current < 0 ? u"%1…"_s.arg(MatchCount())
                       : u"%1 of %2…"_s.arg(current + 1).arg(MatchCount());
  return u"%1 of %2"_s.arg(current + 1).arg(MatchCount());
}

QString TLogWindow::FilterStatus() const {
  const std::uint64_t from = std::max(shownFrom_, source_.FirstNumber());
  const std::uint64_t all = source_.EndNumber() - std::min(from, source_.EndNumber());
  // A filter still looking: the lines shown are those of the one before.
  return u"shown %1 of %2%3"_s.arg(view_->LineCount())
      .arg(all)
      .arg(search_.Filtering() ? u"…"_s : QString());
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
  // Before all are in, the slices take the line. A closed window leaves it until it is shown
  // again.
  if (search_.Added(newest)) view_->Pick(newest);
  if (isVisible() && !search_.Prepared() && !prepare_->isActive()) prepare_->start();
  statusThrottle_.Request();
}

void TLogWindow::Replaced(std::uint64_t newest) {
  const LogSearch::Replacement r = search_.Replaced(newest);
  // The line grew out of the filter, or into it.
  if (r.was && !r.keeps) view_->DropLast();
  if (!r.was && r.keeps) view_->Pick(newest);
  statusThrottle_.Request();
}

bool TLogWindow::event(QEvent* e) {
  if (e->type() == QEvent::Show) {
    search_.SetLive(true);
    prepare_->start();
    if (search_.Finding()) finding_->start();
    if (search_.Filtering()) sifting_->start();
    UpdateStatus();
  } else if (e->type() == QEvent::Hide && !e->spontaneous()) {
    // Closed (not minimised): the lines' shown text is given back, and made again when shown.
    prepare_->stop();
    finding_->stop();
    sifting_->stop();
    search_.Release();
  }
  return QWidget::event(e);
}
