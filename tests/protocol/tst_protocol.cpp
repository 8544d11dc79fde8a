/*
 * Unit tests for the GPIO port wire protocol and the bit layout of a port word. The parse rows run
 * ParsePortLine over raw client lines, including embedded NULs and high bytes, and cover every
 * kind of result. The format rows, together with a seeded round trip, hold FormatPortLine to
 * printf's "%d:$%X" and feed its output back through the parser. The column, binary-row and LED
 * rows check the column-to-bit mapping, the mask helpers and the LED bit. Every comparison goes
 * through Describe, so a failing row prints the kind, port and word as text.
 */
#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <QTest>
#include <cstddef>
#include <string_view>

#include "gpio/port_bits.h"
#include "gpio/port_protocol.h"

using gpio::PortLine;
using gpio::PortWord;

namespace {

// Raw bytes of a literal, embedded NULs included: a line from the client is not a C string.
template <std::size_t N>
QByteArray Bytes(const char (&text)[N]) {
  // N counts the literal's terminating NUL but not the embedded ones, so N - 1 keeps every written
  // byte: Bytes("1:\0") is 3 bytes long.
  return QByteArray(text, static_cast<qsizetype>(N - 1));
}

std::string_view View(const QByteArray& bytes) {
  // The explicit size carries embedded NULs and high bytes through to the parser; a constructor
  // that stops at the first NUL would cut "1:4\0" short.
  return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QByteArray KindName(int kind) {
  switch (kind) {
    case PortLine::NotPortLine:
      return QByteArray("NotPortLine");
    case PortLine::InvalidValue:
      return QByteArray("InvalidValue");
    case PortLine::Word:
      return QByteArray("Word");
  }
  // A kind outside the three named ones falls out of the switch and still prints, as "kind 7" for
  // example.
  return QByteArray("kind ") + QByteArray::number(kind);
}

// The message for a mismatch names the kind, so a failing row says at once what went wrong.
QByteArray Describe(const PortLine& line) {
  // The word is printed in upper-case hex, so 0xabcdef01 and 0xABCDEF01 describe alike.
  return KindName(line.kind) + " port " + QByteArray::number(line.port) + " word 0x" +
         QByteArray::number(line.word, 16).toUpper();
}

// The longest line whose value still lies wholly in the decoded window.
constexpr qsizetype kWindowEnd = 11;

}  // namespace

// Each *_data slot fills the table that its same-named test slot reads row by row through QFETCH.
class TestProtocol : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void parse_data();
  void parse();
  void format_data();
  void format();
  void roundTrip();
  void columnBit_data();
  void columnBit();
  void rowReadsAsBinary_data();
  void rowReadsAsBinary();
  void led_data();
  void led();
};

void TestProtocol::parse_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<int>("outputType");
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("port");
  QTest::addColumn<uint>("word");

  // The enums are stored as int because the table columns are int; parse casts them back to
  // TOutputType and PortLine::Kind.
  const int entire = otEntireLine;
  const int beginning = otBeginningOfLine;
  const int none = PortLine::NotPortLine;
  const int invalid = PortLine::InvalidValue;
  const int word = PortLine::Word;

  auto valid = [&](const char* name, const QByteArray& line, int port, uint value) {
    QTest::newRow(name) << line << entire << word << port << value;
  };
  // A bad value is still a port line: the port is known, the word is not.
  auto bad = [&](const char* name, const QByteArray& line, int port) {
    // The 0u word is a placeholder, since parse zeroes the word of any result that is not Word.
    QTest::newRow(name) << line << entire << invalid << port << 0u;
  };
  auto notPort = [&](const char* name, const QByteArray& line, int type) {
    // Port and word are both 0 because parse zeroes them when the kind is NotPortLine.
    QTest::newRow(name) << line << type << none << 0 << 0u;
  };

  // Hex, full width, top bit included.
  valid("hex word", Bytes("0:$12345678"), 0, 0x12345678u);
  valid("hex all ones", Bytes("4:$FFFFFFFF"), 4, 0xFFFFFFFFu);
  // 0xFFFBFFFF has only bit 18 clear, the LED bit that the led rows test.
  valid("hex led bit clear", Bytes("1:$FFFBFFFF"), 1, 0xFFFBFFFFu);
  valid("hex top bit and bit 0", Bytes("2:$80000001"), 2, 0x80000001u);
  valid("hex lower case", Bytes("3:$abcdef01"), 3, 0xABCDEF01u);
  valid("hex mixed case", Bytes("3:$aBcD"), 3, 0xABCDu);
  valid("hex leading zeros", Bytes("0:$00000001"), 0, 1u);
  valid("hex zero", Bytes("0:$0"), 0, 0u);
  // The $, 0x, 0X, x and X prefixes all select hex.
  valid("hex 0x prefix", Bytes("1:0x1F"), 1, 0x1Fu);
  valid("hex 0X prefix", Bytes("1:0X1f"), 1, 0x1Fu);
  valid("hex x prefix", Bytes("1:x1f"), 1, 0x1Fu);
  valid("hex X prefix", Bytes("1:X1F"), 1, 0x1Fu);
  valid("hex x prefix full width", Bytes("1:x12345678"), 1, 0x12345678u);

  // Decimal.
  valid("decimal word", Bytes("1:305419896"), 1, 0x12345678u);
  // Without a prefix, digits are read as decimal even when there are eight of them: 12345678 is
  // 0xBC614E.
  valid("decimal eight digits is not hex", Bytes("1:12345678"), 1, 0xBC614Eu);
  valid("decimal nine nines", Bytes("1:999999999"), 1, 0x3B9AC9FFu);
  valid("decimal leading zeros", Bytes("2:000000042"), 2, 42u);
  valid("decimal all zeros", Bytes("3:000000000"), 3, 0u);
  valid("decimal zero", Bytes("3:0"), 3, 0u);
  valid("decimal single digit port 4", Bytes("4:7"), 4, 7u);

  // Sign and leading spaces.
  valid("minus one", Bytes("1:-1"), 1, 0xFFFFFFFFu);
  valid("minus hex one", Bytes("1:-$1"), 1, 0xFFFFFFFFu);
  valid("minus hex fifteen after spaces", Bytes("1:  -$F"), 1, 0xFFFFFFF1u);
  valid("minus 0x prefix", Bytes("1:-0x10"), 1, 0xFFFFFFF0u);
  valid("minus zero", Bytes("1:-0"), 1, 0u);
  valid("plus hex", Bytes("1:+$10"), 1, 0x10u);
  valid("plus decimal", Bytes("1:+42"), 1, 42u);
  valid("plus 0x prefix", Bytes("1:+0x10"), 1, 0x10u);
  valid("one leading space", Bytes("1: 42"), 1, 42u);
  // Eight spaces and the digit fill the nine window bytes exactly; the row at 151 moves the digit
  // one byte past the window.
  valid("spaces fill the window but one digit", Bytes("1:        7"), 1, 7u);
  valid("spaces before hex", Bytes("1:  $FFFFFF"), 1, 0xFFFFFFu);

  // The window: bytes 3 to 11, the rest is never looked at.
  valid("nine hex digits keep eight", Bytes("1:$123456789"), 1, 0x12345678u);
  // The two-byte 0x prefix leaves seven digits: "0x1234567" gives 0x1234567.
  valid("0x prefix keeps seven digits", Bytes("0:0x12345678"), 0, 0x1234567u);
  valid("ten decimal digits lose the last", Bytes("2:1234567890"), 2, 123456789u);
  // "4294967295" is cut to "429496729", which is 0x19999999.
  valid("decimal above 32 bits is cut by the window", Bytes("2:4294967295"), 2, 0x19999999u);
  valid("minus hex cut to seven digits", Bytes("1:-$FFFFFFFF"), 1, 0xF0000001u);
  // "-$8000000" is what fits the window, giving -0x8000000, which is 0xF8000000.
  valid("minus hex top bit cut", Bytes("1:-$80000000"), 1, 0xF8000000u);
  // "-21474836" is what fits the window, and negated in 32 bits that is 0xFEB851EC.
  valid("minus decimal cut to eight digits", Bytes("1:-2147483648"), 1, 0xFEB851ECu);
  valid("minus nine nines cut to eight", Bytes("1:-999999999"), 1, 0xFA0A1F01u);
  // Bytes after byte 11 are never read, so a CR, NUL, non-hex letter or high byte there leaves the
  // value intact.
  valid("text after the window", Bytes("0:$00000001 and more"), 0, 1u);
  valid("space after the window", Bytes("0:$00000001 "), 0, 1u);
  valid("CR after the window", Bytes("0:$00000001\r"), 0, 1u);
  valid("junk hex after the window", Bytes("0:$00000001G"), 0, 1u);
  valid("NUL after the window", Bytes("0:$00000001\0"), 0, 1u);
  valid("high byte after the window", Bytes("0:$00000001\xff"), 0, 1u);

  // Invalid values: the whole field must match.
  bad("empty field", Bytes("1:"), 1);
  bad("empty field port 0", Bytes("0:"), 0);
  bad("empty field port 4", Bytes("4:"), 4);
  // Unlike the rows at 138 and 139, this trailing space and the CR at 171 fall inside the window,
  // so they spoil the value.
  bad("trailing space", Bytes("1:42 "), 1);
  bad("trailing tab", Bytes("1:5\t"), 1);
  bad("only spaces", Bytes("1:   "), 1);
  bad("window all spaces", Bytes("1:         7"), 1);
  bad("leading tab", Bytes("1:\t5"), 1);
  bad("lone dollar", Bytes("1:$"), 1);
  bad("lone x", Bytes("1:x"), 1);
  bad("lone 0x", Bytes("1:0x"), 1);
  bad("lone 0X", Bytes("1:0X"), 1);
  bad("lone minus", Bytes("1:-"), 1);
  bad("lone plus", Bytes("1:+"), 1);
  bad("minus and lone dollar", Bytes("1:-$"), 1);
  bad("non hex digit", Bytes("1:$G0"), 1);
  bad("hex digit in decimal", Bytes("1:12a"), 1);
  // A sign must be followed directly by the prefix or the digits, and only one sign is allowed,
  // before any prefix.
  bad("space after sign", Bytes("1:- 5"), 1);
  bad("two signs", Bytes("1:+-5"), 1);
  bad("two minus signs", Bytes("1:--5"), 1);
  bad("sign after prefix", Bytes("1:0x-1"), 1);
  bad("sign after dollar", Bytes("1:$-1"), 1);
  bad("two prefixes", Bytes("1:$0x1F"), 1);
  bad("two dollars", Bytes("1:$$1"), 1);
  bad("dollar after digits", Bytes("1:1$"), 1);
  bad("space between digits", Bytes("1:$1 2"), 1);
  bad("CR inside the window", Bytes("1:$1\r"), 1);
  bad("lone NUL", Bytes("1:\0"), 1);
  // A NUL inside the window counts as an ordinary bad byte, not as the end of the line.
  bad("NUL after digits", Bytes("1:4\0"), 1);
  bad("NUL between digits",
      Bytes("1:4\0"
            "2"),
      1);
  bad("NUL before digits",
      Bytes("1:\0"
            "42"),
      1);
  bad("high byte after digits", Bytes("1:$FF\x80"), 1);
  bad("high byte alone", Bytes("1:\xff"), 1);
  // 0xB1 is '1' with the top bit set: a sign-extending digit test would take it for a digit.
  bad("digit with top bit set", Bytes("1:\xb1"), 1);
  bad("hex digit with top bit set", Bytes("1:$\xc1"), 1);
  // The two-byte superscript one is not taken as a digit.
  bad("UTF-8 superscript one", Bytes("1:\xc2\xb9"), 1);

  // Not a port line at all.
  notPort("empty", Bytes(""), entire);
  notPort("one digit", Bytes("1"), entire);
  notPort("colon only", Bytes(":"), entire);
  // The rows accept ports 0 to 4 and reject 5 and 9, which matches the range that roundTrip walks
  // up to kPortCount.
  notPort("port 5", Bytes("5:$1"), entire);
  notPort("port 9", Bytes("9:1"), entire);
  notPort("slash before 0", Bytes("/:1"), entire);
  notPort("letter port", Bytes("a:1"), entire);
  notPort("two digit port", Bytes("00:$1"), entire);
  notPort("semicolon", Bytes("1;$1"), entire);
  notPort("leading space", Bytes(" 1:$1"), entire);
  notPort("NUL port", Bytes("\0:1"), entire);
  // A NUL in place of the colon makes the line plain text.
  notPort("NUL colon",
          Bytes("1\0"
                "1"),
          entire);
  notPort("port digit with top bit set", Bytes("\xb1:1"), entire);
  notPort("high byte port", Bytes("\xff:$1"), entire);
  notPort("log text", Bytes("Hello, board"), entire);

  // An unfinished line is shown only, never decoded, however valid it looks.
  notPort("beginning of valid line", Bytes("0:$12345678"), beginning);
  notPort("beginning of decimal line", Bytes("1:42"), beginning);
  notPort("beginning of empty field", Bytes("1:"), beginning);
  notPort("beginning of invalid value", Bytes("1:$G"), beginning);
  notPort("beginning empty", Bytes(""), beginning);
}

void TestProtocol::parse() {
  QFETCH(QByteArray, line);
  QFETCH(int, outputType);
  QFETCH(int, kind);
  QFETCH(int, port);
  QFETCH(uint, word);

  // The output type is passed along with the line because a line still marked as beginning is
  // never decoded, as the rows at 210 show.
  PortLine got = gpio::ParsePortLine(View(line), static_cast<TOutputType>(outputType));
  // A field the kind gives no meaning (the word of a bad value, the port of log text) is not
  // promised, so it is left out of the comparison.
  if (got.kind != PortLine::Word) got.word = 0;
  if (got.kind == PortLine::NotPortLine) got.port = 0;
  // The expected value is built as a PortLine, so both sides go through the same Describe text.
  const PortLine expected{static_cast<PortLine::Kind>(kind), port, word};
  QCOMPARE(Describe(got), Describe(expected));
}

void TestProtocol::format_data() {
  QTest::addColumn<int>("port");
  QTest::addColumn<uint>("word");
  QTest::addColumn<QByteArray>("line");

  QTest::newRow("zero") << 0 << 0u << QByteArray("0:$0");
  QTest::newRow("one digit") << 3 << 0xAu << QByteArray("3:$A");
  QTest::newRow("top bit and bit 0") << 2 << 0x80000001u << QByteArray("2:$80000001");
  QTest::newRow("upper case, no leading zeros") << 1 << 0xABCDu << QByteArray("1:$ABCD");
  QTest::newRow("all ones") << 4 << 0xFFFFFFFFu << QByteArray("4:$FFFFFFFF");
  QTest::newRow("inner zeros kept") << 0 << 0x10000000u << QByteArray("0:$10000000");
  QTest::newRow("led bit only") << 1 << 0x40000u << QByteArray("1:$40000");
  // Leading zeros are dropped, so 0x0FEDCBA9 formats as seven digits.
  QTest::newRow("every hex digit") << 2 << 0x0FEDCBA9u << QByteArray("2:$FEDCBA9");
}

void TestProtocol::format() {
  QFETCH(int, port);
  QFETCH(uint, word);
  QFETCH(QByteArray, line);

  const std::string got = gpio::FormatPortLine(port, word);
  // FormatPortLine returns a std::string, which is converted here to compare with the QByteArray
  // in the table.
  QCOMPARE(QByteArray::fromStdString(got), line);
}

void TestProtocol::roundTrip() {
  // A fixed seed makes the random words the same on every run, so a failure can be reproduced.
  QRandomGenerator random(0x564F524Cu);
  // These hand-picked words cover zero, the LED bit alone, the sign boundary and all ones before
  // the random words are added.
  QList<PortWord> words{0u, 1u, 0x40000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  for (int i = 0; i < 2000; ++i) {
    // Shifting spreads the words over every length of hex text, not only eight digits.
    words.append(random.generate() >> random.bounded(32));
  }

  for (const PortWord word : words) {
    // Every word is formatted for every port from 0 to kPortCount - 1.
    for (int port = 0; port < gpio::kPortCount; ++port) {
      const QByteArray line = QByteArray::fromStdString(gpio::FormatPortLine(port, word));
      // printf's "%d:$%X" is the independent account of the wire format.
      QCOMPARE(line, QString::asprintf("%d:$%X", port, word).toLatin1());
      // The longest line, such as "4:$FFFFFFFF", is 11 bytes, so every formatted line fits in the
      // decoded window.
      QVERIFY2(line.size() <= kWindowEnd, line.constData());

      const PortLine parsed = gpio::ParsePortLine(View(line), otEntireLine);
      QCOMPARE(Describe(parsed), Describe(PortLine{PortLine::Word, port, word}));

      // A line that fills the window still decodes when the client adds text after it.
      if (line.size() == kWindowEnd) {
        // Appended text starts at byte 12, outside the window, so the word must decode unchanged.
        const QByteArray longer = line + QByteArray(" trailing");
        const PortLine parsedLonger = gpio::ParsePortLine(View(longer), otEntireLine);
        QCOMPARE(Describe(parsedLonger), Describe(PortLine{PortLine::Word, port, word}));
      }
    }
  }
}

void TestProtocol::columnBit_data() {
  QTest::addColumn<int>("column");
  QTest::addColumn<int>("bit");

  // The columns count from the left, so column c is bit 32 - c: column 14 is bit 18 and column 32
  // is bit 0.
  QTest::newRow("leftmost column is the top bit") << 1 << 31;
  QTest::newRow("second column") << 2 << 30;
  QTest::newRow("led column") << 14 << 18;
  QTest::newRow("left of the middle") << 16 << 16;
  QTest::newRow("right of the middle") << 17 << 15;
  QTest::newRow("second to last column") << 31 << 1;
  QTest::newRow("rightmost column is bit 0") << 32 << 0;
}

void TestProtocol::columnBit() {
  QFETCH(int, column);
  QFETCH(int, bit);

  // Each row checks both directions of the mapping and that the mask is the single bit of that
  // column.
  QCOMPARE(gpio::BitOfColumn(column), bit);
  QCOMPARE(gpio::ColumnOfBit(bit), column);
  QCOMPARE(gpio::MaskOfColumn(column), PortWord{1} << bit);
}

void TestProtocol::rowReadsAsBinary_data() {
  QTest::addColumn<uint>("word");

  QTest::newRow("zero") << 0u;
  QTest::newRow("top bit") << 0x80000000u;
  QTest::newRow("bit 0") << 1u;
  QTest::newRow("led bit") << 0x40000u;
  QTest::newRow("pattern") << 0x12345678u;
  QTest::newRow("alternating") << 0xA5A5A5A5u;
  QTest::newRow("all ones") << 0xFFFFFFFFu;
}

void TestProtocol::rowReadsAsBinary() {
  QFETCH(uint, word);

  QByteArray row;
  for (int column = 1; column <= gpio::kColumnCount; ++column)
    row += (word & gpio::MaskOfColumn(column)) != 0 ? '1' : '0';
  // QByteArray::number(word, 2) drops leading zeros, so the text is padded back to kColumnCount;
  // for word 1 that gives 31 zeros and then a 1.
  QCOMPARE(row, QByteArray::number(word, 2).rightJustified(gpio::kColumnCount, '0'));
}

void TestProtocol::led_data() {
  QTest::addColumn<uint>("word");
  QTest::addColumn<bool>("lit");

  // These rows expect the LED to be lit exactly when bit 18 is clear, whatever the other bits are.
  QTest::newRow("all zeros lights") << 0u << true;
  QTest::newRow("all ones is dark") << 0xFFFFFFFFu << false;
  QTest::newRow("only bit 18 is dark") << 0x40000u << false;
  QTest::newRow("all but bit 18 lights") << 0xFFFBFFFFu << true;
  QTest::newRow("bit 17 does not matter") << 0x20000u << true;
  QTest::newRow("bit 19 does not matter") << 0x80000u << true;
  QTest::newRow("neighbours set, bit 18 clear") << 0xA0000u << true;
  QTest::newRow("top bit does not matter") << 0x80000000u << true;
}

void TestProtocol::led() {
  QFETCH(uint, word);
  QFETCH(bool, lit);

  QCOMPARE(gpio::LedLit(word), lit);
  // These checks do not depend on the row; they pin the LED mask to bit 18 and that bit to column
  // 14.
  QCOMPARE(gpio::kLedMask, PortWord{0x40000});
  QCOMPARE(gpio::ColumnOfBit(gpio::kLedBit), 14);
}

// QTEST_APPLESS_MAIN creates no application object, since none of these tests runs an event loop.
QTEST_APPLESS_MAIN(TestProtocol)

#include "tst_protocol.moc"
