#pragma once

// What the hostile-case tests share: figures read from /proc, a meter for how long the UI thread
// did not answer, waiting on the event loop, and the lines a byte stream must give.
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/line_framer.h"
#include "client_script.h"
#include "memory_bound.h"
#include "offscreen_noise.h"

// Only the link tests are told where the scripted client is; the window tests find it as
// Brennix.exe beside their binaries.
#ifdef SCRIPTED_CLIENT
#include "client/dos_command.h"
#endif

namespace reliability {

using namespace Qt::StringLiterals;

// The floods are smaller under the sanitizers, where every byte costs several times as much and
// the memory bounds they exist for are not held: what is checked there is that every line arrives
// right, which a quarter of the bytes shows as well (still far more lines than the log keeps).
#ifdef VORLIK_SANITIZED
inline constexpr std::uint64_t kFloodDivisor = 4;
#else
inline constexpr std::uint64_t kFloodDivisor = 1;
#endif

using offscreen_noise::kOffscreenLacks;

// Every message but the offscreen platform's, for QTest::failOnWarning.
inline QRegularExpression AnyMessageButOffscreenNoise() {
  return QRegularExpression(
      u"^(?!"_s + QRegularExpression::escape(QLatin1StringView(kOffscreenLacks)) + u")"_s);
}

// Keeps the offscreen platform's messages out of the test log (call once the test run has begun,
// as QtTest installs its own handler then); every other message goes on to QtTest.
inline void FilterOffscreenNoise() { offscreen_noise::Filter(); }

// A desktop session gives every program a runtime folder; without one Qt complains on the
// terminal before any test has begun. Create before the application object.
class SessionRuntimeFolder {
 public:
  SessionRuntimeFolder() {
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && folder_.isValid())
      qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder_.path()));
  }

 private:
  QTemporaryDir folder_;  // made 0700, as Qt wants it
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
inline qint64 StatusKiB(QByteArrayView field) {
  QFile status(u"/proc/self/status"_s);
  if (!status.open(QIODevice::ReadOnly)) return -1;
  // /proc files claim a size of 0, so they are read whole rather than line by line.
  const QByteArray prefix = field.toByteArray() + ':';
  for (const QByteArray& row : status.readAll().split('\n'))
    if (row.startsWith(prefix))
      return row.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// CPU time this process has used, user and system, in ms, for the figures a load case prints
// beside its wall time (a machine busy with other work stretches the wall time at random).
inline double CpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

inline qint64 RssKiB() { return StatusKiB("VmRSS"); }
inline qint64 PeakRssKiB() { return StatusKiB("VmHWM"); }

// Starts the peak over at the present size, so a peak belongs to one case and not to whatever ran
// earlier in the same process. False where the kernel does not allow it.
inline bool ResetPeakRss() {
  QFile clear(u"/proc/self/clear_refs"_s);
  return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

inline qsizetype OpenFdCount() {
  // The listing's own descriptor is in every count alike.
  return QDir(u"/proc/self/fd"_s)
      .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
      .size();
}

struct ProcStat {
  char state = 0;  // 0: no such process
  qint64 parent = 0;
  qint64 group = 0;
};

inline ProcStat ReadProcStat(qint64 pid) {
  QFile file(u"/proc/%1/stat"_s.arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray text = file.readAll();
  // The command name may hold spaces and parentheses; the fields start after the last ')'.
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return {};
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  if (fields.size() < 3 || fields[0].isEmpty()) return {};
  return {fields[0].at(0), fields[1].toLongLong(), fields[2].toLongLong()};
}

// Gone as far as the front-end is concerned: no entry at all, or a zombie that some other process
// (init, after the client died) has to reap. A zombie of ours would be a leak.
inline bool ProcessGone(qint64 pid) {
  const ProcStat stat = ReadProcStat(pid);
  return stat.state == 0 || (stat.state == 'Z' && stat.parent != ::getpid());
}

// What is left in /proc of a process, for the figures: "gone" or its state and parent.
inline QString Remains(qint64 pid) {
  const ProcStat stat = ReadProcStat(pid);
  if (stat.state == 0) return u"gone"_s;
  return u"state %1, parent %2"_s.arg(QChar::fromLatin1(stat.state)).arg(stat.parent);
}

// The processes in /proc whose stat `keep` holds for.
inline QList<qint64> ProcessesWhere(const std::function<bool(const ProcStat&)>& keep) {
  QList<qint64> kept;
  const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number) continue;
    if (keep(ReadProcStat(pid))) kept.append(pid);
  }
  return kept;
}

// Live (not zombie) processes whose process group is `group`.
inline QList<qint64> LiveMembersOfGroup(qint64 group) {
  return ProcessesWhere([group](const ProcStat& stat) {
    return stat.state != 0 && stat.state != 'Z' && stat.group == group;
  });
}

inline qint64 ReadPid(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return file.readAll().trimmed().toLongLong();
}

// Runs the event loop until `done` holds or the deadline passes; true if it holds. Unlike QTRY_*
// it has no 50 ms step, so a thousand short waits stay short.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  QTimer wake;  // so a quiet loop still looks at the deadline
  wake.start(20);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

#ifdef SCRIPTED_CLIENT
// Sets the client's script and starts the scripted client on `link`.
inline void StartLink(TDosCommand& link, const ClientScript& script) {
  qputenv("VORLIK_SCRIPT", QByteArray::fromStdString(script.Text()));
  link.CommandLine = QStringLiteral(SCRIPTED_CLIENT);
  link.Run();
  QVERIFY(link.IsRunning());
}
#endif

// The longest time the thread that owns it did not answer: how late a repeating timer fired.
class LatenessMeter {
 public:
  static constexpr int kIntervalMs = 5;

  LatenessMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kIntervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      maxLateMs_ = std::max(maxLateMs_, now - last_ - kIntervalMs);
      last_ = now;
      ++ticks_;
    });
  }
  void Start() {
    maxLateMs_ = 0;
    ticks_ = 0;
    clock_.start();
    last_ = 0;
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  qint64 MaxLateMs() const { return maxLateMs_; }
  qint64 Ticks() const { return ticks_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 maxLateMs_ = 0;
  qint64 ticks_ = 0;
};

// The complete lines of a client's ClientScript().NoLineEnd(bytes) as they come, tallied: the
// link and the window must give the same ones, each at the line limit but the last.
struct NoLineEndLines {
  std::uint64_t delivered = 0;  // bytes in complete lines
  std::uint64_t complete = 0;
  std::uint64_t shortLines = 0;  // complete lines below the limit before the last one
  std::uint64_t wrongBytes = 0;

  void Add(std::string_view line, std::uint64_t bytes) {
    if (line.size() != LineFramer::kMaxLineLength && delivered + line.size() != bytes) ++shortLines;
    for (std::size_t i = 0; i < line.size(); ++i)
      if (line[i] != NoLineEndByte(delivered + i)) ++wrongBytes;
    delivered += line.size();
    ++complete;
  }
};

// Fails the test unless the run gave all `bytes` in lines at the limit, each byte right; the
// caller returns once the test has failed, as it would on a check of its own.
inline void CheckNoLineEndLines(const NoLineEndLines& run, std::uint64_t bytes) {
  QCOMPARE(run.delivered, bytes);
  QCOMPARE(run.complete, (bytes + LineFramer::kMaxLineLength - 1) / LineFramer::kMaxLineLength);
  QCOMPARE(run.shortLines, std::uint64_t{0});
  QCOMPARE(run.wrongBytes, std::uint64_t{0});
}

// What one load run cost: wall and CPU time, this process's memory before it and at its peak,
// and the longest the thread did not answer.
struct LoadFigures {
  bool ended = false;  // what was waited for came before the deadline
  qint64 ms = 0;
  double cpuMs = 0;
  qint64 rssBeforeKiB = 0;
  qint64 peakKiB = -1;  // -1: the kernel would not start the peak over
  qint64 maxLateMs = 0;
  qint64 ticks = 0;

  qint64 PeakGrowthKiB() const { return peakKiB - rssBeforeKiB; }
};

// Starts the peak over, calls `start` (which starts the client, and the window where there is
// one), then runs the event loop until `ended` holds, and tells what that cost. Time and lateness
// count from after `start`; memory from before it.
inline LoadFigures MeasureLoad(const std::function<void()>& start,
                               const std::function<bool()>& ended, int timeoutMs = 240000) {
  LoadFigures figures;
  const bool reset = ResetPeakRss();
  figures.rssBeforeKiB = RssKiB();
  start();
  LatenessMeter meter;
  meter.Start();
  const double cpuBefore = CpuMs();
  QElapsedTimer clock;
  clock.start();
  figures.ended = WaitUntil(ended, timeoutMs);
  figures.ms = clock.elapsed();
  figures.cpuMs = CpuMs() - cpuBefore;
  meter.Stop();
  figures.maxLateMs = meter.MaxLateMs();
  figures.ticks = meter.Ticks();
  if (reset) figures.peakKiB = PeakRssKiB();
  return figures;
}

// A run of a client that writes no line end: the lines it gave and what it cost.
struct NoLineEndRun : NoLineEndLines {
  LoadFigures load;
};

// 25 MiB and 100 MiB without a line end, one run each by `run` (on the link or in the window):
// every run must end, give its bytes in lines at the limit and pass `check`, which prints the
// run's figures too. How the time grows with the output is bench/bench_no_line_end.cpp's to say:
// a ratio of two times tells as much about the machine's other work as about the code.
template <typename Run>
void CheckNoLineEnd(const std::function<Run(std::uint64_t)>& run,
                    const std::function<void(const Run&, std::uint64_t)>& check) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  for (const std::uint64_t bytes : {25 * kMiB / kFloodDivisor, 100 * kMiB / kFloodDivisor}) {
    const Run one = run(bytes);
    if (QTest::currentTestFailed()) return;
    QVERIFY2(one.load.ended, qPrintable(u"the client of %1 bytes never ended"_s.arg(bytes)));
    CheckNoLineEndLines(one, bytes);
    if (QTest::currentTestFailed()) return;
    check(one, bytes);
    if (QTest::currentTestFailed()) return;
  }
}

// The complete lines of FloodGenerator(seed)'s first `bytes` bytes as LineFramer frames them when
// no CR is ever cut off from the byte after it, made a read at a time as they are asked for, so
// 100 MB of expected lines are never held at once.
class ExpectedFloodLines {
 public:
  ExpectedFloodLines(std::uint64_t bytes, std::uint64_t seed) : generator_(seed), left_(bytes) {
    sink_ = [this](std::string_view line, TOutputType type, bool) {
      if (type == otEntireLine) queue_.emplace_back(line);
      return true;
    };
  }

  std::optional<std::string> Next() {
    while (queue_.empty()) {
      if (left_ > 0) {
        std::string read;
        // A read never ends in CR unless the data does: the model has no CR-LF split of its own.
        while (left_ > 0 && (read.size() < 64 * 1024 || read.back() == '\r')) {
          read += static_cast<char>(generator_.Next());
          --left_;
        }
        framer_.Feed(read, sink_);
      } else if (!finished_) {
        finished_ = true;
        framer_.Finish(sink_);
      } else {
        return std::nullopt;
      }
    }
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    return line;
  }

 private:
  FloodGenerator generator_;
  std::uint64_t left_;
  bool finished_ = false;
  LineFramer framer_;
  LineFramer::Sink sink_;
  std::deque<std::string> queue_;
};

// Compares the complete lines a link delivers with the expected ones as they come, without empty
// lines: a CR that ends one read of the link and an LF that starts the next give an extra empty
// line there, and the link's reads fall where the pipe put them.
class FloodComparer {
 public:
  FloodComparer(std::uint64_t bytes, std::uint64_t seed) : expected_(bytes, seed) {}

  void Actual(std::string_view line) {
    ++actualLines_;
    if (line.empty()) {
      ++actualEmpty_;
      return;
    }
    if (mismatch_) return;
    const std::optional<std::string> want = NextNonEmpty();
    if (!want || *want != line) {
      mismatch_ = true;
      mismatchAt_ = actualLines_;
      wanted_ = want.value_or(std::string("<end>"));
      got_ = line;
    }
  }

  // After the client has ended: the expected lines that never came (0 when all did).
  std::uint64_t Missing() {
    std::uint64_t missing = 0;
    while (NextNonEmpty()) ++missing;
    return missing;
  }

  bool Mismatch() const { return mismatch_; }
  QString MismatchText() const {
    return u"line %1: expected \"%2\", got \"%3\""_s.arg(mismatchAt_)
        .arg(QString::fromLatin1(QByteArray::fromStdString(wanted_).toHex()),
             QString::fromLatin1(QByteArray::fromStdString(got_).toHex()));
  }
  std::uint64_t ActualLines() const { return actualLines_; }
  std::uint64_t ActualEmpty() const { return actualEmpty_; }
  std::uint64_t ExpectedEmpty() const { return expectedEmpty_; }
  std::uint64_t ExpectedNonEmpty() const { return expectedNonEmpty_; }

 private:
  std::optional<std::string> NextNonEmpty() {
    while (std::optional<std::string> line = expected_.Next()) {
      if (!line->empty()) {
        ++expectedNonEmpty_;
        return line;
      }
      ++expectedEmpty_;
    }
    return std::nullopt;
  }

  ExpectedFloodLines expected_;
  std::uint64_t actualLines_ = 0;
  std::uint64_t actualEmpty_ = 0;
  std::uint64_t expectedEmpty_ = 0;
  std::uint64_t expectedNonEmpty_ = 0;
  bool mismatch_ = false;
  std::uint64_t mismatchAt_ = 0;
  std::string wanted_;
  std::string got_;
};

// Fails the test unless every complete line of the flood came, in order, with no more empty lines
// than the reads the link made can add.
inline void CheckFloodLines(FloodComparer& comparer) {
  QVERIFY2(!comparer.Mismatch(), qPrintable(comparer.MismatchText()));
  QCOMPARE(comparer.Missing(), std::uint64_t{0});
  // Only a CR that ended one read before the LF that began the next adds lines, empty ones.
  QVERIFY(comparer.ActualEmpty() >= comparer.ExpectedEmpty());
}

}  // namespace reliability
