/*
 * Tests LineFramer, which turns raw reads into lines delivered through a sink. The sink receives
 * complete lines (otEntireLine) and the visible start of an unfinished line (otBeginningOfLine),
 * and a later delivery of the same line is marked as replacing that start. NUL bytes are dropped
 * from the text but reported through Nuls(), and long lines are cut at kMaxLineLength.
 * Table-driven slots feed listed reads into a fresh framer, record each sink call with Recorder,
 * and compare the recorded Delivery list through SameDeliveries, which prints both lists on a
 * mismatch. Other slots check that a refused delivery stops Feed or Finish, and that Reset forgets
 * a pending line. They also check that splitting the same bytes changes the lines only where a CR
 * and its LF land in different reads, and that on seeded random input the framer matches
 * ReferenceFramer delivery for delivery and in the NULs of each written line.
 */
#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QRandomGenerator>
#include <QTest>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "client/line_framer.h"
#include "client/output_type.h"

namespace {

// What the sink saw in one call.
struct Delivery {
  QByteArray text;
  TOutputType type = otEntireLine;
  // True when the sink was told this delivery replaces a start of the same line delivered before.
  bool replaces = false;

  // Compares text, type and replaces field by field; QList equality and SameDeliveries both rely
  // on it.
  friend bool operator==(const Delivery&, const Delivery&) = default;
};

// Shorthands for expected rows: Entire("ab", true) is a complete line "ab" that replaces a start
// shown earlier, Begin("a") a first showing of a start.
Delivery Entire(const QByteArray& text, bool replaces = false) {
  return {text, otEntireLine, replaces};
}
Delivery Begin(const QByteArray& text, bool replaces = false) {
  return {text, otBeginningOfLine, replaces};
}

}  // namespace

// Registers Delivery with the meta-type system so QList<Delivery> can be a QTest data column; the
// macro has to stand outside any namespace, which is why the anonymous one is closed around it.
Q_DECLARE_METATYPE(Delivery)

namespace {

// The framer's own limit in the signed size type QByteArray uses, so rows can build lines of
// exactly kLimit, kLimit - 1 or kLimit + 1 bytes.
constexpr qsizetype kLimit = static_cast<qsizetype>(LineFramer::kMaxLineLength);

// Raw bytes of a literal, embedded NULs included.
template <std::size_t N>
QByteArray Bytes(const char (&text)[N]) {
  // N counts the literal's terminating NUL, so N - 1 keeps every written byte, NULs inside
  // included, and drops only the terminator: Bytes("a\0b") is three bytes, where
  // QByteArray("a\0b") would stop at the first NUL.
  return QByteArray(text, static_cast<qsizetype>(N - 1));
}

// Views the bytes without copying; the view is valid only while the QByteArray lives unchanged, so
// each caller hands it straight to one Feed call.
std::string_view View(const QByteArray& bytes) {
  return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Printable ASCII other than backslash and double quote is kept, and every other byte becomes a
// two-digit hex escape, so a newline shows as \x0a and a NUL as \x00. The result is the quoted
// start plus the full size, e.g. "ab" (2 bytes).
QByteArray Escaped(const QByteArray& bytes) {
  // Lines up to 64 KiB would drown a failure message: the start and the size say enough.
  constexpr qsizetype kShown = 48;
  QByteArray out;
  for (const char c : bytes.left(kShown)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '\\' && c != '"')
      out += c;
    else
      out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
  }
  // Marks that the quoted part stops short; the true length follows in brackets.
  if (bytes.size() > kShown) out += "...";
  return '"' + out + "\" (" + QByteArray::number(bytes.size()) + " bytes)";
}

QByteArray Describe(const Delivery& d) {
  // Any type other than otEntireLine first reads "beginning"; the next line overwrites that for
  // types that are neither known kind, so an unexpected type shows its number.
  QByteArray s = d.type == otEntireLine ? QByteArray("entire") : QByteArray("beginning");
  if (d.type != otEntireLine && d.type != otBeginningOfLine)
    s = "type " + QByteArray::number(static_cast<int>(d.type));
  if (d.replaces) s += ", replacing";
  return s + ' ' + Escaped(d.text);
}

// One indexed line per delivery; an empty list prints "(none)" so a row expecting nothing is still
// visible in the message.
QByteArray Describe(const QList<Delivery>& list) {
  QByteArray s;
  for (qsizetype i = 0; i < list.size(); ++i)
    s += "  [" + QByteArray::number(i) + "] " + Describe(list[i]) + '\n';
  return s.isEmpty() ? QByteArray("  (none)\n") : s;
}

// Names the first difference, then both lists, so a failing row is readable.
bool SameDeliveries(const QList<Delivery>& got, const QList<Delivery>& expected, QByteArray* why) {
  // On a match nothing is written through why.
  if (got == expected) return true;
  // i ends at the first unequal index, or at the shorter list's size when one list is a prefix of
  // the other.
  qsizetype i = 0;
  while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
  *why = "first difference at delivery " + QByteArray::number(i) + "\ngot:\n" + Describe(got) +
         "expected:\n" + Describe(expected);
  return false;
}

// The do-while(false) makes the macro a single statement, usable after an unbraced if; QVERIFY2
// returns from the calling test function on failure, with why_ as its message.
#define COMPARE_DELIVERIES(got, expected)                                 \
  do {                                                                    \
    QByteArray why_;                                                      \
    QVERIFY2(SameDeliveries((got), (expected), &why_), why_.constData()); \
  } while (false)

// A line's text with its NUL bytes put back where the framer says they were.
QByteArray WithNuls(std::string_view line, LineNuls nuls) {
  QByteArray out;
  std::size_t from = 0;
  // Each run's at is an offset into the text without NULs: the text up to at is copied, then count
  // NULs. Runs are taken in order, so they must ascend. Example: line "ab" with runs {at 0, count
  // 1} and {at 2, count 1} gives "\0ab\0".
  for (const NulRun& run : nuls) {
    out.append(line.data() + from, static_cast<qsizetype>(run.at - from));
    out.append(static_cast<qsizetype>(run.count), '\0');
    from = run.at;
  }
  // The text after the last run, or all of it when there are no runs.
  out.append(line.data() + from, static_cast<qsizetype>(line.size() - from));
  return out;
}

// Records every delivery; refuses the one at `stopAt` (counted from 0), as a stopped link does.
// With `writtenOf`, also each complete line as the client wrote it, NUL bytes included.
class Recorder {
 public:
  QList<Delivery> deliveries;
  QByteArrayList written;
  // Called inside the sink for each complete line, so it can read framer state that describes the
  // line being delivered at that moment.
  std::function<QByteArray(std::string_view line)> writtenOf;
  // Index of the delivery to refuse; -1 matches no index, so every delivery is accepted.
  qsizetype stopAt = -1;

  // The lambda captures this, so the Recorder must outlive each use of the returned sink; every
  // call builds a new sink over the same lists.
  LineFramer::Sink Sink() {
    return [this](std::string_view line, TOutputType type, bool replaces) {
      deliveries.append(
          {QByteArray(line.data(), static_cast<qsizetype>(line.size())), type, replaces});
      if (writtenOf && type == otEntireLine) written.append(writtenOf(line));
      // The delivery is recorded before the answer, so a refused one still appears in deliveries;
      // false tells the framer to stop.
      return deliveries.size() - 1 != stopAt;
    };
  }

  // Complete lines only, for checks that ignore how starts were shown along the way.
  QByteArrayList EntireLines() const {
    QByteArrayList lines;
    for (const Delivery& d : deliveries)
      if (d.type == otEntireLine) lines.append(d.text);
    return lines;
  }
};

// The rules written out byte by byte, as plainly as possible, to judge the framer against.
class ReferenceFramer {
 public:
  // Returns false as soon as the sink refuses, leaving the rest of the read unprocessed.
  bool Feed(const QByteArray& read, const LineFramer::Sink& sink) {
    // Set when a text byte joins the line after the last line end in this read; only then is the
    // start shown when the read ends.
    bool addedThisRead = false;
    for (qsizetype i = 0; i < read.size(); ++i) {
      const char c = read[i];
      // A NUL is no part of the text, but of the line as written, wherever it comes.
      if (c == '\0') {
        raw_ += c;
        continue;
      }
      if (c == '\n' || c == '\r') {
        // A CR swallows an LF only within the same read; a CR that ends the read leaves the next
        // read's LF to end an empty line.
        if (c == '\r' && i + 1 < read.size() && read[i + 1] == '\n') ++i;
        addedThisRead = false;
        if (!EndLine(sink)) return false;
        continue;
      }
      // A line already at kLimit is cut only when one more text byte arrives. A line of exactly
      // kLimit bytes followed by a line end therefore stays one line, and NULs that come before
      // that byte stay in the full line's raw_.
      if (line_.size() == kLimit && !EndLine(sink)) return false;
      line_ += c;
      raw_ += c;
      addedThisRead = true;
    }
    // A read that ends in a line end, or adds only NULs, shows no start; otherwise the start is
    // shown, replacing an earlier showing of the same line. Example: reads "a" then "b" give
    // Begin("a") then Begin("ab", true).
    if (!addedThisRead) return true;
    const bool replaces = shown_;
    shown_ = true;
    return sink(View(line_), otBeginningOfLine, replaces);
  }

  // A pending text line becomes a complete line; NULs with no text after the last line end make no
  // line and are dropped.
  bool Finish(const LineFramer::Sink& sink) {
    if (!line_.isEmpty()) return EndLine(sink);
    raw_.clear();
    return true;
  }

  // Forgets the pending line and whether its start was shown; delivered_ is left, since it is read
  // only during a delivery.
  void Reset() {
    line_.clear();
    raw_.clear();
    shown_ = false;
  }

  // During a delivery of a complete line: the line as written.
  QByteArray Written() const { return delivered_; }

 private:
  // The line is copied and the state cleared before the sink runs, so a refusing sink leaves the
  // reference ready for Reset; delivered_ is set first so Written() answers inside the sink.
  bool EndLine(const LineFramer::Sink& sink) {
    const QByteArray line = line_;
    const bool replaces = shown_;
    delivered_ = raw_;
    line_.clear();
    raw_.clear();
    shown_ = false;
    return sink(View(line), otEntireLine, replaces);
  }

  // The pending line's text, NULs left out; its size never exceeds kLimit, because the cut comes
  // before a byte is added.
  QByteArray line_;
  QByteArray raw_;        // line_ with its NULs
  QByteArray delivered_;  // raw_ of the line being delivered
  // Whether a start of the pending line has been delivered, which makes its next delivery a
  // replacement.
  bool shown_ = false;
};

// Each line end in `prefix` as one burst counts it: a CR, or an LF that no CR takes.
qsizetype LineEndsIn(const QByteArray& prefix) {
  qsizetype ends = 0;
  for (qsizetype i = 0; i < prefix.size(); ++i) {
    // Example: "a\rb\r\n" counts the first CR and the second CR but not the LF that follows it,
    // giving 2.
    if (prefix[i] == '\r' || (prefix[i] == '\n' && (i == 0 || prefix[i - 1] != '\r'))) ++ends;
  }
  return ends;
}

// Fed one byte per read no CR ever sees its LF, so every CR is a line end of its own; with
// Finish, the tail is a line too.
QByteArrayList LinesByteByByte(const QByteArray& text) {
  // NULs are removed and each CR becomes an LF, so "a\r\nb" turns into "a\n\nb" and splits into
  // "a", "", "b".
  QByteArray plain = text;
  plain.replace('\0', QByteArray()).replace('\r', '\n');
  QByteArrayList lines = plain.split('\n');
  // split leaves an empty last element when the text ends in a line end or is empty; Finish makes
  // no line of it.
  if (lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QByteArray Run(qsizetype n, char c) { return QByteArray(n, c); }

}  // namespace

// Each _data slot fills the table its namesake reads with QFETCH, and QTest runs the pair once per
// row.
class TestFramer : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void feed_data();
  void feed();
  void lineLimit_data();
  void lineLimit();
  void nulsAreWhereTheyCame_data();
  void nulsAreWhereTheyCame();
  void aRunOfNulsIsOneEntry();
  void stop_data();
  void stop();
  void reset_data();
  void reset();
  void splitAnywhere_data();
  void splitAnywhere();
  void randomAgainstReference_data();
  void randomAgainstReference();

 private:
  // Columns shared by feed and lineLimit; RunReads fetches them by these names and types, so it
  // works only under a slot whose data function called this.
  static void AddReadColumns();
  static void RunReads();
};

void TestFramer::AddReadColumns() {
  QTest::addColumn<QByteArrayList>("reads");
  QTest::addColumn<bool>("finish");
  QTest::addColumn<QList<Delivery>>("expected");
}

void TestFramer::RunReads() {
  QFETCH(QByteArrayList, reads);
  QFETCH(bool, finish);
  QFETCH(QList<Delivery>, expected);

  // A fresh framer per row; Recorder's stopAt stays -1, so every Feed and Finish must return true.
  LineFramer framer;
  Recorder recorder;
  for (const QByteArray& read : reads) QVERIFY(framer.Feed(View(read), recorder.Sink()));
  if (finish) QVERIFY(framer.Finish(recorder.Sink()));
  COMPARE_DELIVERIES(recorder.deliveries, expected);
}

void TestFramer::feed_data() {
  AddReadColumns();
  using L = QList<Delivery>;
  using R = QByteArrayList;
  // Named flags for the finish column, so each row reads as finish or open.
  const bool finish = true;
  const bool open = false;

  // Line ends.
  QTest::newRow("CRLF and LF in one read")
      << R{"0:$1\r\n1:$2\n"} << open << L{Entire("0:$1"), Entire("1:$2")};
  QTest::newRow("LF ends lines") << R{"a\nb\n"} << open << L{Entire("a"), Entire("b")};
  QTest::newRow("CR alone ends lines") << R{"a\rb\r"} << open << L{Entire("a"), Entire("b")};
  QTest::newRow("empty line from LF") << R{"\n"} << open << L{Entire("")};
  QTest::newRow("two empty lines") << R{"\n\n"} << open << L{Entire(""), Entire("")};
  // The first CR ends "a"; the second CR ends an empty line and takes the LF with it.
  QTest::newRow("CR CR LF is two lines") << R{"a\r\r\n"} << open << L{Entire("a"), Entire("")};
  QTest::newRow("LF CR is two line ends")
      << R{"a\n\rb\n"} << open << L{Entire("a"), Entire(""), Entire("b")};
  QTest::newRow("CRLF CRLF") << R{"\r\n\r\n"} << open << L{Entire(""), Entire("")};
  // The NUL keeps the LF from following the CR directly, so the LF ends a line of its own.
  QTest::newRow("CR NUL LF is two lines")
      << R{Bytes("a\r\0\nb\n")} << open << L{Entire("a"), Entire(""), Entire("b")};

  // A CR and its LF in different reads.
  QTest::newRow("CR then LF in the next read")
      << R{"0:$1\r", "\n1:$2\n"} << open << L{Entire("0:$1"), Entire(""), Entire("1:$2")};
  // The second read's CR and LF share a read, so together they end one empty line.
  QTest::newRow("CR then CRLF in the next read")
      << R{"a\r", "\r\n"} << open << L{Entire("a"), Entire("")};
  QTest::newRow("CR then NUL LF in the next read")
      << R{"a\r", Bytes("\0\n")} << open << L{Entire("a"), Entire("")};
  QTest::newRow("CR then text in the next read")
      << R{"a\r", "b\n"} << open << L{Entire("a"), Entire("b")};
  // Begin("a") is shown at the end of the first read; the CR then completes it as a replacement,
  // and the LF in the third read ends an empty line.
  QTest::newRow("text, CR, LF in three reads")
      << R{"a", "\r", "\n"} << open << L{Begin("a"), Entire("a", true), Entire("")};
  QTest::newRow("shown start then CRLF in the next read")
      << R{"ab", "\r\n"} << open << L{Begin("ab"), Entire("ab", true)};

  // NUL is dropped, everything else kept.
  QTest::newRow("NUL inside a line") << R{Bytes("a\0b\n")} << open << L{Entire("ab")};
  // NUL-only input adds no text, so nothing is shown.
  QTest::newRow("NUL only read") << R{Bytes("\0\0")} << open << L{};
  QTest::newRow("NUL at the end of a tail") << R{Bytes("ab\0")} << open << L{Begin("ab")};
  QTest::newRow("NUL only line is empty") << R{Bytes("\0\n")} << open << L{Entire("")};
  // Only NUL is dropped: escape sequences, DEL and other control bytes stay in the text.
  QTest::newRow("control bytes kept") << R{Bytes("\x01\x1b[0m\t\x7f\f\v\b\n")} << open
                                      << L{Entire(Bytes("\x01\x1b[0m\t\x7f\f\v\b"))};
  QTest::newRow("high bytes kept")
      << R{Bytes("\x80\xff\xc3\xa9\n")} << open << L{Entire(Bytes("\x80\xff\xc3\xa9"))};

  // The unfinished start of a line.
  QTest::newRow("start shown then completed")
      << R{"0:$1", "2\n"} << open << L{Begin("0:$1"), Entire("0:$12", true)};
  QTest::newRow("start grows over three reads")
      << R{"a", "b", "c\n"} << open << L{Begin("a"), Begin("ab", true), Entire("abc", true)};
  QTest::newRow("tail after a complete line") << R{"a\nb"} << open << L{Entire("a"), Begin("b")};
  QTest::newRow("shown start completed, then a new tail")
      << R{"a", "b\nc"} << open << L{Begin("a"), Entire("ab", true), Begin("c")};
  QTest::newRow("line ending at the end of the read is not shown as a start")
      << R{"a\n"} << open << L{Entire("a")};
  QTest::newRow("empty read adds nothing")
      << R{"ab", "", "\n"} << open << L{Begin("ab"), Entire("ab", true)};
  // The NUL-only read adds no text, so the start "ab" is not shown again.
  QTest::newRow("NUL only read does not show the start again")
      << R{"ab", Bytes("\0"), "c\n"} << open << L{Begin("ab"), Entire("abc", true)};
  // The line end completes the shown start; the NUL after it adds no text, so no empty start is
  // shown.
  QTest::newRow("line end then NUL shows no start")
      << R{"a", Bytes("\n\0")} << open << L{Begin("a"), Entire("a", true)};
  QTest::newRow("several lines then a tail, start shown before")
      << R{"x", "y\nz\nw"} << open << L{Begin("x"), Entire("xy", true), Entire("z"), Begin("w")};
  QTest::newRow("tail shown, then grows by a later read")
      << R{"a\nb", "c"} << open << L{Entire("a"), Begin("b"), Begin("bc", true)};

  // Finish.
  QTest::newRow("finish completes a shown start")
      << R{"ab"} << finish << L{Begin("ab"), Entire("ab", true)};
  QTest::newRow("finish after a start shown twice")
      << R{"a", "b"} << finish << L{Begin("a"), Begin("ab", true), Entire("ab", true)};
  QTest::newRow("finish with nothing pending") << R{"a\n"} << finish << L{Entire("a")};
  // The CR already ended the line, so Finish has nothing pending and no empty line appears.
  QTest::newRow("finish after a final CR adds nothing") << R{"a\r"} << finish << L{Entire("a")};
  QTest::newRow("finish without any read") << R{} << finish << L{};
  // NULs alone leave no text, so Finish delivers nothing.
  QTest::newRow("finish after NUL only reads") << R{Bytes("\0")} << finish << L{};
}

void TestFramer::feed() { RunReads(); }

void TestFramer::lineLimit_data() {
  AddReadColumns();
  using L = QList<Delivery>;
  using R = QByteArrayList;
  const bool finish = true;
  const bool open = false;
  const QByteArray full = Run(kLimit, 'a');
  const QByteArray fullB = Run(kLimit, 'b');

  // A line of exactly kLimit bytes is not cut; the cut waits for a further text byte.
  QTest::newRow("exactly the limit then LF") << R{full + '\n'} << open << L{Entire(full)};
  QTest::newRow("exactly the limit then CRLF") << R{full + "\r\n"} << open << L{Entire(full)};
  QTest::newRow("exactly the limit then CR, LF in the next read")
      << R{full + '\r', "\n"} << open << L{Entire(full), Entire("")};
  // The NUL adds no text, so the full line is still whole when the LF comes.
  QTest::newRow("exactly the limit then NUL and LF")
      << R{full + Bytes("\0\n")} << open << L{Entire(full)};
  QTest::newRow("one byte past the limit")
      << R{full + "b\n"} << open << L{Entire(full), Entire("b")};
  QTest::newRow("twice the limit and more")
      << R{full + fullB + "cc\n"} << open << L{Entire(full), Entire(fullB), Entire("cc")};
  QTest::newRow("twice the limit exactly")
      << R{full + fullB + '\n'} << open << L{Entire(full), Entire(fullB)};
  // A read that fills the line exactly shows it as a start; the LF then completes it as a
  // replacement.
  QTest::newRow("limit reached at the end of a read, LF next")
      << R{full, "\n"} << open << L{Begin(full), Entire(full, true)};
  QTest::newRow("limit reached at the end of a read, text next")
      << R{full, "bc\n"} << open << L{Begin(full), Entire(full, true), Entire("bc")};
  // kLimit - 1 bytes are shown; b fills the line to kLimit and c, finding it full, cuts it, so the
  // replacing complete line ends in b and c starts the next line.
  QTest::newRow("limit crossed between reads")
      << R{Run(kLimit - 1, 'a'), "bc\n"} << open
      << L{Begin(Run(kLimit - 1, 'a')), Entire(Run(kLimit - 1, 'a') + 'b', true), Entire("c")};
  QTest::newRow("limit reached, NUL only read, then LF")
      << R{full, Bytes("\0"), "\n"} << open << L{Begin(full), Entire(full, true)};
  // kLimit + 1 text bytes come before the LF with two NULs among them; NULs do not count, so the
  // cut falls between b and c.
  QTest::newRow("NULs do not count towards the limit")
      << R{Run(kLimit - 1, 'a') + Bytes("\0b\0c\n")} << open
      << L{Entire(Run(kLimit - 1, 'a') + 'b'), Entire("c")};
  QTest::newRow("limit then finish") << R{full} << finish << L{Begin(full), Entire(full, true)};
  // b cuts the full line inside the read and is shown as a new start, which Finish then completes.
  QTest::newRow("past the limit then finish")
      << R{full + 'b'} << finish << L{Entire(full), Begin("b"), Entire("b", true)};
  // The two halves make exactly kLimit only when kLimit is even, which the expected full relies
  // on; z then cuts the full line.
  QTest::newRow("limit filled over many reads")
      << R{Run(kLimit / 2, 'a'), Run(kLimit / 2, 'a'), "z\n"} << open
      << L{Begin(Run(kLimit / 2, 'a')), Begin(full, true), Entire(full, true), Entire("z")};
}

void TestFramer::lineLimit() { RunReads(); }

void TestFramer::nulsAreWhereTheyCame_data() {
  QTest::addColumn<QByteArrayList>("reads");
  QTest::addColumn<bool>("finish");
  QTest::addColumn<QByteArrayList>("written");  // each complete line as the client wrote it
  using R = QByteArrayList;
  const QByteArray full = Run(kLimit, 'a');

  QTest::newRow("no NUL") << R{"ab\ncd\n"} << false << R{"ab", "cd"};
  QTest::newRow("NUL inside, at the start and at the end")
      << R{Bytes("\0a\0\0b\0\n")} << false << R{Bytes("\0a\0\0b\0")};
  QTest::newRow("NUL only line") << R{Bytes("\0\0\n")} << false << R{Bytes("\0\0")};
  // The LF after a NUL no longer pairs with the CR, so it ends a line of its own, written as that
  // one NUL.
  QTest::newRow("NUL between CR and LF belongs to the next line")
      << R{Bytes("a\r\0\nb\n")} << false << R{"a", Bytes("\0"), "b"};
  QTest::newRow("NULs over several reads")
      << R{Bytes("a\0"), Bytes("\0"), Bytes("b\0\n")} << false << R{Bytes("a\0\0b\0")};
  QTest::newRow("NUL after a line end starts the next line")
      << R{"a", Bytes("\n\0"), "b\n"} << false << R{"a", Bytes("\0b")};
  QTest::newRow("after a line within the read, which went without a copy")
      << R{Bytes("a\nb\0c\nd\n")} << false << R{"a", Bytes("b\0c"), "d"};
  QTest::newRow("finish keeps the NULs of an unfinished line")
      << R{Bytes("a\0")} << true << R{Bytes("a\0")};
  // The NULs after the last line end have no text after them, so Finish makes no line of them.
  QTest::newRow("NULs no byte follows before the end make no line")
      << R{Bytes("a\n\0\0")} << true << R{"a"};
  // The full line is cut only when b arrives, so the NUL before b is written with the full line,
  // not with b.
  QTest::newRow("a full line keeps the NULs that come before the next byte")
      << R{full + Bytes("\0b\n")} << false << R{full + Bytes("\0"), "b"};
  QTest::newRow("NULs inside a line cut by the limit")
      << R{Bytes("\0") + Run(kLimit - 1, 'a') + Bytes("\0bc\n")} << false
      << R{Bytes("\0") + Run(kLimit - 1, 'a') + Bytes("\0b"), "c"};
  // "<reset>" is never fed: the slot calls Reset on seeing it, so the NUL of "a\0" is forgotten.
  QTest::newRow("reset forgets the NULs")
      << R{Bytes("a\0"), QByteArray("<reset>"), "b\n"} << false << R{"b"};
}

void TestFramer::nulsAreWhereTheyCame() {
  QFETCH(QByteArrayList, reads);
  QFETCH(bool, finish);
  QFETCH(QByteArrayList, written);
  LineFramer framer;
  Recorder recorder;
  // The lambda reads Nuls() while the framer is inside the sink call, so Nuls() must describe the
  // line being delivered at that moment.
  recorder.writtenOf = [&framer](std::string_view line) { return WithNuls(line, framer.Nuls()); };
  for (const QByteArray& read : reads) {
    if (read == "<reset>")
      framer.Reset();
    else
      QVERIFY(framer.Feed(View(read), recorder.Sink()));
  }
  if (finish) QVERIFY(framer.Finish(recorder.Sink()));
  QCOMPARE(recorder.written, written);
}

// A client that writes nothing but NULs costs one entry however many come, and they all come with
// the line they are part of.
void TestFramer::aRunOfNulsIsOneEntry() {
  LineFramer framer;
  // 64 reads of 1 MiB of NULs each: 64 << 20 = 67108864 NULs, all before the x.
  const QByteArray nuls(1 << 20, '\0');
  std::size_t entries = 0;
  std::uint64_t count = 0;
  // Looks only at the complete line "x", taking the NUL entries as Nuls() reports them during that
  // delivery.
  const LineFramer::Sink sink = [&](std::string_view, TOutputType type, bool) {
    if (type != otEntireLine) return true;
    entries = framer.Nuls().size();
    count = framer.Nuls().empty() ? 0 : framer.Nuls().front().count;
    return true;
  };
  for (int i = 0; i < 64; ++i) QVERIFY(framer.Feed(View(nuls), sink));
  QVERIFY(framer.Feed("x\n", sink));
  QCOMPARE(entries, std::size_t(1));
  QCOMPARE(count, std::uint64_t(64) << 20);
}

void TestFramer::stop_data() {
  QTest::addColumn<QByteArrayList>("reads");
  QTest::addColumn<bool>("finish");
  QTest::addColumn<int>("stopAt");
  QTest::addColumn<int>("stoppedRead");  // index of the read refused; reads.size() for Finish
  QTest::addColumn<QList<Delivery>>("expected");
  using L = QList<Delivery>;
  using R = QByteArrayList;
  const QByteArray full = Run(kLimit, 'a');

  QTest::newRow("stop at the first of several lines")
      << R{"a\nb\nc"} << false << 0 << 0 << L{Entire("a")};
  QTest::newRow("stop at the second line")
      << R{"a\nb\nc"} << false << 1 << 0 << L{Entire("a"), Entire("b")};
  // stopAt counts deliveries from 0: delivery 1 is the start of b, so that read's Feed returns
  // false.
  QTest::newRow("stop at the shown start")
      << R{"a\nb"} << false << 1 << 0 << L{Entire("a"), Begin("b")};
  // Refusing "a" at its CR leaves the LF and "b\n" unprocessed, so "b" is never delivered.
  QTest::newRow("stop before the LF of a CRLF")
      << R{"a\r\nb\n"} << false << 0 << 0 << L{Entire("a")};
  QTest::newRow("stop in a later read")
      << R{"a\n", "b\nc\n", "d\n"} << false << 1 << 1 << L{Entire("a"), Entire("b")};
  // The cut delivery is refused, so "bcd" is never delivered.
  QTest::newRow("stop at a line cut by the limit")
      << R{full + "bcd\n"} << false << 0 << 0 << L{Entire(full)};
  // Finish's completion of the shown start is delivery 1; stoppedRead equal to reads.size() marks
  // that Finish, not a Feed, returns false.
  QTest::newRow("stop at finish") << R{"ab"} << true << 1 << 1
                                  << L{Begin("ab"), Entire("ab", true)};
}

void TestFramer::stop() {
  QFETCH(QByteArrayList, reads);
  QFETCH(bool, finish);
  QFETCH(int, stopAt);
  QFETCH(int, stoppedRead);
  QFETCH(QList<Delivery>, expected);

  LineFramer framer;
  Recorder recorder;
  recorder.stopAt = stopAt;
  // Reads up to and including the refused one are fed: each earlier Feed must return true and the
  // refused one false; later reads are never fed.
  for (int i = 0; i < reads.size() && i <= stoppedRead; ++i)
    QCOMPARE(framer.Feed(View(reads[i]), recorder.Sink()), i != stoppedRead);
  if (finish) QCOMPARE(framer.Finish(recorder.Sink()), stoppedRead != reads.size());
  COMPARE_DELIVERIES(recorder.deliveries, expected);

  // The link resets the framer when it stops; the next client starts afresh.
  framer.Reset();
  recorder.deliveries.clear();
  recorder.stopAt = -1;
  // Whatever the stopped framer held or left unread must not reach the new client: "z" has to
  // arrive as a complete line that replaces nothing.
  QVERIFY(framer.Feed("z\n", recorder.Sink()));
  COMPARE_DELIVERIES(recorder.deliveries, QList<Delivery>{Entire("z")});
}

void TestFramer::reset_data() {
  QTest::addColumn<QByteArrayList>("before");
  QTest::addColumn<QByteArrayList>("after");
  QTest::addColumn<bool>("finish");
  QTest::addColumn<QList<Delivery>>("expected");  // deliveries after the reset
  using L = QList<Delivery>;
  using R = QByteArrayList;

  QTest::newRow("shown start is forgotten") << R{"ab"} << R{"c\n"} << false << L{Entire("c")};
  // "ab" was shown before Reset, yet "c" is shown as a first start, not as a replacement.
  QTest::newRow("new start is not a replacement") << R{"ab"} << R{"c"} << false << L{Begin("c")};
  QTest::newRow("finish after reset delivers nothing") << R{"ab"} << R{} << true << L{};
  QTest::newRow("line at the limit is forgotten")
      << R{Run(kLimit, 'a')} << R{"b\n"} << false << L{Entire("b")};
  QTest::newRow("reset with nothing pending") << R{"a\n"} << R{"b"} << false << L{Begin("b")};
  // The CR already ended "a"; after Reset the LF cannot pair with it, so it ends an empty line.
  QTest::newRow("reset after a final CR")
      << R{"a\r"} << R{"\nb\n"} << false << L{Entire(""), Entire("b")};
}

void TestFramer::reset() {
  QFETCH(QByteArrayList, before);
  QFETCH(QByteArrayList, after);
  QFETCH(bool, finish);
  QFETCH(QList<Delivery>, expected);

  LineFramer framer;
  Recorder recorder;
  for (const QByteArray& read : before) QVERIFY(framer.Feed(View(read), recorder.Sink()));
  framer.Reset();
  // Only deliveries made after the reset are compared.
  recorder.deliveries.clear();
  for (const QByteArray& read : after) QVERIFY(framer.Feed(View(read), recorder.Sink()));
  if (finish) QVERIFY(framer.Finish(recorder.Sink()));
  COMPARE_DELIVERIES(recorder.deliveries, expected);
}

void TestFramer::splitAnywhere_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArrayList>("lines");  // complete lines from one burst and Finish

  QTest::newRow("protocol lines") << Bytes("0:$1\r\n1:$2\n") << QByteArrayList{"0:$1", "1:$2"};
  QTest::newRow("mixed ends and a tail")
      << Bytes("a\r\nb\rc\nd") << QByteArrayList{"a", "b", "c", "d"};
  QTest::newRow("empty CRLF lines") << Bytes("\r\n\r\n") << QByteArrayList{"", ""};
  QTest::newRow("CR NUL LF") << Bytes("x\r\0\ny\n") << QByteArrayList{"x", "", "y"};
  QTest::newRow("NULs everywhere") << Bytes("\0a\0\r\0\n\0b\0") << QByteArrayList{"a", "", "b"};
  QTest::newRow("log text") << Bytes("line one\nline two\r\n\r\nlast")
                            << QByteArrayList{"line one", "line two", "", "last"};
  QTest::newRow("bare line ends") << Bytes("\n\r\r\n\n\r") << QByteArrayList{"", "", "", "", ""};
  QTest::newRow("high and control bytes")
      << Bytes("\x80\x01\r\n\xff\t\r") << QByteArrayList{Bytes("\x80\x01"), Bytes("\xff\t")};
}

void TestFramer::splitAnywhere() {
  QFETCH(QByteArray, text);
  QFETCH(QByteArrayList, lines);

  {
    LineFramer framer;
    Recorder recorder;
    // The whole text in one read, then Finish, gives the lines the row lists.
    QVERIFY(framer.Feed(View(text), recorder.Sink()));
    QVERIFY(framer.Finish(recorder.Sink()));
    QCOMPARE(recorder.EntireLines(), lines);
  }

  // Every two-way split, including k = 0 and k = size, where one of the reads is empty.
  for (qsizetype k = 0; k <= text.size(); ++k) {
    LineFramer framer;
    Recorder recorder;
    QVERIFY(framer.Feed(View(text.left(k)), recorder.Sink()));
    QVERIFY(framer.Feed(View(text.mid(k)), recorder.Sink()));
    QVERIFY(framer.Finish(recorder.Sink()));

    // Example: "0:$1\r\n1:$2\n" split at 5 leaves the CR at the end of the first read;
    // LineEndsIn("0:$1\r") is 1, so the extra empty line goes between "0:$1" and "1:$2".
    QByteArrayList expected = lines;
    // A CR that ends a read cannot see its LF, which then ends an empty line of its own.
    if (k > 0 && k < text.size() && text[k - 1] == '\r' && text[k] == '\n')
      expected.insert(LineEndsIn(text.left(k)), QByteArray());
    const QByteArray where = "split at " + QByteArray::number(k);
    QVERIFY2(recorder.EntireLines() == expected, where.constData());
  }

  {
    LineFramer framer;
    Recorder recorder;
    // One byte per read, so no CR shares a read with its LF and LinesByteByByte gives the expected
    // lines.
    for (const char c : text) QVERIFY(framer.Feed(std::string_view(&c, 1), recorder.Sink()));
    QVERIFY(framer.Finish(recorder.Sink()));
    QCOMPARE(recorder.EntireLines(), LinesByteByByte(text));
  }
}

void TestFramer::randomAgainstReference_data() {
  QTest::addColumn<quint32>("seed");
  QTest::addColumn<int>("rounds");
  QTest::addColumn<int>("bytesPerRound");
  QTest::addColumn<int>("maxRead");
  QTest::addColumn<int>("lineEndOneIn");  // a byte is CR, LF or NUL once in this many
  QTest::addColumn<int>("stopOneIn");     // the sink refuses a delivery once in this many; 0 never

  QTest::newRow("dense line ends, small reads") << 1u << 300 << 200 << 8 << 3 << 0;
  QTest::newRow("only CR, LF and NUL") << 2u << 300 << 100 << 5 << 1 << 0;
  QTest::newRow("sparse line ends, larger reads") << 3u << 100 << 3000 << 400 << 25 << 0;
  // A line end about once in 100000 bytes, in reads of up to 90000 bytes, so that, as the row name
  // says, lines run past the limit.
  QTest::newRow("lines past the limit") << 4u << 4 << 300000 << 90000 << 100000 << 0;
  QTest::newRow("sink stops now and then") << 5u << 300 << 300 << 20 << 4 << 7;
}

void TestFramer::randomAgainstReference() {
  QFETCH(quint32, seed);
  QFETCH(int, rounds);
  QFETCH(int, bytesPerRound);
  QFETCH(int, maxRead);
  QFETCH(int, lineEndOneIn);
  QFETCH(int, stopOneIn);

  // A fixed seed makes each row's text, read sizes and refusals the same on every run.
  QRandomGenerator random(seed);
  static constexpr char kLineBytes[] = {'\r', '\n', '\0'};

  LineFramer framer;
  ReferenceFramer reference;
  Recorder got;
  Recorder want;
  got.writtenOf = [&framer](std::string_view line) { return WithNuls(line, framer.Nuls()); };
  want.writtenOf = [&reference](std::string_view) { return reference.Written(); };
  for (int round = 0; round < rounds; ++round) {
    QByteArray text;
    text.reserve(bytesPerRound);
    for (int i = 0; i < bytesPerRound; ++i) {
      // Apart from the forced line bytes, bounded(256) can also yield CR, LF or NUL.
      if (random.bounded(lineEndOneIn) == 0)
        text += kLineBytes[random.bounded(3)];
      else
        text += static_cast<char>(random.bounded(256));
    }

    QByteArrayList reads;
    for (qsizetype at = 0; at < text.size();) {
      // mid stops at the end of the text, so the last read may be shorter than n; at then passes
      // the end and the loop stops.
      const qsizetype n = random.bounded(maxRead + 1);  // empty reads happen too
      reads.append(text.mid(at, n));
      at += n;
    }

    // Deliveries and written lines pile up over the rounds; these marks limit the comparison to
    // this round.
    const qsizetype start = got.deliveries.size();
    const qsizetype writtenStart = got.written.size();
    for (const QByteArray& read : reads) {
      // Both refuse the same delivery; a framer that strays is caught by the comparison.
      if (stopOneIn > 0 && random.bounded(stopOneIn) == 0) {
        // The refused delivery lies 0 to 2 deliveries ahead; want gets the same offset from its
        // own count, which names the same delivery while both lists agree.
        got.stopAt = got.deliveries.size() + random.bounded(3);
        want.stopAt = want.deliveries.size() + (got.stopAt - got.deliveries.size());
      }
      const bool goOn = framer.Feed(View(read), got.Sink());
      const bool wantGoOn = reference.Feed(read, want.Sink());
      QCOMPARE(goOn, wantGoOn);
      // A refusal resets both, as the link does, and the remaining reads go to the reset framers.
      if (!goOn) {
        framer.Reset();
        reference.Reset();
      }
    }
    // Finish must agree in its result too; both are then reset so the next round starts afresh.
    QCOMPARE(framer.Finish(got.Sink()), reference.Finish(want.Sink()));
    framer.Reset();
    reference.Reset();

    const QByteArray where = "round " + QByteArray::number(round) + ", deliveries from " +
                             QByteArray::number(start) + '\n';
    QByteArray why;
    // want is cut at got's start, which is the same index because every earlier round already
    // matched.
    QVERIFY2(SameDeliveries(got.deliveries.mid(start), want.deliveries.mid(start), &why),
             QByteArray(where + why).constData());
    // And each complete line as written, its NULs where they came.
    QVERIFY2(got.written.mid(writtenStart) == want.written.mid(writtenStart), where.constData());
  }
}

// Runs the tests without creating an application object; none of them needs one.
QTEST_APPLESS_MAIN(TestFramer)

#include "tst_framer.moc"
