#pragma once

#include <QColor>
#include <QPalette>
#include <QTextCharFormat>

#include "text/line_colours.h"

// The log's styles in the view's own colours. The 16 named colours are picked for the view's
// background, so that yellow stays readable on white and blue on black; 256-colour and 24-bit
// colours are drawn as the client gave them.
class ColourFormats {
 public:
  explicit ColourFormats(const QPalette& palette);

  QColor Colour(const logcolour::Colour& colour, QColor fallback) const;
  // The format of a run in this style; an empty format for the default style.
  QTextCharFormat Format(const logcolour::Style& style) const;

 private:
  QColor text_;
  QColor base_;
  bool dark_;
};
