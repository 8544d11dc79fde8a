/*
 * Checks how terminal escape sequences in log lines are read. Parse takes the sequences out,
 * splits the text that is left into runs of one style each and returns the style in force at the
 * end; After must reach that same end style, and Shown the same text. ForView adds a colour from a
 * log level mark unless the line or the style it starts in gives one of its own, and ColourTrack
 * carries the style from line to line by line number. Styles and runs are compared as the words
 * Describe builds, so a failed check shows readable text.
 */
#include <QByteArray>
#include <QStringList>
#include <QTest>
#include <string>
#include <string_view>

#include "text/colour_track.h"
#include "text/line_colours.h"

using namespace logcolour;
using namespace Qt::StringLiterals;

namespace {

// A view over the bytes, made without a copy; the size is cast because QByteArray sizes are
// signed, and any zero bytes stay inside the view.
std::string_view View(const QByteArray& bytes) {
  return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// QByteArray::repeated gives an empty array when times is 0.
QByteArray Repeat(const char* piece, int times) { return QByteArray(piece).repeated(times); }

// A style as words: "-" for the default, else "fg1", "fg#ff8000", "bg4", "bold", "faint",
// "italic", "under", "inverse", in that order.
QString Describe(const Style& s) {
  QStringList words;
  // An indexed colour keeps its number in r. An Rgb colour packs r, g and b into six hex digits,
  // padded with zeros: 255, 128, 0 gives 0xff8000, so "fg#ff8000"; 1, 2, 3 gives 0x10203, padded
  // to "010203". A default colour adds no word.
  const auto colour = [&words](const char* name, const Colour& c) {
    if (c.kind == Colour::Indexed) words << QString::fromLatin1(name) + QString::number(c.r);
    if (c.kind == Colour::Rgb)
      words << QString::fromLatin1(name) + u'#' +
                   QString::number((c.r << 16) | (c.g << 8) | c.b, 16).rightJustified(6, u'0');
  };
  colour("fg", s.fg);
  colour("bg", s.bg);
  if (s.Has(kBold)) words << u"bold"_s;
  if (s.Has(kFaint)) words << u"faint"_s;
  if (s.Has(kItalic)) words << u"italic"_s;
  if (s.Has(kUnderline)) words << u"under"_s;
  if (s.Has(kInverse)) words << u"inverse"_s;
  return words.isEmpty() ? u"-"_s : words.join(u' ');
}

// Runs as "offset style".
QStringList Describe(const Line& line) {
  QStringList runs;
  // begin is a byte offset into the shown text: for "a", then a change, then "b", the second run
  // begins at 1.
  for (const Run& run : line.runs) runs << QString::number(run.begin) + u' ' + Describe(run.style);
  return runs;
}

// The style a line begins in when the line before it left red on; index 1 reads as "fg1".
Style Red() {
  Style s;
  s.fg = Colour::Index(1);
  return s;
}

}  // namespace

class TestColours : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void parse_data();
  void parse();
  void cutAtTheEnd_data();
  void cutAtTheEnd();
  void levelMarks_data();
  void levelMarks();
  void boundedWhateverTheLine();
  void shownIsTheTextAlone();
  void trackCarriesTheStyle();
  void trackStaysSmall();
};

// shown is the text with the sequences taken out, runs gives its stretches of one style, and after
// is the style in force at the end; each is read from a default start.
void TestColours::parse_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QByteArray>("shown");
  QTest::addColumn<QStringList>("runs");
  QTest::addColumn<QString>("after");

  using L = QStringList;
  // Plain text is one run in the default style at 0, while an empty line has no run at all.
  QTest::newRow("plain") << "hello"_ba
                         << "hello"_ba << L{u"0 -"_s} << u"-"_s;
  QTest::newRow("empty") << ""_ba
                         << ""_ba << L{} << u"-"_s;
  // A reset after the last byte makes no run, but it sets the style that follows the line.
  QTest::newRow("ESP-IDF error, reset at the end")
      << "\x1b[0;31mE (35) app: failed\x1b[0m"_ba
      << "E (35) app: failed"_ba << L{u"0 fg1"_s} << u"-"_s;
  QTest::newRow("colour left on") << "\x1b[32mgreen"_ba
                                  << "green"_ba << L{u"0 fg2"_s} << u"fg2"_s;
  // Each change adds to the style: 102 sets a background while fg9 stays.
  QTest::newRow("bright colours") << "\x1b[91ma\x1b[102mb"_ba
                                  << "ab"_ba << L{u"0 fg9"_s, u"1 fg9 bg10"_s} << u"fg9 bg10"_s;
  QTest::newRow("background 8") << "\x1b[44mx"_ba
                                << "x"_ba << L{u"0 bg4"_s} << u"bg4"_s;
  QTest::newRow("256 colours") << "\x1b[38;5;208mx"_ba
                               << "x"_ba << L{u"0 fg208"_s} << u"fg208"_s;
  // Colons separate the parts of a colour, as semicolons do.
  QTest::newRow("256 colours, colons") << "\x1b[38:5:100mx"_ba
                                       << "x"_ba << L{u"0 fg100"_s} << u"fg100"_s;
  QTest::newRow("24-bit") << "\x1b[38;2;255;128;0mx"_ba
                          << "x"_ba << L{u"0 fg#ff8000"_s} << u"fg#ff8000"_s;
  QTest::newRow("24-bit, colons") << "\x1b[38:2:1:2:3mx"_ba
                                  << "x"_ba << L{u"0 fg#010203"_s} << u"fg#010203"_s;
  // With colons, the empty field after the 2 is skipped before the three parts are read.
  QTest::newRow("24-bit, colons and colour space")
      << "\x1b[48:2::1:2:3mx"_ba
      << "x"_ba << L{u"0 bg#010203"_s} << u"bg#010203"_s;
  QTest::newRow("attributes on and off")
      << "\x1b[1;2;3;4;7mx\x1b[22;23;24;27my"_ba
      << "xy"_ba << L{u"0 bold faint italic under inverse"_s, u"1 -"_s} << u"-"_s;
  // 39 clears only the foreground, and 49 clears only the background.
  QTest::newRow("default colours") << "\x1b[31;44mx\x1b[39my\x1b[49mz"_ba
                                   << "xyz"_ba << L{u"0 fg1 bg4"_s, u"1 bg4"_s, u"2 -"_s} << u"-"_s;
  // An SGR without parameters is a reset.
  QTest::newRow("empty SGR resets") << "\x1b[1;31mx\x1b[my"_ba
                                    << "xy"_ba << L{u"0 fg1 bold"_s, u"1 -"_s} << u"-"_s;
  QTest::newRow("curly underline and none") << "\x1b[4:3mx\x1b[4:0my"_ba
                                            << "xy"_ba << L{u"0 under"_s, u"1 -"_s} << u"-"_s;
  // Changes with no text between them leave one run, in the last style before the text; the
  // changes after the last byte make no run.
  QTest::newRow("no text between changes: no run") << "\x1b[31m\x1b[32m\x1b[33mx\x1b[34m\x1b[0m"_ba
                                                   << "x"_ba << L{u"0 fg3"_s} << u"-"_s;
  // A change that leaves the style as it was does not split the run.
  QTest::newRow("same style again: one run") << "a\x1b[0mb\x1b[39mc"_ba
                                             << "abc"_ba << L{u"0 -"_s} << u"-"_s;
  // A reset at the very end: the line ends in the default style whatever came before it.
  QTest::newRow("ESP-IDF debug line, a reset alone at the end")
      << "D (35) app: state 6\x1b[0m"_ba
      << "D (35) app: state 6"_ba << L{u"0 -"_s} << u"-"_s;
  QTest::newRow("empty SGR at the end") << "\x1b[1;31mx\x1b[m"_ba
                                        << "x"_ba << L{u"0 fg1 bold"_s} << u"-"_s;
  QTest::newRow("text that ends like a reset, without ESC")
      << "\x1b[32mx[0m"_ba
      << "x[0m"_ba << L{u"0 fg2"_s} << u"fg2"_s;
  // An ESC followed by another ESC is given up and shown; the second ESC starts a reset that is
  // read as usual.
  QTest::newRow("reset after a given-up ESC") << "\x1b\x1b[0m"_ba
                                              << "\x1b"_ba << L{u"0 -"_s} << u"-"_s;

  // Absurd parameters: ignored, and what follows them still read.
  QTest::newRow("index out of range") << "\x1b[31;38;5;99999;1mx"_ba
                                      << "x"_ba << L{u"0 fg1 bold"_s} << u"fg1 bold"_s;
  QTest::newRow("24-bit part out of range") << "\x1b[38;2;256;0;0;3mx"_ba
                                            << "x"_ba << L{u"0 italic"_s} << u"italic"_s;
  QTest::newRow("number of forty digits")
      << "\x1b[1;9999999999999999999999999999999999999999;3mx"_ba
      << "x"_ba << L{u"0 bold italic"_s} << u"bold italic"_s;
  // 38 with an unknown kind drops the 7 along with the 38, so only the 1 is read, as bold, and no
  // inverse comes from the 7.
  QTest::newRow("38 with an unknown kind") << "\x1b[38;7;1mx"_ba
                                           << "x"_ba << L{u"0 bold"_s} << u"bold"_s;
  QTest::newRow("38;5 with nothing after") << "\x1b[38;5mx"_ba
                                           << "x"_ba << L{u"0 -"_s} << u"-"_s;
  // An empty field reads as 0.
  QTest::newRow("empty index is 0") << "\x1b[38;5;mx"_ba
                                    << "x"_ba << L{u"0 fg0"_s} << u"fg0"_s;
  // The 5 and the 1 are taken along with the 58, so the 1 is not read as bold.
  QTest::newRow("underline colour read, not taken for codes") << "\x1b[58;5;1mx"_ba
                                                              << "x"_ba << L{u"0 -"_s} << u"-"_s;
  // Two thousand parameters stay within the bound that the row with three thousand goes past.
  QTest::newRow("thousands of parameters") << "\x1b["_ba + Repeat("1;", 2000) + "31mx"_ba
                                           << "x"_ba << L{u"0 fg1 bold"_s} << u"fg1 bold"_s;

  // Other sequences are taken out and change nothing.
  QTest::newRow("cursor moves and erase") << "\x1b[2K\x1b[1Gab\x1b[3Ac\x1b[H\x1b[J"_ba
                                          << "abc"_ba << L{u"0 -"_s} << u"-"_s;
  // Sequences with '?' are taken out even when they end in m.
  QTest::newRow("private mode") << "\x1b[?25lx\x1b[?1my"_ba
                                << "xy"_ba << L{u"0 -"_s} << u"-"_s;
  // A space before the final m makes the sequence something other than SGR: it is taken out and
  // the style does not change.
  QTest::newRow("SGR with an intermediate is no SGR") << "\x1b[1 mx"_ba
                                                      << "x"_ba << L{u"0 -"_s} << u"-"_s;
  QTest::newRow("title ended by BEL") << "\x1b]0;my title\x07x"_ba
                                      << "x"_ba << L{u"0 -"_s} << u"-"_s;
  QTest::newRow("title ended by ST") << "\x1b]2;t\x1b\\x"_ba
                                     << "x"_ba << L{u"0 -"_s} << u"-"_s;
  QTest::newRow("device control string") << "a\x1bPq#0\x1b\\b"_ba
                                         << "ab"_ba << L{u"0 -"_s} << u"-"_s;
  // The literal is split so that the 7 and the 8 are not read as more hex digits of the \x1b
  // escape.
  QTest::newRow("character set, save and restore") << "\x1b(Bx\x1b"
                                                      "7y\x1b"
                                                      "8"_ba
                                                   << "xy"_ba << L{u"0 -"_s} << u"-"_s;

  // Given up: the ESC is shown and the rest read again as text.
  QTest::newRow("ESC before a control byte") << "a\x1b\x01z"_ba
                                             << "a\x1b\x01z"_ba << L{u"0 -"_s} << u"-"_s;
  // A control byte inside the sequence gives up all of it, so every byte is shown; the split
  // literal keeps \x01 from taking the 1 as a hex digit.
  QTest::newRow("bad byte inside CSI") << "\x1b[3\x01"
                                          "1mx"_ba
                                       << "\x1b[3\x01"
                                          "1mx"_ba
                                       << L{u"0 -"_s} << u"-"_s;
  // An OSC with no end before the next ESC is given up and its five bytes are shown, while the
  // colour after it is still read: the x at byte 5 is fg1.
  QTest::newRow("title cut by a colour") << "\x1b]0;t\x1b[31mx"_ba
                                         << "\x1b]0;tx"_ba << L{u"0 -"_s, u"5 fg1"_s} << u"fg1"_s;
  QTest::newRow("title cut by a reset at the end") << "\x1b[31m\x1b]0;t\x1b[0m"_ba
                                                   << "\x1b]0;t"_ba << L{u"0 fg1"_s} << u"-"_s;
  // A sequence past the bound is given up whole: its bytes are shown and its colour is not taken.
  QTest::newRow("longer than the bound")
      << "\x1b["_ba + Repeat("1;", 3000) + "31mx"_ba
      << "\x1b["_ba + Repeat("1;", 3000) + "31mx"_ba << L{u"0 -"_s} << u"-"_s;
  QTest::newRow("ESC in the text of a run") << "\x1b[31ma\x1b\x7f"_ba
                                            << "a\x1b\x7f"_ba << L{u"0 fg1"_s} << u"fg1"_s;
  // Bytes are passed on as they are, with no UTF-8 check; the reset splits the runs between \xc3
  // and \xa9, at byte 3.
  QTest::newRow("invalid UTF-8 in a coloured run")
      << "\x1b[31m\xff\xfe\xc3\x1b[0m\xa9"_ba
      << "\xff\xfe\xc3\xa9"_ba << L{u"0 fg1"_s, u"3 -"_s} << u"-"_s;
}

// Parse, After and Shown must agree on the same bytes. The line is then read again with "still "
// in front and a red start: the first run, at 0, must be fg1 because the prefix comes before any
// change, and the end style must match After from the same start.
void TestColours::parse() {
  QFETCH(QByteArray, bytes);
  QFETCH(QByteArray, shown);
  QFETCH(QStringList, runs);
  QFETCH(QString, after);
  Line line;
  const Style end = Parse(View(bytes), Style{}, line);
  QCOMPARE(QByteArray::fromStdString(line.text), shown);
  QCOMPARE(Describe(line), runs);
  QCOMPARE(Describe(end), after);
  QCOMPARE(Describe(After(View(bytes), Style{})), after);
  QCOMPARE(QByteArray::fromStdString(Shown(View(bytes))), shown);
  // A line that begins in a colour keeps it until the line changes it.
  const Style carried = Parse(View("still " + bytes), Red(), line);
  QCOMPARE(Describe(line).value(0), u"0 fg1"_s);
  QCOMPARE(Describe(carried), Describe(After(View("still " + bytes), Red())));
}

// shownComplete is the text when the line is complete, and shownOpen is the text when more of the
// line may still come.
void TestColours::cutAtTheEnd_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QByteArray>("shownComplete");
  QTest::addColumn<QByteArray>("shownOpen");

  QTest::newRow("CSI cut") << "ab\x1b[31"_ba
                           << "ab\x1b[31"_ba
                           << "ab"_ba;
  QTest::newRow("lone ESC") << "ab\x1b"_ba
                            << "ab\x1b"_ba
                            << "ab"_ba;
  QTest::newRow("title without its end") << "\x1b]0;title"_ba
                                         << "\x1b]0;title"_ba
                                         << ""_ba;
  QTest::newRow("title cut in its ST") << "x\x1b]0;t\x1b"_ba
                                       << "x\x1b]0;t\x1b"_ba
                                       << "x"_ba;
  // A sequence already past the bound can never become a colour, so it is shown even while the
  // line is open.
  QTest::newRow("past the bound even when open")
      << "\x1b["_ba + Repeat("1", 5000) << "\x1b["_ba + Repeat("1", 5000)
      << "\x1b["_ba + Repeat("1", 5000);
  // Only the trailing "\x1b[" is held back; the complete colour before it still counts.
  QTest::newRow("complete sequence before the cut") << "\x1b[31mab\x1b["_ba
                                                    << "ab\x1b["_ba
                                                    << "ab"_ba;
  // Given up at the ESC of a reset that ends the line: nothing is cut.
  QTest::newRow("CSI given up at a reset at the end") << "ab\x1b[31\x1b[0m"_ba
                                                      << "ab\x1b[31"_ba
                                                      << "ab\x1b[31"_ba;
}

// A line shown while its end has not come may stop inside a sequence: held back, not shown as
// bytes that the rest of the line will turn into a colour. A complete line gives it up.
void TestColours::cutAtTheEnd() {
  QFETCH(QByteArray, bytes);
  QFETCH(QByteArray, shownComplete);
  QFETCH(QByteArray, shownOpen);
  Line line;
  // The last argument says whether the line may still grow: false gives the complete text, and
  // true holds back an unfinished sequence at the end.
  Parse(View(bytes), Style{}, line, false);
  QCOMPARE(QByteArray::fromStdString(line.text), shownComplete);
  Parse(View(bytes), Style{}, line, true);
  QCOMPARE(QByteArray::fromStdString(line.text), shownOpen);
  bool cut = false;
  // After reports through cut whether bytes were held back, and that must be true exactly when the
  // two texts differ.
  After(View(bytes), Style{}, &cut);
  QCOMPARE(cut, shownOpen != shownComplete);
}

// startRed makes the line begin in Red() instead of the default.
void TestColours::levelMarks_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<bool>("startRed");
  QTest::addColumn<QStringList>("runs");

  using L = QStringList;
  QTest::newRow("ESP-IDF error") << "E (35) app: failed"_ba << false << L{u"0 fg1"_s};
  QTest::newRow("ESP-IDF warning") << "W (120) wifi: retry"_ba << false << L{u"0 fg3"_s};
  QTest::newRow("ESP-IDF info") << "I (7) boot: ok"_ba << false << L{u"0 fg2"_s};
  QTest::newRow("ESP-IDF debug") << "D (7) x"_ba << false << L{u"0 faint"_s};
  QTest::newRow("ESP-IDF verbose") << "V (7) x"_ba << false << L{u"0 faint"_s};
  // Anything inside the parentheses counts, as long as it starts with a digit.
  QTest::newRow("ESP-IDF clock time") << "E (12:00:01.5) x"_ba << false << L{u"0 fg1"_s};
  QTest::newRow("no digit after the bracket") << "I (think) so"_ba << false << L{u"0 -"_s};
  QTest::newRow("mark too short") << "E ("_ba << false << L{u"0 -"_s};
  // A Zephyr mark counts at the start of the line, or after a bracketed stamp and one space.
  QTest::newRow("Zephyr error") << "[00:00:00.123,456] <err> app: x"_ba << false << L{u"0 fg1"_s};
  QTest::newRow("Zephyr warning") << "[00:00:01.000,000] <wrn> x"_ba << false << L{u"0 fg3"_s};
  QTest::newRow("Zephyr info") << "[00:01] <inf> x"_ba << false << L{u"0 fg2"_s};
  QTest::newRow("Zephyr debug without time stamp") << "<dbg> x"_ba << false << L{u"0 faint"_s};
  // A mark later in the line, or one glued to the stamp, is not taken.
  QTest::newRow("Zephyr mark later in the line") << "[00:00] x <err>"_ba << false << L{u"0 -"_s};
  QTest::newRow("Zephyr mark glued to the stamp") << "[00:00]<err> x"_ba << false << L{u"0 -"_s};
  // A bracket sixty digits long is too long to be a stamp.
  QTest::newRow("bracket too long for a stamp")
      << "[" + Repeat("0", 60) + "] <err> x" << false << L{u"0 -"_s};
  // A colour set by the line itself beats the mark.
  QTest::newRow("the line's own colour wins") << "\x1b[0;32mE (1) x"_ba << false << L{u"0 fg2"_s};
  // A reset alone counts as the line's own colour, so the mark is not applied and the line stays
  // in the default style.
  QTest::newRow("a reset is colour of its own") << "E (1) x\x1b[0m"_ba << false << L{u"0 -"_s};
  // A colour the line starts in beats the mark, whatever the level.
  QTest::newRow("the running colour wins") << "E (1) x"_ba << true << L{u"0 fg1"_s};
  QTest::newRow("warning under a running red") << "W (1) x"_ba << true << L{u"0 fg1"_s};
  // Other sequences are taken out before the mark is looked for.
  QTest::newRow("other sequences do not hide the mark")
      << "\x1b[KE (1) x"_ba << false << L{u"0 fg1"_s};
}

void TestColours::levelMarks() {
  QFETCH(QByteArray, bytes);
  QFETCH(bool, startRed);
  QFETCH(QStringList, runs);
  Line line;
  const Style start = startRed ? Red() : Style{};
  const Style end = ForView(View(bytes), start, line);
  QCOMPARE(Describe(line), runs);
  // A mark colours its own line only.
  QCOMPARE(Describe(end), Describe(After(View(bytes), start)));
}

// A line of the framer's longest length made of nothing but colour changes, or of a change before
// every byte: runs only where text is, the text never longer than the line, and linear time.
void TestColours::boundedWhateverTheLine() {
  // A hundred thousand pairs of changes with no text show nothing and make no run.
  const QByteArray changes = Repeat("\x1b[31m\x1b[38;2;1;2;3m", 100000);
  Line line;
  Parse(View(changes), Style{}, line);
  QVERIFY(line.text.empty());
  QVERIFY(line.runs.empty());

  // Each letter gets a new colour, so 200000 bytes make 200000 runs, one for each byte.
  const QByteArray everyByte = Repeat("\x1b[31ma\x1b[32mb", 100000);
  Parse(View(everyByte), Style{}, line);
  QCOMPARE(line.text.size(), std::size_t(200000));
  QCOMPARE(line.runs.size(), std::size_t(200000));

  // Each ESC is given up, so all million of them are shown, in one default run.
  const QByteArray escapes = Repeat("\x1b", 1000000);
  Parse(View(escapes), Style{}, line);
  QCOMPARE(QByteArray::fromStdString(line.text), escapes);
  QCOMPARE(line.runs.size(), std::size_t(1));

  // Sequences that each scan up to the next ESC: the scan must not start again from every one.
  const QByteArray titles = Repeat("\x1b]0;", 200000);
  // Each "\x1b]0;" is cut by the ESC of the next one and given up, so every byte is shown.
  Parse(View(titles), Style{}, line);
  QCOMPARE(QByteArray::fromStdString(line.text), titles);
}

void TestColours::shownIsTheTextAlone() {
  // Shown drops SGR, OSC and erase sequences alike.
  QCOMPARE(Shown("\x1b[0;31mE (35) app: x\x1b[0m"), std::string("E (35) app: x"));
  QCOMPARE(Shown("a\x1b]0;t\x07"
                 "b\x1b[2Kc"),
           std::string("abc"));
  QCOMPARE(Shown("no escape"), std::string("no escape"));
  QVERIFY(!HasEscape("plain"));
  // A lone ESC at the end counts as an escape.
  QVERIFY(HasEscape("x\x1b"));
}

void TestColours::trackCarriesTheStyle() {
  ColourTrack track;
  track.Add(0, "plain");
  track.Add(1, "\x1b[31mred on");
  track.Add(2, "still red");
  track.Add(3, "\x1b[1mand bold\x1b[0m");
  track.Add(4, "plain again");
  QCOMPARE(Describe(track.StartOf(0)), u"-"_s);
  QCOMPARE(Describe(track.StartOf(1)), u"-"_s);
  QCOMPARE(Describe(track.StartOf(2)), u"fg1"_s);
  QCOMPARE(Describe(track.StartOf(3)), u"fg1"_s);
  QCOMPARE(Describe(track.StartOf(4)), u"-"_s);

  // The newest line's start may come in pieces: its final text decides what follows.
  track.Add(5, "a\x1b[3");
  track.ReplaceLast("a\x1b[34m");
  track.Add(6, "b");
  QCOMPARE(Describe(track.StartOf(6)), u"fg4"_s);
  track.ReplaceLast("b\x1b[0m");
  track.Add(7, "c");
  QCOMPARE(Describe(track.StartOf(7)), u"-"_s);
  QCOMPARE(Describe(track.StartOf(6)), u"fg4"_s);

  // Dropped lines take their changes with them; the style in force stays.
  track.Forget(7);
  // After Forget, StartOf still answers for the line given, with the style in force there.
  QCOMPARE(Describe(track.StartOf(7)), u"-"_s);
  // Changes counts the stored entries; while the default is in force, none is needed.
  QCOMPARE(track.Changes(), std::size_t(0));
  track.Add(8, "\x1b[32m");
  track.Add(9, "x");
  track.Add(10, "y");
  track.Forget(10);
  QCOMPARE(Describe(track.StartOf(10)), u"fg2"_s);
  QCOMPARE(track.Changes(), std::size_t(1));
}

void TestColours::trackStaysSmall() {
  ColourTrack track;
  // Lines that reset at their end, and a colour held over many lines, leave at most one entry.
  for (std::uint64_t n = 0; n < 10000; ++n) track.Add(n, "\x1b[0;31mE (1) x\x1b[0m");
  // Each line resets at its end, so no change is stored.
  QCOMPARE(track.Changes(), std::size_t(0));
  track.Add(10000, "\x1b[33m");
  for (std::uint64_t n = 10001; n < 20000; ++n) track.Add(n, "still yellow");
  // Yellow held over ten thousand lines is one entry.
  QCOMPARE(track.Changes(), std::size_t(1));
  // A change at every line: bounded by the lines kept once the old ones are forgotten.
  for (std::uint64_t n = 20000; n < 30000; ++n) {
    track.Add(n, n % 2 ? "\x1b[31mx" : "\x1b[32mx");
    // Keeps about the last hundred lines; the guard keeps n - 100 from wrapping below zero.
    track.Forget(n >= 100 ? n - 100 : 0);
  }
  // At most 101 entries may remain, whatever the number of lines added.
  QVERIFY2(track.Changes() <= 101, qPrintable(QString::number(track.Changes())));
  QCOMPARE(Describe(track.StartOf(29999)), u"fg2"_s);
}

// QTEST_GUILESS_MAIN makes only a QCoreApplication, and the parsing needs nothing more.
QTEST_GUILESS_MAIN(TestColours)
#include "tst_colours.moc"
