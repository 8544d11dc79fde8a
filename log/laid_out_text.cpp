#include "log/laid_out_text.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <utility>

namespace {

// Whatever extends a cluster beyond its first character (a mark, a joiner, a Hangul jamo, the
// second half of a pair) lies at U+0300 or above. A line without that many such units in a row
// holds no cluster that needs a cut, and is not looked at further: nearly every line of a log.
bool MayHoldLongCluster(const QString& line) {
  qsizetype run = 0;
  for (const QChar c : line) {
    run = c.unicode() >= 0x300 ? run + 1 : 0;
    if (run >= LaidOutText::kClusterUnits - 1) return true;
  }
  return false;
}

}  // namespace

LaidOutText::LaidOutText(QString line) : lineLength_(line.size()) {
  if (!MayHoldLongCluster(line)) {
    text_ = std::move(line);
    return;
  }
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, line);
  QString text;
  qsizetype from = 0;
  for (qsizetype to = clusters.toNextBoundary(); to != -1; to = clusters.toNextBoundary()) {
    qsizetype kept = to - from;
    if (kept > kClusterUnits) {
      kept = kClusterUnits;
      // A pair of UTF-16 units is one character: never half of it.
      if (line.at(from + kept - 1).isHighSurrogate()) --kept;
    }
    text += QStringView(line).sliced(from, kept);
    if (from + kept < to)
      gaps_.push_back(
          {static_cast<int>(text.size()), static_cast<int>(from + kept), static_cast<int>(to)});
    from = to;
  }
  text_ = gaps_.empty() ? std::move(line) : std::move(text);
}

int LaidOutText::ToText(int lineColumn) const {
  const auto after =
      std::upper_bound(gaps_.begin(), gaps_.end(), lineColumn,
                       [](int column, const Gap& gap) { return column < gap.lineFrom; });
  if (after == gaps_.begin()) return lineColumn;
  const Gap& gap = *std::prev(after);
  if (lineColumn < gap.lineTo) return gap.text;
  return lineColumn - (gap.lineTo - gap.text);
}

int LaidOutText::ToLine(int textColumn) const {
  const auto after = std::upper_bound(gaps_.begin(), gaps_.end(), textColumn,
                                      [](int column, const Gap& gap) { return column < gap.text; });
  if (after == gaps_.begin()) return textColumn;
  const Gap& gap = *std::prev(after);
  return textColumn + (gap.lineTo - gap.text);
}

QList<QTextLayout::FormatRange> LaidOutText::ToText(
    const QList<QTextLayout::FormatRange>& ranges) const {
  if (gaps_.empty()) return ranges;
  QList<QTextLayout::FormatRange> mapped;
  mapped.reserve(ranges.size());
  for (const QTextLayout::FormatRange& range : ranges) {
    const int begin = ToText(range.start);
    const int end = ToText(range.start + range.length);
    if (end > begin) mapped.append({begin, end - begin, range.format});
  }
  return mapped;
}
