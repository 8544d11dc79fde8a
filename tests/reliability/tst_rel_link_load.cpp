// The link under load: 100 MiB of random bytes, 100 MiB without a line end, and a thousand
// start/stop cycles. Each prints its figures; only outcomes and the explicit bounds are asserted.
#include <QtTest>
#include <algorithm>
#include <cstdint>

#include "client/dos_command.h"
#include "client_script.h"
#include "reliability_support.h"

using namespace Qt::StringLiterals;
using namespace reliability;

namespace {

// Used only to turn byte counts into the MiB figures the messages print, e.g. 100 * kMiB / kMiB
// gives 100.
constexpr std::uint64_t kMiB = 1024 * 1024;
// The same seed goes to the comparer and to the client's flood, so both make the same byte stream
// and every line can be checked in order.
constexpr std::uint64_t kFloodSeed = 20240611;

// Zombies whose parent is this process: a child the link forgot to reap.
QList<qint64> OurZombies() {
  // Collects zombies that are children of this test process. thousandStartStopCycles expects the
  // list to be empty after its last Stop.
  return ProcessesWhere(
      [](const ProcStat& stat) { return stat.state == 'Z' && stat.parent == ::getpid(); });
}

}  // namespace

class tst_RelLinkLoad : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();
  void randomFlood();
  void noLineEndStaysBounded();
  void thousandStartStopCycles();

 private:
  // Adds to the shared run the size of the longest otBeginningOfLine delivery, so an unfinished
  // line can be held to the framer's line limit.
  struct LinkNoLineEndRun : NoLineEndRun {
    std::size_t longestStart = 0;
  };
  LinkNoLineEndRun RunNoLineEnd(std::uint64_t bytes);
};

void tst_RelLinkLoad::init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

void tst_RelLinkLoad::cleanup() { qunsetenv("VORLIK_SCRIPT"); }

void tst_RelLinkLoad::randomFlood() {
  // kFloodDivisor can shrink the volume; without it the flood is 100 MiB.
  constexpr std::uint64_t kBytes = 100 * kMiB / kFloodDivisor;
  FloodComparer comparer(kBytes, kFloodSeed);
  std::uint64_t starts = 0;
  TDosCommand link;
  // Complete lines go to the comparer in order. Every other delivery only counts as an
  // unfinished-line update.
  link.AddLineListener([&](TDosCommand*, std::string_view line, TOutputType type) {
    if (type == otEntireLine)
      comparer.Actual(line);
    else
      ++starts;
  });
  const LoadFigures load =
      MeasureLoad([&] { StartLink(link, ClientScript().FloodRandom(kBytes, kFloodSeed)); },
                  [&] { return !link.IsRunning(); });
  // A failed start inside MeasureLoad leaves nothing to compare, so the test stops here.
  if (QTest::currentTestFailed()) return;
  QVERIFY(load.ended);
  QVERIFY(load.peakKiB >= 0);

  CheckFloodLines(comparer);
  if (QTest::currentTestFailed()) return;
  // The empty-line count printed here is only reported, never asserted. It is the number of empty
  // lines beyond those the generator made.
  qInfo(
      "random flood: %llu MiB in %lld ms; %llu complete lines (%llu non-empty, all in order), "
      "%llu empty lines from CR LF split across reads, %llu unfinished-line updates",
      static_cast<unsigned long long>(kBytes / kMiB), load.ms,
      static_cast<unsigned long long>(comparer.ActualLines()),
      static_cast<unsigned long long>(comparer.ExpectedNonEmpty()),
      static_cast<unsigned long long>(comparer.ActualEmpty() - comparer.ExpectedEmpty()),
      static_cast<unsigned long long>(starts));
  qInfo(
      "random flood: peak RSS %lld KiB (%lld KiB before); longest the thread did not answer: "
      "%lld ms (%lld timer ticks)",
      load.peakKiB, load.rssBeforeKiB, load.maxLateMs, load.ticks);
}

tst_RelLinkLoad::LinkNoLineEndRun tst_RelLinkLoad::RunNoLineEnd(std::uint64_t bytes) {
  LinkNoLineEndRun run;
  TDosCommand link;
  // Beginning-of-line deliveries only raise longestStart and never reach run.Add. Complete lines
  // reach it with the total size, which it uses for its own tally.
  link.AddLineListener([&](TDosCommand*, std::string_view line, TOutputType type) {
    if (type == otBeginningOfLine) {
      run.longestStart = std::max(run.longestStart, line.size());
      return;
    }
    run.Add(line, bytes);
  });
  run.load = MeasureLoad([&] { StartLink(link, ClientScript().NoLineEnd(bytes)); },
                         [&] { return !link.IsRunning(); });
  return run;
}

void tst_RelLinkLoad::noLineEndStaysBounded() {
  CheckNoLineEnd<LinkNoLineEndRun>(
      [this](std::uint64_t bytes) { return RunNoLineEnd(bytes); },
      [](const LinkNoLineEndRun& run, std::uint64_t bytes) {
        QVERIFY(run.load.peakKiB >= 0);
        // If the limit is 64 KiB, as the message says, the bound below is 256 * 65536 / 1024 =
        // 16384 KiB of growth.
        QVERIFY(run.longestStart <= LineFramer::kMaxLineLength);
        qInfo(
            "no line end: %llu MiB in %lld ms (%.0f ms CPU), %llu lines of 64 KiB; peak RSS growth "
            "%lld KiB",
            static_cast<unsigned long long>(bytes / kMiB), run.load.ms, run.load.cpuMs,
            static_cast<unsigned long long>(run.complete), run.load.PeakGrowthKiB());
        // Bounded by the line limit, not by the output: 256 lines' worth is far more than the
        // link keeps (one unfinished line and one read).
        VERIFY_MEMORY(
            run.load.PeakGrowthKiB() < static_cast<qint64>(256 * LineFramer::kMaxLineLength / 1024),
            qPrintable(u"peak RSS grew by %1 KiB"_s.arg(run.load.PeakGrowthKiB())));
      });
}

void tst_RelLinkLoad::thousandStartStopCycles() {
  constexpr int kWarmUp = 10;
  constexpr int kCycles = 1000;
  // The script is set once, before all cycles, and each Run starts SCRIPTED_CLIENT afresh.
  qputenv("VORLIK_SCRIPT",
          QByteArray::fromStdString(ClientScript().Write("up\n").SleepForever().Text()));
  TDosCommand link;
  link.CommandLine = QStringLiteral(SCRIPTED_CLIENT);
  bool up = false;
  link.AddLineListener([&](TDosCommand*, std::string_view line, TOutputType type) {
    if (type == otEntireLine && line == "up") up = true;
  });
  int answered = 0;
  int notReaped = 0;
  // Every other cycle stops the client as soon as it is forked, before it has said anything.
  auto cycle = [&](int i) {
    // Reset on each cycle, so an "up" from an earlier client cannot satisfy this one's wait.
    up = false;
    link.Run();
    if (!link.IsRunning()) return false;
    const qint64 pid = link.ProcessId();
    // Even cycles wait up to 20 s for "up"; odd cycles stop at once. Over 1000 cycles that makes
    // 500 answered.
    if (i % 2 == 0) {
      if (!WaitUntil([&] { return up; }, 20000)) return false;
      ++answered;
    }
    link.Stop();
    // Stop hands the process object to deleteLater.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // State 0 means the pid no longer exists, neither running nor a zombie. Any other state counts
    // as not reaped.
    if (ReadProcStat(pid).state != 0) ++notReaped;
    return !link.IsRunning();
  };
  // The first starts make what Qt keeps for the life of the program.
  for (int i = 0; i < kWarmUp; ++i) QVERIFY(cycle(i));
  // Measured after the warm-up, so only growth across the 1000 counted cycles is compared.
  const qsizetype fdsBefore = OpenFdCount();
  const qint64 rssBefore = RssKiB();
  // Drops the 5 answers from the warm-up (i = 0, 2, 4, 6, 8), so the check below expects exactly
  // kCycles / 2.
  answered = 0;
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < kCycles; ++i) QVERIFY2(cycle(i), qPrintable(u"cycle %1"_s.arg(i)));
  const qint64 ms = clock.elapsed();
  const qsizetype fdsAfter = OpenFdCount();
  const qint64 rssAfter = RssKiB();
  qInfo(
      "%d start/stop cycles in %lld ms (%d waited for the client's first line): open fds "
      "%lld -> %lld, RSS %lld -> %lld KiB (%+lld KiB); %d clients not reaped at Stop",
      kCycles, ms, answered, static_cast<long long>(fdsBefore), static_cast<long long>(fdsAfter),
      rssBefore, rssAfter, rssAfter - rssBefore, notReaped);
  QCOMPARE(answered, kCycles / 2);
  QCOMPARE(fdsAfter, fdsBefore);
  QCOMPARE(notReaped, 0);
  QCOMPARE(OurZombies(), QList<qint64>());
  // Allows 8 * 1024 KiB, i.e. 8 MiB of RSS growth over the 1000 cycles.
  VERIFY_MEMORY(rssAfter - rssBefore < 8 * 1024,
                qPrintable(u"RSS grew by %1 KiB"_s.arg(rssAfter - rssBefore)));
}

// Runs the tests under a QCoreApplication, since no widget is involved.
QTEST_GUILESS_MAIN(tst_RelLinkLoad)
#include "tst_rel_link_load.moc"
