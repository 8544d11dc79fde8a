// Draws the pictures compiled into the front-end: board.png, led.png and icon.png.
//
//   make_pictures <output folder>
//
// The pictures are committed, so an ordinary build never runs this; the `pictures` target runs it
// on the source folder after the drawing below has been changed.
//
// Everything is placed on whole pixels and drawn without antialiasing, because the board is shown
// at 1:1 and a smeared pin row or trace looks worse than a hard pixel edge. Only round things and
// text are smoothed.

#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QList>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// The front-end paints the lit LED picture over exactly this rectangle of the board picture.
constexpr QRect kLedBody(262, 17, 6, 5);
constexpr QSize kBoardSize(286, 224);
constexpr QSize kLedSize(6, 5);
constexpr QRgb kLitLed = qRgb(128, 255, 0);

constexpr QRgb kDesk = qRgb(0x34, 0x37, 0x3c);
constexpr QRgb kDeskShadow = qRgb(0x24, 0x26, 0x2a);
constexpr QRgb kMask = qRgb(0x0f, 0x5b, 0x2e);
constexpr QRgb kMaskEdge = qRgb(0x2c, 0x7d, 0x47);
constexpr QRgb kCopper = qRgb(0x27, 0x82, 0x47);
constexpr QRgb kSilk = qRgb(0xee, 0xee, 0xe6);
constexpr QRgb kTin = qRgb(0xc4, 0xc6, 0xbc);
constexpr QRgb kTinLight = qRgb(0xe2, 0xe4, 0xdc);
constexpr QRgb kTinDark = qRgb(0x92, 0x94, 0x8a);
constexpr QRgb kGold = qRgb(0xd9, 0xae, 0x4c);
constexpr QRgb kGoldLight = qRgb(0xf4, 0xdc, 0x92);
constexpr QRgb kPlastic = qRgb(0x1c, 0x1c, 0x1e);
constexpr QRgb kPlasticLight = qRgb(0x34, 0x34, 0x37);
constexpr QRgb kEpoxy = qRgb(0x26, 0x26, 0x28);
constexpr QRgb kEpoxyLight = qRgb(0x40, 0x40, 0x43);
constexpr QRgb kEpoxyDark = qRgb(0x17, 0x17, 0x18);
constexpr QRgb kMarking = qRgb(0xa6, 0xa6, 0xa2);
constexpr QRgb kCeramic = qRgb(0xb0, 0x92, 0x66);
constexpr QRgb kResistor = qRgb(0x20, 0x20, 0x22);
constexpr QRgb kTantalum = qRgb(0xd8, 0x9a, 0x2a);
constexpr QRgb kTantalumBand = qRgb(0x7a, 0x4e, 0x10);
constexpr QRgb kUnlitLed = qRgb(0x56, 0x66, 0x4e);
constexpr QRgb kUnlitLedLight = qRgb(0x68, 0x78, 0x5e);
constexpr QRgb kUnlitLedDie = qRgb(0x3f, 0x4b, 0x3a);

[[noreturn]] void fail(const QString& why) {
  std::fprintf(stderr, "make_pictures: %s\n", qPrintable(why));
  std::exit(1);
}

// A picture drawn on a different font would differ from the committed one for no reason, so a
// missing font stops the run instead of falling back quietly.
QFont font(const QString& family, int pixelSize, QFont::Weight weight = QFont::Normal,
           bool italic = false) {
  QFont f(family);
  f.setPixelSize(pixelSize);
  f.setWeight(weight);
  f.setItalic(italic);
  // Snapping to pixel rows keeps the small capitals sharp; snapping columns as well would give
  // the letters of a 7 pixel font uneven widths.
  f.setHintingPreference(QFont::PreferVerticalHinting);
  f.setStyleStrategy(QFont::PreferAntialias);
  // Kerning moves letters by fractions of a pixel.
  f.setKerning(false);
  if (QFontInfo(f).family() != family)
    fail(u"font %1 is not installed (fonts-dejavu-core)"_s.arg(family));
  return f;
}

class Canvas {
 public:
  explicit Canvas(QImage& image) : p_(&image) {}

  QPainter& painter() { return p_; }

  void fill(int x, int y, int w, int h, QRgb c) { p_.fillRect(QRect(x, y, w, h), QColor(c)); }
  void dot(int x, int y, QRgb c) { fill(x, y, 1, 1, c); }

  // One pixel wide outline, inside the rectangle.
  void frame(int x, int y, int w, int h, QRgb c) {
    fill(x, y, w, 1, c);
    fill(x, y + h - 1, w, 1, c);
    fill(x, y, 1, h, c);
    fill(x + w - 1, y, 1, h, c);
  }

  // Traces run only straight or at 45 degrees, like on a real layout; anything else is a typo in
  // the coordinates and would show as a ragged line.
  void path(const QList<QPoint>& points, QRgb c, int width = 1) {
    for (qsizetype i = 1; i < points.size(); ++i) {
      const QPoint a = points[i - 1];
      const QPoint b = points[i];
      const int dx = b.x() - a.x();
      const int dy = b.y() - a.y();
      if (dx != 0 && dy != 0 && std::abs(dx) != std::abs(dy))
        fail(u"trace (%1,%2)-(%3,%4) is not straight or diagonal"_s.arg(a.x())
                 .arg(a.y())
                 .arg(b.x())
                 .arg(b.y()));
      const int steps = std::max(std::abs(dx), std::abs(dy));
      const int sx = dx > 0 ? 1 : dx < 0 ? -1 : 0;
      const int sy = dy > 0 ? 1 : dy < 0 ? -1 : 0;
      for (int s = 0; s <= steps; ++s) fill(a.x() + s * sx, a.y() + s * sy, width, width, c);
    }
  }

  void trace(const QList<QPoint>& points, int width = 1) { path(points, kCopper, width); }

  // A plated via: a tin ring around a dark drill.
  void via(int x, int y) {
    fill(x - 1, y - 1, 3, 3, kTin);
    dot(x - 1, y - 1, kTinLight);
    dot(x, y, kEpoxyDark);
  }

  // Text starts on a whole pixel: centring in a box would start it at a fraction of a pixel and
  // smear every stem over two columns.
  void text(const QRect& box, Qt::Alignment align, const QString& s, const QFont& f, QRgb c) {
    const QFontMetrics m(f);
    const int w = m.horizontalAdvance(s);
    int x = box.x();
    if (align & Qt::AlignHCenter) x += (box.width() - w) / 2;
    if (align & Qt::AlignRight) x += box.width() - w;
    const int baseline = box.y() + (box.height() + m.capHeight()) / 2;
    p_.save();
    p_.setRenderHint(QPainter::TextAntialiasing, true);
    p_.setFont(f);
    p_.setPen(QColor(c));
    p_.drawText(QPoint(x, baseline), s);
    p_.restore();
  }

  void disc(double cx, double cy, double r, QRgb c) {
    p_.save();
    p_.setRenderHint(QPainter::Antialiasing, true);
    p_.setPen(Qt::NoPen);
    p_.setBrush(QColor(c));
    p_.drawEllipse(QPointF(cx, cy), r, r);
    p_.restore();
  }

 private:
  QPainter p_;
};

// ----- parts -----------------------------------------------------------------------------------

// SMD chip part lying left-right (horizontal) or up-down, with tin end caps.
void chipPart(Canvas& c, int x, int y, bool horizontal, QRgb body) {
  if (horizontal) {
    c.fill(x, y, 6, 3, body);
    c.fill(x, y, 1, 3, kTin);
    c.fill(x + 5, y, 1, 3, kTin);
    c.dot(x, y, kTinLight);
    c.dot(x + 5, y, kTinLight);
  } else {
    c.fill(x, y, 3, 6, body);
    c.fill(x, y, 3, 1, kTin);
    c.fill(x, y + 5, 3, 1, kTin);
    c.dot(x, y, kTinLight);
    c.dot(x, y + 5, kTinLight);
  }
}

void capacitor(Canvas& c, int x, int y, bool horizontal) {
  chipPart(c, x, y, horizontal, kCeramic);
}
void resistor(Canvas& c, int x, int y, bool horizontal) {
  chipPart(c, x, y, horizontal, kResistor);
}

// Epoxy package with a bevel: light on the top and left edges, dark on the others.
void package(Canvas& c, const QRect& r) {
  c.fill(r.x(), r.y(), r.width(), r.height(), kEpoxy);
  c.fill(r.x(), r.y(), r.width(), 1, kEpoxyLight);
  c.fill(r.x(), r.y(), 1, r.height(), kEpoxyLight);
  c.fill(r.x(), r.bottom(), r.width(), 1, kEpoxyDark);
  c.fill(r.right(), r.y(), 1, r.height(), kEpoxyDark);
}

// Gull-wing lead seen from above: a bright shoulder next to the body, a duller foot on the pad.
void lead(Canvas& c, int x, int y, int dx, int dy, int length, int width) {
  for (int i = 0; i < length; ++i) {
    const QRgb colour = i < length / 2 ? kTinLight : kTin;
    const int px = x + dx * i;
    const int py = y + dy * i;
    if (dx != 0)
      c.fill(px, py, 1, width, colour);
    else
      c.fill(px, py, width, 1, colour);
  }
  // The pad shows one pixel beyond the toe.
  const int tx = x + dx * length;
  const int ty = y + dy * length;
  if (dx != 0)
    c.fill(tx, ty, 1, width, kTinDark);
  else
    c.fill(tx, ty, width, 1, kTinDark);
}

// Quad flat package: `pins` leads a side on a 2 pixel pitch.
void qfp(Canvas& c, const QRect& body, int pins, int leadLength) {
  const int span = pins * 2 - 1;
  const int offX = body.x() + (body.width() - span) / 2;
  const int offY = body.y() + (body.height() - span) / 2;
  for (int i = 0; i < pins; ++i) {
    lead(c, offX + 2 * i, body.y() - 1, 0, -1, leadLength, 1);
    lead(c, offX + 2 * i, body.bottom() + 1, 0, 1, leadLength, 1);
    lead(c, body.x() - 1, offY + 2 * i, -1, 0, leadLength, 1);
    lead(c, body.right() + 1, offY + 2 * i, 1, 0, leadLength, 1);
  }
  package(c, body);
  // Moulded pin-1 dimple.
  c.disc(body.x() + 5.5, body.y() + 5.5, 2.0, kEpoxyDark);
  c.dot(body.x() + 6, body.y() + 6, kEpoxyLight);
}

// Small outline package lying left-right, leads on the top and bottom edges.
void soic(Canvas& c, const QRect& body, int pins, int pitch) {
  const int span = (pins - 1) * pitch + 2;
  const int off = body.x() + (body.width() - span) / 2;
  for (int i = 0; i < pins; ++i) {
    lead(c, off + pitch * i, body.y() - 1, 0, -1, 3, 2);
    lead(c, off + pitch * i, body.bottom() + 1, 0, 1, 3, 2);
  }
  package(c, body);
  c.disc(body.x() + 3.5, body.bottom() - 2.5, 1.2, kEpoxyDark);
}

// SOT-223 regulator: wide tab on top, three leads below.
void sot223(Canvas& c, int x, int y) {
  c.fill(x + 4, y, 10, 4, kTin);
  c.fill(x + 4, y, 10, 1, kTinLight);
  c.fill(x + 5, y + 1, 8, 2, kTinLight);
  package(c, QRect(x, y + 4, 18, 9));
  for (int i = 0; i < 3; ++i) {
    c.fill(x + 2 + 6 * i, y + 13, 2, 2, kTinLight);
    c.fill(x + 2 + 6 * i, y + 15, 2, 2, kTin);
    c.fill(x + 2 + 6 * i, y + 17, 2, 1, kTinDark);
  }
}

// Moulded tantalum capacitor, the band marks the + end (left).
void tantalum(Canvas& c, int x, int y) {
  c.fill(x, y + 1, 2, 5, kTin);
  c.fill(x + 9, y + 1, 2, 5, kTin);
  c.fill(x + 1, y, 9, 7, kTantalum);
  c.fill(x + 1, y, 9, 1, qRgb(0xea, 0xb4, 0x4c));
  c.fill(x + 1, y, 2, 7, kTantalumBand);
}

// HC-49/S crystal can lying left-right: a metal stadium with a rim around the top.
void crystal(Canvas& c, const QRect& r) {
  QPainter& p = c.painter();
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  const double radius = r.height() / 2.0;
  QLinearGradient metal(0, r.top(), 0, r.bottom() + 1);
  metal.setColorAt(0.0, QColor(0xf0, 0xf0, 0xec));
  metal.setColorAt(0.45, QColor(0xc6, 0xc7, 0xc2));
  metal.setColorAt(1.0, QColor(0x86, 0x88, 0x84));
  p.setPen(QPen(QColor(0x5c, 0x5e, 0x5a), 1.0));
  p.setBrush(metal);
  p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
  p.setPen(QPen(QColor(0xe8, 0xe8, 0xe4, 160), 1.0));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(r).adjusted(2.5, 2.5, -2.5, -2.5), radius - 2.5, radius - 2.5);
  p.restore();
}

// 6 x 6 mm tactile switch: metal frame, four legs, round black plunger.
void tactSwitch(Canvas& c, int x, int y) {
  for (int leg : {2, 12}) {
    c.fill(x - 2, y + leg, 3, 3, kTin);
    c.fill(x + 16, y + leg, 3, 3, kTin);
  }
  c.fill(x, y, 17, 17, qRgb(0xb8, 0xba, 0xb4));
  c.frame(x, y, 17, 17, qRgb(0x7a, 0x7c, 0x78));
  c.fill(x + 1, y + 1, 15, 1, qRgb(0xdc, 0xde, 0xd8));
  c.fill(x + 1, y + 1, 1, 15, qRgb(0xdc, 0xde, 0xd8));
  for (int cx : {3, 13})
    for (int cy : {3, 13}) c.disc(x + cx + 0.5, y + cy + 0.5, 1.0, qRgb(0x8a, 0x8c, 0x88));
  c.disc(x + 8.5, y + 8.5, 5.0, qRgb(0x18, 0x18, 0x1a));
  c.disc(x + 8.5, y + 8.5, 4.0, qRgb(0x2a, 0x2a, 0x2d));
  c.disc(x + 7.5, y + 7.0, 1.5, qRgb(0x44, 0x44, 0x48));
}

// Mini-B receptacle on the left edge: sheet metal shell, the mouth at the board edge.
void usbMiniB(Canvas& c, int x, int y) {
  const int w = 21;
  const int h = 22;
  c.fill(x + 5, y - 2, 4, 2, kTin);
  c.fill(x + 5, y + h, 4, 2, kTin);
  c.fill(x + 15, y - 2, 4, 2, kTin);
  c.fill(x + 15, y + h, 4, 2, kTin);
  c.fill(x, y, w, h, qRgb(0xbe, 0xc0, 0xbb));
  c.frame(x, y, w, h, qRgb(0x70, 0x72, 0x6e));
  c.fill(x + 1, y + 1, w - 2, 1, qRgb(0xe6, 0xe8, 0xe2));
  c.fill(x + 1, y + h - 2, w - 2, 1, qRgb(0x98, 0x9a, 0x95));
  // Folded seam and the two latch dimples of the shell.
  c.fill(x + 12, y + 2, 1, h - 4, qRgb(0x98, 0x9a, 0x95));
  c.fill(x + 13, y + 2, 1, h - 4, qRgb(0xdc, 0xde, 0xd8));
  c.fill(x + 16, y + 5, 2, 3, qRgb(0x8c, 0x8e, 0x8a));
  c.fill(x + 16, y + 14, 2, 3, qRgb(0x8c, 0x8e, 0x8a));
  // Mouth: dark opening with the tongue inside.
  c.fill(x, y + 4, 3, h - 8, qRgb(0x12, 0x12, 0x14));
  c.fill(x, y + 9, 2, 4, qRgb(0x2c, 0x2c, 0x30));
  // Five signal legs at the back.
  for (int i = 0; i < 5; ++i) c.fill(x + w, y + 5 + 3 * i, 3, 1, kTin);
}

// 2-row pin header seen from above: black housing, a gold square pin end in every cell.
void pinHeader(Canvas& c, int x, int y, int columns) {
  const int w = 2 + 4 + (columns - 1) * 7 + 2;
  const int h = 15;
  c.fill(x - 2, y - 2, w + 4, 1, kSilk);
  c.fill(x - 2, y + h + 1, w + 4, 1, kSilk);
  c.fill(x - 2, y - 2, 1, h + 4, kSilk);
  c.fill(x + w + 1, y - 2, 1, h + 4, kSilk);
  // Pin 1 is bottom left: a silk notch below it.
  c.fill(x + 1, y + h + 2, 5, 1, kSilk);
  c.fill(x, y, w, h, kPlastic);
  for (int col = 0; col < columns; ++col) {
    for (int row = 0; row < 2; ++row) {
      const int px = x + 2 + col * 7;
      const int py = y + 2 + row * 7;
      // Each pin sits in its own moulded cell.
      c.frame(px - 1, py - 1, 6, 6, kPlasticLight);
      c.fill(px + 1, py + 1, 2, 2, kGold);
      c.dot(px + 1, py + 1, kGoldLight);
    }
  }
}

// ----- board -----------------------------------------------------------------------------------

constexpr QRect kBoard(2, 2, 282, 220);
constexpr QRect kMcu(121, 73, 43, 43);
constexpr int kHeaderY = 192;
constexpr int kHeaderX[] = {21, 73, 125, 177, 229};
constexpr QRect kCrystal(126, 40, 33, 13);

// x where trace `i` (0..7) of a port meets header `h`.
int headerEntry(int h, int i) { return kHeaderX[h] + 4 + 4 * i; }

void boardShape(Canvas& c) {
  QPainter& p = c.painter();
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(kDeskShadow));
  p.drawRoundedRect(QRectF(kBoard).translated(1, 1), 7, 7);
  p.setBrush(QColor(kMaskEdge));
  p.drawRoundedRect(QRectF(kBoard), 7, 7);
  p.setBrush(QColor(kMask));
  p.drawRoundedRect(QRectF(kBoard).adjusted(1, 1, -1, -1), 6, 6);
  p.restore();
}

void mountingHole(Canvas& c, int x, int y) {
  c.disc(x + 0.5, y + 0.5, 5.0, kMaskEdge);
  c.disc(x + 0.5, y + 0.5, 4.5, kTin);
  c.disc(x + 0.5, y + 0.5, 2.5, kDeskShadow);
}

void fiducial(Canvas& c, int x, int y) {
  c.disc(x + 0.5, y + 0.5, 3.0, qRgb(0x0a, 0x44, 0x22));
  c.disc(x + 0.5, y + 0.5, 1.5, kTinLight);
}

void portTraces(Canvas& c) {
  const int mcuLeft = kMcu.x() - 5;
  const int mcuRight = kMcu.right() + 5;
  const int mcuBottom = kMcu.bottom() + 5;
  const int pin0 = kMcu.y() + 6;   // first lead on the left and right sides
  const int pinX0 = kMcu.x() + 6;  // first lead on the top and bottom sides

  // FGPIO0 from the lower left leads: out to the left, then down.
  for (int i = 0; i < 8; ++i) {
    const int y = pin0 + 16 + 2 * i;
    const int x = headerEntry(0, i);
    c.trace({{mcuLeft, y}, {x + 3, y}, {x, y + 3}, {x, kHeaderY - 3}});
  }
  // FGPIO1 and FGPIO2 from the bottom leads: straight down, then fanned out to the headers.
  for (int i = 0; i < 16; ++i) {
    const int sx = pinX0 + 2 * i;
    const int ex = headerEntry(i < 8 ? 1 : 2, i % 8);
    const int bendEnd = kHeaderY - 10;
    const int d = ex - sx;
    c.trace({{sx, mcuBottom}, {sx, bendEnd - std::abs(d)}, {ex, bendEnd}, {ex, kHeaderY - 3}});
  }
  // FGPIO3 and FGPIO4 from the right leads: out to the right, then down; the top lead turns
  // outermost so that no two traces cross.
  for (int i = 0; i < 16; ++i) {
    const int y = pin0 + 2 * i;
    const int x = i < 8 ? headerEntry(4, 7 - i) : headerEntry(3, 15 - i);
    c.trace({{mcuRight, y}, {x - 3, y}, {x, y + 3}, {x, kHeaderY - 3}});
  }
}

// Test point: a bare tin ring in a mask opening.
void testPoint(Canvas& c, int x, int y) {
  c.disc(x + 0.5, y + 0.5, 3.5, qRgb(0x0a, 0x44, 0x22));
  c.disc(x + 0.5, y + 0.5, 2.5, kTin);
  c.disc(x + 0.5, y + 0.5, 1.0, kTinDark);
}

void board(QImage& image) {
  image.fill(kDesk);
  Canvas c(image);
  boardShape(c);

  // ----- copper under the mask
  portTraces(c);

  const int topLead = kMcu.y() - 5;
  const int pinX0 = kMcu.x() + 6;
  // Crystal to two leads under it, its ends on to the load capacitors.
  c.trace({{pinX0 + 4, topLead}, {pinX0 + 4, kCrystal.bottom()}});
  c.trace({{pinX0 + 8, topLead},
           {pinX0 + 8, 64},
           {pinX0 + 16, 56},
           {pinX0 + 22, 56},
           {pinX0 + 26, kCrystal.bottom()}});
  c.trace({{kCrystal.x() - 4, kCrystal.y() + 6}, {kCrystal.x(), kCrystal.y() + 6}});
  c.trace({{kCrystal.right(), kCrystal.y() + 6}, {kCrystal.right() + 4, kCrystal.y() + 6}});

  // The LED line takes the outer path up to the corner, the reset line the inner one to the
  // switch, with its pull-up resistor to the supply.
  const int ledLead = pinX0 + 28;
  const int resetLead = pinX0 + 30;
  c.trace({{ledLead, topLead},
           {ledLead, 64},
           {ledLead + 6, 58},
           {ledLead + 6, 34},
           {ledLead + 12, 28},
           {240, 28},
           {244, 24}});
  c.trace({{252, 24}, {255, 24}, {258, 21}});
  c.trace({{resetLead, topLead},
           {resetLead, 66},
           {resetLead + 4, 62},
           {190, 62},
           {196, 56},
           {196, 47},
           {204, 47}});
  c.trace({{193, 42}, {193, 44}, {196, 47}});
  c.trace({{193, 35}, {193, 33}});
  c.via(193, 32);

  // USB data pair into the interface chip, its serial lines on into the controller.
  c.trace({{24, 46}, {40, 46}, {44, 50}, {44, 54}, {60, 54}, {62, 56}});
  c.trace({{24, 49}, {38, 49}, {42, 53}, {42, 56}, {58, 56}, {58, 57}});
  for (int i = 0; i < 4; ++i) {
    const int y = kMcu.y() + 6 + 2 * i;
    const int x = 86 - 4 * i;
    c.trace({{kMcu.x() - 5, y}, {x + 4 + 2 * i, y}, {x, y - 4 - 2 * i}, {x, 76}});
  }
  // Supply: USB 5 V to the regulator, 3.3 V out along the top to the controller.
  c.trace({{24, 52}, {27, 52}, {27, 40}, {31, 36}}, 2);
  c.trace({{43, 53}, {43, 60}, {50, 60}}, 2);
  c.trace({{37, 28}, {37, 26}, {110, 26}, {114, 30}, {114, 66}}, 2);
  c.trace({{66, 121}, {66, 112}}, 2);
  c.trace({{88, 121}, {88, 114}, {92, 110}}, 2);
  c.trace({{113, 69}, {113, 68}});
  c.via(114, 67);
  c.via(50, 61);
  c.via(172, 70);
  c.via(110, 121);
  c.via(66, 111);
  c.via(93, 110);

  // ----- parts
  qfp(c, kMcu, 16, 4);
  soic(c, QRect(56, 62, 34, 10), 8, 4);
  sot223(c, 28, 28);
  tantalum(c, 30, 50);
  usbMiniB(c, 0, 35);
  crystal(c, kCrystal);
  tactSwitch(c, 206, 34);

  // Decoupling at the controller corners, load capacitors beside the crystal.
  capacitor(c, 112, 70, false);
  capacitor(c, 170, 116, false);
  capacitor(c, 112, 118, false);
  capacitor(c, 167, 64, true);
  capacitor(c, kCrystal.x() - 6, kCrystal.y() + 4, false);
  capacitor(c, kCrystal.right() + 4, kCrystal.y() + 4, false);
  capacitor(c, 96, 62, false);
  capacitor(c, 46, 60, true);
  resistor(c, 246, 23, true);
  resistor(c, 192, 36, false);

  for (int h = 0; h < 5; ++h) pinHeader(c, kHeaderX[h], kHeaderY, 5);

  // LED: the body is exactly where the lit picture goes, the pads show at both ends.
  c.fill(kLedBody.x() - 3, kLedBody.y(), 3, kLedBody.height(), kTin);
  c.fill(kLedBody.right() + 1, kLedBody.y(), 3, kLedBody.height(), kTin);
  c.fill(kLedBody.x() - 3, kLedBody.y(), 3, 1, kTinLight);
  c.fill(kLedBody.right() + 1, kLedBody.y(), 3, 1, kTinLight);
  c.fill(kLedBody.x(), kLedBody.y(), kLedBody.width(), kLedBody.height(), kUnlitLed);
  c.fill(kLedBody.x(), kLedBody.y(), kLedBody.width(), 1, kUnlitLedLight);
  c.fill(kLedBody.x() + 2, kLedBody.y() + 2, 2, 2, kUnlitLedDie);

  testPoint(c, 66, 124);
  testPoint(c, 88, 124);

  // ----- silk
  const QFont title = font(u"DejaVu Sans"_s, 9, QFont::Bold);
  const QFont maker = font(u"DejaVu Sans"_s, 9, QFont::Bold, true);
  const QFont label = font(u"DejaVu Sans"_s, 7, QFont::Bold);
  c.text(QRect(20, 4, 120, 9), Qt::AlignLeft, u"HV-DLT-VORLIK"_s, title, kSilk);
  c.text(QRect(20, 15, 80, 9), Qt::AlignLeft, u"Merovin"_s, maker, kSilk);

  const char* const ports[] = {"FGPIO0", "FGPIO1", "FGPIO2", "FGPIO3", "FGPIO4"};
  for (int h = 0; h < 5; ++h)
    c.text(QRect(kHeaderX[h] - 4, kHeaderY + 18, 44, 7), Qt::AlignHCenter,
           QString::fromLatin1(ports[h]), label, kSilk);

  c.text(QRect(196, 53, 40, 7), Qt::AlignHCenter, u"RESET"_s, label, kSilk);
  c.text(QRect(0, 60, 24, 7), Qt::AlignHCenter, u"USB"_s, label, kSilk);
  c.text(QRect(230, 16, 24, 7), Qt::AlignRight, u"LED"_s, label, kSilk);
  c.frame(kLedBody.x() - 5, kLedBody.y() - 2, kLedBody.width() + 10, kLedBody.height() + 4, kSilk);
  c.text(QRect(56, 130, 20, 7), Qt::AlignHCenter, u"3V3"_s, label, kSilk);
  c.text(QRect(78, 130, 20, 7), Qt::AlignHCenter, u"GND"_s, label, kSilk);
  // A box to write the serial number in.
  c.text(QRect(56, 146, 20, 7), Qt::AlignLeft, u"S/N"_s, label, kSilk);
  c.fill(72, 144, 22, 11, kSilk);
  c.text(QRect(58, 162, 30, 7), Qt::AlignLeft, u"REV B"_s, label, kSilk);

  c.text(QRect(kMcu.x(), kMcu.y() + 13, kMcu.width(), 7), Qt::AlignHCenter, u"VORLIK"_s, label,
         kMarking);
  c.text(QRect(kMcu.x(), kMcu.y() + 24, kMcu.width(), 7), Qt::AlignHCenter, u"V64-A"_s,
         font(u"DejaVu Sans"_s, 7), kMarking);

  fiducial(c, 17, 178);
  fiducial(c, 270, 40);
  mountingHole(c, 9, 9);
  mountingHole(c, 276, 9);
  mountingHole(c, 9, 214);
  mountingHole(c, 276, 214);
}

// ----- icon ------------------------------------------------------------------------------------

// The colours of the icon; with one transparent entry that keeps the corners see-through.
const QList<QRgb> kIconColours = {
    qRgba(0, 0, 0, 0),      qRgb(0x08, 0x38, 0x1b), qRgb(0x14, 0x80, 0x3c),
    qRgb(0x2e, 0xa8, 0x56), qRgb(0xf0, 0xf0, 0xe8), qRgb(0x1c, 0x1c, 0x1e),
    qRgb(0x50, 0x50, 0x54), qRgb(0xc8, 0xc8, 0xc0), kLitLed,
    qRgb(0xd8, 0xff, 0xa0), qRgb(0xe0, 0xb0, 0x40), qRgb(0x10, 0x10, 0x10),
};

void icon(QImage& image) {
  image.fill(kIconColours[0]);
  Canvas c(image);
  const QRgb edge = kIconColours[1];
  const QRgb green = kIconColours[2];
  const QRgb trace = kIconColours[3];
  const QRgb silk = kIconColours[4];
  const QRgb chip = kIconColours[5];
  const QRgb chipEdge = kIconColours[6];
  const QRgb pin = kIconColours[7];
  const QRgb led = kIconColours[8];
  const QRgb glow = kIconColours[9];
  const QRgb gold = kIconColours[10];
  const QRgb hole = kIconColours[11];

  c.fill(1, 2, 30, 28, edge);
  c.fill(2, 1, 28, 30, edge);
  c.fill(2, 2, 28, 28, green);
  for (QPoint h : {QPoint(3, 3), QPoint(27, 3), QPoint(3, 27), QPoint(27, 27)}) {
    c.fill(h.x(), h.y(), 2, 2, hole);
  }
  // Board name on the silk.
  c.fill(6, 4, 9, 2, silk);
  // Controller with its leads, wired to the header and to the LED.
  for (int i = 0; i < 5; ++i) c.dot(10 + 2 * i, 23, trace);
  c.path({{7, 13}, {5, 13}, {5, 20}, {6, 21}, {6, 23}}, trace);
  c.path({{22, 19}, {25, 19}, {25, 23}}, trace);
  c.path({{22, 11}, {23, 11}, {23, 9}}, trace);
  for (int i = 0; i < 5; ++i) {
    c.dot(10 + 2 * i, 9, pin);
    c.dot(10 + 2 * i, 22, pin);
    c.dot(8, 11 + 2 * i, pin);
    c.dot(21, 11 + 2 * i, pin);
  }
  c.fill(9, 10, 12, 12, chip);
  c.fill(9, 10, 12, 1, chipEdge);
  c.fill(9, 10, 1, 12, chipEdge);
  c.dot(11, 12, chipEdge);
  c.fill(11, 15, 8, 1, chipEdge);
  // Pin header along the bottom edge.
  c.fill(6, 24, 19, 4, chip);
  for (int i = 0; i < 6; ++i) c.fill(7 + 3 * i, 25, 2, 2, gold);
  // The lit LED with a halo, the one bright spot of the icon.
  c.fill(20, 3, 6, 6, glow);
  c.dot(20, 3, green);
  c.dot(25, 3, green);
  c.dot(20, 8, green);
  c.dot(25, 8, green);
  c.fill(21, 4, 4, 4, led);
}

// The icon is drawn in its palette colours only; a stray colour is an error in the drawing, where a
// converter would quietly round it to the nearest entry.
QImage toPalette(const QImage& rgb, const QList<QRgb>& colours) {
  QImage out(rgb.size(), QImage::Format_Indexed8);
  out.setColorTable(colours);
  for (int y = 0; y < rgb.height(); ++y) {
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb px = rgb.pixel(x, y);
      const qsizetype index = qAlpha(px) == 0 ? 0 : colours.indexOf(px);
      if (index < 0) fail(u"icon pixel %1,%2 is off the palette"_s.arg(x).arg(y));
      out.setPixel(x, y, uint(index));
    }
  }
  return out;
}

void save(const QImage& image, const QDir& dir, const QString& name) {
  if (!image.save(dir.filePath(name), "PNG")) fail(u"cannot write %1"_s.arg(dir.filePath(name)));
}

}  // namespace

int main(int argc, char** argv) {
  // Fonts need a QGuiApplication, and a QGuiApplication needs a platform; no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments();
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: make_pictures <output folder>\n");
    return 2;
  }
  const QDir out(args.at(1));
  if (!out.exists()) fail(u"no folder %1"_s.arg(args.at(1)));

  // Each picture is drawn in its design's pixels on an image of `ratio` device pixels to one, so at
  // 2x the text and the round parts are drawn for that ratio, not the 1x pixels scaled up.
  for (const int ratio : {1, 2}) {
    const QString suffix = ratio == 1 ? QString() : u"@%1x"_s.arg(ratio);
    QImage boardImage(kBoardSize * ratio, QImage::Format_RGB32);
    boardImage.setDevicePixelRatio(ratio);
    board(boardImage);
    save(boardImage.convertToFormat(QImage::Format_RGB888), out, u"board%1.png"_s.arg(suffix));

    QImage led(kLedSize * ratio, QImage::Format_RGB888);
    led.fill(QColor(kLitLed));
    save(led, out, u"led%1.png"_s.arg(suffix));
  }

  // The icon at 32 pixels and at the larger sizes desktops ask for.
  for (const int size : {32, 64, 128, 256}) {
    QImage iconImage(size, size, QImage::Format_ARGB32);
    iconImage.setDevicePixelRatio(size / 32);
    icon(iconImage);
    QImage indexed = toPalette(iconImage, kIconColours);
    indexed.setDevicePixelRatio(1);
    save(indexed, out, size == 32 ? u"icon.png"_s : u"icon-%1.png"_s.arg(size));
  }
  return 0;
}
