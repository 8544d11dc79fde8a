/*
 * Turns a log style into a Qt character format in the view's palette. Indexed colours 0-15 come
 * from one of two tables, picked by whether the palette's base is dark. Indices 16-231 come from
 * the 6x6x6 cube and higher ones from a grey ramp. RGB colours pass through, and default ones fall
 * back to the palette's text or base colour.
 */
#include "log/colour_format.h"

#include <array>

namespace {

using Table = std::array<QRgb, 16>;

// On a light background the usual terminal colours fade (yellow, cyan, white): darker tones of the
// same hues, as light terminal themes use.
constexpr Table kOnLight = {
    0x000000, 0xC01C28, 0x1A7F37, 0x8A6A00, 0x1C4FC4, 0x9C27B0, 0x0B7285, 0x6E6E6E,
    0x4D4D4D, 0xE01B24, 0x2A9D3F, 0xA77B00, 0x3A6FE0, 0xB84FC8, 0x0E8FA5, 0x8C8C8C,
};
// On a dark background black fades instead.
constexpr Table kOnDark = {
    0x6E6E6E, 0xF05A5A, 0x5FD75F, 0xE5C84B, 0x6C9EF8, 0xD670D6, 0x4FD1D9, 0xD0D0D0,
    0x9A9A9A, 0xFF7B7B, 0x8AF08A, 0xFFE36E, 0x9ABEFF, 0xF29BF2, 0x7FEFF5, 0xFFFFFF,
};

QColor Indexed(int i, bool dark) {
  if (i < 16) return QColor::fromRgb((dark ? kOnDark : kOnLight)[static_cast<std::size_t>(i)]);
  if (i < 232) {  // the 6 x 6 x 6 cube
    static constexpr std::array<int, 6> kLevel = {0, 95, 135, 175, 215, 255};
    const int c = i - 16;
    // For example, i = 196 gives c = 180, so the levels are 180/36 = 5, 30 % 6 = 0 and 0, which is
    // (255, 0, 0).
    return QColor(kLevel[c / 36], kLevel[(c / 6) % 6], kLevel[c % 6]);
  }
  // The ramp runs from 8 at index 232 to 8 + 10 * 23 = 238 at index 255.
  const int grey = 8 + 10 * (i - 232);
  return QColor(grey, grey, grey);
}

QColor Mix(const QColor& a, const QColor& b) {
  // Each channel is averaged, so a faint foreground lands halfway to the background.
  return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

}  // namespace

ColourFormats::ColourFormats(const QPalette& palette)
    : text_(palette.color(QPalette::Text)),
      base_(palette.color(QPalette::Base)),
      dark_(palette.color(QPalette::Base).lightnessF() < 0.5) {}

QColor ColourFormats::Colour(const logcolour::Colour& colour, QColor fallback) const {
  switch (colour.kind) {
    case logcolour::Colour::Indexed:
      // An indexed colour carries its index in the `r` field.
      return Indexed(colour.r, dark_);
    case logcolour::Colour::Rgb:
      return QColor(colour.r, colour.g, colour.b);
    case logcolour::Colour::Default:
      break;
  }
  return fallback;
}

QTextCharFormat ColourFormats::Format(const logcolour::Style& style) const {
  QTextCharFormat format;
  if (style.IsDefault()) return format;
  QColor fg = Colour(style.fg, text_);
  QColor bg = Colour(style.bg, base_);
  // Inverse swaps first, so faint then mixes the drawn foreground toward the drawn background.
  if (style.Has(logcolour::kInverse)) std::swap(fg, bg);
  if (style.Has(logcolour::kFaint)) fg = Mix(fg, bg);
  format.setForeground(fg);
  // An unchanged default background is left unset, so the view paints its own base there.
  if (bg != base_ || style.Has(logcolour::kInverse)) format.setBackground(bg);
  if (style.Has(logcolour::kBold)) format.setFontWeight(QFont::Bold);
  if (style.Has(logcolour::kItalic)) format.setFontItalic(true);
  if (style.Has(logcolour::kUnderline)) format.setFontUnderline(true);
  return format;
}
