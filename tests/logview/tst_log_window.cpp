// The log window over a log view: find, filter, times, clear and save, as a user drives them.
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "log/line_matcher.h"
#include "log/log_view.h"
#include "log/log_window.h"
#include "offscreen_noise.h"
#include "text/line_colours.h"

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

// The lines of the window's view a restart rule lies above, 0 = its oldest.
std::vector<std::uint64_t> RulesAbove(TLogWindow& window) {
  std::vector<std::uint64_t> lines;
  for (const std::uint64_t mark : window.View().RestartMarks())
    lines.push_back(mark - window.View().FirstNumber());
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
    TLogWindow window(source.Model());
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
    // A word the client coloured letter by letter is found by the text shown.
    QTest::newRow("a word split by colours") << u"timeout"_s << false << false << 1;
    QTest::newRow("a word split by colours, regex") << u"ti[m]eout"_s << false << true << 1;
    QTest::newRow("Cyrillic without case") << u"привет"_s << false << false << 3;
    QTest::newRow("Cyrillic with case") << u"ПРИВЕТ"_s << true << false << 1;
    QTest::newRow("Cyrillic regex without case") << u"п[р]ивет"_s << false << true << 3;
    // Each line is a text of its own: anchors at each line's start and end, no match running on
    // into the next line.
    QTest::newRow("^ at each line's start") << u"^(alpha|gamma)"_s << false << true << 2;
    QTest::newRow("$ at each line's end") << u"alpha$"_s << false << true << 2;
    QTest::newRow("no match across lines") << u"alpha\\sbeta"_s << false << true << 0;
    QTest::newRow("every line on its own") << u"[^x]+"_s << false << true << 7;
    QTest::newRow("empty matches mark nothing") << u"z*"_s << false << true << 0;
  }

  void find() {
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(bool, regex);
    QFETCH(int, matches);
    TLogView source;
    AddAll(source,
           {u"alpha"_s, u"beta alpha ALPHA"_s, u"gamma"_s, u"\x1b[31mred\x1b[0m"_s, u"ログ"_s,
            u"\x1b[1mti\x1b[0;33mme\x1b[0mout"_s, u"Привет ПРИВЕТ привет"_s, u"xxx"_s});
    TLogWindow window(source.Model());
    // Every line in view: the first match is the current one.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.SetMatchCase(matchCase);
    window.SetFindRegex(regex);
    window.FindField().setText(text);
    QCOMPARE(window.MatchCount(), qsizetype(matches));
    if (matches == 0) return;
    // A slice that runs out on a loaded machine leaves the rest to the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(window.FindStatus(), u"1 of %1"_s.arg(matches), 30000);
  }

  // The matcher over many lines' text, a match at every place a fast search could miss it (the
  // start and end of a block of bytes it compares at once); a near miss is none.
  void textAtEveryPlace() {
    const LineMatcher folded(u"timeout"_s, false, false);
    const LineMatcher exact(u"TiMeOuT"_s, false, true);
    for (std::size_t p = 0; p <= 40; ++p) {
      const std::string text = std::string(p, '.') + "TiMeOuT" + std::string(40 - p, '@');
      for (const LineMatcher* matcher : {&folded, &exact}) {
        const auto span = matcher->Next(text, 0);
        QVERIFY(span.has_value());
        QCOMPARE(span->begin, p);
        QCOMPARE(span->end, p + 7);
        QVERIFY(!matcher->Next(text, p + 1));
      }
      const std::string miss = std::string(p, 't') + "TiMeOuX" + std::string(40 - p, 'T');
      QVERIFY(!folded.Next(miss, 0));
    }
    QCOMPARE(folded.Count("TIMEOUT timeout\nTimeout"), 3);
    QVERIFY(!exact.Next("TIMEOUT timeout\nTimeout", 0));
  }

  void nextAndPreviousByKeys() {
    TLogView source;
    for (int i = 0; i < 300; ++i) source.Add(i % 100 == 7 ? "found " + std::to_string(i) : "x");
    TLogWindow window(source.Model());
    window.resize(600, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(window.FindField().hasFocus());
    QTest::keyClicks(&window.FindField(), u"found"_s);
    QTRY_COMPARE_WITH_TIMEOUT(window.FindStatus(), u"1 of 3"_s, 30000);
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
    QTRY_COMPARE_WITH_TIMEOUT(window.FindStatus(), u"3 of 4"_s, 30000);
  }

  void matchesAreMarked() {
    TLogView source;
    source.Add("one match here, another match there");
    TLogWindow window(source.Model());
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

  // A find changes how the lines look, never what they say: typing, "Aa", ".*", going to the
  // next match and emptying the field lay out no line again; only the marks are drawn anew.
  void aFindLaysOutNothingAgain_data() {
    QTest::addColumn<QStringList>("actions");  // "type TEXT", "case", "regex", "next", "clear"
    QTest::addColumn<bool>("marked");          // matches are marked at the end
    QTest::newRow("typing a word letter by letter") << QStringList{u"type match"_s} << true;
    QTest::newRow("Aa on and off")
        << QStringList{u"type Match"_s, u"case on"_s, u"case off"_s} << true;
    QTest::newRow(".* on") << QStringList{u"type m.tch"_s, u"regex on"_s} << true;
    QTest::newRow("next and previous match")
        << QStringList{u"type match"_s, u"next"_s, u"next"_s, u"previous"_s} << true;
    QTest::newRow("the field emptied") << QStringList{u"type match"_s, u"clear"_s} << false;
  }
  void aFindLaysOutNothingAgain() {
    QFETCH(QStringList, actions);
    QFETCH(bool, marked);
    TLogView source;
    for (int i = 0; i < 5; ++i)
      source.Add("line " + std::to_string(i) + ": a match, another match");
    TLogWindow window(source.Model());
    window.resize(600, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto picture = [&] {
      window.View().FlushNow();
      return window.View().viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    picture();
    const std::uint64_t made = window.View().LayoutsMade();
    QVERIFY(made >= 5);
    for (const QString& action : actions) {
      if (action.startsWith(u"type "_s)) {
        for (const QChar c : action.sliced(5)) {
          QTest::keyClicks(&window.FindField(), QString(c));
          picture();
        }
      } else if (action == u"case on"_s || action == u"case off"_s) {
        window.SetMatchCase(action == u"case on"_s);
      } else if (action == u"regex on"_s) {
        window.SetFindRegex(true);
      } else if (action == u"next"_s) {
        window.FindNext();
      } else if (action == u"previous"_s) {
        window.FindPrevious();
      } else if (action == u"clear"_s) {
        window.FindField().clear();
      }
      QTRY_VERIFY(!window.Finding());
      picture();
    }
    const QImage last = picture();
    QCOMPARE(window.View().LayoutsMade(), made);
    QCOMPARE(Pixels(last, qRgb(0xFF, 0x96, 0x32)) > 20, marked);  // the current match
    QCOMPARE(Pixels(last, qRgb(0xFF, 0xE0, 0x66)) > 20, marked);  // the others
  }

  // A match after a character with 30,000 marks is marked where it is drawn.
  void aMatchAfterHeavyMarksIsMarked() {
    TLogView source;
    source.Add("Z" + QByteArray("\xcc\x81").repeated(30000).toStdString() + " a match");
    TLogWindow window(source.Model());
    window.resize(600, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.FindField().setText(u"match"_s);
    QTRY_VERIFY(!window.Finding());
    QCOMPARE(window.FindStatus(), u"1 of 1"_s);
    window.View().FlushNow();
    const QImage marked =
        window.View().viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The mark is about as wide as the word.
    const int width = QFontMetrics(window.View().font()).horizontalAdvance(u"match"_s);
    const int pixels = Pixels(marked, qRgb(0xFF, 0x96, 0x32));
    QVERIFY2(pixels > width * 3, qPrintable(QString::number(pixels)));
  }

  // "Aa" makes case matter to the filter too: the lines shown change with it.
  void caseChangesTheFilter() {
    TLogView source;
    AddAll(source, {u"Boot"_s, u"boot"_s, u"BOOT again"_s});
    TLogWindow window(source.Model());
    window.FilterField().setText(u"boot"_s);
    QCOMPARE(Shown(window), (QStringList{u"Boot"_s, u"boot"_s, u"BOOT again"_s}));
    window.SetMatchCase(true);
    QCOMPARE(Shown(window), QStringList{u"boot"_s});
    window.SetMatchCase(false);
    QCOMPARE(Shown(window).size(), 3);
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
    TLogWindow window(source.Model());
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

  // A find looks only in the lines the filter (and hiding port words) leaves, old and new.
  void findsInTheFilteredLinesOnly() {
    TLogView source;
    AddAll(source,
           {u"boot 1"_s, u"0:$1"_s, u"1:$G0"_s, u"noise 1"_s, u"\x1b[32mboot\x1b[0m 1 1"_s});
    TLogWindow window(source.Model());
    window.SetHidePortWords(true);
    window.FilterField().setText(u"boot"_s);
    window.FindField().setText(u"1"_s);
    QTRY_COMPARE_WITH_TIMEOUT(window.FindStatus(), u"1 of 3"_s, 30000);
    source.Add("boot 11");  // two, side by side
    source.Add("0:$1");     // a port word: hidden
    source.Add("1 noise");  // not through the filter
    QCOMPARE(window.MatchCount(), qsizetype(5));
    window.FindNext();
    window.FindNext();
    window.FindNext();
    window.FindNext();
    QTRY_COMPARE_WITH_TIMEOUT(window.FindStatus(), u"5 of 5"_s, 30000);
    // Shown again without the filter, every line is searched.
    window.SetHidePortWords(false);
    window.FilterField().clear();
    QCOMPARE(window.MatchCount(), qsizetype(10));
  }

  // Over a longer log a find runs in slices from the event loop (here as small as they come);
  // lines that come meanwhile, and a newest line that grows, are counted once each.
  void linesComeWhileAFindGoesOn() {
    TLogView source;
    for (int i = 0; i < 5000; ++i)
      source.Add(i % 10 == 3 ? "hit " + std::to_string(i)
                             : "\x1b[32mline\x1b[0m " + std::to_string(i));
    TLogWindow window(source.Model());
    window.SetSlice(std::chrono::microseconds(0));
    window.FindField().setText(u"HIT"_s);
    QVERIFY(window.Finding());
    QCOMPARE(window.FindStatus(), u"%1…"_s.arg(window.MatchCount()));
    source.Add("hit new");
    source.Add("hi");
    source.ReplaceLast("hit, hit");
    QTRY_VERIFY(!window.Finding());
    QCOMPARE(window.MatchCount(), qsizetype(503));
    QVERIFY(window.FindStatus().endsWith(u" of 503"_s));
    source.ReplaceLast("hit, hit, hit");
    source.Add("\x1b[31mh\x1b[0mit");
    QCOMPARE(window.MatchCount(), qsizetype(505));
    // A find that stopped inside the newest line goes over it again once it grows.
    TLogView growing;
    AddAll(growing, {u"first hit"_s, u"none"_s});
    std::string many;
    for (int i = 0; i < 100; ++i) many += "hit ";
    growing.Add(many);
    TLogWindow partway(growing.Model());
    partway.SetSlice(std::chrono::microseconds(0));
    partway.FindField().setText(u"hit"_s);
    QVERIFY(partway.Finding());
    growing.ReplaceLast("hit hit");
    QTRY_VERIFY(!partway.Finding());
    QCOMPARE(partway.MatchCount(), qsizetype(3));
    // The lines' text as shown is made in slices after the window opens, and kept in step after.
    TLogWindow later(source.Model());
    later.SetSlice(std::chrono::microseconds(0));
    QVERIFY(!later.Prepared());
    QTRY_VERIFY(later.Prepared());
    source.Add("hit");
    later.FindField().setText(u"hit"_s);
    QTRY_VERIFY(!later.Finding());
    QCOMPARE(later.MatchCount(), qsizetype(506));
  }

  // A closed window gives the lines' shown text back and does not keep it in step; shown again,
  // it makes it again, and a find finds what came meanwhile.
  void closedWindowKeepsNoShownText() {
    TLogView source;
    for (int i = 0; i < 3000; ++i) source.Add("\x1b[32mline\x1b[0m " + std::to_string(i));
    TLogWindow window(source.Model());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.Prepared());
    source.Add("\x1b[31mhit\x1b[0m");
    QVERIFY(window.Prepared());
    const std::size_t open = window.SearchBytes();
    window.close();
    QVERIFY(window.SearchBytes() < open / 2);
    source.Add("\x1b[31mhit\x1b[0m again");
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    QVERIFY(!window.Prepared());
    window.show();
    QTRY_VERIFY(window.Prepared());
    window.FindField().setText(u"hit"_s);
    QTRY_VERIFY(!window.Finding());
    QCOMPARE(window.MatchCount(), qsizetype(2));
    // Closed over a log with no lines yet: the lines that come are not stripped either.
    TLogView empty;
    TLogWindow closed(empty.Model());
    closed.show();
    QVERIFY(QTest::qWaitForWindowExposed(&closed));
    closed.close();
    empty.Add("\x1b[31mfirst\x1b[0m");
    QVERIFY(!closed.Prepared());
  }

  // The window keeps no lines of its own: a line the filter kept leaves it when the source drops
  // it (the source keeps its newest 100,000), and the find counts without it.
  void linesTheSourceDropsLeave() {
    TLogView source;
    source.Add("\x1b[33mkeep\x1b[0m 0");
    TLogWindow window(source.Model());
    window.FilterField().setText(u"keep"_s);
    window.FindField().setText(u"KEEP"_s);
    QTRY_VERIFY(!window.Finding());
    QCOMPARE(window.FindStatus(), u"1 of 1"_s);
    for (std::size_t i = 1; i < LogStore::kMaxLines; ++i) source.Add("x");
    QCOMPARE(source.Store().FirstNumber(), std::uint64_t(0));
    QCOMPARE(Shown(window), QStringList{u"keep 0"_s});
    source.Add("keep 1");
    QCOMPARE(source.Store().FirstNumber(), std::uint64_t(1));
    QCOMPARE(Shown(window), QStringList{u"keep 1"_s});
    QTRY_COMPARE_WITH_TIMEOUT(window.FindStatus(), u"1 of 1"_s, 30000);
    source.Add("keep 2");
    QTRY_COMPARE_WITH_TIMEOUT(window.FindStatus(), u"1 of 2"_s, 30000);
  }

  // The rule the source draws where the client was restarted is drawn here too, above the next
  // line shown; it is no line of the client's: never found, never saved.
  void restartRules() {
    TLogView source;
    AddAll(source, {u"one"_s, u"two"_s});
    source.MarkRestart();
    AddAll(source, {u"three"_s});
    TLogWindow window(source.Model());
    QCOMPARE(RulesAbove(window), std::vector<std::uint64_t>{2});
    source.MarkRestart();
    source.Add("four");
    QCOMPARE(RulesAbove(window), (std::vector<std::uint64_t>{2, 3}));
    // Filtered, a rule lies above the first line shown after the restart.
    window.FilterField().setText(u"o"_s);
    QCOMPARE(Shown(window), (QStringList{u"one"_s, u"two"_s, u"four"_s}));
    QCOMPARE(RulesAbove(window), std::vector<std::uint64_t>{2});
    window.FilterField().setText(u"t"_s);
    QCOMPARE(Shown(window), (QStringList{u"two"_s, u"three"_s}));
    QCOMPARE(RulesAbove(window), (std::vector<std::uint64_t>{1, 2}));
    window.FilterField().clear();
    window.FindField().setText(u"-"_s);
    QCOMPARE(window.MatchCount(), qsizetype(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"log.txt"_s);
    QCOMPARE(window.SaveTo(path), QString());
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), "one\ntwo\nthree\nfour\n"_ba);
  }

  void restartRuleIsDrawn() {
    TLogView source;
    AddAll(source, {u"one"_s, u"two"_s});
    TLogWindow window(source.Model());
    window.resize(600, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRgb rule = window.View().palette().mid().color().rgb();
    // Rows that are mostly the rule's colour: the dashed line across the view.
    const auto ruleRows = [&] {
      window.View().FlushNow();
      const QImage image =
          window.View().viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
      int rows = 0;
      for (int y = 0; y < image.height(); ++y) {
        int n = 0;
        for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == rule;
        rows += n > image.width() / 4;
      }
      return rows;
    };
    QCOMPARE(ruleRows(), 0);
    source.MarkRestart();
    source.Add("three");
    QCOMPARE(ruleRows(), 1);
  }

  // The newest line grows while the window shows it: into the filter (it is shown from then on),
  // out of it (it leaves the window), or staying in or out; the lines that come after, and the
  // find's count, follow.
  void lineGrowsWhileShown_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("grown");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("found");
    QTest::newRow("into") << u"ok"_s << false << u"o"_s << u"ok 1"_s
                          << QStringList{u"ok 0"_s, u"ok 1"_s} << u"1 of 3"_s;
    QTest::newRow("out of") << u"^ok \\d$"_s << true << u"ok 1"_s << u"ok 12"_s
                            << QStringList{u"ok 0"_s} << u"1 of 2"_s;
    QTest::newRow("stays in") << u"ok"_s << false << u"ok"_s << u"ok 1"_s
                              << QStringList{u"ok 0"_s, u"ok 1"_s} << u"1 of 3"_s;
    QTest::newRow("stays out") << u"ok"_s << false << u"x"_s << u"xy"_s << QStringList{u"ok 0"_s}
                               << u"1 of 2"_s;
  }

  void lineGrowsWhileShown() {
    QFETCH(QString, filter);
    QFETCH(bool, regex);
    QFETCH(QString, start);
    QFETCH(QString, grown);
    QFETCH(QStringList, shown);
    QFETCH(QString, found);
    TLogView source;
    source.Add("ok 0");
    TLogWindow window(source.Model());
    window.SetFilterRegex(regex);
    window.FilterField().setText(filter);
    window.FindField().setText(u"ok"_s);
    QTRY_VERIFY(!window.Finding() && !window.Filtering());
    source.Add(start.toStdString());
    source.ReplaceLast(grown.toStdString());
    QCOMPARE(Shown(window), shown);
    source.Add("ok 2");
    QCOMPARE(Shown(window), shown + QStringList{u"ok 2"_s});
    QTRY_VERIFY(!window.Finding());
    QCOMPARE(window.FindStatus(), found);
    QCOMPARE(window.FilterStatus(), u"shown %1 of 3"_s.arg(shown.size() + 1));
  }

  // The client's end is a rule in the log and in the window; the inputs sent are marks the
  // window draws while "Sent inputs" is on, and the log does not. Neither is a line.
  void endAndInputMarks_data() {
    QTest::addColumn<bool>("input");
    QTest::addColumn<bool>("showInputs");
    QTest::addColumn<bool>("inLog");
    QTest::addColumn<bool>("inWindow");
    QTest::newRow("end") << false << false << true << true;
    QTest::newRow("input, not shown") << true << false << false << false;
    QTest::newRow("input, shown") << true << true << false << true;
  }

  void endAndInputMarks() {
    QFETCH(bool, input);
    QFETCH(bool, showInputs);
    QFETCH(bool, inLog);
    QFETCH(bool, inWindow);
    TLogView source;
    source.resize(400, 200);
    source.show();
    AddAll(source, {u"one"_s, u"two"_s});
    TLogWindow window(source.Model());
    window.SetShowInputs(showInputs);
    window.resize(600, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(QTest::qWaitForWindowExposed(&source));
    const QRgb colour = input ? TLogView::kInputColour : TLogView::kEndedColour;
    const auto drawn = [colour](TLogView& view) {
      view.FlushNow();
      return Pixels(view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32),
                    colour) > 0;
    };
    QVERIFY(!drawn(source));
    QVERIFY(!drawn(window.View()));
    if (input)
      source.Model().MarkInput("2:$80000001");
    else
      source.Model().MarkEnded(true, 11);
    source.Add("three");
    QCOMPARE(drawn(source), inLog);
    QCOMPARE(drawn(window.View()), inWindow);
    QCOMPARE(source.LineCount(), 3);
    QCOMPARE(Shown(window), (QStringList{u"one"_s, u"two"_s, u"three"_s}));
    window.SetShowInputs(!showInputs);
    QCOMPARE(drawn(window.View()), input ? !inWindow : inWindow);
  }

  // Whatever the filter keeps, each line shown is its line of the source as it is there (text,
  // the colour it begins in, its time) with the restart rules above the first line shown after
  // each restart; so again for the lines that come after, once the filter is gone, and in what is
  // saved and found. The lines kept one after another go to the view together: runs of all
  // lengths, broken by hidden lines and by rules.
  void filterThenUnfilter_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<bool>("hidePorts");
    QTest::newRow("every line") << u"line"_s << false << false;
    QTest::newRow("every line, port words hidden") << u"line"_s << false << true;
    QTest::newRow("port words hidden alone") << QString() << false << true;
    QTest::newRow("every third line") << u"W ("_s << false << false;
    QTest::newRow("runs of two") << u"^[IW] "_s << true << false;
    QTest::newRow("runs of two, port words hidden") << u"^[IW]|:"_s << true << true;
    QTest::newRow("a colour's words") << u"blue"_s << false << false;
    QTest::newRow("no line") << u"nothing like it"_s << false << false;
  }

  void filterThenUnfilter() {
    QFETCH(QString, filter);
    QFETCH(bool, regex);
    QFETCH(bool, hidePorts);
    TLogView source;
    const auto add = [&source](int i) {
      if (i % 5 == 0) source.ReadAt(std::chrono::milliseconds(1000 + i), true);
      if (i % 50 == 49) source.MarkRestart();
      static const char* const kLevels[] = {"I", "W", "E"};
      std::string line = std::string(kLevels[i % 3]) + " (" + std::to_string(i) + ") line";
      // Colours that run on into the next lines, and resets.
      if (i % 7 == 0) line += " \x1b[34mblue on";
      if (i % 11 == 0) line += " \x1b[0mreset";
      source.Add(i % 13 == 0 ? std::to_string(i % 4) + ":$1" : line);
    };
    for (int i = 0; i < 300; ++i) add(i);
    TLogWindow window(source.Model());
    const LineMatcher matcher(filter, regex, false);
    std::uint64_t from = 0;  // the window cleared the lines before this one
    bool filtered = false;
    bool hiding = false;
    const auto check = [&] {
      const LogStore& store = source.Store();
      std::vector<std::uint64_t> kept;
      for (std::uint64_t n = std::max(from, store.FirstNumber()); n < store.EndNumber(); ++n) {
        const std::string_view bytes = store.Line(std::size_t(n - store.FirstNumber()));
        const bool port = bytes.size() > 2 && bytes[1] == ':';
        if ((!hiding || !port) && (!filtered || matcher.Matches(logcolour::Shown(bytes))))
          kept.push_back(n);
      }
      QCOMPARE(window.View().LineCount(), qsizetype(kept.size()));
      QString text;
      for (std::size_t j = 0; j < kept.size(); ++j) {
        const auto i = qsizetype(kept[j] - store.FirstNumber());
        QCOMPARE(window.View().LineText(qsizetype(j)), source.LineText(i));
        QVERIFY(window.View().LineStart(qsizetype(j)) == source.LineStart(i));
        QCOMPARE(window.View().LineTime(qsizetype(j)), source.LineTime(i));
        text += source.LineText(i) + u'\n';
      }
      std::vector<std::uint64_t> rules;
      for (const std::uint64_t mark : source.RestartMarks()) {
        if (mark < std::max(from, store.FirstNumber())) continue;
        const auto above =
            std::uint64_t(std::lower_bound(kept.begin(), kept.end(), mark) - kept.begin());
        if (rules.empty() || rules.back() != above) rules.push_back(above);
      }
      QCOMPARE(RulesAbove(window), rules);
      QTemporaryDir dir;
      const QString path = dir.filePath(u"log.txt"_s);
      QCOMPARE(window.SaveTo(path), QString());
      QFile saved(path);
      QVERIFY(saved.open(QIODevice::ReadOnly));
      QCOMPARE(QString::fromUtf8(saved.readAll()), text);
    };
    check();
    window.SetFilterRegex(regex);
    window.SetHidePortWords(hidePorts);
    hiding = hidePorts;
    window.FilterField().setText(filter);
    filtered = true;
    check();
    // Lines that come after, one of them growing (its colour runs on from the line before).
    for (int i = 300; i < 320; ++i) add(i);
    source.Add("W (320) line \x1b[32mgreen");
    source.ReplaceLast("W (320) line \x1b[32mgreen on and on");
    check();
    window.FindField().setText(u"line"_s);
    QTRY_VERIFY(!window.Finding());
    // "line" is once in every line but the port words.
    const auto withLine = [&] {
      qsizetype n = 0;
      for (qsizetype j = 0; j < window.View().LineCount(); ++j)
        n += window.View().LineText(j).contains(u"line"_s);
      return n;
    };
    QCOMPARE(window.MatchCount(), withLine());
    // The filter gone: every line again, and found.
    window.FilterField().clear();
    filtered = false;
    check();
    QTRY_VERIFY(!window.Finding());
    QCOMPARE(window.MatchCount(), qsizetype(321 - 25));
    QCOMPARE(window.MatchCount(), withLine());
    window.SetHidePortWords(false);
    hiding = false;
    check();
    // Cleared here, and filtered again: only what came since.
    window.ClearLines();
    from = source.Store().EndNumber();
    for (int i = 321; i < 360; ++i) add(i);
    window.SetHidePortWords(true);
    hiding = true;
    window.FilterField().setText(filter);
    filtered = true;
    check();
  }

  // In a shown window a filter that takes longer than a slice (here none) looks for its lines in
  // slices; the view keeps what it showed until all are found. Lines that come meanwhile, and a
  // newest line that grows, are taken as they are; a new filter drops what the old one found.
  void filterGoesOnInSlices() {
    TLogView source;
    for (int i = 0; i < 3000; ++i)
      source.Add(i % 10 == 3 ? "hit " + std::to_string(i)
                             : "\x1b[32mline\x1b[0m " + std::to_string(i));
    TLogWindow window(source.Model());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.Prepared());
    window.SetSlice(std::chrono::microseconds(0));
    window.FilterField().setText(u"line"_s);
    QVERIFY(window.Filtering());
    QCOMPARE(window.FilterStatus(), u"shown 3000 of 3000…"_s);
    source.Add("line new");
    source.Add("li");
    source.ReplaceLast("line grown");
    QCOMPARE(window.View().LineCount(), 3000);
    QTRY_VERIFY(!window.Filtering());
    QCOMPARE(window.View().LineCount(), 2700 + 2);
    QCOMPARE(window.FilterStatus(), u"shown 2702 of 3002"_s);
    QCOMPARE(window.View().LineText(2701), u"line grown"_s);
    // Typed over before it is done: only the newest filter shows.
    window.SetFilterRegex(true);
    window.FilterField().setText(u"^line"_s);
    QVERIFY(window.Filtering());
    window.FilterField().setText(u"^hit"_s);
    source.Add("hit late");
    QTRY_VERIFY(!window.Filtering());
    QCOMPARE(window.View().LineCount(), 300 + 1);
    QCOMPARE(window.View().LineText(0), u"hit 3"_s);
    QCOMPARE(window.View().LineText(300), u"hit late"_s);
    // And the lines that come after it is done pass it as they come.
    source.Add("hit after");
    source.Add("line after");
    QCOMPARE(window.View().LineCount(), 300 + 2);
    // A closed window filters at once.
    window.close();
    window.FilterField().setText(u"^line"_s);
    QVERIFY(!window.Filtering());
    QCOMPARE(window.View().LineCount(), 2700 + 3);
    // Closed while it goes on, it goes on once shown again.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.FilterField().setText(u"^hit"_s);
    QVERIFY(window.Filtering());
    window.close();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    QVERIFY(window.Filtering());
    window.show();
    QTRY_VERIFY(!window.Filtering());
    QCOMPARE(window.View().LineCount(), 300 + 2);
  }

  // A kept line begins in the colour it began in on the source, whatever the hidden lines did.
  void filteredLinesKeepTheirColour() {
    TLogView source;
    AddAll(source, {u"\x1b[32mgreen on"_s, u"hidden \x1b[0m"_s, u"plain kept"_s,
                    u"\x1b[34mblue on"_s, u"hidden"_s, u"blue kept"_s});
    TLogWindow window(source.Model());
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
    TLogWindow window(source.Model());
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
    TLogWindow window(source.Model());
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
