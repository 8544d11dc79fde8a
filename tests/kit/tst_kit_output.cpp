// What the kit writes must be what the front-end reads: every line the kit reports goes through the
// front-end's own parser here.

#include <QTest>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gpio/board_description.h"
#include "gpio/port_bits.h"
#include "gpio/port_protocol.h"
#include "vorlik_client.h"

// The kit's constants are the board's description in C: a description the kit does not follow
// does not build.
static_assert(VORLIK_PORT_COUNT == gpio::kBoard.portCount);
static_assert(VORLIK_COLUMN_COUNT == gpio::kBoard.portBits);
static_assert(VORLIK_LED_BIT == gpio::kBoard.ledBit);
static_assert(VORLIK_LED_MASK == gpio::kLedMask);
static_assert(VORLIK_LED_LIT(UINT32_C(0)) == gpio::LedLit(0));
static_assert(VORLIK_LED_LIT(VORLIK_LED_MASK) == gpio::LedLit(gpio::kLedMask));
static_assert(VORLIK_LED_LIT(~VORLIK_LED_MASK) == gpio::LedLit(~gpio::kLedMask));

namespace {

// Everything written to `stream` since it was opened.
std::string Contents(std::FILE* stream) {
  std::string text;
  std::rewind(stream);
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
  return text;
}

struct Report {
  int port;
  std::uint32_t word;
};

// Writes the reports into one stream and reads the lines back through the front-end's parser.
void CheckReadBack(const std::vector<Report>& reports) {
  std::FILE* stream = std::tmpfile();
  QVERIFY(stream != nullptr);
  for (const Report& report : reports) {
    QCOMPARE(vorlik_report_output_to(stream, report.port, report.word), 0);
  }
  const std::string text = Contents(stream);
  std::fclose(stream);

  std::size_t start = 0;
  for (const Report& report : reports) {
    const std::size_t end = text.find('\n', start);
    QVERIFY(end != std::string::npos);
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    // The dollar form with exactly eight digits is the one the front-end never reads otherwise.
    QCOMPARE(line.size(), std::size_t{11});
    QCOMPARE(line[2], '$');
    const gpio::PortLine parsed = gpio::ParsePortLine(line, otEntireLine);
    QCOMPARE(parsed.kind, gpio::PortLine::Word);
    QCOMPARE(parsed.port, report.port);
    QCOMPARE(parsed.word, report.word);
  }
  QCOMPARE(start, text.size());
}

}  // namespace

class TestKitOutput : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void edgeWordsOnEveryPort_data() {
    QTest::addColumn<std::uint32_t>("word");
    QTest::newRow("zero") << std::uint32_t{0};
    QTest::newRow("one") << std::uint32_t{1};
    QTest::newRow("led bit alone") << std::uint32_t{0x00040000};
    QTest::newRow("all but the led bit") << std::uint32_t{0xFFFBFFFF};
    QTest::newRow("top bit") << std::uint32_t{0x80000000};
    QTest::newRow("all but the top bit") << std::uint32_t{0x7FFFFFFF};
    QTest::newRow("all ones") << std::uint32_t{0xFFFFFFFF};
    QTest::newRow("nibbles") << std::uint32_t{0x12345678};
    QTest::newRow("letters only") << std::uint32_t{0xABCDEFAB};
    QTest::newRow("nine decimal digits") << std::uint32_t{999999999};
  }
  void edgeWordsOnEveryPort() {
    QFETCH(std::uint32_t, word);
    std::vector<Report> reports;
    for (int port = 0; port < VORLIK_PORT_COUNT; ++port) reports.push_back({port, word});
    CheckReadBack(reports);
  }

  void randomWords() {
    std::mt19937 random(0x5EED1234u);
    std::vector<Report> reports;
    for (int i = 0; i < 4000; ++i) {
      reports.push_back(
          {static_cast<int>(random() % VORLIK_PORT_COUNT), static_cast<std::uint32_t>(random())});
    }
    CheckReadBack(reports);
  }

  void failuresAreReported_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("writableStream");
    QTest::newRow("negative port") << -1 << true;
    QTest::newRow("port past the last") << VORLIK_PORT_COUNT << true;
    QTest::newRow("port as a character") << int{'1'} << true;
    QTest::newRow("stream not open for writing") << 1 << false;
  }
  void failuresAreReported() {
    QFETCH(int, port);
    QFETCH(bool, writableStream);
    std::FILE* stream = writableStream ? std::tmpfile() : std::fopen("/dev/null", "r");
    QVERIFY(stream != nullptr);
    QCOMPARE(vorlik_report_output_to(stream, port, 0x40000), -1);
    if (writableStream) QCOMPARE(Contents(stream), std::string());
    std::fclose(stream);
  }

  // A firmware author works with the kit's names; the panels with the front-end's.
  void panelLayoutMatchesFrontEnd() {
    QCOMPARE(VORLIK_PORT_COUNT, gpio::kPortCount);
    QCOMPARE(VORLIK_COLUMN_COUNT, gpio::kColumnCount);
    QCOMPARE(VORLIK_LED_BIT, gpio::kLedBit);
    QCOMPARE(VORLIK_LED_MASK, gpio::kLedMask);
    for (int column = 1; column <= gpio::kColumnCount; ++column) {
      QCOMPARE(vorlik_bit_of_column(column), gpio::BitOfColumn(column));
      QCOMPARE(vorlik_mask_of_column(column), gpio::MaskOfColumn(column));
    }
    for (const std::uint32_t word : {0u, 0x40000u, 0xFFFBFFFFu, 0xFFFFFFFFu}) {
      QCOMPARE(VORLIK_LED_LIT(word), gpio::LedLit(word));
    }
  }
};

QTEST_APPLESS_MAIN(TestKitOutput)
#include "tst_kit_output.moc"
