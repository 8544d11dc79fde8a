// The log view drawing the client's colours, looked at pixel by pixel. The font is drawn without
// antialiasing, so that a glyph's pixels are exactly the colour of its text.
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QTest>
#include <string>

#include "log/colour_format.h"
#include "log/log_view.h"
#include "offscreen_noise.h"

using namespace Qt::StringLiterals;
using logcolour::Colour;

namespace {

struct View {
  TLogView log;
  View() {
    QFont font = log.font();
    font.setPixelSize(18);
    font.setStyleStrategy(QFont::NoAntialias);
    log.setFont(font);
    log.resize(420, 200);
    log.show();
  }
  QImage Picture() {
    log.FlushNow();
    return log.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  QColor Named(int index) const {
    return ColourFormats(log.palette()).Colour(Colour::Index(static_cast<std::uint8_t>(index)), {});
  }
  int Pitch() const { return log.fontMetrics().lineSpacing(); }
};

// How many pixels of the rows [top, top + height) have exactly this colour.
int Count(const QImage& image, const QColor& colour, int top = 0, int height = -1) {
  if (height < 0) height = image.height();
  int n = 0;
  for (int y = std::max(0, top); y < std::min(image.height(), top + height); ++y)
    for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == colour.rgb();
  return n;
}

}  // namespace

class TestLogViewColours : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { offscreen_noise::Filter(); }

  void textHasItsColour_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("colour");  // index of the named colour its text must show
    QTest::newRow("red") << "\x1b[31mred text"_ba << 1;
    QTest::newRow("ESP-IDF error") << "\x1b[0;31mE (35) app: failed\x1b[0m"_ba << 1;
    QTest::newRow("ESP-IDF warning, uncoloured") << "W (40) wifi: retry"_ba << 3;
    QTest::newRow("Zephyr info, uncoloured") << "[00:00:01.000,000] <inf> main: up"_ba << 2;
    QTest::newRow("bright blue") << "\x1b[94mblue"_ba << 12;
    QTest::newRow("256 colours, a named one") << "\x1b[38;5;5mmagenta"_ba << 5;
  }

  void textHasItsColour() {
    QFETCH(QByteArray, line);
    QFETCH(int, colour);
    View view;
    QVERIFY(QTest::qWaitForWindowExposed(&view.log));
    view.log.Add(line.toStdString());
    const QImage image = view.Picture();
    QVERIFY2(Count(image, view.Named(colour)) > 20, qPrintable(view.Named(colour).name()));
    // Nothing is drawn in the plain text colour: no escape bytes, no uncoloured part.
    QCOMPARE(Count(image, view.log.palette().color(QPalette::Text)), 0);
  }

  // The sequences are not drawn at all: a line with them looks exactly as the same text in the
  // same colour reached another way.
  void sequencesAreNotDrawn_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("same");
    QTest::newRow("ESP-IDF colours, or its level mark") << "\x1b[0;31mE (35) app: x\x1b[0m"_ba
                                                        << "E (35) app: x"_ba;
    QTest::newRow("erase, cursor and title") << "\x1b[2K\x1b[1Gab\x1b]0;title\x07"
                                                "cd"_ba
                                             << "abcd"_ba;
    QTest::newRow("a reset of nothing") << "\x1b[0mplain\x1b[m"_ba
                                        << "plain"_ba;
    QTest::newRow("24-bit red as the named red, given the same value") << "\x1b[38;2;192;28;40mx"_ba
                                                                       << "\x1b[31mx"_ba;
  }

  void sequencesAreNotDrawn() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, same);
    View a;
    View b;
    QVERIFY(QTest::qWaitForWindowExposed(&a.log) && QTest::qWaitForWindowExposed(&b.log));
    if (a.log.palette().color(QPalette::Base).lightnessF() < 0.5 && line.contains("38;2"))
      QSKIP("the named red differs on a dark background");
    a.log.Add(line.toStdString());
    b.log.Add(same.toStdString());
    QCOMPARE(a.Picture(), b.Picture());
    QCOMPARE(a.log.LineText(0), b.log.LineText(0));
  }

  // A colour left on colours the next lines until it is reset.
  // A colour runs on into the next lines until it is reset, however the lines come: each looked
  // at for ESC, or in reads the link tells hold ESC or not. A read without ESC goes on in the
  // colour the read before it left on; a reset alone at a line's end ends it there.
  void colourRunsOn_data() {
    QTest::addColumn<QList<int>>("reads");  // lines in each read the link tells of; none: no reads
    QTest::newRow("each line looked at") << QList<int>{};
    QTest::newRow("a read a line") << QList<int>{1, 1, 1, 1, 1, 1, 1};
    QTest::newRow("plain reads between coloured ones") << QList<int>{1, 2, 1, 2, 1};
    QTest::newRow("a plain read of two lines at the end") << QList<int>{1, 2, 1, 1, 2};
  }

  void colourRunsOn() {
    QFETCH(QList<int>, reads);
    const std::vector<std::string> lines = {
        "plain first",         "\x1b[32mgreen on",        "still green",
        "a plain read, green", "green to its end\x1b[0m", "plain",
        "plain again"};
    const std::vector<bool> green = {false, true, true, true, true, false, false};
    View view;
    QVERIFY(QTest::qWaitForWindowExposed(&view.log));
    std::size_t next = 0;
    if (reads.isEmpty())
      for (const std::string& line : lines) view.log.Add(line);
    for (const int count : reads) {
      bool escape = false;
      for (int k = 0; k < count; ++k) escape = escape || logcolour::HasEscape(lines[next + k]);
      view.log.ReadAt(std::chrono::milliseconds(next), escape);
      for (int k = 0; k < count; ++k) view.log.Add(lines[next++]);
    }
    const QImage image = view.Picture();
    const int pitch = view.Pitch();
    const QColor text = view.log.palette().color(QPalette::Text);
    for (std::size_t row = 0; row < lines.size(); ++row) {
      const int top = 3 + static_cast<int>(row) * pitch;
      QVERIFY2((Count(image, view.Named(2), top, pitch) > 0) == green[row], lines[row].c_str());
      QVERIFY2((Count(image, text, top, pitch) > 0) == !green[row], lines[row].c_str());
    }
  }

  void backgroundAndInverse() {
    View view;
    QVERIFY(QTest::qWaitForWindowExposed(&view.log));
    view.log.Add("\x1b[44mon blue\x1b[0m plain");
    view.log.Add("\x1b[7minverse\x1b[27m");
    const QImage image = view.Picture();
    const int pitch = view.Pitch();
    QVERIFY(Count(image, view.Named(4), 3, pitch) > 100);
    // Inverse: the text colour fills the background of the run.
    QVERIFY(Count(image, view.log.palette().color(QPalette::Text), 3 + pitch, pitch) > 100);
  }

  void boldDrawsMoreInk() {
    View plain;
    View bold;
    QVERIFY(QTest::qWaitForWindowExposed(&plain.log) && QTest::qWaitForWindowExposed(&bold.log));
    plain.log.Add("\x1b[31mMMMM WWWW\x1b[0m");
    bold.log.Add("\x1b[1;31mMMMM WWWW\x1b[0m");
    QVERIFY(Count(bold.Picture(), bold.Named(1)) > Count(plain.Picture(), plain.Named(1)));
  }

  // Copying gives the words, never the sequences around them.
  void copyGivesTheTextAlone() {
    View view;
    QVERIFY(QTest::qWaitForWindowExposed(&view.log));
    view.log.Add("\x1b[0;31mE (35) app: failed\x1b[0m");
    view.log.Add("\x1b]0;title\x07\x1b[1mbold\x1b[0m");
    QTest::keyClick(&view.log, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view.log, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"E (35) app: failed\nbold"_s);
    QCOMPARE(view.log.ToPlainText(), u"E (35) app: failed\nbold"_s);
  }

  // The newest line may still grow: a sequence its end cuts off is held back until the line is
  // complete, then given up and shown as bytes once another line follows.
  void cutSequenceOnTheNewestLine() {
    View view;
    View plain;
    QVERIFY(QTest::qWaitForWindowExposed(&view.log) && QTest::qWaitForWindowExposed(&plain.log));
    view.log.Add("ab\x1b[3");
    plain.log.Add("ab");
    QCOMPARE(view.log.LineText(0), u"ab"_s);
    QCOMPARE(view.Picture(), plain.Picture());
    view.log.ReplaceLast("ab\x1b[31mcd");
    QCOMPARE(view.log.LineText(0), u"abcd"_s);
    const QColor red = view.Named(1);
    QVERIFY(Count(view.Picture(), red) > 0);
    view.log.Add("xy\x1b[");
    QCOMPARE(view.log.LineText(1), u"xy"_s);
    const int pitch = view.Pitch();
    const int heldBack = Count(view.Picture(), red, 3 + pitch, pitch);
    view.log.Add("next");
    QCOMPARE(view.log.LineText(1), u"xy\x1b["_s);
    QVERIFY(Count(view.Picture(), red, 3 + pitch, pitch) > heldBack);
  }

  // Emoji come from the colour emoji font setup.sh installs: drawn in colour, not as boxes or in
  // the text colour.
  void emojiInColour() {
    if (!QFontDatabase::families().contains(u"Noto Color Emoji"_s))
      QFAIL("the colour emoji font (fonts-noto-color-emoji, scripts/setup.sh) is missing");
    View view;
    QVERIFY(QTest::qWaitForWindowExposed(&view.log));
    view.log.Add("\xf0\x9f\x9a\x80 \xf0\x9f\x8e\x89");
    const QImage image = view.Picture();
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        coloured +=
            std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) >
            80;
      }
    QVERIFY2(coloured > 30, qPrintable(QString::number(coloured)));
  }

  // Dropped lines take their colour changes with them, and the colour in force stays right.
  void colourSurvivesDroppedLines() {
    View view;
    QVERIFY(QTest::qWaitForWindowExposed(&view.log));
    view.log.Add("\x1b[34mblue from here");
    for (int i = 0; i < 120000; ++i) view.log.Add("line " + std::to_string(i));
    QCOMPARE(view.log.LineCount(), qsizetype(LogStore::kMaxLines));
    const QImage image = view.Picture();
    QVERIFY(Count(image, view.Named(4)) > 0);
    QCOMPARE(Count(image, view.log.palette().color(QPalette::Text)), 0);
  }
};

QTEST_MAIN(TestLogViewColours)
#include "tst_logview_colours.moc"
