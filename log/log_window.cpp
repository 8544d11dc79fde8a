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
#include <QVBoxLayout>
#include <algorithm>

#include "gpio/port_protocol.h"
#include "log/line_colours.h"
#include "output/whole_file.h"

using namespace Qt::StringLiterals;

namespace {

QCheckBox* Toggle(const QString& text, const QString& tip, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setToolTip(tip);
  // The keys belong to the fields and the log; the toggles are clicked.
  box->setFocusPolicy(Qt::ClickFocus);
  return box;
}

// The line as shown, kept in `buffer` only when it holds escape sequences. The buffer is kept
// from line to line, so a pass over the log allocates nothing.
std::string_view ShownBytes(std::string_view bytes) {
  if (!logcolour::HasEscape(bytes)) return bytes;
  thread_local std::string buffer;
  logcolour::ShownInto(bytes, buffer);
  return buffer;
}

}  // namespace

TLogWindow::TLogWindow(TLogView& source, QWidget* parent)
    : QWidget(parent, Qt::Window), source_(source) {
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
  filterStatus_ = new QLabel(this);
  auto* clear = new QPushButton(u"Clear"_s, this);
  auto* save = new QPushButton(u"Save…"_s, this);
  save->setToolTip(u"Save the lines shown as UTF-8 text (Ctrl+S)"_s);
  for (QPushButton* button : {previous, next, clear, save}) button->setFocusPolicy(Qt::ClickFocus);
  view_ = new TLogView(this);

  auto* findRow = new QHBoxLayout;
  for (QWidget* w :
       std::initializer_list<QWidget*>{find_, matchCase_, findRegex_, previous, next, findStatus_})
    findRow->addWidget(w);
  findRow->setStretchFactor(find_, 1);
  auto* filterRow = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{filter_, filterRegex_, hidePorts_, times_,
                                                    filterStatus_, clear, save})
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
  connect(matchCase_, &QCheckBox::toggled, this, [this] {
    Refind();
    Rebuild();
  });
  connect(findRegex_, &QCheckBox::toggled, this, [this] { Refind(); });
  connect(previous, &QPushButton::clicked, this, &TLogWindow::FindPrevious);
  connect(next, &QPushButton::clicked, this, &TLogWindow::FindNext);
  connect(filter_, &QLineEdit::textChanged, this, [this] { Rebuild(); });
  connect(filterRegex_, &QCheckBox::toggled, this, [this] { Rebuild(); });
  connect(hidePorts_, &QCheckBox::toggled, this, [this] { Rebuild(); });
  connect(times_, &QCheckBox::toggled, view_, &TLogView::SetShowTimes);
  connect(clear, &QPushButton::clicked, this, &TLogWindow::ClearLines);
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
  source_.SetMirror(this);
}

TLogWindow::~TLogWindow() { source_.SetMirror(nullptr); }

bool TLogWindow::Keeps(std::string_view bytes) const {
  if (hidePorts_->isChecked() &&
      gpio::ParsePortLine(bytes, otEntireLine).kind == gpio::PortLine::Word)
    return false;
  if (filterer_.Empty()) return true;
  return filterer_.Matches(ShownBytes(bytes));
}

// Copies the lines the filter keeps from the source: the only place a filter change costs a pass
// over the whole log.
void TLogWindow::Rebuild() {
  filterer_ = LineMatcher(filter_->text(), filterRegex_->isChecked(), matchCase_->isChecked());
  filter_->setStyleSheet(filterer_.Valid() ? QString() : u"color: #c01c28"_s);
  view_->Clear();
  const LogStore& store = source_.Store();
  const qsizetype count = source_.LineCount();
  qsizetype i = shownFrom_ > store.FirstNumber()
                    ? static_cast<qsizetype>(std::min<std::uint64_t>(
                          shownFrom_ - store.FirstNumber(), static_cast<std::uint64_t>(count)))
                    : 0;
  lastKept_ = false;
  for (; i < count; ++i) {
    const std::string_view bytes = store.Line(static_cast<std::size_t>(i));
    lastKept_ = Keeps(bytes);
    if (lastKept_) view_->AddFrom(bytes, source_.LineStart(i), source_.LineTime(i));
  }
  Refind();
}

void TLogWindow::Refind() {
  finder_ = LineMatcher(find_->text(), findRegex_->isChecked(), matchCase_->isChecked());
  find_->setStyleSheet(finder_.Valid() ? QString() : u"color: #c01c28"_s);
  matches_.clear();
  current_ = -1;
  for (qsizetype i = 0; i < view_->LineCount(); ++i) FindIn(i);
  view_->SetFind(finder_.Empty() ? QRegularExpression() : finder_.Expression());
  // The first match at or after the top of the view is the current one, as an editor has it.
  if (!matches_.empty()) {
    const qsizetype top = std::max<qsizetype>(0, view_->FirstVisibleLine());
    const std::uint64_t from = view_->Store().FirstNumber() + static_cast<std::uint64_t>(top);
    const auto at = std::find_if(matches_.begin(), matches_.end(),
                                 [from](const Match& m) { return m.line >= from; });
    current_ = at == matches_.end() ? 0 : at - matches_.begin();
    ShowCurrent();
  }
  UpdateStatus();
}

void TLogWindow::FindIn(qsizetype i) {
  if (finder_.Empty()) return;
  const int n = finder_.Count(ShownBytes(view_->Store().Line(static_cast<std::size_t>(i))));
  const std::uint64_t line = view_->Store().FirstNumber() + static_cast<std::uint64_t>(i);
  for (int k = 0; k < n; ++k) matches_.push_back({line, k});
}

// Matches in lines the view has dropped go with them.
void TLogWindow::ForgetDropped() {
  const std::uint64_t first = view_->Store().FirstNumber();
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
  const auto index = static_cast<qsizetype>(m.line - view_->Store().FirstNumber());
  view_->SetFind(finder_.Expression(), index, m.index);
  view_->ShowLine(index);
}

QString TLogWindow::FindStatus() const {
  if (finder_.Empty()) return {};
  if (!finder_.Valid()) return u"invalid"_s;
  return u"%1 of %2"_s.arg(current_ + 1).arg(MatchCount());
}

QString TLogWindow::FilterStatus() const {
  const LogStore& store = source_.Store();
  const std::uint64_t from = std::max(shownFrom_, store.FirstNumber());
  const std::uint64_t all = store.EndNumber() - std::min(from, store.EndNumber());
  return u"shown %1 of %2"_s.arg(view_->LineCount()).arg(all);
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

void TLogWindow::ClearLines() {
  shownFrom_ = source_.Store().EndNumber();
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

void TLogWindow::Add(std::string_view line) {
  const qsizetype i = source_.LineCount() - 1;
  lastKept_ = source_.Store().EndNumber() - 1 >= shownFrom_ && Keeps(line);
  if (lastKept_) {
    view_->AddFrom(line, source_.LineStart(i), source_.LineTime(i));
    ForgetDropped();
    FindIn(view_->LineCount() - 1);
    if (current_ < 0 && !matches_.empty()) current_ = 0;
  }
  UpdateStatus();
}

void TLogWindow::ReplaceLast(std::string_view line) {
  const bool keeps = Keeps(line);
  if (lastKept_ && keeps) {
    view_->ReplaceLast(line);
    // The newest line's matches are counted again.
    const std::uint64_t newest = view_->Store().EndNumber() - 1;
    while (!matches_.empty() && matches_.back().line == newest) matches_.pop_back();
    if (current_ >= MatchCount()) current_ = MatchCount() - 1;
    FindIn(view_->LineCount() - 1);
    UpdateStatus();
  } else if (!lastKept_ && keeps) {
    Add(line);
  } else if (lastKept_) {
    // The line grew into one the filter hides: the view cannot take a line back, so it is made
    // again (a rare case: a line's start passed the filter, its end does not).
    Rebuild();
  }
}

bool TLogWindow::event(QEvent* e) {
  if (e->type() == QEvent::Show) UpdateStatus();
  return QWidget::event(e);
}
