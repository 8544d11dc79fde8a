// The one escaping every message and report uses: what stays, what becomes an escape, and that
// the result is always valid UTF-8 without a control character, whatever the bytes.
#include <QtTest>
#include <random>
#include <string>

#include "text/visible_text.h"

namespace {

// Converts with the array's size, so NUL bytes in the row data are kept.
std::string Bytes(const QByteArray& b) { return b.toStdString(); }

// Valid UTF-8 holding no C0 control but TAB, no DEL and no C1 control.
bool SafeToShow(const std::string& text) {
  const QByteArray bytes = QByteArray::fromStdString(text);
  // Invalid UTF-8 fails at once, before decoding could replace bad bytes.
  if (!QUtf8StringView(bytes).isValidUtf8()) return false;
  // Also rejects the noncharacters U+FFFE and U+FFFF.
  for (const char32_t c : QString::fromUtf8(bytes).toUcs4())
    if ((c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF)
      return false;
  return true;
}

}  // namespace

class tst_VisibleText : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void cases_data();
  void cases();
  void everyByteAlone();
  void randomBytesAreSafe();
};

void tst_VisibleText::cases_data() {
  QTest::addColumn<QByteArray>("in");
  QTest::addColumn<QByteArray>("out");
  // Each row pairs raw input with the exact output. An escaped byte becomes a backslash, x and two
  // lowercase hex digits.
  QTest::newRow("plain") << QByteArray("boot ok: 1:$FFFBFFFF")
                         << QByteArray("boot ok: 1:$FFFBFFFF");
  QTest::newRow("empty") << QByteArray() << QByteArray();
  QTest::newRow("colour") << QByteArray("\x1b[31mred\x1b[0m") << QByteArray("\\x1b[31mred\\x1b[0m");
  QTest::newRow("terminal title") << QByteArray("\x1b]0;pwned\x07")
                                  << QByteArray("\\x1b]0;pwned\\x07");
  QTest::newRow("tab stays") << QByteArray("a\tb") << QByteArray("a\tb");
  // CR and LF are escaped too, so a message stays on one line.
  QTest::newRow("line ends") << QByteArray("a\r\nb\n") << QByteArray("a\\x0d\\x0ab\\x0a");
  QTest::newRow("NUL") << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
  QTest::newRow("DEL") << QByteArray("\x7f") << QByteArray("\\x7f");
  // A backslash is not itself escaped, so the input C:\x1b comes out unchanged.
  QTest::newRow("backslash stays") << QByteArray("C:\\x1b") << QByteArray("C:\\x1b");
  // A C1 control that is valid UTF-8 still has both of its bytes escaped.
  QTest::newRow("C1 CSI") << QByteArray(
                                 "\xc2\x9b"
                                 "2J")
                          << QByteArray(
                                 "\\xc2\\x9b"
                                 "2J");
  QTest::newRow("no-break space stays") << QByteArray("\xc2\xa0") << QByteArray("\xc2\xa0");
  QTest::newRow("Japanese stays") << QByteArray("エミュレータ") << QByteArray("エミュレータ");
  QTest::newRow("four bytes stay")
      << QByteArray("\xf0\x9f\x94\xa5") << QByteArray("\xf0\x9f\x94\xa5");
  QTest::newRow("replacement character stays")
      << QByteArray("\xef\xbf\xbd") << QByteArray("\xef\xbf\xbd");
  QTest::newRow("noncharacter FFFE") << QByteArray("\xef\xbf\xbe") << QByteArray("\\xef\\xbf\\xbe");
  // Broken sequences escape only their own bytes; the ASCII next to them stays.
  QTest::newRow("lone continuation") << QByteArray("a\x80z") << QByteArray("a\\x80z");
  QTest::newRow("cut at the end") << QByteArray("a\xe3\x81") << QByteArray("a\\xe3\\x81");
  QTest::newRow("cut before ASCII") << QByteArray("\xe3\x81z") << QByteArray("\\xe3\\x81z");
  // Overlong forms, surrogates and code points past U+10FFFF are invalid UTF-8, so each byte is
  // escaped.
  QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\\xc0\\xaf");
  QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\\xed\\xa0\\x80");
  QTest::newRow("beyond Unicode") << QByteArray("\xf4\x90\x80\x80")
                                  << QByteArray("\\xf4\\x90\\x80\\x80");
  QTest::newRow("FF FE") << QByteArray("\xff\xfe") << QByteArray("\\xff\\xfe");
  QTest::newRow("XML's own") << QByteArray("]]> </failure> &amp;")
                             << QByteArray("]]> </failure> &amp;");
}

void tst_VisibleText::cases() {
  QFETCH(QByteArray, in);
  QFETCH(QByteArray, out);
  QCOMPARE(QByteArray::fromStdString(VisibleText(Bytes(in))), out);
}

void tst_VisibleText::everyByteAlone() {
  for (int b = 0; b < 256; ++b) {
    const std::string in(1, char(b));
    // Only TAB and 0x20 to 0x7E stay alone; 0x80 and above is never valid UTF-8 as a single byte.
    // Example: 10 gives "a" from number, padded to \x0a.
    const bool kept = b == '\t' || (b >= 0x20 && b < 0x7F);
    const std::string expected =
        kept ? in
             : QByteArray("\\x" + QByteArray::number(b, 16).rightJustified(2, '0')).toStdString();
    QCOMPARE(VisibleText(in), expected);
  }
}

void tst_VisibleText::randomBytesAreSafe() {
  // Random bytes with a bias towards the troublesome ones: lead and continuation bytes, controls.
  std::mt19937 random(24);
  std::uniform_int_distribution<int> byte(0, 255);
  // The fixed seed 24 gives the same 20000 inputs, each 0 to 23 bytes long, on every run.
  for (int round = 0; round < 20000; ++round) {
    std::string in(std::size_t(byte(random) % 24), '\0');
    for (char& c : in) {
      const int b = byte(random);
      // About a third of the bytes become continuation bytes 0x80 to 0xBF and a third lead bytes
      // 0xC0 to 0xFF; the rest are any byte.
      c = char(b % 3 == 0 ? 0x80 | (b & 0x3F) : b % 3 == 1 ? 0xC0 | (b & 0x3F) : b);
    }
    const std::string out = VisibleText(in);
    // On failure the output is printed as hex, so control bytes stay readable.
    QVERIFY2(SafeToShow(out), QByteArray::fromStdString(out).toHex().constData());
    // Nothing is dropped: every byte is kept or escaped.
    QVERIFY(out.size() >= in.size());
  }
}

// Runs without a Qt application object.
QTEST_APPLESS_MAIN(tst_VisibleText)
#include "tst_visible_text.moc"
