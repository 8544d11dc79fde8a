#include "log/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <limits>
#include <optional>
#include <utility>

#include "log/colour_format.h"

namespace {
// Keeps the text off the frame.
constexpr int kMargin = 3;
// Qt's word wrap scans a word again for every row it spans, which makes a long line without
// spaces quadratic; a word this long is broken anywhere anyway, so its whole line may as well be.
constexpr qsizetype kLongWord = 256;
// The time column: milliseconds since the client started, right-aligned; 8 digits last 27 hours.
constexpr qsizetype kTimeDigits = 8;
// Column of a spot that means "to the end of the line", whatever the line grows to.
constexpr int kLineEnd = std::numeric_limits<int>::max();

QTextOption::WrapMode WrapFor(const QString& text) {
  qsizetype word = 0;
  for (const QChar c : text) {
    word = c.isSpace() ? 0 : word + 1;
    if (word > kLongWord) return QTextOption::WrapAnywhere;
  }
  return QTextOption::WrapAtWordBoundaryOrAnywhere;
}

QString Local(std::string_view bytes) {
  return QString::fromLocal8Bit(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// Rows of a line laid out.
template <class Laid>
int RowsOf(const Laid& laid) {
  return std::max(1, laid.layout.lineCount());
}

// The part [begin, end) of a line of `length` characters that lies between two spots.
template <class Spot>
std::pair<int, int> Cut(const std::pair<Spot, Spot>& range, std::uint64_t line, qsizetype length) {
  const int size = static_cast<int>(length);
  const int begin = line == range.first.line ? std::min(range.first.column, size) : 0;
  const int end = line == range.second.line ? std::min(range.second.column, size) : size;
  return {begin, std::max(begin, end)};
}
}  // namespace

TLogView::TLogView(QWidget* parent) : TLogView(*new TLogModel, parent) { model_->setParent(this); }

TLogView::TLogView(TLogModel& model, QWidget* parent)
    : QAbstractScrollArea(parent), model_(&model), throttle_([this] { ShowChanges(); }, this) {
  from_ = model_->FirstNumber();
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  connect(model_, &TLogModel::lineAdded, this, &TLogView::LineAdded);
  connect(model_, &TLogModel::lastReplaced, this, &TLogView::LastReplaced);
  connect(model_, &TLogModel::cleared, this, &TLogView::Cleared);
  connect(model_, &TLogModel::markAdded, this, [this] {
    // Rare enough that the whole view is painted anew.
    onScreen_.clear();
    viewport()->update();
  });
}

TLogView::~TLogView() = default;

std::uint64_t TLogView::FirstNumber() const {
  return all_ ? std::max(from_, model_->FirstNumber()) : pickedBase_;
}

std::uint64_t TLogView::EndNumber() const {
  return all_ ? std::max(from_, model_->EndNumber()) : pickedBase_ + picked_.size();
}

std::uint64_t TLogView::ModelLine(std::uint64_t line) const {
  return all_ ? line : picked_[static_cast<std::size_t>(line - pickedBase_)];
}

std::uint64_t TLogView::ViewLineFrom(std::uint64_t line) const {
  if (all_) return std::max(line, FirstNumber());
  return pickedBase_ +
         static_cast<std::uint64_t>(std::lower_bound(picked_.begin(), picked_.end(), line) -
                                    picked_.begin());
}

// Picked lines the model has dropped leave the view; the numbers of the others stay.
void TLogView::Prune() {
  while (!picked_.empty() && picked_.front() < model_->FirstNumber()) {
    picked_.pop_front();
    ++pickedBase_;
  }
}

// Lines from `line` on are new or changed: painted at the next frame.
void TLogView::Changed(std::uint64_t line) {
  changedFrom_ = std::min(changedFrom_, line);
  throttle_.Request();
}

void TLogView::LineAdded(std::uint64_t number, bool previousChanged) {
  if (all_) {
    // The flood's path: nothing but a note of what to paint.
    if (!previousChanged) [[likely]]
      return Changed(number);
    layouts_.erase(number - 1);
    return Changed(number - 1);
  }
  Prune();
  if (previousChanged && !picked_.empty() && picked_.back() + 1 == number) {
    layouts_.erase(EndNumber() - 1);
    Changed(EndNumber() - 1);
  }
}

void TLogView::LastReplaced(std::uint64_t number) {
  if (!all_ && (picked_.empty() || picked_.back() != number)) return;
  const std::uint64_t line = EndNumber() - 1;
  layouts_.erase(line);
  Changed(line);
}

void TLogView::Cleared() {
  if (all_) from_ = model_->FirstNumber();
  picked_.clear();
  pickedBase_ = EndNumber() + 1;
  Reset();
}

// The view shows other lines: nothing of what it showed is kept.
void TLogView::Reset() {
  ForgetLayouts();
  onScreen_.clear();
  changedFrom_ = 0;
  follow_ = true;
  selFrom_ = selTo_ = Spot{};
  selecting_ = false;
  throttle_.Request();
}

void TLogView::ShowAll(std::uint64_t from) {
  all_ = true;
  from_ = from;
  picked_.clear();
  Reset();
}

void TLogView::ShowOnly(std::uint64_t from, const std::vector<std::uint64_t>& lines) {
  // Numbers after every one the view gave so far, so that no layout of before is taken for a line.
  const std::uint64_t base = EndNumber() + 1;
  all_ = false;
  from_ = from;
  pickedBase_ = base;
  picked_.assign(lines.begin(), lines.end());
  Prune();
  Reset();
}

void TLogView::Pick(std::uint64_t line) {
  Prune();
  picked_.push_back(line);
  Changed(EndNumber() - 1);
}

void TLogView::DropLast() {
  if (picked_.empty()) return;
  picked_.pop_back();
  layouts_.erase(EndNumber());
  if (selFrom_.line >= EndNumber() || selTo_.line >= EndNumber()) selFrom_ = selTo_ = Spot{};
  onScreen_.clear();
  KeepTailIfAtEnd();
  viewport()->update();
}

void TLogView::SetShowInputs(bool on) {
  if (showInputs_ == on) return;
  showInputs_ = on;
  onScreen_.clear();
  viewport()->update();
}

std::vector<std::uint64_t> TLogView::RestartMarks() const {
  std::vector<std::uint64_t> lines;
  for (const LogMark& mark : model_->Marks())
    if (mark.kind == LogMark::Kind::Restart && mark.line >= from_ &&
        mark.line >= model_->FirstNumber())
      lines.push_back(ViewLineFrom(mark.line));
  // Rules of hidden lines fall on the same line shown; the view draws one.
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

logcolour::Style TLogView::LineStart(qsizetype i) const {
  return model_->StartOf(ModelLine(FirstNumber() + static_cast<std::uint64_t>(i)));
}

std::uint32_t TLogView::LineTime(qsizetype i) const {
  return model_->TimeOf(ModelLine(FirstNumber() + static_cast<std::uint64_t>(i)));
}

void TLogView::SetShowTimes(bool on) {
  if (showTimes_ == on) return;
  showTimes_ = on;
  Restyle();
}

// A find changes no line's text, and so no layout: only the marks are made anew, as the lines
// are painted.
void TLogView::SetFind(FindMarks marks, qsizetype currentLine, qsizetype current) {
  find_ = std::move(marks);
  findLine_ =
      currentLine < 0 ? UINT64_MAX : FirstNumber() + static_cast<std::uint64_t>(currentLine);
  findCurrent_ = current;
  ++findRound_;
  onScreen_.clear();
  viewport()->update();
}

// What every line looks like changed: laid out anew, and the whole view painted.
void TLogView::Restyle() {
  ForgetLayouts();
  onScreen_.clear();
  KeepTailIfAtEnd();
  viewport()->update();
}

void TLogView::ShowLine(qsizetype i) {
  if (i < 0 || i >= LineCount()) return;
  const std::uint64_t line = FirstNumber() + static_cast<std::uint64_t>(i);
  // Already in whole view: nothing moves.
  for (const Shown& shown : Frame())
    if (shown.line == line && shown.top >= 0 &&
        shown.top + RowsOf(*shown.laid) * Pitch() <= viewport()->height())
      return;
  // A few rows above it stay in view, so the line is seen with what came before it.
  Place place{line, 0};
  for (int above = FullRows() / 3; above > 0 && place.line > FirstNumber(); --above) --place.line;
  ScrollTo(place);
}

QString TLogView::DrawnText(qsizetype i) const {
  if (i < 0 || i >= LineCount()) return {};
  return Shape(FirstNumber() + static_cast<std::uint64_t>(i), false).text;
}

void TLogView::PaintMarks(QPainter& painter, const std::vector<Shown>& frame) const {
  if (model_->Marks().empty() || frame.empty()) return;
  const int pitch = Pitch();
  const Shown& last = frame.back();
  const int lastBottom = last.top + RowsOf(*last.laid) * pitch;
  painter.save();
  QFont small = font();
  // A label a size smaller than the text, whether the font is sized in points or in pixels.
  if (small.pixelSize() > 0)
    small.setPixelSize(std::max(1, small.pixelSize() * 4 / 5));
  else
    small.setPointSizeF(small.pointSizeF() * 0.8);
  painter.setFont(small);
  const QFontMetrics metrics(small);
  // Labels on one edge go from the right to the left, so that they never cover each other.
  int labelY = INT_MIN;
  int labelRight = 0;
  for (const LogMark& mark : model_->Marks()) {
    if (mark.line < from_ || mark.line < model_->FirstNumber()) continue;
    if (mark.kind == LogMark::Kind::Input && !showInputs_) continue;
    // A mark lies on the top edge of the first line shown after it, or below the last line when
    // none has come since.
    const std::uint64_t line = ViewLineFrom(mark.line);
    std::optional<int> y;
    if (line == last.line + 1) y = lastBottom;
    for (const Shown& shown : frame)
      if (shown.line == line) y = shown.top;
    if (!y) continue;
    if (mark.kind == LogMark::Kind::Restart) {
      painter.setPen(QPen(palette().mid().color(), 1, Qt::DashLine));
      painter.drawLine(0, *y, viewport()->width(), *y);
      continue;
    }
    const QColor colour =
        QColor::fromRgb(mark.kind == LogMark::Kind::Ended ? kEndedColour : kInputColour);
    painter.setPen(QPen(colour, 1, Qt::SolidLine));
    if (mark.kind == LogMark::Kind::Ended) painter.drawLine(0, *y, viewport()->width(), *y);
    if (*y != labelY) {
      labelY = *y;
      labelRight = viewport()->width() - kMargin;
    }
    const QString text = QString::fromStdString(mark.text);
    const QRect box(labelRight - metrics.horizontalAdvance(text) - 2 * kMargin,
                    *y - metrics.height() / 2, metrics.horizontalAdvance(text) + 2 * kMargin,
                    metrics.height());
    painter.fillRect(box, palette().base());
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.drawText(box, Qt::AlignCenter, text);
    labelRight = box.left() - kMargin;
  }
  painter.restore();
}

qsizetype TLogView::LineCount() const { return static_cast<qsizetype>(Count()); }

QString TLogView::LineText(qsizetype i) const {
  if (i < 0 || i >= LineCount()) return {};
  return Shape(FirstNumber() + static_cast<std::uint64_t>(i), false, false).text;
}

QString TLogView::ToPlainText() const {
  QString text;
  for (qsizetype i = 0; i < LineCount(); ++i) {
    if (i > 0) text += u'\n';
    text += LineText(i);
  }
  return text;
}

QString TLogView::SelectedText() const {
  const auto range = Selection();
  if (!range) return {};
  QString text;
  for (std::uint64_t n = range->first.line; n <= range->second.line; ++n) {
    const QString line = Decode(n);
    const auto [begin, end] = Cut(*range, n, line.size());
    if (n != range->first.line) text += u'\n';
    text += QStringView(line).sliced(begin, end - begin);
  }
  return text;
}

void TLogView::SelectAll() {
  if (Count() == 0) return;
  selFrom_ = Spot{FirstNumber(), 0};
  selTo_ = Spot{EndNumber() - 1, kLineEnd};
  viewport()->update();
}

void TLogView::CopySelection() {
  const QString text = SelectedText();
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

qsizetype TLogView::FirstVisibleLine() const {
  const auto frame = Frame();
  if (frame.empty()) return -1;
  return static_cast<qsizetype>(frame.front().line - FirstNumber());
}

void TLogView::FlushNow() { throttle_.FlushNow(); }

void TLogView::FollowTail() {
  follow_ = true;
  viewport()->update();
}

bool TLogView::event(QEvent* e) {
  // The window's own shortcuts must not take the copy keys away from the text that has focus.
  if (e->type() == QEvent::ShortcutOverride) {
    const auto* key = static_cast<QKeyEvent*>(e);
    if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
      e->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(e);
}

void TLogView::paintEvent(QPaintEvent* e) {
  QPainter painter(viewport());
  painter.fillRect(e->rect(), palette().base());
  painter.setPen(palette().text().color());
  QTextCharFormat selected;
  selected.setBackground(palette().highlight());
  selected.setForeground(palette().highlightedText());
  const auto range = Selection();
  const auto frame = Frame();
  const int pitch = Pitch();
  for (const Shown& shown : frame) {
    // Only what the paint asks for is drawn: after a scroll, that is the new rows alone.
    if (shown.top >= e->rect().bottom() + 1 ||
        shown.top + RowsOf(*shown.laid) * pitch <= e->rect().top())
      continue;
    // The find's marks, then the selection over them, drawn on the layout as it is.
    QList<QTextLayout::FormatRange> formats = MarksOf(*shown.laid, shown.line);
    if (range && shown.line >= range->first.line && shown.line <= range->second.line) {
      const LaidOutText& text = shown.laid->text;
      const auto [begin, end] = Cut(*range, shown.line, text.LineLength());
      const int from = text.ToText(begin), to = text.ToText(end);
      if (to > from) formats.append({from, to - from, selected});
    }
    shown.laid->layout.draw(&painter, QPointF(kMargin, shown.top), formats, e->rect());
  }
  PaintMarks(painter, frame);
  // What scrolled out of view, or was dropped from the store, is laid out anew if it comes back.
  std::erase_if(layouts_, [&frame](const auto& entry) {
    return std::none_of(frame.begin(), frame.end(),
                        [&entry](const Shown& shown) { return shown.line == entry.first; });
  });
  // The view shows this frame now, unless lines changed since the flush that asked for this
  // paint: then what lies outside this paint may still be an older frame.
  onScreen_.clear();
  if (changedFrom_ != kNoChange) return;
  for (const Shown& shown : frame)
    onScreen_.push_back({shown.line, shown.top, shown.top + RowsOf(*shown.laid) * pitch});
  onScreenSize_ = viewport()->size();
  onScreenPitch_ = pitch;
}

void TLogView::ShowChanges() {
  QWidget* const view = viewport();
  const std::uint64_t changed = std::exchange(changedFrom_, kNoChange);
  if (onScreen_.empty() || view->size() != onScreenSize_ || Pitch() != onScreenPitch_)
    return view->update();
  const auto frame = Frame();
  const auto before = [this](std::uint64_t line) {
    return std::find_if(onScreen_.begin(), onScreen_.end(),
                        [line](const OnScreen& old) { return old.line == line; });
  };
  // Every line both frames show, unchanged, must have moved by the same distance.
  std::optional<int> shift;
  for (const Shown& shown : frame) {
    if (shown.line >= changed) continue;
    const auto old = before(shown.line);
    if (old == onScreen_.end()) return view->update();
    const int moved = shown.top - old->top;
    if (shift && *shift != moved) return view->update();
    shift = moved;
  }
  if (!shift) return view->update();
  // A line that left the frame must have moved out of sight with the others.
  for (const OnScreen& old : onScreen_) {
    const bool kept = std::any_of(frame.begin(), frame.end(),
                                  [&old](const Shown& shown) { return shown.line == old.line; });
    if (!kept && old.bottom + *shift > 0 && old.top + *shift < view->height())
      return view->update();
  }
  // Moving the pixels leaves the rows it uncovers to be painted; the new and changed lines and the
  // margin below the last one are painted on top of that.
  if (*shift != 0) view->scroll(0, *shift);
  const int pitch = Pitch();
  for (const Shown& shown : frame)
    if (shown.line >= changed)
      view->update(0, shown.top, view->width(), RowsOf(*shown.laid) * pitch);
  if (!frame.empty()) {
    const int bottom = frame.back().top + RowsOf(*frame.back().laid) * pitch;
    if (bottom < view->height()) view->update(0, bottom, view->width(), view->height() - bottom);
  }
}

void TLogView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  KeepTailIfAtEnd();
}

void TLogView::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  if (e->type() == QEvent::FontChange || e->type() == QEvent::PaletteChange) {
    ForgetLayouts();
    KeepTailIfAtEnd();
    viewport()->update();
  }
}

void TLogView::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::Copy)) return CopySelection();
  if (e->matches(QKeySequence::SelectAll)) return SelectAll();
  const bool ctrl = e->modifiers().testFlag(Qt::ControlModifier);
  const int page = std::max(1, FullRows() - 1);
  switch (e->key()) {
    case Qt::Key_Up:
      return ScrollRows(-1);
    case Qt::Key_Down:
      return ScrollRows(1);
    case Qt::Key_PageUp:
      return ScrollRows(-page);
    case Qt::Key_PageDown:
      return ScrollRows(page);
    case Qt::Key_Home:
      if (ctrl && Count() > 0) return ScrollTo(Place{FirstNumber(), 0});
      break;
    case Qt::Key_End:
      if (ctrl) return FollowTail();
      break;
  }
  QAbstractScrollArea::keyPressEvent(e);
}

void TLogView::wheelEvent(QWheelEvent* e) {
  // Fine-grained wheels send parts of a notch: keep the remainder for the next event.
  wheelRest_ += e->angleDelta().y() * QApplication::wheelScrollLines();
  const int rows = wheelRest_ / QWheelEvent::DefaultDeltasPerStep;
  wheelRest_ %= QWheelEvent::DefaultDeltasPerStep;
  if (rows != 0) ScrollRows(-rows);
  e->accept();
}

void TLogView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
  const auto spot = SpotAt(e->position().toPoint());
  selFrom_ = selTo_ = spot.value_or(Spot{});
  selecting_ = spot.has_value();
  viewport()->update();
}

void TLogView::mouseMoveEvent(QMouseEvent* e) {
  if (!selecting_) return QAbstractScrollArea::mouseMoveEvent(e);
  if (const auto spot = SpotAt(e->position().toPoint())) selTo_ = *spot;
  viewport()->update();
}

void TLogView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !selecting_)
    return QAbstractScrollArea::mouseReleaseEvent(e);
  selecting_ = false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard->supportsSelection() && Selection())
    clipboard->setText(SelectedText(), QClipboard::Selection);
}

// The window offers its own menu for the log; ignoring the event lets it travel up to it.
void TLogView::contextMenuEvent(QContextMenuEvent* e) { e->ignore(); }

TLogView::Styled TLogView::Shape(std::uint64_t line, bool withFormats, bool withTime) const {
  Styled out = Colour(line, withFormats);
  if (withTime && showTimes_) {
    const QString stamp = TimeColumn(line);
    out.text.prepend(stamp);
    for (QTextLayout::FormatRange& range : out.formats)
      range.start += static_cast<int>(stamp.size());
    if (withFormats) {
      QTextCharFormat faint;
      faint.setForeground(palette().color(QPalette::PlaceholderText));
      out.formats.prepend({0, static_cast<int>(stamp.size() - 1), faint});
    }
  }
  return out;
}

QString TLogView::TimeColumn(std::uint64_t line) const {
  if (!showTimes_) return {};
  return QString::number(LineTime(static_cast<qsizetype>(line - FirstNumber())))
             .rightJustified(kTimeDigits) +
         u' ';
}

QList<QTextLayout::FormatRange> TLogView::FindFormats(std::uint64_t line) const {
  QList<QTextLayout::FormatRange> formats;
  if (!find_) return formats;
  QTextCharFormat match;
  match.setBackground(QColor(0xFF, 0xE0, 0x66));
  match.setForeground(QColor(Qt::black));
  QTextCharFormat current = match;
  current.setBackground(QColor(0xFF, 0x96, 0x32));
  const std::string shown = logcolour::Shown(Bytes(line));
  // The marks are bytes of the shown text; the text drawn is its decoded form, after the time.
  qsizetype k = 0;
  std::size_t byte = 0;
  qsizetype column = TimeColumn(line).size();
  for (const auto& [begin, end] : find_(shown)) {
    column += Local(std::string_view(shown).substr(byte, begin - byte)).size();
    const qsizetype length = Local(std::string_view(shown).substr(begin, end - begin)).size();
    formats.append({static_cast<int>(column), static_cast<int>(length),
                    line == findLine_ && k == findCurrent_ ? current : match});
    column += length;
    byte = end;
    ++k;
  }
  return formats;
}

const QList<QTextLayout::FormatRange>& TLogView::MarksOf(const Laid& laid,
                                                         std::uint64_t line) const {
  if (laid.marksOf != findRound_) {
    laid.marks = laid.text.ToText(FindFormats(line));
    laid.marksOf = findRound_;
  }
  return laid.marks;
}

TLogView::Styled TLogView::Colour(std::uint64_t line, bool withFormats) const {
  const std::string_view bytes = Bytes(line);
  const logcolour::Style start = model_->StartOf(ModelLine(line));
  Styled out;
  // Plain text, nearly every line of most logs, goes straight to the decoder.
  if (start.IsDefault() && !logcolour::HasEscape(bytes)) {
    out.text = Local(bytes);
    logcolour::Style level;
    if (withFormats && logcolour::LevelStyle(bytes, level))
      out.formats.append(
          {0, static_cast<int>(out.text.size()), ColourFormats(palette()).Format(level)});
    return out;
  }
  logcolour::Line parsed;
  logcolour::ForView(bytes, start, parsed, ModelLine(line) + 1 == model_->EndNumber());
  const ColourFormats colours(palette());
  const std::string_view text = parsed.text;
  for (std::size_t r = 0; r < parsed.runs.size(); ++r) {
    const std::size_t begin = parsed.runs[r].begin;
    const std::size_t end = r + 1 < parsed.runs.size() ? parsed.runs[r + 1].begin : text.size();
    const int at = static_cast<int>(out.text.size());
    out.text += Local(text.substr(begin, end - begin));
    const int length = static_cast<int>(out.text.size()) - at;
    if (withFormats && length > 0 && !parsed.runs[r].style.IsDefault())
      out.formats.append({at, length, colours.Format(parsed.runs[r].style)});
  }
  return out;
}

QString TLogView::Decode(std::uint64_t line) const { return Shape(line, false).text; }

int TLogView::Pitch() const { return std::max(1, QFontMetrics(font(), viewport()).lineSpacing()); }

// Rows a viewport holds whole; a view showing its last row this far down is at the end.
int TLogView::FullRows() const { return std::max(1, (viewport()->height() - kMargin) / Pitch()); }

std::shared_ptr<const TLogView::Laid> TLogView::LayOut(std::uint64_t line) const {
  const int width = viewport()->width();
  const int pitch = Pitch();
  if (width != layoutWidth_ || pitch != layoutPitch_) {
    ForgetLayouts();
    layoutWidth_ = width;
    layoutPitch_ = pitch;
  }
  auto& kept = layouts_[line];
  if (!kept) kept = NewLayout(line);
  return kept;
}

void TLogView::ForgetLayouts() const { layouts_.clear(); }

QString TLogView::LayoutText(qsizetype i) const {
  if (i < 0 || i >= LineCount()) return {};
  return LayOut(FirstNumber() + static_cast<std::uint64_t>(i))->layout.text();
}

TLogView::Laid::Laid(LaidOutText laidOut, const QFont& font, const QPaintDevice* device)
    : text(std::move(laidOut)), layout(text.Text(), font, device) {}

// Every row gets the same pitch, so that scrolling can count in rows, not in pixels.
std::shared_ptr<TLogView::Laid> TLogView::NewLayout(std::uint64_t line) const {
  ++layoutsMade_;
  Styled styled = Shape(line, true);
  auto laid = std::make_shared<Laid>(LaidOutText(std::move(styled.text)), font(), viewport());
  QTextLayout& layout = laid->layout;
  layout.setFormats(laid->text.ToText(styled.formats));
  QTextOption option;
  option.setWrapMode(WrapFor(layout.text()));
  layout.setTextOption(option);
  // Without the cache a layout throws its shaping away at endLayout, and every draw shapes again.
  layout.setCacheEnabled(true);
  const qreal width = std::max(1, viewport()->width() - 2 * kMargin);
  const int pitch = Pitch();
  layout.beginLayout();
  for (int row = 0;; ++row) {
    QTextLine text = layout.createLine();
    if (!text.isValid()) break;
    text.setLineWidth(width);
    text.setPosition(QPointF(0, row * pitch));
  }
  layout.endLayout();
  return laid;
}

int TLogView::Rows(std::uint64_t line) const { return RowsOf(*LayOut(line)); }

// Lays out the lines on screen, and only those: following, from the newest line upwards;
// scrolled back, from the remembered top row downwards.
std::vector<TLogView::Shown> TLogView::Frame() const {
  std::vector<Shown> frame;
  if (Count() == 0) return frame;
  const int pitch = Pitch();
  const int height = viewport()->height();
  if (follow_) {
    int bottom = height - kMargin;
    for (std::uint64_t n = EndNumber(); n > FirstNumber() && bottom > 0;) {
      auto layout = LayOut(--n);
      const int top = bottom - RowsOf(*layout) * pitch;
      frame.push_back({n, std::move(layout), top});
      bottom = top;
    }
    if (frame.empty()) return frame;
    std::reverse(frame.begin(), frame.end());
    // A log shorter than the view starts at the top, like a page.
    const int gap = frame.front().top - kMargin;
    if (gap > 0)
      for (Shown& shown : frame) shown.top -= gap;
  } else {
    const Place top = TopPlace();
    int y = kMargin - top.row * pitch;
    for (std::uint64_t n = top.line; n < EndNumber() && y < height; ++n) {
      auto layout = LayOut(n);
      const int rows = RowsOf(*layout);
      frame.push_back({n, std::move(layout), y});
      y += rows * pitch;
    }
  }
  return frame;
}

// The topmost row on screen in whole; while scrolled back, the remembered one, moved to the
// oldest line when its own line has been dropped.
TLogView::Place TLogView::TopPlace() const {
  if (follow_) {
    const int pitch = Pitch();
    const auto frame = Frame();
    for (const Shown& shown : frame)
      for (int row = 0; row < RowsOf(*shown.laid); ++row)
        if (shown.top + row * pitch >= 0) return Place{shown.line, row};
    return frame.empty() ? Place{FirstNumber(), 0} : Place{frame.back().line, 0};
  }
  if (anchor_.line < FirstNumber()) return Place{FirstNumber(), 0};
  if (anchor_.line >= EndNumber()) return Place{EndNumber() - 1, 0};
  return Place{anchor_.line, std::min(anchor_.row, Rows(anchor_.line) - 1)};
}

// Whether a view with this top row shows the newest line in whole.
bool TLogView::ReachesEnd(Place top) const {
  const int full = FullRows();
  int rows = Rows(top.line) - top.row;
  for (std::uint64_t n = top.line + 1; n < EndNumber() && rows <= full; ++n) rows += Rows(n);
  return rows <= full;
}

void TLogView::ScrollRows(int rows) {
  if (Count() == 0 || (follow_ && rows >= 0)) return;
  Place place = TopPlace();
  while (rows < 0) {
    if (place.row > 0) {
      const int step = std::min(place.row, -rows);
      place.row -= step;
      rows += step;
    } else if (place.line > FirstNumber()) {
      --place.line;
      place.row = Rows(place.line) - 1;
      ++rows;
    } else {
      break;
    }
  }
  while (rows > 0) {
    const int below = Rows(place.line) - 1 - place.row;
    if (rows <= below || place.line + 1 == EndNumber()) {
      place.row += std::min(rows, below);
      break;
    }
    rows -= below + 1;
    ++place.line;
    place.row = 0;
  }
  ScrollTo(place);
}

void TLogView::ScrollTo(Place top) {
  anchor_ = top;
  follow_ = ReachesEnd(top);
  viewport()->update();
}

// A view grown (or its text shrunk) so that it shows the end again follows again.
void TLogView::KeepTailIfAtEnd() {
  if (!follow_ && Count() > 0 && ReachesEnd(TopPlace())) follow_ = true;
}

std::optional<TLogView::Spot> TLogView::SpotAt(QPoint pos) const {
  const auto frame = Frame();
  if (frame.empty()) return std::nullopt;
  const int pitch = Pitch();
  for (const Shown& shown : frame)
    for (int row = 0; row < shown.laid->layout.lineCount(); ++row)
      if (pos.y() < shown.top + (row + 1) * pitch)
        return Spot{shown.line, shown.laid->text.ToLine(
                                    shown.laid->layout.lineAt(row).xToCursor(pos.x() - kMargin))};
  return Spot{frame.back().line, kLineEnd};
}

// The selection in text order, limited to the lines still kept.
std::optional<std::pair<TLogView::Spot, TLogView::Spot>> TLogView::Selection() const {
  if (selFrom_ == selTo_ || Count() == 0) return std::nullopt;
  Spot from = std::min(selFrom_, selTo_);
  Spot to = std::max(selFrom_, selTo_);
  if (to.line < FirstNumber()) return std::nullopt;
  if (from.line < FirstNumber()) from = Spot{FirstNumber(), 0};
  if (to.line >= EndNumber()) to = Spot{EndNumber() - 1, kLineEnd};
  return std::pair{from, to};
}
