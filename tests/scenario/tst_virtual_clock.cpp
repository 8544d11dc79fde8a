// Simulated time's rules, on the clock alone with a client played by the test: when time moves,
// to where, and who goes first.
#include <QtTest>
#include <vector>

#include "scenario/virtual_clock.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using scenario::VirtualClock;

namespace {

constexpr VirtualClock::Nanoseconds kMs = 1000000;

// The client's side as the clock sees it: every drain, every wake-up, and input the test holds.
struct Client {
  std::vector<QString> events;
  bool held = false;

  VirtualClock::Client Make(VirtualClock& clock) {
    VirtualClock::Client c;
    c.drain = [this, &clock] { events.push_back(u"drain@%1"_s.arg(clock.NowNs() / kMs)); };
    c.release = [this] { return std::exchange(held, false); };
    c.wake = [this](VirtualClock::Nanoseconds now) {
      events.push_back(u"wake@%1"_s.arg(now / kMs));
      return true;
    };
    return c;
  }
};

}  // namespace

class tst_VirtualClock : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void timeJumpsToTheEarlierDeadline_data();
  void timeJumpsToTheEarlierDeadline();
  void inputWakesTheClientAtOnce();
  void afterTheClientEndsDeadlinesComeAtOnce();
  void faults();
};

void tst_VirtualClock::timeJumpsToTheEarlierDeadline_data() {
  QTest::addColumn<qint64>("clientMs");  // the client's wait deadline; -1 none
  QTest::addColumn<qint64>("stepMs");    // the step's timer
  QTest::addColumn<QStringList>("events");
  QTest::addColumn<qint64>("stepDueAt");  // -1: not due

  QTest::newRow("the client's deadline first")
      << qint64(500) << qint64(1000) << QStringList{u"drain@0"_s, u"wake@500"_s} << qint64(-1);
  QTest::newRow("the step's deadline first")
      << qint64(500) << qint64(300) << QStringList{u"drain@0"_s, u"drain@300"_s, u"wake@500"_s}
      << qint64(300);
  // At the same instant the client goes first: a step that looks then sees what it did then.
  QTest::newRow("the same instant: the client first")
      << qint64(500) << qint64(500) << QStringList{u"drain@0"_s, u"wake@500"_s} << qint64(-1);
  QTest::newRow("a client without a deadline waits for the step")
      << qint64(-1) << qint64(200) << QStringList{u"drain@0"_s, u"drain@200"_s} << qint64(200);
}

void tst_VirtualClock::timeJumpsToTheEarlierDeadline() {
  QFETCH(qint64, clientMs);
  QFETCH(qint64, stepMs);
  QFETCH(QStringList, events);
  QFETCH(qint64, stepDueAt);
  VirtualClock clock;
  Client client;
  clock.ClientStarted(client.Make(clock));
  qint64 dueAt = -1;
  clock.StartStepTimer(std::chrono::milliseconds(stepMs), [&] { dueAt = clock.NowNs() / kMs; });
  // While the client runs, time stands still, however long it takes.
  QTest::qWait(20);
  QCOMPARE(clock.NowNs(), 0);
  QVERIFY(client.events.empty());
  clock.Hello(1);
  clock.Wait(clientMs < 0 ? UINT64_MAX : std::uint64_t(clientMs * kMs));
  QCOMPARE(QStringList(client.events.begin(), client.events.end()), events);
  QCOMPARE(dueAt, stepDueAt);
}

void tst_VirtualClock::inputWakesTheClientAtOnce() {
  VirtualClock clock;
  Client client;
  clock.ClientStarted(client.Make(clock));
  clock.StartStepTimer(1s, [] {});
  clock.Wait(400 * kMs);
  QCOMPARE(clock.NowNs(), 400 * kMs);
  // Input held while the client runs goes in at its next wait, at that instant.
  client.held = true;
  clock.InputHeld();
  clock.Wait(900 * kMs);
  QCOMPARE(client.events.back(), u"wake@400"_s);
  // Input held while it waits (a step acting from the event loop) wakes it from there.
  clock.Wait(900 * kMs);
  QCOMPARE(client.events.back(), u"wake@900"_s);
  clock.StopStepTimer();
  clock.Wait(UINT64_MAX);
  client.events.clear();
  client.held = true;
  clock.InputHeld();
  QVERIFY(client.events.empty());
  QTRY_COMPARE(QStringList(client.events.begin(), client.events.end()),
               (QStringList{u"drain@900"_s, u"wake@900"_s}));
}

void tst_VirtualClock::afterTheClientEndsDeadlinesComeAtOnce() {
  VirtualClock clock;
  Client client;
  clock.ClientStarted(client.Make(clock));
  std::vector<qint64> due;
  clock.StartStepTimer(10s, [&] { due.push_back(clock.NowNs() / kMs); });
  clock.Wait(100 * kMs);
  // A delay that was running when the client ended passes at once.
  clock.ClientGone();
  QTRY_COMPARE(due, std::vector<qint64>{10000});
  due.clear();
  // Nothing else can act: a delay after the client's end passes at once, in order, from the
  // event loop (never inside the call that began it).
  clock.StartStepTimer(2s, [&] {
    due.push_back(clock.NowNs() / kMs);
    clock.StartStepTimer(3s, [&] { due.push_back(clock.NowNs() / kMs); });
  });
  QVERIFY(due.empty());
  QTRY_COMPARE(due.size(), std::size_t(2));
  QCOMPARE(due, (std::vector<qint64>{12000, 15000}));
  // A stopped timer never comes.
  clock.StartStepTimer(1s, [&] { due.push_back(-1); });
  clock.StopStepTimer();
  QTest::qWait(20);
  QCOMPARE(due.size(), std::size_t(2));
}

void tst_VirtualClock::faults() {
  using Fault = scenario::ScenarioClock::Fault;
  {
    // A second wait before its wake-up is not the protocol.
    VirtualClock clock;
    Client client;
    std::optional<Fault> fault;
    clock.OnFault = [&](const Fault& f) { fault = f; };
    clock.ClientStarted(client.Make(clock));
    clock.Wait(UINT64_MAX);
    clock.Wait(UINT64_MAX);
    QVERIFY(fault);
    QCOMPARE(fault->kind, Fault::Broken);
    QVERIFY2(fault->message.contains(u"garbage on its time channel at 0.000 ms"_s),
             qPrintable(fault->message));
  }
  {
    // A kit of another version.
    VirtualClock clock;
    Client client;
    std::optional<Fault> fault;
    clock.OnFault = [&](const Fault& f) { fault = f; };
    clock.ClientStarted(client.Make(clock));
    clock.Hello(2);
    QVERIFY(fault);
    QVERIFY2(fault->message.contains(u"version 2"_s), qPrintable(fault->message));
  }
  {
    // Why a run stands still, for the message of a run cut off by its real-time limit.
    VirtualClock clock;
    Client client;
    clock.ClientStarted(client.Make(clock));
    QVERIFY2(clock.Stall().contains(u"has not begun to keep time"_s), qPrintable(clock.Stall()));
    clock.Hello(1);
    QCOMPARE(clock.Stall(), u"simulated time stood at 0.000 ms because the client never waited"_s);
    clock.StartStepTimer(1s, [] {});
    clock.Wait(250 * kMs);
    QVERIFY2(clock.Stall().startsWith(u"simulated time stood at 250.000 ms because the client "
                                      "never waited after"_s),
             qPrintable(clock.Stall()));
    clock.ClientGone();
    QVERIFY(clock.Stall().isEmpty());
  }
}

QTEST_GUILESS_MAIN(tst_VirtualClock)
#include "tst_virtual_clock.moc"
