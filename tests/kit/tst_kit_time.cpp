// The kit's clock and waits in simulated time, against a test that plays the scenario runner's
// side of the time channel itself: a SEQPACKET socket pair, the client's end left open across
// exec and named in VORLIK_TIME_FD, records read and written by hand, and the shared page driven
// with the runner's steps of kit/vorlik_time_page.h.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "kit/vorlik_time_page.h"

namespace {

// Only a hung child ever waits this long; nothing is measured against it.
constexpr int kPatienceMs = 30000;
constexpr std::uint64_t kNoDeadline = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint32_t kHello = VORLIK_TIME_HELLO;
constexpr std::uint32_t kWait = VORLIK_TIME_WAIT;
constexpr std::uint32_t kWake = VORLIK_TIME_WAKE;
constexpr std::uint32_t kPage = VORLIK_TIME_PAGE;

struct Record {
  // 16 for a whole record; 0 when the client's end has closed; -1 when nothing came in time.
  ssize_t size = -1;
  std::uint32_t kind = 0;
  std::uint32_t reserved = 0;
  std::uint64_t value = 0;
};

const QByteArray kEnded = QByteArray("<the client ended>");

std::uint64_t MonotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::uint64_t(now.tv_sec) * 1000000u + std::uint64_t(now.tv_nsec) / 1000u;
}

// The runner's side: starts a client with the channel (or with `variable` as VORLIK_TIME_FD and
// no channel at all), reads its records and lines, writes WAKEs and input.
class Runner {
 public:
  ~Runner() {
    closeChannel();
    if (page_) munmap(page_, VORLIK_TIME_PAGE_BYTES);
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(kPatienceMs);
    }
  }

  bool start(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& extra = {}) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    runnerEnd_ = pair[0];
    const int clientEnd = pair[1];
    process_.setChildProcessModifier([clientEnd] {
      const int flags = fcntl(clientEnd, F_GETFD);
      fcntl(clientEnd, F_SETFD, flags & ~FD_CLOEXEC);
    });
    const bool started =
        startWithVariable(program, arguments, QByteArray::number(clientEnd), extra);
    // Only the client holds its end now, so its end closing shows here as the end of the channel.
    close(clientEnd);
    return started;
  }

  bool startWithVariable(const QString& program, const QStringList& arguments,
                         const QByteArray& variable, const QProcessEnvironment& extra = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(extra);
    environment.remove(QStringLiteral(VORLIK_TIME_FD_VARIABLE));
    if (!variable.isNull()) {
      environment.insert(QStringLiteral(VORLIK_TIME_FD_VARIABLE), QString::fromLatin1(variable));
    }
    process_.setProcessEnvironment(environment);
    process_.start(program, arguments);
    return process_.waitForStarted(kPatienceMs);
  }

  Record nextRecord() {
    Record record;
    pollfd entry{runnerEnd_, POLLIN, 0};
    if (poll(&entry, 1, kPatienceMs) != 1) return record;
    unsigned char bytes[64];
    record.size = recv(runnerEnd_, bytes, sizeof bytes, 0);
    if (record.size == 16) {
      std::memcpy(&record.kind, bytes, 4);
      std::memcpy(&record.reserved, bytes + 4, 4);
      std::memcpy(&record.value, bytes + 8, 8);
    }
    return record;
  }

  bool sendRaw(std::uint32_t kind, std::uint32_t reserved, std::uint64_t value, size_t size = 16) {
    unsigned char bytes[32] = {};
    std::memcpy(bytes, &kind, 4);
    std::memcpy(bytes + 4, &reserved, 4);
    std::memcpy(bytes + 8, &value, 8);
    return send(runnerEnd_, bytes, size, MSG_NOSIGNAL) == ssize_t(size);
  }
  bool wake(std::uint64_t ns) { return sendRaw(kWake, 0, ns); }

  // The kit's HELLO, answered as a runner without a page answers it: keep to records.
  Record greet() {
    const Record hello = nextRecord();
    if (hello.size == 16 && hello.kind == kHello) sendRaw(kPage, 0, VORLIK_TIME_RECORDS_ONLY);
    return hello;
  }

  // Answers the HELLO with a page in a memory file of `bytes` (a whole page unless told).
  vorlik_time_page* offerPage(std::size_t bytes = VORLIK_TIME_PAGE_BYTES) {
    const int file = memfd_create("vorlik-time-test", MFD_CLOEXEC);
    if (file < 0 || ftruncate(file, off_t(bytes)) != 0) return nullptr;
    void* mapped =
        mmap(nullptr, VORLIK_TIME_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (mapped == MAP_FAILED) return nullptr;
    page_ = static_cast<vorlik_time_page*>(mapped);
    if (bytes >= sizeof(vorlik_time_page))
      *page_ = vorlik_time_page{0, 1, 0, 0, 0, VORLIK_LOOKS_NOT, 0};
    Record record{16, kPage, 0, VORLIK_TIME_WITH_PAGE};
    unsigned char bytesOut[16];
    std::memcpy(bytesOut, &record.kind, 4);
    std::memcpy(bytesOut + 4, &record.reserved, 4);
    std::memcpy(bytesOut + 8, &record.value, 8);
    iovec part{bytesOut, sizeof bytesOut};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &file, sizeof file);
    const bool sent = sendmsg(runnerEnd_, &message, MSG_NOSIGNAL) == 16;
    close(file);
    return sent ? page_ : nullptr;
  }

  // The next WAIT through the page, as vorlik-run takes it: looked for a moment when the last
  // WAKE said so, then slept for with our bell on (its record, or the channel's end: nothing).
  std::optional<std::uint64_t> pageWait() {
    const std::uint64_t waiting = turn_ + 1;
    bool came = false;
    for (int look = 0; look < 1000 && looking_ && !came; ++look)
      came = vorlik_page_waits(page_, waiting);
    if (!came && (!looking_ || !vorlik_page_runner_sleeps(page_, waiting))) {
      const Record bell = nextRecord();
      if (bell.size != 16 || bell.kind != kWait || !vorlik_page_waits(page_, waiting))
        return std::nullopt;
    }
    turn_ = waiting;
    return vorlik_page_load(&page_->deadline);
  }

  // The WAKE through the page; `looks`: we look for the next WAIT ourselves.
  bool pageWake(std::uint64_t ns, std::uint32_t looks) {
    looking_ = looks != VORLIK_LOOKS_NOT;
    turn_ += 1;
    return !vorlik_page_post_wake(page_, turn_, ns, looks) || wake(ns);
  }

  QByteArray errors() { return process_.readAllStandardError(); }

  void closeChannel() {
    if (runnerEnd_ >= 0) close(runnerEnd_);
    runnerEnd_ = -1;
  }

  bool write(const QByteArray& bytes) {
    return process_.write(bytes) == bytes.size() && process_.waitForBytesWritten(kPatienceMs);
  }

  // The next line of stdout without its end, or kEnded.
  QByteArray nextLine() {
    for (;;) {
      const qsizetype end = buffer_.indexOf('\n');
      if (end >= 0) {
        QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 1);
        return line;
      }
      const bool more = process_.waitForReadyRead(kPatienceMs);
      buffer_ += process_.readAllStandardOutput();
      if (!more && buffer_.indexOf('\n') < 0) return kEnded;
    }
  }

  // Ends cleanly: every line read, exit code 0.
  bool finishedCleanly() {
    if (nextLine() != kEnded) return false;
    // waitForFinished() says false for a process that has finished already.
    return (process_.state() == QProcess::NotRunning || process_.waitForFinished(kPatienceMs)) &&
           process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
  }

  QProcess& process() { return process_; }

 private:
  QProcess process_;
  QByteArray buffer_;
  int runnerEnd_ = -1;
  vorlik_time_page* page_ = nullptr;
  std::uint64_t turn_ = 0;
  bool looking_ = false;
};

QString Probe() { return QString::fromUtf8(PROBE_PATH); }

QByteArray WaitLine(int result, std::uint64_t us) {
  return "wait " + QByteArray::number(result) + " at " + QByteArray::number(us) + " us";
}

// The record must be the given one, whole and with its reserved field 0.
#define QCOMPARE_RECORD(record, expectedKind, expectedValue) \
  do {                                                       \
    const Record got_ = (record);                            \
    QCOMPARE(got_.size, ssize_t(16));                        \
    QCOMPARE(got_.kind, std::uint32_t(expectedKind));        \
    QCOMPARE(got_.reserved, std::uint32_t(0));               \
    QCOMPARE(got_.value, std::uint64_t(expectedValue));      \
  } while (false)

}  // namespace

class TestKitTime : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Whatever the client calls first, the runner hears HELLO before anything else.
  void saysHelloFirst_data() {
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QByteArray>("firstLine");
    QTest::newRow("init") << QStringList{QStringLiteral("init"), QStringLiteral("clock:1")}
                          << QByteArray("clock 0 ms 0 us");
    QTest::newRow("the clock, without init")
        << QStringList{QStringLiteral("clock:1")} << QByteArray("clock 0 ms 0 us");
    QTest::newRow("a wait, without init") << QStringList{QStringLiteral("ms:0")} << WaitLine(0, 0);
  }
  void saysHelloFirst() {
    QFETCH(QStringList, operations);
    QFETCH(QByteArray, firstLine);
    Runner runner;
    QVERIFY(runner.start(Probe(), operations));
    QCOMPARE_RECORD(runner.greet(), kHello, VORLIK_TIME_WITH_PAGE);
    QCOMPARE(runner.nextLine(), firstLine);
    QVERIFY(runner.finishedCleanly());
    // Said once: the client's end closes with nothing after it.
    QCOMPARE(runner.nextRecord().size, ssize_t(0));
  }

  // Each wait asks for now + its timeout, counted from the clock's last WAKE.
  void waitsUntilTheRightDeadline_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<std::uint64_t>("deadline");
    QTest::addColumn<QByteArray>("answer");
    const std::uint64_t now = 3000000;  // the first WAKE, before the first wait's deadline
    QTest::newRow("5 ms") << QStringLiteral("ms:5") << now + 5000000 << WaitLine(0, 8000);
    QTest::newRow("250 us") << QStringLiteral("us:250") << now + 250000 << WaitLine(0, 3250);
    QTest::newRow("1 us") << QStringLiteral("us:1") << now + 1000 << WaitLine(0, 3001);
    QTest::newRow("the longest ms") << QStringLiteral("ms:2147483647") << now + 2147483647000000u
                                    << WaitLine(0, 2147483650000u);
    QTest::newRow("no limit, ms") << QStringLiteral("ms:-1") << kNoDeadline << WaitLine(1, 3000);
    QTest::newRow("no limit, us") << QStringLiteral("us:-5") << kNoDeadline << WaitLine(1, 3000);
  }
  void waitsUntilTheRightDeadline() {
    QFETCH(QString, operation);
    QFETCH(std::uint64_t, deadline);
    QFETCH(QByteArray, answer);
    Runner runner;
    QVERIFY(runner.start(Probe(), {QStringLiteral("init"), QStringLiteral("ms:7"), operation,
                                   QStringLiteral("poll")}));
    QCOMPARE_RECORD(runner.greet(), kHello, VORLIK_TIME_WITH_PAGE);
    QCOMPARE_RECORD(runner.nextRecord(), kWait, 7000000);
    QVERIFY(runner.wake(3000000));  // early, with nothing to read: a timeout for the client
    QCOMPARE(runner.nextLine(), WaitLine(0, 3000));

    QCOMPARE_RECORD(runner.nextRecord(), kWait, deadline);
    if (deadline == kNoDeadline) {
      // Only input ends it: written before the WAKE, there when the client looks.
      QVERIFY(runner.write("1:$2A\r\n"));
      QVERIFY(runner.wake(3000000));
      QCOMPARE(runner.nextLine(), answer);
      QCOMPARE(runner.nextLine(), QByteArray("input 1:$0000002A at 3000 us"));
    } else {
      QVERIFY(runner.wake(deadline));
      QCOMPARE(runner.nextLine(), answer);
      QCOMPARE(runner.nextLine(), QByteArray("nothing"));
    }
    QVERIFY(runner.finishedCleanly());
  }

  // The clock reads the last WAKE's time to the nanosecond's microsecond, and sends nothing: the
  // record after 100,000 reads is the next wait's.
  void clockReadsTheWakeWithoutAMessage() {
    Runner runner;
    QVERIFY(runner.start(
        Probe(), {QStringLiteral("init"), QStringLiteral("clock:1"), QStringLiteral("us:1234567"),
                  QStringLiteral("clock:100000"), QStringLiteral("ms:10")}));
    QCOMPARE_RECORD(runner.greet(), kHello, VORLIK_TIME_WITH_PAGE);
    QCOMPARE(runner.nextLine(), QByteArray("clock 0 ms 0 us"));
    QCOMPARE_RECORD(runner.nextRecord(), kWait, 1234567000);
    QVERIFY(runner.wake(1234567890));
    QCOMPARE(runner.nextLine(), WaitLine(0, 1234567));
    QCOMPARE(runner.nextLine(), QByteArray("clock 1234 ms 1234567 us"));
    QCOMPARE_RECORD(runner.nextRecord(), kWait, 1234567890 + 10000000);
    QVERIFY(runner.wake(1234567890 + 10000000));
    QCOMPARE(runner.nextLine(), WaitLine(0, 1244567));
    QVERIFY(runner.finishedCleanly());
  }

  // Input waiting in the pipe or in the reader ends a wait at once, with no WAIT and no time
  // passing; so does a zero timeout.
  void inputAlreadyThereReturnsWithoutWaiting() {
    Runner runner;
    QVERIFY(runner.start(
        Probe(), {QStringLiteral("init"), QStringLiteral("ms:50"), QStringLiteral("ms:50"),
                  QStringLiteral("poll"), QStringLiteral("us:50000"), QStringLiteral("poll"),
                  QStringLiteral("poll"), QStringLiteral("ms:0"), QStringLiteral("us:0"),
                  QStringLiteral("us:-1")}));
    QCOMPARE_RECORD(runner.greet(), kHello, VORLIK_TIME_WITH_PAGE);
    QCOMPARE_RECORD(runner.nextRecord(), kWait, 50000000);
    QVERIFY(runner.write("2:$AB\r\n3:$cd\r\n"));
    QVERIFY(runner.wake(20000000));
    QCOMPARE(runner.nextLine(), WaitLine(1, 20000));
    QCOMPARE(runner.nextLine(), WaitLine(1, 20000));  // still in the pipe
    QCOMPARE(runner.nextLine(), QByteArray("input 2:$000000AB at 20000 us"));
    QCOMPARE(runner.nextLine(), WaitLine(1, 20000));  // read already, held by the reader
    QCOMPARE(runner.nextLine(), QByteArray("input 3:$000000CD at 20000 us"));
    QCOMPARE(runner.nextLine(), QByteArray("nothing"));
    QCOMPARE(runner.nextLine(), WaitLine(0, 20000));
    QCOMPARE(runner.nextLine(), WaitLine(0, 20000));
    // None of those waits said a word: the next record is the last one's.
    QCOMPARE_RECORD(runner.nextRecord(), kWait, kNoDeadline);
    runner.process().closeWriteChannel();
    QVERIFY(runner.wake(20000000));
    QCOMPARE(runner.nextLine(), WaitLine(1, 20000));
    QVERIFY(runner.finishedCleanly());
  }

  // A runner that goes away ends the client's input, and the kit closes its end; one that talks
  // nonsense makes the kit say so on standard error and this wait and every later one fail, its
  // input read as before. Either way the clock stays where it was.
  void brokenChannelEndsTheInput_data() {
    QTest::addColumn<std::uint32_t>("kind");
    QTest::addColumn<std::uint32_t>("reserved");
    QTest::addColumn<std::uint64_t>("value");
    QTest::addColumn<int>("size");         // 0: the runner closes its end instead
    QTest::addColumn<QByteArray>("said");  // on standard error; empty: nothing
    QTest::newRow("closed") << std::uint32_t(0) << std::uint32_t(0) << std::uint64_t(0) << 0
                            << QByteArray();
    QTest::newRow("unknown kind") << std::uint32_t(7) << std::uint32_t(0) << std::uint64_t(9000000)
                                  << 16 << QByteArray("a record of kind, not a wake-up: (7)");
    QTest::newRow("a WAIT sent back")
        << std::uint32_t(kWait) << std::uint32_t(0) << std::uint64_t(9000000) << 16
        << QByteArray("a record of kind, not a wake-up: (2)");
    QTest::newRow("reserved not 0")
        << std::uint32_t(kWake) << std::uint32_t(1) << std::uint64_t(9000000) << 16
        << QByteArray("reserved field is not 0 but (1)");
    QTest::newRow("short record") << std::uint32_t(kWake) << std::uint32_t(0)
                                  << std::uint64_t(9000000) << 8
                                  << QByteArray("not 16 bytes, of this many (8)");
    QTest::newRow("long record") << std::uint32_t(kWake) << std::uint32_t(0)
                                 << std::uint64_t(9000000) << 24
                                 << QByteArray("not 16 bytes, of this many (24)");
    QTest::newRow("empty record") << std::uint32_t(kWake) << std::uint32_t(0)
                                  << std::uint64_t(9000000) << -1
                                  << QByteArray("not 16 bytes, of this many (0)");
    QTest::newRow("time running backwards")
        << std::uint32_t(kWake) << std::uint32_t(0) << std::uint64_t(7999999) << 16
        << QByteArray("a wake-up before the client's time, at ns (7999999)");
  }
  void brokenChannelEndsTheInput() {
    QFETCH(std::uint32_t, kind);
    QFETCH(std::uint32_t, reserved);
    QFETCH(std::uint64_t, value);
    QFETCH(int, size);
    QFETCH(QByteArray, said);
    Runner runner;
    QVERIFY(runner.start(
        Probe(), {QStringLiteral("init"), QStringLiteral("ms:10"), QStringLiteral("ms:10"),
                  QStringLiteral("poll"), QStringLiteral("ms:10"), QStringLiteral("clock:1")}));
    QCOMPARE_RECORD(runner.greet(), kHello, VORLIK_TIME_WITH_PAGE);
    QCOMPARE_RECORD(runner.nextRecord(), kWait, 10000000);
    QVERIFY(runner.wake(8000000));
    QCOMPARE(runner.nextLine(), WaitLine(0, 8000));
    QCOMPARE_RECORD(runner.nextRecord(), kWait, 18000000);
    if (size == 0) {
      runner.closeChannel();
    } else {
      QVERIFY(runner.sendRaw(kind, reserved, value, size < 0 ? 0 : size_t(size)));
    }
    const int failed = said.isEmpty() ? 1 : -1;
    QCOMPARE(runner.nextLine(), WaitLine(failed, 8000));
    QCOMPARE(runner.nextLine(), QByteArray(said.isEmpty() ? "end" : "nothing"));
    QCOMPARE(runner.nextLine(), WaitLine(failed, 8000));  // no further WAIT: returns at once
    QCOMPARE(runner.nextLine(), QByteArray("clock 8 ms 8000 us"));
    if (size != 0) QCOMPARE(runner.nextRecord().size, ssize_t(0));
    QVERIFY(runner.finishedCleanly());
    const QByteArray errors = runner.errors();
    if (said.isEmpty()) {
      QCOMPARE(errors, QByteArray());
    } else {
      QVERIFY2(errors.startsWith("vorlik kit: the scenario runner's time channel broke: ") &&
                   errors.contains(said) && errors.count('\n') == 1,
               errors.constData());
    }
  }

  // Through the page: each WAIT is the deadline and the turn on it, each WAKE the time and the
  // turn, and a record rings only a side that sleeps; whether we look for the next WAIT
  // ourselves (the kit then looks for our WAKE) or sleep for its bell, the firmware runs alike.
  void pageCarriesTheHandoff_data() {
    QTest::addColumn<std::uint32_t>("looks");
    QTest::newRow("the runner sleeps") << std::uint32_t(VORLIK_LOOKS_NOT);
    QTest::newRow("the runner looks") << std::uint32_t(VORLIK_LOOKS);
    QTest::newRow("the runner always looks") << std::uint32_t(VORLIK_LOOKS_ALWAYS);
  }
  void pageCarriesTheHandoff() {
    QFETCH(std::uint32_t, looks);
    Runner runner;
    QVERIFY(runner.start(QString::fromUtf8(TICK_FIRMWARE_PATH),
                         {QStringLiteral("1000"), QStringLiteral("100")}));
    QCOMPARE_RECORD(runner.nextRecord(), kHello, VORLIK_TIME_WITH_PAGE);
    QVERIFY(runner.offerPage());
    QCOMPARE(runner.nextLine(), QByteArray("tick firmware: tick 1000 us, report every 100"));
    QCOMPARE(runner.nextLine(), QByteArray("0:$00000000"));
    for (std::uint64_t tick = 1; tick <= 300; ++tick) {
      QCOMPARE(runner.pageWait(), std::optional<std::uint64_t>(tick * 1000000));
      if (tick == 150) QVERIFY(runner.write("3:$BEEF\r\n"));
      QVERIFY(runner.pageWake(tick * 1000000, looks));
      if (tick % 100 == 0)
        QCOMPARE(runner.nextLine(),
                 "0:$" + QByteArray::number(tick, 16).toUpper().rightJustified(8, '0'));
      if (tick == 150) {
        // Answered in the slice it came in, before the tick at its time.
        QCOMPARE(runner.nextLine(), QByteArray("input 3:$0000BEEF at tick 149"));
        QCOMPARE(runner.nextLine(), QByteArray("3:$0000BEEF"));
      }
    }
    QCOMPARE(runner.pageWait(), std::optional<std::uint64_t>(301 * 1000000));
    runner.process().closeWriteChannel();
    QVERIFY(runner.pageWake(300500000, looks));
    QCOMPARE(runner.nextLine(), QByteArray("input closed at tick 300"));
    QVERIFY(runner.finishedCleanly());
    QCOMPARE(runner.errors(), QByteArray());
  }

  // What the kit cannot take from the page's runner it says, and its waits fail: a page too small
  // to hold the page, an answer to HELLO that is no page, a WAKE rung before its turn is written.
  void brokenPageIsSaid_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("a page too small")
        << QStringLiteral("small") << QByteArray("a page that cannot be mapped, of version (3)");
    QTest::newRow("an answer that is no page")
        << QStringLiteral("no page") << QByteArray("an answer to its greeting of kind (3)");
    QTest::newRow("a page of another version")
        << QStringLiteral("version") << QByteArray("a page that cannot be mapped, of version (2)");
    QTest::newRow("a bell before the turn")
        << QStringLiteral("early bell")
        << QByteArray("a wake-up record while the page shows the turn (1)");
  }
  void brokenPageIsSaid() {
    QFETCH(QString, fault);
    QFETCH(QByteArray, said);
    Runner runner;
    QVERIFY(runner.start(Probe(), {QStringLiteral("init"), QStringLiteral("ms:10"),
                                   QStringLiteral("ms:10"), QStringLiteral("clock:1")}));
    QCOMPARE_RECORD(runner.nextRecord(), kHello, VORLIK_TIME_WITH_PAGE);
    int failed = -1;
    if (fault == u"small") {
      QVERIFY(runner.offerPage(16));
    } else if (fault == u"no page") {
      QVERIFY(runner.wake(0));
    } else if (fault == u"version") {
      QVERIFY(runner.sendRaw(kPage, 0, 2));
    } else {
      QVERIFY(runner.offerPage());
      // The kit's first WAIT rings our bell; a WAKE record without the turn is out of turn.
      QCOMPARE(runner.nextRecord().kind, kWait);
      QVERIFY(runner.wake(5000000));
    }
    QCOMPARE(runner.nextLine(), WaitLine(failed, 0));
    QCOMPARE(runner.nextLine(), WaitLine(failed, 0));
    QCOMPARE(runner.nextLine(), QByteArray("clock 0 ms 0 us"));
    QVERIFY(runner.finishedCleanly());
    const QByteArray errors = runner.errors();
    QVERIFY2(errors.startsWith("vorlik kit: the scenario runner's time channel broke: ") &&
                 errors.contains(said) && errors.count('\n') == 1,
             errors.constData());
  }

  // Once the kit has started, the client's own children get neither the descriptor nor the
  // variable; before it has, they would get both (which shows the check can see them).
  void childrenInheritNeitherDescriptorNorVariable_data() {
    QTest::addColumn<bool>("kitStarted");
    QTest::newRow("kit started") << true;
    QTest::newRow("kit not started yet") << false;
  }
  void childrenInheritNeitherDescriptorNorVariable() {
    QFETCH(bool, kitStarted);
    Runner runner;
    QStringList operations{QStringLiteral("child")};
    if (kitStarted) operations.prepend(QStringLiteral("init"));
    QVERIFY(runner.start(Probe(), operations));
    if (kitStarted) QCOMPARE_RECORD(runner.greet(), kHello, VORLIK_TIME_WITH_PAGE);
    const QByteArray line = runner.nextLine();
    if (kitStarted) {
      QCOMPARE(line, QByteArray("child variable unset descriptor closed"));
    } else {
      QVERIFY2(line.startsWith("child variable ") && line.endsWith(" descriptor open"),
               line.constData());
      QVERIFY2(!line.contains("unset"), line.constData());
    }
    QVERIFY(runner.finishedCleanly());
  }

  // Without a channel the clocks are the monotonic clock and the waits sleep in real time, as if
  // the variable were not there.
  void withoutAChannelKeepsMonotonicTime_data() {
    QTest::addColumn<QByteArray>("variable");
    QTest::newRow("unset") << QByteArray();
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("not a number") << QByteArray("abc");
    QTest::newRow("a number and more") << QByteArray("0x");
    QTest::newRow("negative") << QByteArray("-1");
    QTest::newRow("past every descriptor") << QByteArray("99999999999");
    QTest::newRow("not open") << QByteArray("999");
    QTest::newRow("a pipe: standard input") << QByteArray("0");
    QTest::newRow("a stream socket") << QByteArray("stream");
  }
  void withoutAChannelKeepsMonotonicTime() {
    QFETCH(QByteArray, variable);
    Runner runner;
    int stream[2] = {-1, -1};
    if (variable == "stream") {
      QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream), 0);
      const int clientEnd = stream[1];
      runner.process().setChildProcessModifier(
          [clientEnd] { fcntl(clientEnd, F_SETFD, fcntl(clientEnd, F_GETFD) & ~FD_CLOEXEC); });
      variable = QByteArray::number(clientEnd);
    }
    const std::uint64_t before = MonotonicUs();
    QVERIFY(runner.startWithVariable(Probe(),
                                     {QStringLiteral("init"), QStringLiteral("us:2000"),
                                      QStringLiteral("ms:2"), QStringLiteral("clock:1")},
                                     variable));
    if (stream[1] >= 0) close(stream[1]);
    for (int i = 0; i < 2; ++i) {
      const QByteArray line = runner.nextLine();
      QVERIFY2(line.startsWith("wait 0 at "), line.constData());
    }
    const QList<QByteArray> clock = runner.nextLine().split(' ');
    QCOMPARE(clock.size(), 5);
    const std::uint64_t us = clock[3].toULongLong();
    // Counted from the client's start: at least the two waits' real time, and no more than has
    // passed since we started it.
    QVERIFY2(us >= 4000 && us <= MonotonicUs() - before, clock.join(' ').constData());
    QCOMPARE(clock[1].toULongLong(), us / 1000);
    QVERIFY(runner.finishedCleanly());
    if (stream[0] >= 0) {
      // Not a word on a channel that is not one.
      char byte = 0;
      QCOMPARE(recv(stream[0], &byte, 1, MSG_DONTWAIT), ssize_t(0));
      close(stream[0]);
    }
  }

  // The stand-in blinks and answers in simulated time as it is: its sleeps are the kit's waits.
  void standInKeepsSimulatedTime() {
    Runner runner;
    QVERIFY(runner.start(QString::fromUtf8(BRENNIX_PATH), {}));
    QCOMPARE_RECORD(runner.greet(), kHello, VORLIK_TIME_WITH_PAGE);
    QCOMPARE(runner.nextLine(), QByteArray("Brennix stand-in firmware 1.0 for the VORLIK board"));
    for (int port = 0; port < 5; ++port) {
      QCOMPARE(runner.nextLine(), QByteArray::number(port) + ":$00000000");
    }
    QCOMPARE_RECORD(runner.nextRecord(), kWait, 500000000);
    QVERIFY(runner.wake(500000000));
    QCOMPARE(runner.nextLine(), QByteArray("1:$00040000"));
    QCOMPARE_RECORD(runner.nextRecord(), kWait, 1000000000);
    QVERIFY(runner.write("2:$5\r\n"));
    QVERIFY(runner.wake(600000000));
    QCOMPARE(runner.nextLine(), QByteArray("received FGPIO2 input $00000005"));
    QCOMPARE(runner.nextLine(), QByteArray("2:$00000005"));
    QCOMPARE_RECORD(runner.nextRecord(), kWait, 1000000000);  // the blink is where it was
    QVERIFY(runner.wake(1000000000));
    QCOMPARE(runner.nextLine(), QByteArray("1:$00000000"));
    QCOMPARE_RECORD(runner.nextRecord(), kWait, 1500000000);
    runner.process().closeWriteChannel();
    QVERIFY(runner.wake(1000000000));
    QCOMPARE(runner.nextLine(), QByteArray("input closed, stopping"));
    QVERIFY(runner.finishedCleanly());
  }

  // The fast-tick test firmware: a tick each simulated millisecond, the count reported every
  // few, an input answered in the slice it arrives in.
  void tickFirmwareTicksInSimulatedTime() {
    Runner runner;
    QVERIFY(runner.start(QString::fromUtf8(TICK_FIRMWARE_PATH),
                         {QStringLiteral("1000"), QStringLiteral("2")}));
    QCOMPARE_RECORD(runner.greet(), kHello, VORLIK_TIME_WITH_PAGE);
    QCOMPARE(runner.nextLine(), QByteArray("tick firmware: tick 1000 us, report every 2"));
    QCOMPARE(runner.nextLine(), QByteArray("0:$00000000"));
    for (std::uint64_t tick = 1; tick <= 4; ++tick) {
      QCOMPARE_RECORD(runner.nextRecord(), kWait, tick * 1000000);
      QVERIFY(runner.wake(tick * 1000000));
      if (tick % 2 == 0) {
        QCOMPARE(runner.nextLine(), QByteArray("0:$0000000") + QByteArray::number(tick));
      }
    }
    QCOMPARE_RECORD(runner.nextRecord(), kWait, 5000000);
    QVERIFY(runner.write("3:$BEEF\r\n"));
    QVERIFY(runner.wake(4500000));
    QCOMPARE(runner.nextLine(), QByteArray("input 3:$0000BEEF at tick 4"));
    QCOMPARE(runner.nextLine(), QByteArray("3:$0000BEEF"));
    QCOMPARE_RECORD(runner.nextRecord(), kWait, 5000000);
    runner.process().closeWriteChannel();
    QVERIFY(runner.wake(4500000));
    QCOMPARE(runner.nextLine(), QByteArray("input closed at tick 4"));
    QVERIFY(runner.finishedCleanly());
  }

  // Told by its environment, as a scenario runner tells it (it passes no arguments), the test
  // firmware stops after so many ticks with the real time its waits took.
  void tickFirmwareStopsAfterItsTicks() {
    QProcessEnvironment settings;
    settings.insert(QStringLiteral("VORLIK_TICK_US"), QStringLiteral("250"));
    settings.insert(QStringLiteral("VORLIK_REPORT_EVERY"), QStringLiteral("0"));
    settings.insert(QStringLiteral("VORLIK_TICKS"), QStringLiteral("3"));
    Runner runner;
    QVERIFY(runner.start(QString::fromUtf8(TICK_FIRMWARE_PATH), {}, settings));
    QCOMPARE_RECORD(runner.greet(), kHello, VORLIK_TIME_WITH_PAGE);
    QCOMPARE(runner.nextLine(), QByteArray("tick firmware: tick 250 us, report every 0"));
    QCOMPARE(runner.nextLine(), QByteArray("0:$00000000"));
    for (std::uint64_t tick = 1; tick <= 3; ++tick) {
      QCOMPARE_RECORD(runner.nextRecord(), kWait, tick * 250000);
      QVERIFY(runner.wake(tick * 250000));
    }
    const QByteArray stats = runner.nextLine();
    QVERIFY2(stats.startsWith("tick stats: ticks=3 median_ns="), stats.constData());
    QVERIFY2(stats.contains(" p99_ns=") && stats.contains(" max_ns="), stats.constData());
    QVERIFY(runner.finishedCleanly());
  }
};

QTEST_GUILESS_MAIN(TestKitTime)
#include "tst_kit_time.moc"
