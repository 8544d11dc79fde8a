// The log window over a log view: find, filter, times, clear and save, as a user drives them.
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "log/log_view.h"
#include "log/log_window.h"
#include "offscreen_noise.h"

using namespace Qt::StringLiterals;

namespace {

void AddAll(TLogView& log, const QStringList& lines) {
  for (const QString& line : lines) log.Add(line.toStdString());
}

QStringList Shown(TLogWindow& window) {
  QStringList lines;
  for (qsizetype i = 0; i < window.View().LineCount(); ++i) lines << window.View().LineText(i);
  return lines;
}

int Pixels(const QImage& image, QRgb colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == colour;
  return n;
}

}  // namespace

class TestLogWindow : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { offscreen_noise::Filter(); }

  void showsTheLogAndFollowsIt() {
    TLogView source;
    AddAll(source, {u"one"_s, u"two"_s});
    TLogWindow window(source);
    QVERIFY(window.windowTitle().contains(u"ログ"_s));
    QCOMPARE(Shown(window), (QStringList{u"one"_s, u"two"_s}));
    source.Add("three");
    source.Add("fo");
    source.ReplaceLast("four");
    QCOMPARE(Shown(window), (QStringList{u"one"_s, u"two"_s, u"three"_s, u"four"_s}));
    QCOMPARE(window.FilterStatus(), u"shown 4 of 4"_s);
    // The source is never changed by the window.
    window.ClearLines();
    QCOMPARE(window.View().LineCount(), 0);
    QCOMPARE(source.LineCount(), 4);
    source.Add("five");
    QCOMPARE(Shown(window), QStringList{u"five"_s});
    QCOMPARE(window.FilterStatus(), u"shown 1 of 1"_s);
  }

  void find_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<int>("matches");
    QTest::newRow("text") << u"alpha"_s << false << false << 3;
    QTest::newRow("without case") << u"ALPHA"_s << false << false << 3;
    QTest::newRow("with case") << u"ALPHA"_s << true << false << 1;
    QTest::newRow("regex") << u"al+pha|gam"_s << false << true << 4;
    QTest::newRow("regex characters as text") << u"a.p"_s << false << false << 0;
    QTest::newRow("not the escape sequences") << u"31m"_s << false << false << 0;
    QTest::newRow("the words of a coloured line") << u"red"_s << false << false << 1;
    QTest::newRow("Japanese") << u"ログ"_s << false << false << 1;
    QTest::newRow("invalid regex") << u"a(b"_s << false << true << 0;
  }

  void find() {
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(bool, regex);
    QFETCH(int, matches);
    TLogView source;
    AddAll(source,
           {u"alpha"_s, u"beta alpha ALPHA"_s, u"gamma"_s, u"\x1b[31mred\x1b[0m"_s, u"ログ"_s});
    TLogWindow window(source);
    window.SetMatchCase(matchCase);
    window.SetFindRegex(regex);
    window.FindField().setText(text);
    QCOMPARE(window.MatchCount(), qsizetype(matches));
    if (matches == 0) return;
    QCOMPARE(window.FindStatus(), u"1 of %1"_s.arg(matches));
  }

  void nextAndPreviousByKeys() {
    TLogView source;
    for (int i = 0; i < 300; ++i) source.Add(i % 100 == 7 ? "found " + std::to_string(i) : "x");
    TLogWindow window(source);
    window.resize(600, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(window.FindField().hasFocus());
    QTest::keyClicks(&window.FindField(), u"found"_s);
    QCOMPARE(window.FindStatus(), u"1 of 3"_s);
    QTest::keyClick(&window.FindField(), Qt::Key_Return);
    QCOMPARE(window.FindStatus(), u"2 of 3"_s);
    // The current match is brought into view.
    QCOMPARE(window.View().FirstVisibleLine() <= 107, true);
    QVERIFY(window.View().FirstVisibleLine() + 5 > 107 - 20);
    QTest::keyClick(&window, Qt::Key_F3);
    QCOMPARE(window.FindStatus(), u"3 of 3"_s);
    QTest::keyClick(&window, Qt::Key_F3);
    QCOMPARE(window.FindStatus(), u"1 of 3"_s);
    QTest::keyClick(&window, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(window.FindStatus(), u"3 of 3"_s);
    // New lines bring their matches.
    source.Add("found again");
    QCOMPARE(window.FindStatus(), u"3 of 4"_s);
  }

  void matchesAreMarked() {
    TLogView source;
    source.Add("one match here, another match there");
    TLogWindow window(source);
    window.resize(600, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto picture = [&] {
      window.View().FlushNow();
      return window.View().viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    QCOMPARE(Pixels(picture(), qRgb(0xFF, 0xE0, 0x66)), 0);
    window.FindField().setText(u"match"_s);
    const QImage marked = picture();
    QVERIFY(Pixels(marked, qRgb(0xFF, 0x96, 0x32)) > 20);  // the current one
    QVERIFY(Pixels(marked, qRgb(0xFF, 0xE0, 0x66)) > 20);  // the other
  }

  void filter_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<bool>("hidePorts");
    QTest::addColumn<QStringList>("shown");
    const QStringList all{u"boot"_s, u"0:$1"_s, u"1:$G0"_s, u"5:$1"_s, u"W (1) boot again"_s};
    QTest::newRow("nothing") << QString() << false << false << all;
    QTest::newRow("text") << u"boot"_s << false << false
                          << QStringList{u"boot"_s, u"W (1) boot again"_s};
    QTest::newRow("regex") << u"^[0-9]:"_s << true << false
                           << QStringList{u"0:$1"_s, u"1:$G0"_s, u"5:$1"_s};
    // Only lines that set a word: a bad value or port 5 sets none.
    QTest::newRow("port words hidden")
        << QString() << false << true
        << QStringList{u"boot"_s, u"1:$G0"_s, u"5:$1"_s, u"W (1) boot again"_s};
    QTest::newRow("both") << u"1"_s << false << true
                          << QStringList{u"1:$G0"_s, u"5:$1"_s, u"W (1) boot again"_s};
  }

  void filter() {
    QFETCH(QString, text);
    QFETCH(bool, regex);
    QFETCH(bool, hidePorts);
    QFETCH(QStringList, shown);
    TLogView source;
    AddAll(source, {u"boot"_s, u"0:$1"_s, u"1:$G0"_s, u"5:$1"_s, u"W (1) boot again"_s});
    TLogWindow window(source);
    window.SetFilterRegex(regex);
    window.SetHidePortWords(hidePorts);
    window.FilterField().setText(text);
    QCOMPARE(Shown(window), shown);
    QCOMPARE(window.FilterStatus(), u"shown %1 of 5"_s.arg(shown.size()));
    // Lines that come later pass the same filter.
    source.Add("2:$00000003");
    source.Add("boot 1");
    const bool portShown = !hidePorts && (text.isEmpty() || (regex && text == u"^[0-9]:"_s));
    const bool bootShown = text.isEmpty() || text == u"boot"_s || text == u"1"_s;
    QCOMPARE(window.View().LineCount(), shown.size() + portShown + bootShown);
  }

  // A kept line begins in the colour it began in on the source, whatever the hidden lines did.
  void filteredLinesKeepTheirColour() {
    TLogView source;
    AddAll(source, {u"\x1b[32mgreen on"_s, u"hidden \x1b[0m"_s, u"plain kept"_s,
                    u"\x1b[34mblue on"_s, u"hidden"_s, u"blue kept"_s});
    TLogWindow window(source);
    window.FilterField().setText(u"kept"_s);
    QCOMPARE(window.View().LineCount(), 2);
    QVERIFY(window.View().LineStart(0).IsDefault());
    QVERIFY(window.View().LineStart(1).fg == logcolour::Colour::Index(4));
  }

  void timesAndSave() {
    TLogView source;
    source.ReadAt(std::chrono::milliseconds(1234), true);
    source.Add("\x1b[31mE (35) app: failed\x1b[0m");
    source.ReadAt(std::chrono::milliseconds(98765), false);
    source.Add("\xe3\x83\xad\xe3\x82\xb0 ok");
    TLogWindow window(source);
    QTemporaryDir dir;
    const QString plain = dir.filePath(u"plain.txt"_s);
    QCOMPARE(window.SaveTo(plain), QString());
    window.SetShowTimes(true);
    QCOMPARE(window.View().DrawnText(0), u"    1234 E (35) app: failed"_s);
    const QString timed = dir.filePath(u"timed.txt"_s);
    QCOMPARE(window.SaveTo(timed), QString());
    QFile a(plain);
    QFile b(timed);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), "E (35) app: failed\n\xe3\x83\xad\xe3\x82\xb0 ok\n"_ba);
    QCOMPARE(b.readAll(), "    1234 E (35) app: failed\n   98765 \xe3\x83\xad\xe3\x82\xb0 ok\n"_ba);
    // A path that cannot be written says so, and leaves nothing behind.
    QVERIFY(!window.SaveTo(dir.filePath(u"missing/x.txt"_s)).isEmpty());
  }

  // Scrolled back, the window stays; Ctrl+End follows the newest line again.
  void followAndCtrlEnd() {
    TLogView source;
    for (int i = 0; i < 500; ++i) source.Add("line " + std::to_string(i));
    TLogWindow window(source);
    window.resize(600, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.View().Following());
    window.View().setFocus();
    QTest::keyClick(&window.View(), Qt::Key_PageUp);
    QVERIFY(!window.View().Following());
    source.Add("newer");
    QVERIFY(!window.View().Following());
    QTest::keyClick(&window, Qt::Key_End, Qt::ControlModifier);
    QVERIFY(window.View().Following());
  }
};

QTEST_MAIN(TestLogWindow)
#include "tst_log_window.moc"
