// The stand-in Brennix.exe run as the front-end runs it: a child process whose standard input is
// a pipe and whose output is read as lines.

#include <QByteArray>
#include <QProcess>
#include <QTest>
#include <cstdint>

#include "gpio/port_protocol.h"

namespace {

// Only a hung child ever waits this long; nothing is measured against it.
constexpr int kPatienceMs = 30000;

const QByteArray kBanner = QByteArray("Brennix stand-in firmware 1.0 for the VORLIK board");
const QByteArray kGoodbye = QByteArray("input closed, stopping");
// Stands for a line that never came; the stand-in prints nothing in angle brackets.
const QByteArray kEnded = QByteArray("<the stand-in ended>");

gpio::PortLine Parse(const QByteArray& line) {
  return gpio::ParsePortLine(std::string_view(line.constData(), line.size()), otEntireLine);
}

class StandIn {
 public:
  bool start() {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QString::fromUtf8(BRENNIX_PATH), QStringList());
    return process_.waitForStarted(kPatienceMs);
  }

  // The next line without its end, or kEnded.
  QByteArray nextLine() {
    for (;;) {
      const qsizetype end = buffer_.indexOf('\n');
      if (end >= 0) {
        QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 1);
        const gpio::PortLine parsed = Parse(line);
        if (parsed.kind == gpio::PortLine::Word && parsed.port == 1) {
          ledBit_ = parsed.word & gpio::kLedMask;
        }
        return line;
      }
      const bool more = process_.waitForReadyRead(kPatienceMs);
      buffer_ += process_.readAll();
      if (!more && buffer_.indexOf('\n') < 0) return kEnded;
    }
  }

  // The next line that is not the blinker's: port 1 reported with `port1Bits` apart from the LED.
  QByteArray nextLineBesidesBlinks(std::uint32_t port1Bits) {
    for (;;) {
      QByteArray line = nextLine();
      const gpio::PortLine parsed = Parse(line);
      if (parsed.kind != gpio::PortLine::Word || parsed.port != 1 ||
          (parsed.word & ~gpio::kLedMask) != port1Bits) {
        return line;
      }
    }
  }

  bool send(const QByteArray& bytes) {
    return process_.write(bytes) == bytes.size() && process_.waitForBytesWritten(kPatienceMs);
  }

  // Closes the child's input; returns the last line it printed before it ended.
  QByteArray closeInput() {
    process_.closeWriteChannel();
    QByteArray last = kEnded;
    for (QByteArray line = nextLine(); line != kEnded; line = nextLine()) last = line;
    process_.waitForFinished(kPatienceMs);
    return last;
  }

  QProcess& process() { return process_; }
  // The LED bit of the last port 1 word read so far.
  std::uint32_t port1LedBit() const { return ledBit_; }

 private:
  QProcess process_;
  QByteArray buffer_;
  std::uint32_t ledBit_ = 0;
};

// Starts the stand-in and reads its start-up lines: the banner and the five ports, all zero.
#define START_STAND_IN(standIn)                                                             \
  do {                                                                                      \
    QVERIFY(standIn.start());                                                               \
    QCOMPARE(standIn.nextLine(), kBanner);                                                  \
    for (int port = 0; port < gpio::kPortCount; ++port) {                                   \
      QCOMPARE(Parse(standIn.nextLine()), (gpio::PortLine{gpio::PortLine::Word, port, 0})); \
    }                                                                                       \
  } while (false)

// Closes the stand-in's input and checks that it says so and ends cleanly.
#define STOP_STAND_IN(standIn)                                      \
  do {                                                              \
    QCOMPARE(standIn.closeInput(), kGoodbye);                       \
    QCOMPARE(standIn.process().state(), QProcess::NotRunning);      \
    QCOMPARE(standIn.process().exitStatus(), QProcess::NormalExit); \
    QCOMPARE(standIn.process().exitCode(), 0);                      \
  } while (false)

}  // namespace

namespace QTest {
template <>
char* toString(const gpio::PortLine& line) {
  return qstrdup(QByteArray(QByteArray::number(static_cast<int>(line.kind)) + " port " +
                            QByteArray::number(line.port) + " word " +
                            QByteArray::number(line.word, 16))
                     .constData());
}
}  // namespace QTest

class TestKitBrennix : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void startsAndStopsWithItsInput() {
    StandIn standIn;
    START_STAND_IN(standIn);
    STOP_STAND_IN(standIn);
  }

  void blinksTheLedOnPort1() {
    StandIn standIn;
    START_STAND_IN(standIn);
    // The start-up words light the LED; the blinker turns it off first, then on again.
    for (const bool lit : {false, true, false}) {
      const std::uint32_t led = lit ? 0 : gpio::kLedMask;
      QCOMPARE(Parse(standIn.nextLine()), (gpio::PortLine{gpio::PortLine::Word, 1, led}));
    }
    STOP_STAND_IN(standIn);
  }

  void reflectsInputOnItsOutputWord_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("port");
    QTest::addColumn<std::uint32_t>("output");  // port 1: apart from the LED bit
    QTest::newRow("port 0, zero") << QByteArray("0:$0\r\n")
                                  << QByteArray("received FGPIO0 input $00000000") << 0
                                  << std::uint32_t{0};
    QTest::newRow("port 2, end bits")
        << QByteArray("2:$80000001\r\n") << QByteArray("received FGPIO2 input $80000001") << 2
        << std::uint32_t{0x80000001};
    QTest::newRow("port 3, LF only, lower case")
        << QByteArray("3:$4abcd\n") << QByteArray("received FGPIO3 input $0004ABCD") << 3
        << std::uint32_t{0x4ABCD};
    QTest::newRow("port 4, all ones")
        << QByteArray("4:$FFFFFFFF\r\n") << QByteArray("received FGPIO4 input $FFFFFFFF") << 4
        << std::uint32_t{0xFFFFFFFF};
    QTest::newRow("port 1 keeps the blinker's bit")
        << QByteArray("1:$FFFFFFFF\r\n") << QByteArray("received FGPIO1 input $FFFFFFFF") << 1
        << std::uint32_t{0xFFFBFFFF};
    QTest::newRow("port 1, the LED bit alone")
        << QByteArray("1:$40000\r\n") << QByteArray("received FGPIO1 input $00040000") << 1
        << std::uint32_t{0};
    QTest::newRow("port 1, zero") << QByteArray("1:$0\r\n")
                                  << QByteArray("received FGPIO1 input $00000000") << 1
                                  << std::uint32_t{0};
    QTest::newRow("unfinished line when input closes")
        << QByteArray("2:$5") << QByteArray("received FGPIO2 input $00000005") << 2
        << std::uint32_t{5};
  }
  void reflectsInputOnItsOutputWord() {
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, received);
    QFETCH(int, port);
    QFETCH(std::uint32_t, output);
    StandIn standIn;
    START_STAND_IN(standIn);
    QVERIFY(standIn.send(sent));
    if (!sent.endsWith('\n')) standIn.process().closeWriteChannel();

    QCOMPARE(standIn.nextLineBesidesBlinks(0), received);
    // The new word follows at once, before any blink; on port 1 the LED stays as it was.
    const std::uint32_t led = port == 1 ? standIn.port1LedBit() : 0;
    QCOMPARE(Parse(standIn.nextLine()), (gpio::PortLine{gpio::PortLine::Word, port, output | led}));

    if (port == 1 && sent.endsWith('\n')) {
      // The next blink carries the new word along.
      QCOMPARE(Parse(standIn.nextLine()),
               (gpio::PortLine{gpio::PortLine::Word, port, output | (led ^ gpio::kLedMask)}));
    }
    STOP_STAND_IN(standIn);
  }

  void ignoresLinesThatAreNotInput_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("log text") << QByteArray("hello there\r\n")
                              << QByteArray("ignored: hello there");
    QTest::newRow("port past the last") << QByteArray("5:$1\r\n") << QByteArray("ignored: 5:$1");
    QTest::newRow("nine digits") << QByteArray("1:$123456789\r\n")
                                 << QByteArray("ignored: 1:$123456789");
    QTest::newRow("decimal") << QByteArray("2:17\r\n") << QByteArray("ignored: 2:17");
    QTest::newRow("empty line") << QByteArray("\r\n") << QByteArray("ignored: ");
    QTest::newRow("control bytes") << QByteArray(
                                          "a\tb\x1b"
                                          "c\n")
                                   << QByteArray("ignored: a?b?c");
    QTest::newRow("overlong") << QByteArray(QByteArray(300, 'x') + "\r\n")
                              << QByteArray("ignored: " + QByteArray(255, 'x') +
                                            "... (line too long)");
  }
  void ignoresLinesThatAreNotInput() {
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answer);
    StandIn standIn;
    START_STAND_IN(standIn);
    QVERIFY(standIn.send(QByteArray(sent + "0:$5\r\n")));
    QCOMPARE(standIn.nextLineBesidesBlinks(0), answer);
    // Nothing changed, and the next input line is read as usual.
    QCOMPARE(standIn.nextLineBesidesBlinks(0), QByteArray("received FGPIO0 input $00000005"));
    QCOMPARE(standIn.nextLine(), QByteArray("0:$00000005"));
    STOP_STAND_IN(standIn);
  }
};

QTEST_GUILESS_MAIN(TestKitBrennix)
#include "tst_kit_brennix.moc"
