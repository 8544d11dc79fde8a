// The once-a-frame display throttle on its own: when it flushes, measured in passes of the event
// loop and in frames, never by forcing it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <vector>

#include "log/frame_throttle.h"

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kFrameNs = std::chrono::nanoseconds(FrameThrottle::kFrame).count();

// A throttle whose flush notes when it ran.
struct Counted {
  QObject owner;
  std::vector<qint64> flushedAtNs;
  QElapsedTimer clock;
  FrameThrottle* throttle;

  Counted()
      : throttle(
            new FrameThrottle([this] { flushedAtNs.push_back(clock.nsecsElapsed()); }, &owner)) {
    clock.start();
  }
  qsizetype Flushes() const { return static_cast<qsizetype>(flushedAtNs.size()); }
};

// One pass of the event loop, as the UI thread makes it between two pieces of work.
void OnePass() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace

class tst_Throttle : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }
  void requestAfterQuietSpellFlushesOnTheNextPass_data();
  void requestAfterQuietSpellFlushesOnTheNextPass();
  void burstFlushesAtMostOnceAFrame_data();
  void burstFlushesAtMostOnceAFrame();
  void nothingRunsWhenNothingIsPending();
  void flushNowTakesThePendingFlush();
};

void tst_Throttle::requestAfterQuietSpellFlushesOnTheNextPass_data() {
  QTest::addColumn<int>("earlierFlushes");
  QTest::addColumn<bool>("atOnce");
  for (const bool atOnce : {false, true}) {
    const char* how = atOnce ? "at once: " : "next pass: ";
    QTest::addRow("%sfirst request ever", how) << 0 << atOnce;
    QTest::addRow("%safter one flush and a quiet spell", how) << 1 << atOnce;
    QTest::addRow("%safter a burst and a quiet spell", how) << 5 << atOnce;
  }
}

void tst_Throttle::requestAfterQuietSpellFlushesOnTheNextPass() {
  QFETCH(int, earlierFlushes);
  QFETCH(bool, atOnce);
  Counted counted;
  const auto request = [&] {
    if (atOnce)
      counted.throttle->RequestAtOnce();
    else
      counted.throttle->Request();
  };
  for (int i = 0; i < earlierFlushes; ++i) {
    request();
    QTRY_COMPARE(counted.Flushes(), i + 1);
  }
  // Longer than a frame with nothing to show.
  QTest::qWait(3 * static_cast<int>(FrameThrottle::kFrame.count()));
  QCOMPARE(counted.Flushes(), earlierFlushes);

  request();
  if (atOnce) {
    // Shown before the request returned; the next one waits for the frame's end.
    QCOMPARE(counted.Flushes(), earlierFlushes + 1);
    QVERIFY(!counted.throttle->Pending());
    request();
    QVERIFY(counted.throttle->Pending());
    OnePass();
    QCOMPARE(counted.Flushes(), earlierFlushes + 1);
    QTRY_COMPARE(counted.Flushes(), earlierFlushes + 2);
    return;
  }
  request();
  QVERIFY(counted.throttle->Pending());
  OnePass();
  QCOMPARE(counted.Flushes(), earlierFlushes + 1);
  QVERIFY(!counted.throttle->Pending());
}

void tst_Throttle::burstFlushesAtMostOnceAFrame_data() {
  QTest::addColumn<bool>("atOnce");
  QTest::newRow("next pass") << false;
  QTest::newRow("at once") << true;
}

void tst_Throttle::burstFlushesAtMostOnceAFrame() {
  QFETCH(bool, atOnce);
  Counted counted;
  // A request on every pass of the loop, as a flood of lines makes them, until a thousand passes
  // were made and a pass began twenty frames after the first flush: a flush was due by then, and
  // that pass takes it, however slowly the machine let the loop go. Each flush is noted with the
  // start of the pass it came in, which lies before the throttle's own clock started at it.
  qint64 passes = 0;
  qint64 passStart = 0;
  std::vector<qint64> passOfFlush;
  const auto& at = counted.flushedAtNs;
  while (passes < 1000 || at.empty() || passStart - at.front() < 20 * kFrameNs) {
    passStart = counted.clock.nsecsElapsed();
    const std::size_t before = at.size();
    if (atOnce)
      counted.throttle->RequestAtOnce();
    else
      counted.throttle->Request();
    OnePass();
    ++passes;
    passOfFlush.resize(at.size(), passStart);
    QVERIFY2(at.size() <= before + 1, "two flushes in one pass of the loop");
  }
  const qsizetype duringBurst = counted.Flushes();
  QVERIFY2(duringBurst >= 2, "a burst of twenty frames was shown at most once while it lasted");
  // The request made last is shown too.
  const bool lastPending = counted.throttle->Pending();
  QTRY_VERIFY(!counted.throttle->Pending());
  QCOMPARE(counted.Flushes(), duringBurst + (lastPending ? 1 : 0));

  QString gaps;
  for (std::size_t i = 1; i < at.size(); ++i)
    gaps += u" %1"_s.arg(double(at[i] - at[i - 1]) / 1e6, 0, 'f', 1);
  qInfo("%lld passes, %zu flushes, gaps in ms:%s", passes, at.size(), qPrintable(gaps));
  // Throttled: no flush comes sooner than a frame (give or take the millisecond the throttle
  // counts in) after the start of the pass the one before it came in. A busy machine only makes
  // the gaps longer.
  for (std::size_t i = 1; i < at.size(); ++i)
    QVERIFY2(at[i] - passOfFlush[i - 1] >= kFrameNs - 1'000'000,
             qPrintable(u"flush %1 came %2 ms after the pass of the one before began"_s.arg(i).arg(
                 double(at[i] - passOfFlush[i - 1]) / 1e6, 0, 'f', 2)));
}

void tst_Throttle::nothingRunsWhenNothingIsPending() {
  Counted counted;
  QVERIFY(!counted.throttle->Pending());
  counted.throttle->FlushNow();
  QCOMPARE(counted.Flushes(), 0);
  counted.throttle->Request();
  QTRY_COMPARE(counted.Flushes(), 1);
  // Idle frames: no flush and no timer waiting for one.
  for (int frame = 0; frame < 5; ++frame) {
    QVERIFY(!counted.throttle->Pending());
    QTest::qWait(static_cast<int>(FrameThrottle::kFrame.count()));
  }
  QCOMPARE(counted.Flushes(), 1);
  counted.throttle->FlushNow();
  QCOMPARE(counted.Flushes(), 1);
}

void tst_Throttle::flushNowTakesThePendingFlush() {
  Counted counted;
  counted.throttle->Request();
  counted.throttle->FlushNow();
  QCOMPARE(counted.Flushes(), 1);
  QVERIFY(!counted.throttle->Pending());
  // The flush it took is not made a second time.
  QTest::qWait(3 * static_cast<int>(FrameThrottle::kFrame.count()));
  QCOMPARE(counted.Flushes(), 1);
  // Right after a flush a request waits for the end of the frame, unless flushed by hand.
  counted.throttle->Request();
  QVERIFY(counted.throttle->Pending());
  counted.throttle->FlushNow();
  QCOMPARE(counted.Flushes(), 2);
}

QTEST_GUILESS_MAIN(tst_Throttle)
#include "tst_throttle.moc"
