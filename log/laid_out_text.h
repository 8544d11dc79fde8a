#pragma once

#include <QList>
#include <QString>
#include <QTextLayout>
#include <vector>

// The text a line's layout is given: the line as drawn, but no grapheme cluster (a character and
// the marks that combine with it) longer than kClusterUnits UTF-16 units. The marks past that
// would stack far outside the line's row, where a pixel column cannot show them, and shaping a
// cluster costs more than its length: a character with 30,000 combining marks takes seconds to
// lay out. So a line's layout is bounded by its characters, whatever its marks. Only the drawing
// is cut: the line's text, its copies, finds and saves keep every character.
//
// The columns of the text laid out and of the line map both ways, for the colours and marks
// (line to layout) and for the mouse (layout to line).
class LaidOutText {
 public:
  // The UTF-16 units of a cluster that are laid out, at most. Unicode's stream-safe text has at
  // most 30 marks on a character; the longest emoji sequences take 14 units.
  static constexpr qsizetype kClusterUnits = 32;

  explicit LaidOutText(QString line);

  const QString& Text() const { return text_; }
  qsizetype LineLength() const { return lineLength_; }

  // A column of the line (0 .. LineLength()) as a column of Text(); one in what was left out of
  // a cluster is where that was left out.
  int ToText(int lineColumn) const;
  // A column of Text() as a column of the line; where a cluster was cut is its end in the line.
  int ToLine(int textColumn) const;
  // Ranges of the line as ranges of Text(); one that lies wholly in what was left out goes.
  QList<QTextLayout::FormatRange> ToText(const QList<QTextLayout::FormatRange>& ranges) const;

 private:
  // Where part of a cluster was left out: the line's columns [lineFrom, lineTo) lie at `text`.
  struct Gap {
    int text;
    int lineFrom;
    int lineTo;
  };

  QString text_;
  qsizetype lineLength_;
  std::vector<Gap> gaps_;  // in the order of the line
};
