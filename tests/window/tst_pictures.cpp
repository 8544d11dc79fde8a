// The window draws the lit LED picture over one spot of the board picture and uses the icon for
// the window and the desktop entry; these checks hold the compiled-in pictures to that.

#include <QFile>
#include <QImage>
#include <QRect>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr QRect kLedSpot(262, 17, 6, 5);

// PNG header: width and height at bytes 16..23, then bit depth and colour type.
struct PngHeader {
  int width = 0;
  int height = 0;
  int bitDepth = 0;
  int colourType = 0;
};

PngHeader pngHeader(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray head = file.read(26);
  if (head.size() < 26 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR")
    return {};
  const auto be32 = [&](int at) {
    return int((uchar(head[at]) << 24) | (uchar(head[at + 1]) << 16) | (uchar(head[at + 2]) << 8) |
               uchar(head[at + 3]));
  };
  return {be32(16), be32(20), uchar(head[24]), uchar(head[25])};
}

}  // namespace

class TestPictures : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void boardIsOpaqueTrueColour() {
    const PngHeader h = pngHeader(u":/board.png"_s);
    QCOMPARE(h.width, 286);
    QCOMPARE(h.height, 224);
    QCOMPARE(h.bitDepth, 8);
    QCOMPARE(h.colourType, 2);  // RGB, no alpha
    const QImage board(u":/board.png"_s);
    QCOMPARE(board.size(), QSize(286, 224));
    QVERIFY(!board.hasAlphaChannel());
  }

  // The unlit LED must fill the spot exactly: nothing of it may peek out around the lit picture,
  // and the spot must not cover anything but the LED.
  void unlitLedFillsTheLedSpot() {
    const QImage board(u":/board.png"_s);
    QSet<QRgb> inside;
    QSet<QRgb> around;
    const QRect ring = kLedSpot.adjusted(-1, -1, 1, 1);
    for (int y = ring.top(); y <= ring.bottom(); ++y) {
      for (int x = ring.left(); x <= ring.right(); ++x) {
        (kLedSpot.contains(x, y) ? inside : around).insert(board.pixel(x, y));
      }
    }
    QVERIFY(!inside.intersects(around));
    const QRgb lit = qRgb(128, 255, 0);
    for (QRgb c : std::as_const(inside)) {
      QVERIFY2(qGreen(c) < qGreen(lit) / 2, "the unlit LED must look clearly off");
      QVERIFY(qGreen(c) >= qRed(c) && qGreen(c) >= qBlue(c));
    }
  }

  void litLedIsOneColour() {
    const PngHeader h = pngHeader(u":/led.png"_s);
    QCOMPARE(h.bitDepth, 8);
    QCOMPARE(h.colourType, 2);
    const QImage led(u":/led.png"_s);
    QCOMPARE(led.size(), kLedSpot.size());
    for (int y = 0; y < led.height(); ++y)
      for (int x = 0; x < led.width(); ++x) QCOMPARE(led.pixel(x, y), qRgb(128, 255, 0));
  }

  void iconHasSixteenColoursAtMost() {
    const PngHeader h = pngHeader(u":/icon.png"_s);
    QCOMPARE(h.colourType, 3);  // palette
    const QImage icon(u":/icon.png"_s);
    QCOMPARE(icon.size(), QSize(32, 32));
    QCOMPARE(icon.format(), QImage::Format_Indexed8);
    QVERIFY(icon.colorCount() > 1);
    QVERIFY(icon.colorCount() <= 16);
  }
};

QTEST_GUILESS_MAIN(TestPictures)
#include "tst_pictures.moc"
