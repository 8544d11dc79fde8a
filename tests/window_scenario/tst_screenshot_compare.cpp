// Screenshot comparison and the take-screenshot step's files, on pictures made here: no window.
#include <QTemporaryDir>
#include <QtTest>

#include "window_scenario/screenshot_compare.h"
#include "window_scenario/screenshot_step.h"

using namespace Qt::StringLiterals;

namespace {

// A picture with something in every channel, so a change of any one is a real change.
QImage Picture(int width = 8, int height = 6) {
  // Each pixel is (20x, 30y, 100, 255), so (3, 2) is (60, 60, 100, 255). Two pictures made with
  // the same width and height hold the same pixels and can stand for one another.
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgba(20 * x, 30 * y, 100, 255));
  return image;
}

// The image is taken by value, so the caller's picture stays as it was and only the returned copy
// has the changed pixel.
QImage WithPixel(QImage image, int x, int y, QRgb value) {
  image.setPixel(x, y, value);
  return image;
}

// Counts only opaque pure red pixels, the colour a difference picture gives a differing pixel, so
// a count checks that nothing else was marked.
int RedPixels(const QImage& image) {
  int red = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) red += image.pixel(x, y) == qRgb(255, 0, 0) ? 1 : 0;
  return red;
}

}  // namespace

// Each private slot is one test, and a slot ending in _data gives rows to the slot of the same
// name without it.
class tst_ScreenshotCompare : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The largest difference is taken over the four channels. For example, green 57 against 60
  // differs by 3, which is within tolerance 3, while 56 differs by 4 and does not match.
  void tolerancePerChannel_data() {
    QTest::addColumn<QRgb>("changed");  // pixel (3, 2), whose reference is (60, 60, 100, 255)
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<int>("largest");
    QTest::newRow("identical") << qRgba(60, 60, 100, 255) << 0 << true << 0;
    QTest::newRow("red +1, tolerance 0") << qRgba(61, 60, 100, 255) << 0 << false << 1;
    QTest::newRow("green -3, tolerance 3") << qRgba(60, 57, 100, 255) << 3 << true << 3;
    QTest::newRow("green -4, tolerance 3") << qRgba(60, 56, 100, 255) << 3 << false << 4;
    QTest::newRow("blue +155, tolerance 154") << qRgba(60, 60, 255, 255) << 154 << false << 155;
    QTest::newRow("alpha -1, tolerance 0") << qRgba(60, 60, 100, 254) << 0 << false << 1;
    // Small changes in every channel at once are still within a tolerance per channel.
    QTest::newRow("all channels 2, tolerance 2") << qRgba(62, 58, 102, 253) << 2 << true << 2;
    // Red 255 against 60 differs by 195, blue by 155 and alpha by 255, so the largest is 255, and
    // tolerance 255 still lets it match.
    QTest::newRow("anything, tolerance 255") << qRgba(255, 0, 0, 0) << 255 << true << 255;
  }
  void tolerancePerChannel() {
    QFETCH(QRgb, changed);
    QFETCH(int, tolerance);
    QFETCH(bool, matches);
    QFETCH(int, largest);
    const QImage reference = Picture();
    // Guards the table above, whose rows all assume this reference pixel.
    QCOMPARE(reference.pixel(3, 2), qRgba(60, 60, 100, 255));
    const ImageComparison c =
        CompareImages(WithPixel(reference, 3, 2, changed), reference, tolerance);
    QVERIFY(c.sameSize);
    QCOMPARE(c.Matches(), matches);
    // Only one pixel is changed, so the count is 0 or 1, and a matching comparison has no
    // difference picture.
    QCOMPARE(c.differingPixels, matches ? 0 : 1);
    QCOMPARE(c.largestDifference, largest);
    QCOMPARE(c.difference.isNull(), matches);
  }

  void differencePictureMarksExactlyTheDifferingPixels() {
    const QImage reference = Picture();
    QImage shot = reference;
    // Two opposite corners and one inside point. Black differs from each of them by more than the
    // tolerance of 10, for example by 100 in blue at (0, 0).
    const QList<QPoint> changed{{0, 0}, {7, 5}, {4, 1}};
    for (const QPoint& p : changed) shot.setPixel(p, qRgb(0, 0, 0));
    const ImageComparison c = CompareImages(shot, reference, 10);
    QCOMPARE(c.differingPixels, 3);
    QCOMPARE(c.difference.size(), reference.size());
    QCOMPARE(RedPixels(c.difference), 3);
    for (const QPoint& p : changed) QCOMPARE(c.difference.pixel(p), qRgb(255, 0, 0));
    // The rest is the screenshot in grey, so the place of a difference can be recognised.
    const QRgb other = c.difference.pixel(5, 3);
    QCOMPARE(qRed(other), qGreen(other));
    QCOMPARE(qGreen(other), qBlue(other));
  }

  void storedFormatDoesNotMatter() {
    // The window's grab is RGB32, a PNG read back ARGB32 or RGB888: the same pixels match.
    const QImage reference = Picture();
    // The reference is fully opaque, so dropping alpha in either format leaves equal colours even
    // at tolerance 0.
    QVERIFY(CompareImages(reference.convertToFormat(QImage::Format_RGB32),
                          reference.convertToFormat(QImage::Format_RGB888), 0)
                .Matches());
  }

  void otherSizeNeverMatches() {
    // One row more already fails, even with the highest tolerance, and no difference picture is
    // made.
    const ImageComparison c = CompareImages(Picture(8, 6), Picture(8, 7), 255);
    QVERIFY(!c.sameSize);
    QVERIFY(!c.Matches());
    QVERIFY(c.difference.isNull());
  }

  void stepSavesAndPasses() {
    QTemporaryDir dir;
    const QString shot = dir.filePath(u"shots/a.png"_s);
    const QString reference = dir.filePath(u"ref.png"_s);
    QVERIFY(Picture().save(reference));
    // A difference picture of an earlier failing run goes once the pictures match again.
    QVERIFY(QDir().mkpath(dir.filePath(u"shots"_s)));
    // A difference picture is left from an earlier failing run so that its removal can be seen.
    QVERIFY(Picture().save(DifferencePath(shot)));
    // An empty string from SaveScreenshot means the step passed.
    QCOMPARE(SaveScreenshot(Picture(), {{}, shot, reference, 0}), QString());
    // A PNG may read back in another format, so it is converted before the pixels are compared.
    QCOMPARE(QImage(shot).convertToFormat(QImage::Format_ARGB32), Picture());
    QVERIFY(!QFile::exists(DifferencePath(shot)));
    // The difference picture is the screenshot's name with .diff before .png, in the same folder.
    QCOMPARE(DifferencePath(shot), dir.filePath(u"shots/a.diff.png"_s));
  }

  void stepWithoutReferenceOnlySaves() {
    QTemporaryDir dir;
    const QString shot = dir.filePath(u"a.png"_s);
    // With no reference there is nothing to compare, so the screenshot is the only file written.
    QCOMPARE(SaveScreenshot(Picture(), {{}, shot, {}, 0}), QString());
    QVERIFY(QFile::exists(shot));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"a.png"_s});
  }

  void stepFailsAndWritesTheDifferenceBeside() {
    QTemporaryDir dir;
    const QString shot = dir.filePath(u"a.png"_s);
    const QString reference = dir.filePath(u"ref.png"_s);
    QVERIFY(Picture().save(reference));
    const QString error =
        SaveScreenshot(WithPixel(Picture(), 1, 1, qRgb(255, 255, 255)), {{}, shot, reference, 0});
    QCOMPARE(error,
             u"the screenshot %1 differs from the reference %2 in 1 of 48 pixels (by up to "
             "235 in a channel, tolerance 0); the differing pixels are red in %3"_s.arg(
                 shot, reference, dir.filePath(u"a.diff.png"_s)));
    const QImage difference(dir.filePath(u"a.diff.png"_s));
    QCOMPARE(difference.size(), QSize(8, 6));
    QCOMPARE(RedPixels(difference), 1);
    QCOMPARE(difference.pixel(1, 1), qRgb(255, 0, 0));
    // The screenshot itself is kept as taken, for a look or to become the new reference.
    QCOMPARE(QImage(shot).pixel(1, 1), qRgb(255, 255, 255));
  }

  void stepNamesBothSizes() {
    QTemporaryDir dir;
    const QString shot = dir.filePath(u"a.png"_s);
    const QString reference = dir.filePath(u"ref.png"_s);
    QVERIFY(Picture(300, 200).save(reference));
    // Sizes that differ are reported with both sizes and no pixel count.
    QCOMPARE(SaveScreenshot(Picture(282, 223), {{}, shot, reference, 0}),
             u"the screenshot %1 is 282x223 pixels but the reference %2 is 300x200 pixels"_s.arg(
                 shot, reference));
    QVERIFY(!QFile::exists(DifferencePath(shot)));
  }

  void stepBadReference_data() {
    QTest::addColumn<QByteArray>("content");  // empty: no file at all
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not a picture") << QByteArray("name: not a picture\n");
    // The length is given because the bytes hold zeros, which would otherwise end the literal
    // early.
    QTest::newRow("a cut PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  }
  void stepBadReference() {
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString reference = dir.filePath(u"ref.png"_s);
    // For the missing row nothing is written, so no reference file exists.
    if (!content.isEmpty()) {
      QFile file(reference);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(content);
    }
    const QString error = SaveScreenshot(Picture(), {{}, dir.filePath(u"a.png"_s), reference, 0});
    // Only the start is checked, because the reason after the colon comes from the picture reader.
    QVERIFY2(error.startsWith(u"cannot read the reference picture %1: "_s.arg(reference)),
             qPrintable(error));
  }

  void stepCannotSave() {
    QTemporaryDir dir;
    // A file where the screenshot's folder should be.
    QFile blocker(dir.filePath(u"shots"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString shot = dir.filePath(u"shots/a.png"_s);
    QCOMPARE(SaveScreenshot(Picture(), {{}, shot, {}, 0}),
             u"cannot make the folder of %1"_s.arg(shot));
    // A null image stands for a window that could not be drawn, and the step reports it by the
    // screenshot's path.
    QCOMPARE(SaveScreenshot(QImage(), {{}, dir.filePath(u"b.png"_s), {}, 0}),
             u"the window could not be drawn for %1"_s.arg(dir.filePath(u"b.png"_s)));
  }
};

// Runs the tests without a GUI application, since every picture here is made in memory.
QTEST_GUILESS_MAIN(tst_ScreenshotCompare)
#include "tst_screenshot_compare.moc"
