// The trace writer on its own, with times and disks of the test's choosing: words in one
// nanosecond, the flush while the file is open, a disk that fails part-way and one that falls
// behind. Every file is read back with sigrok-cli and GTKWave's tools.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "trace/port_trace.h"
#include "trace_readback.h"

using namespace Qt::StringLiterals;
using namespace tracetest;
using std::chrono::milliseconds;

namespace {

// Standard error while it lives, into a file the test reads.
class CapturedStderr {
 public:
  explicit CapturedStderr(const QString& path) : path_(path) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStderr() { Restore(); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  QByteArray Text() {
    Restore();
    QFile file(path_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  QString path_;
  int saved_ = -1;
};

// A disk that takes `capacity` bytes and then fails as a full one does, part-way into a write.
class FillingSink final : public trace::TraceSink {
 public:
  FillingSink(std::unique_ptr<trace::TraceSink> file, std::int64_t capacity)
      : file_(std::move(file)), room_(capacity) {}
  int Write(std::string_view data) override {
    const auto fits = static_cast<std::size_t>(std::max<std::int64_t>(room_, 0));
    const std::string_view taken = data.substr(0, std::min(fits, data.size()));
    if (const int code = file_->Write(taken); code != 0) return code;
    room_ -= static_cast<std::int64_t>(taken.size());
    size_ += static_cast<std::int64_t>(taken.size());
    return taken.size() == data.size() ? 0 : ENOSPC;
  }
  void Truncate(std::int64_t size) override {
    file_->Truncate(size);
    room_ += size_ - size;
    size_ = size;
  }

 private:
  std::unique_ptr<trace::TraceSink> file_;
  std::int64_t room_;
  std::int64_t size_ = 0;
};

// A disk that takes nothing while it is shut: a write waits until the test opens it, so the words
// meanwhile can only wait in the trace's queue or be left out. A write held past any test's
// patience opens it for good and is noted, so that a trace that waits for its disk fails the test
// rather than hanging it.
class GatedSink final : public trace::TraceSink {
 public:
  struct Gate {
    void Shut() {
      const std::lock_guard lock(mutex);
      open = forced;
    }
    void Open() {
      {
        const std::lock_guard lock(mutex);
        open = true;
      }
      changed.notify_all();
    }
    bool Forced() {
      const std::lock_guard lock(mutex);
      return forced;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    bool forced = false;
  };

  GatedSink(std::unique_ptr<trace::TraceSink> file, std::shared_ptr<Gate> gate)
      : file_(std::move(file)), gate_(std::move(gate)) {}
  int Write(std::string_view data) override {
    {
      std::unique_lock lock(gate_->mutex);
      if (!gate_->changed.wait_for(lock, std::chrono::seconds(60), [this] { return gate_->open; }))
        gate_->forced = gate_->open = true;
    }
    return file_->Write(data);
  }

 private:
  std::unique_ptr<trace::TraceSink> file_;
  std::shared_ptr<Gate> gate_;
};

std::unique_ptr<trace::TraceSink> FileSink(const QString& path) {
  int error = 0;
  auto sink = trace::OpenFileSink(path.toStdString(), &error);
  if (!sink) qWarning("cannot open %s: %s", qPrintable(path), std::strerror(error));
  return sink;
}

trace::TraceOptions Options(const QString& path) {
  trace::TraceOptions options;
  options.program = "tst_trace_writer";
  options.path = path.toStdString();
  return options;
}

}  // namespace

class tst_TraceWriter : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void wordsInOneNanosecondGetTheirOwn();
  void aFloodIsKeptWordForWord();
  void memoryGoesBackUnderTheWords();
  void aBurstsMemoryIsGivenBackOnceWritten_data();
  void aBurstsMemoryIsGivenBackOnceWritten();
  void clockTimesAreWhenTheWordsCame_data();
  void clockTimesAreWhenTheWordsCame();
  void writtenWhileOpen();
  void fullDiskStopsTracingOnACompleteRecord();
  void slowDiskMarksWhatWasNotKept();
  void aRestartIsMarkedOnTheSameTimeLine();
  void theProgramsNameCannotBreakTheHeader();

 private:
  QTemporaryDir dir_;
};

void tst_TraceWriter::wordsInOneNanosecondGetTheirOwn() {
  const QString path = dir_.filePath(u"same.vcd"_s);
  std::string error;
  auto trace = trace::PortTrace::Open(Options(path), &error);
  QVERIFY2(trace, error.c_str());
  // Three words handled "at once", and a fourth whose clock reading is older still.
  trace->Output(0, 0x1, 100);
  trace->Output(0, 0x2, 100);
  trace->Output(0, 0x3, 100);
  trace->Output(3, 0xFFFFFFFF, 90);
  QVERIFY(trace->Close());

  const Decoded decoded = ReadTrace(path);
  QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
  QCOMPARE(decoded.output[0], FromZero({0x1, 0x2, 0x3}));
  QCOMPARE(decoded.output[3], FromZero({0xFFFFFFFF}));
  // The LED went dark with the last word (bit 18 set).
  QCOMPARE(decoded.led, (std::vector<int>{1, 0}));
  QCOMPARE(decoded.times.size(), 5u);  // four words and the end
  QCOMPARE(decoded.times[0], 100);
  QCOMPARE(decoded.times[1], 101);
  QCOMPARE(decoded.times[2], 102);
  QCOMPARE(decoded.times[3], 103);
}

// A restart changes the restart signal at its time; the new client's words go on from the same
// origin, and the tools read the file as ever.
void tst_TraceWriter::aRestartIsMarkedOnTheSameTimeLine() {
  const QString path = dir_.filePath(u"restart.vcd"_s);
  std::string error;
  auto trace = trace::PortTrace::Open(Options(path), &error);
  QVERIFY2(trace, error.c_str());
  trace->SetOrigin(trace::PortTrace::Clock::now());
  trace->Output(1, 5);
  QTest::qSleep(2);
  trace->Restart();
  QTest::qSleep(2);
  trace->Output(1, 6);
  trace->Restart();
  QVERIFY(trace->Close());

  const Decoded decoded = ReadTrace(path);
  QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
  QCOMPARE(decoded.output[1], FromZero({5, 6}));
  QCOMPARE(decoded.restart, (std::vector<int>{0, 1, 0}));
  // word, restart, word, restart, end: a millisecond and more between the first three.
  QCOMPARE(decoded.times.size(), 5u);
  QVERIFY(decoded.times[1] >= decoded.times[0] + 1'000'000);
  QVERIFY(decoded.times[2] >= decoded.times[1] + 1'000'000);
}

// The header names the program as it was started (the window's name comes from its command
// line): a name holding VCD's own words or line breaks is written so the file still reads.
void tst_TraceWriter::theProgramsNameCannotBreakTheHeader() {
  const QString path = dir_.filePath(u"named.vcd"_s);
  trace::TraceOptions options = Options(path);
  options.program = "fw $end\n$enddefinitions $end\n#7\n$dumpvars\n\x1b]0;t\x07";
  std::string error;
  auto trace = trace::PortTrace::Open(options, &error);
  QVERIFY2(trace, error.c_str());
  trace->Output(2, 0x5, 100);
  QVERIFY(trace->Close());
  const Decoded decoded = ReadTrace(path);
  QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
  QCOMPARE(decoded.output[2], FromZero({0x5}));
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  QVERIFY2(text.contains("$version\n  fw \\x24end\\x0a\\x24enddefinitions"),
           text.left(300).constData());
  QVERIFY(!text.contains('\x1b'));
}

void tst_TraceWriter::aFloodIsKeptWordForWord() {
  const QString path = dir_.filePath(u"flood.vcd"_s);
  std::string error;
  auto trace = trace::PortTrace::Open(Options(path), &error);
  QVERIFY2(trace, error.c_str());
  trace->SetOrigin(trace::PortTrace::Clock::now());
  // As fast as this thread can: past the count at which the writer wakes and makes the rest of
  // the queue's memory while the words go on coming into it, then well on.
  constexpr std::uint32_t kWords = 40000;
  std::array<std::vector<std::uint32_t>, 5> expected;
  for (auto& port : expected) port = {0};
  for (std::uint32_t i = 1; i <= kWords; ++i) {
    const int port = static_cast<int>(i % 5);
    // Every word its port's own, the LED's bit flipping on each.
    const std::uint32_t word = i << 19 | (i & 1) << 18 | i % 97;
    trace->Output(port, word);
    expected[port].push_back(word);
  }
  QCOMPARE(trace->DroppedWords(), 0u);
  QVERIFY(trace->Close());

  const Decoded decoded = ReadTrace(path);
  QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
  for (int port = 0; port < 5; ++port) QCOMPARE(decoded.output[port], expected[port]);
  QCOMPARE(decoded.times.size(), std::size_t{kWords} + 1);  // every word and the end
  QVERIFY(std::adjacent_find(decoded.times.begin(), decoded.times.end(), std::greater_equal<>()) ==
          decoded.times.end());
}

// The queue's memory goes back to the system while the words go on coming: each record reaches
// the writer as it was pushed, whenever the pages round it are given back, and the words still
// to come wait for no more than the giving back.
void tst_TraceWriter::memoryGoesBackUnderTheWords() {
  trace::RecordRing ring(std::size_t{1} << 16);
  constexpr std::uint64_t kRecords = 32'000'000;
  std::thread handler([&ring] {
    for (std::uint64_t i = 0; i < kRecords; ++i) {
      const trace::TraceRecord record{std::int64_t(i), std::uint32_t(i) | 1u,
                                      trace::TraceRecord::kOutput, 1, true};
      while (!ring.Push(record)) std::this_thread::yield();
    }
  });
  std::uint64_t next = 0, wrong = 0, givenBack = 0, looks = 0;
  while (next < kRecords) {
    const std::uint64_t end = ring.Published();
    for (; next < end; ++next) {
      const trace::TraceRecord& record = ring.At(next);
      if (record.time != std::int64_t(next) || record.word != (std::uint32_t(next) | 1u)) ++wrong;
    }
    ring.Release(next);
    // Far more often than a writer does, and at every point of the handler's blocks.
    if (++looks % 4 == 0 && ring.GiveBack()) ++givenBack;
  }
  handler.join();
  qInfo("%llu records, memory given back %llu times", static_cast<unsigned long long>(kRecords),
        static_cast<unsigned long long>(givenBack));
  QCOMPARE(wrong, 0u);
  QVERIFY(givenBack > 0);
}

void tst_TraceWriter::aBurstsMemoryIsGivenBackOnceWritten_data() {
  QTest::addColumn<int>("queueKiB");  // TraceOptions::bufferBytes
  QTest::addColumn<int>("burst");     // words in each burst
  QTest::addColumn<int>("bursts");
  QTest::addColumn<bool>("readBack");  // the file read back word by word
  // The bursts go round the queue, in small pages.
  QTest::newRow("small pages, round the queue") << 512 << 20'000 << 2 << true;
  // The queue as both programs make it: past its first 2 MiB in huge pages where the system has
  // them. (What the words become is the same as above; reading 150,000 back takes long.)
  QTest::newRow("into huge pages") << 16 * 1024 << 150'000 << 1 << false;
}

// The queue holds memory for the words that wait for the disk, and gives it back once they are
// written and no more come: a burst leaves a few pages behind, not the most the queue ever held,
// and every word of it is in the file.
void tst_TraceWriter::aBurstsMemoryIsGivenBackOnceWritten() {
  QFETCH(int, queueKiB);
  QFETCH(int, burst);
  QFETCH(int, bursts);
  QFETCH(bool, readBack);
  const QString path = dir_.filePath(u"bursts-%1.vcd"_s.arg(queueKiB));
  auto options = Options(path);
  options.bufferBytes = std::size_t(queueKiB) << 10;
  std::string error;
  const auto gate = std::make_shared<GatedSink::Gate>();
  auto trace =
      trace::PortTrace::OnSink(std::make_unique<GatedSink>(FileSink(path), gate), options, &error);
  QVERIFY2(trace, error.c_str());
  // A check that fails while the disk is held must not leave the trace's end waiting for it.
  const struct OpenAtEnd {
    GatedSink::Gate& gate;
    ~OpenAtEnd() { gate.Open(); }
  } openAtEnd{*gate};
  // The block the line handler writes in, and a page or so.
  constexpr std::size_t kSmall = std::size_t{128} << 10;
  std::vector<std::uint32_t> expected{0};
  std::uint32_t word = 0;
  for (int b = 1; b <= bursts; ++b) {
    gate->Shut();
    for (int i = 0; i < burst; ++i, ++word) {
      trace->Output(1, word + 1, std::int64_t{word + 1} * 10);
      expected.push_back(word + 1);
    }
    // While the disk takes nothing, the burst waits in memory: the figure sees it.
    const std::size_t waiting = trace->QueueBytes();
    qInfo("burst %d: %zu KiB held while it waits", b, waiting >> 10);
    QVERIFY2(waiting >= std::size_t(burst) * sizeof(trace::TraceRecord) / 2,
             qPrintable(QString::number(waiting)));
    gate->Open();
    // The writer gives the memory back once the words have stopped; nothing says when it has
    // but the figure.
    const bool small = QTest::qWaitFor([&] { return trace->QueueBytes() <= kSmall; }, 60'000);
    qInfo("burst %d written: %zu KiB held", b, trace->QueueBytes() >> 10);
    QVERIFY2(small, "the queue kept the burst's memory after it was written");
  }
  QCOMPARE(trace->DroppedWords(), 0u);
  QVERIFY(trace->Close());
  if (!readBack) return;
  const Decoded decoded = ReadTrace(path);
  QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
  QCOMPARE(decoded.output[1], expected);
}

void tst_TraceWriter::clockTimesAreWhenTheWordsCame_data() {
  QTest::addColumn<bool>("cheapClock");
  QTest::addColumn<int>("flushMs");
  // The writer turns clock readings into times batch by batch: often, and once at the end.
  QTest::newRow("cheapest clock, written often") << true << 2;
  QTest::newRow("cheapest clock, written at the end") << true << 5000;
  QTest::newRow("steady_clock, written often") << false << 2;
}

void tst_TraceWriter::clockTimesAreWhenTheWordsCame() {
  QFETCH(bool, cheapClock);
  QFETCH(int, flushMs);
  const QString path = dir_.filePath(u"clock.vcd"_s);
  auto options = Options(path);
  options.cheapClock = cheapClock;
  options.flushInterval = milliseconds(flushMs);
  std::string error;
  auto trace = trace::PortTrace::Open(options, &error);
  QVERIFY2(trace, error.c_str());
  using Clock = trace::PortTrace::Clock;
  const Clock::time_point origin = Clock::now();
  trace->SetOrigin(origin);
  const auto since = [origin] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin).count();
  };
  // Words some milliseconds apart over a tenth of a second, each between two readings of
  // steady_clock: its time in the file must lie between them. The thread moves from core to core
  // between words, so that a counter out of step between cores would show.
  cpu_set_t allowed;
  QCOMPARE(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cores;
  for (int core = 0; core < CPU_SETSIZE; ++core)
    if (CPU_ISSET(core, &allowed)) cores.push_back(core);
  std::vector<std::pair<std::int64_t, std::int64_t>> around;
  for (std::uint32_t i = 1; i <= 40; ++i) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cores[i % cores.size()], &one);
    ::sched_setaffinity(0, sizeof one, &one);
    const std::int64_t before = since();
    trace->Output(0, i);
    around.emplace_back(before, since());
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 4000 * (i % 3)));
  }
  ::sched_setaffinity(0, sizeof allowed, &allowed);
  QVERIFY(trace->Close());

  const Decoded decoded = ReadTrace(path);
  QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
  QCOMPARE(decoded.times.size(), around.size() + 1);
  // Leeway for the two readings the conversion rests on, a few tens of nanoseconds each, and for
  // steady_clock being slewed while they are apart.
  constexpr std::int64_t kLeeway = 20000;
  for (std::size_t i = 0; i < around.size(); ++i)
    QVERIFY2(decoded.times[i] >= around[i].first - kLeeway &&
                 decoded.times[i] <= around[i].second + kLeeway,
             qPrintable(u"word %1 at %2 ns, handled between %3 and %4"_s.arg(i + 1)
                            .arg(decoded.times[i])
                            .arg(around[i].first)
                            .arg(around[i].second)));
}

void tst_TraceWriter::writtenWhileOpen() {
  const QString path = dir_.filePath(u"open.vcd"_s);
  std::string error;
  auto trace = trace::PortTrace::Open(Options(path), &error);
  QVERIFY2(trace, error.c_str());
  const trace::PortTrace::Clock::time_point origin = trace::PortTrace::Clock::now();
  trace->SetOrigin(origin);
  trace->Output(2, 0x80000001);
  trace->Input(4, 0x5);
  // The writer writes by itself, with no Flush or Close: what the file holds now is what a
  // program killed now leaves. How soon it comes is bench/bench_trace.cpp's figure ("open").
  const QString copy = dir_.filePath(u"open-copy.vcd"_s);
  Decoded decoded;
  const QDeadlineTimer hang(60000);  // a bound on a hang only
  for (;;) {
    QFile::remove(copy);
    QVERIFY(QFile::copy(path, copy));
    decoded = {};
    ReadWithGtkwave(copy, decoded);
    if (decoded.error.isEmpty() && decoded.times.size() == 2) break;
    if (hang.hasExpired())
      QFAIL(qPrintable(u"the open file never held both words: "_s + decoded.error));
    QTest::qWait(20);
  }
  // The times are the clock's since the origin, so they lie before the moment they were read.
  const std::int64_t since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(trace::PortTrace::Clock::now() - origin)
          .count();
  QVERIFY(decoded.times[0] > 0 && decoded.times[0] <= since);
  QVERIFY(decoded.times[1] > decoded.times[0] && decoded.times[1] <= since);
  QVERIFY(trace->Close());

  const Decoded closed = ReadTrace(path);
  QVERIFY2(closed.error.isEmpty(), qPrintable(closed.error));
  QCOMPARE(closed.output[2], FromZero({0x80000001}));
  QCOMPARE(closed.input[4], FromZero({0x5}));
}

void tst_TraceWriter::fullDiskStopsTracingOnACompleteRecord() {
  const QString path = dir_.filePath(u"full.vcd"_s);
  auto options = Options(path);
  options.flushInterval = milliseconds(20);
  std::string error;
  CapturedStderr captured(dir_.filePath(u"full.err"_s));
  // Room for the header (some 11 KB) and a few hundred records.
  auto trace = trace::PortTrace::OnSink(std::make_unique<FillingSink>(FileSink(path), 20000),
                                        options, &error);
  QVERIFY2(trace, error.c_str());
  std::vector<std::uint32_t> written{0};
  for (std::uint32_t i = 1; i <= 2000; ++i) {
    const std::uint32_t word = i * 0x01010101u;
    trace->Output(1, word, i * 1000);
    written.push_back(word);
    // Batches of a few records, so the disk fills in the middle of one.
    if (i % 7 == 0) QTest::qWait(1);
  }
  QVERIFY(trace->Failed());
  trace->Output(1, 0x12345678, 10'000'000);  // nothing more is taken, nor does it fail
  QVERIFY(!trace->Close());
  const QList<QByteArray> lines = captured.Text().trimmed().split('\n');
  QCOMPARE(lines.size(), 1);
  QVERIFY2(lines[0].contains("No space left on device") && lines[0].contains(path.toUtf8()),
           lines[0].constData());

  const Decoded decoded = ReadTrace(path);
  QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
  // What the file holds is a start of what was written, every word whole, and ends on its own
  // time stamp.
  const std::vector<std::uint32_t>& kept = decoded.output[1];
  QVERIFY2(kept.size() > 10 && kept.size() < written.size(),
           qPrintable(QString::number(kept.size())));
  QVERIFY(std::equal(kept.begin(), kept.end(), written.begin()));
  QCOMPARE(decoded.times.back(), decoded.times[decoded.times.size() - 2] + 1);
}

void tst_TraceWriter::slowDiskMarksWhatWasNotKept() {
  const QString path = dir_.filePath(u"slow.vcd"_s);
  auto options = Options(path);
  options.bufferBytes = 4096;
  options.flushInterval = milliseconds(10);
  std::string error;
  CapturedStderr captured(dir_.filePath(u"slow.err"_s));
  const auto gate = std::make_shared<GatedSink::Gate>();
  auto trace =
      trace::PortTrace::OnSink(std::make_unique<GatedSink>(FileSink(path), gate), options, &error);
  QVERIFY2(trace, error.c_str());
  // The disk takes nothing while far more than the queue holds comes: the caller never waits for
  // it (a caller that did would wait here for the gate), and what does not fit is not kept.
  gate->Shut();
  for (std::uint32_t i = 1; i <= 20000; ++i) trace->Output(0, i, i * 10);
  QVERIFY2(!gate->Forced(), "the caller waited for the disk");
  QVERIFY(trace->DroppedWords() > 0);
  gate->Open();
  // Once the disk has caught up, the next word ends the stretch; until then each is left out too.
  std::uint64_t dropped = trace->DroppedWords();
  std::uint32_t input = 0;
  const QDeadlineTimer hang(60000);  // a bound on a hang only
  for (;;) {
    ++input;
    trace->Input(2, input, 1'000'000 + input * 10);
    if (trace->DroppedWords() == dropped) break;
    dropped = trace->DroppedWords();
    QVERIFY2(!hang.hasExpired(), "the disk never caught up");
    QTest::qWait(1);
  }
  // A second stretch, still open when the trace is closed.
  gate->Shut();
  const std::int64_t second = 1'000'000 + (input + 1) * 10;
  for (std::uint32_t i = 1; i <= 20000; ++i) trace->Output(1, i, second + i * 10);
  gate->Open();
  QVERIFY(trace->Close());
  QVERIFY2(!gate->Forced(), "the trace waited for its disk");
  const QList<QByteArray> lines = captured.Text().trimmed().split('\n');
  // One line when the first stretch starts, one that counts them at the end.
  QCOMPARE(lines.size(), 2);
  QVERIFY2(lines[0].contains("fell behind"), lines[0].constData());
  QVERIFY2(lines[1].contains("2 stretches"), lines[1].constData());

  const Decoded decoded = ReadTrace(path);
  QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
  QCOMPARE(decoded.unknownStretches, 2);
  // After each stretch every signal holds its true value again.
  QCOMPARE(decoded.output[0].back(), 20000u);
  QCOMPARE(decoded.input[2].back(), input);
  QCOMPARE(decoded.output[1].back(), 20000u);
}

QTEST_GUILESS_MAIN(tst_TraceWriter)
#include "tst_trace_writer.moc"
