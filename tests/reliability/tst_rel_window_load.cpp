// The window under load: 100 MiB of random bytes, 100 MiB without a line end, and 10,000 clicks
// for a client that never reads them. Each prints its figures; only outcomes and the explicit
// bounds are asserted.
#include <QPointer>
#include <QtTest>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "app/VORLIK1.h"
#include "client_script.h"
#include "gpio/port_protocol.h"
#include "reliability_support.h"
#include "window_support.h"

using namespace Qt::StringLiterals;
using namespace reliability;

namespace {
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kFloodSeed = 20240611;

// Random bytes make valid UTF-8 in every script of U+0000..U+07FF, and where no installed font
// can shape one of them (Syriac, here), Qt's font database says so on the terminal each time a
// font is tried for it. The window does print these while it shows such text (see
// docs/reliability.md); the flood counts them for the figures and fails on any other message.
constexpr char kNoShaping[] = "  OpenType support missing for ";
int noShapingMessages = 0;
QtMessageHandler testHandler = nullptr;

void CountNoShaping(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1StringView(kNoShaping))) ++noShapingMessages;
  testHandler(type, context, message);
}

QRegularExpression AnyMessageButOffscreenNoiseOrShaping() {
  return QRegularExpression(
      u"^(?!"_s + QRegularExpression::escape(QLatin1StringView(kOffscreenLacks)) + u"|"_s +
      QRegularExpression::escape(QLatin1StringView(kNoShaping)) + u")"_s);
}
}  // namespace

// TForm1 lets its test class see inside; these tests take that name for the same access.
class tst_Window : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { FilterOffscreenNoise(); }
  void init();
  void cleanup();
  void randomFlood();
  void noLineEndComesInFullLines();
  void noLineEndMemoryStopsGrowing();
  void tenThousandClicksForADeafClient();

 private:
  struct WindowNoLineEndRun : NoLineEndRun {
    std::size_t logLines = 0;
    std::size_t logShortLines = 0;  // kept lines below the limit, the last one aside
  };
  WindowNoLineEndRun RunNoLineEnd(std::uint64_t bytes);

  static bool ClientRunning(const TForm1& form) {
    return form.ClientCommand && form.ClientCommand->IsRunning();
  }
};

void tst_Window::init() {
  // Each case states which messages it lets through; none may print anything else.
  if (QByteArrayView(QTest::currentTestFunction()) != "randomFlood")
    QTest::failOnWarning(AnyMessageButOffscreenNoise());
}

void tst_Window::cleanup() { qunsetenv("VORLIK_SCRIPT"); }

void tst_Window::randomFlood() {
  constexpr std::uint64_t kBytes = 100 * kMiB / kFloodDivisor;
  QTest::failOnWarning(AnyMessageButOffscreenNoiseOrShaping());
  noShapingMessages = 0;
  testHandler = qInstallMessageHandler(CountNoShaping);
  const auto restore = qScopeGuard([] { qInstallMessageHandler(testHandler); });
  FloodComparer comparer(kBytes, kFloodSeed);
  std::string lastLine;
  std::unique_ptr<TForm1> form;
  const LoadFigures load = MeasureLoad(
      [&] {
        form = OpenWindow(ClientScript().FloodRandom(kBytes, kFloodSeed));
        Tap(*form->ClientCommand, [&](std::string_view line, TOutputType type) {
          if (type != otEntireLine) return;
          comparer.Actual(line);
          lastLine = line;
        });
        // On screen, so the log paints as it would for the user.
        form->N1->trigger();
        form->show();
      },
      [&] { return !ClientRunning(*form); });
  QVERIFY(load.ended);
  QVERIFY(load.peakKiB >= 0);

  CheckFloodLines(comparer);
  if (QTest::currentTestFailed()) return;
  // The log keeps the newest lines, up to its limit, ending with the last one.
  const std::size_t kept = form->LogMemo->Store().Count();
  QCOMPARE(kept, std::min<std::size_t>(LogStore::kMaxLines, comparer.ActualLines()));
  QCOMPARE(form->LogMemo->Store().Line(kept - 1), std::string_view(lastLine));
  qInfo(
      "window, random flood: %llu MiB in %lld ms; %llu complete lines in order (%llu empty ones "
      "from CR LF split across reads); the log keeps %zu",
      static_cast<unsigned long long>(kBytes / kMiB), load.ms,
      static_cast<unsigned long long>(comparer.ActualLines()),
      static_cast<unsigned long long>(comparer.ActualEmpty() - comparer.ExpectedEmpty()), kept);
  qInfo(
      "window, random flood: peak RSS %lld KiB (%lld KiB before the window); longest the UI "
      "thread did not answer: %lld ms (%lld timer ticks); font messages on the terminal: %d",
      load.peakKiB, load.rssBeforeKiB, load.maxLateMs, load.ticks, noShapingMessages);
  // The log keeps at most 32 MiB of text; its buffers, compacted as lines drop out, at most twice
  // that, plus an index of the kept lines. A line index that is never compacted would hold all
  // 24 million lines (200 MB); generous for the allocator and what the window itself needs.
  VERIFY_MEMORY(load.PeakGrowthKiB() < 160 * 1024,
                qPrintable(u"the flood raised the peak by %1 KiB"_s.arg(load.PeakGrowthKiB())));
  QVERIFY(form->close());
}

tst_Window::WindowNoLineEndRun tst_Window::RunNoLineEnd(std::uint64_t bytes) {
  WindowNoLineEndRun run;
  std::unique_ptr<TForm1> form;
  run.load = MeasureLoad(
      [&] {
        form = OpenWindow(ClientScript().NoLineEnd(bytes));
        Tap(*form->ClientCommand, [&](std::string_view line, TOutputType type) {
          if (type == otEntireLine) run.Add(line, bytes);
        });
        form->N1->trigger();
        form->show();
      },
      [&] { return !ClientRunning(*form); });
  const LogStore& store = form->LogMemo->Store();
  run.logLines = store.Count();
  for (std::size_t i = 0; i + 1 < store.Count(); ++i)
    if (store.Line(i).size() != LineFramer::kMaxLineLength) ++run.logShortLines;
  form->close();
  return run;
}

void tst_Window::noLineEndComesInFullLines() {
  CheckNoLineEnd<WindowNoLineEndRun>(
      [this](std::uint64_t bytes) { return RunNoLineEnd(bytes); },
      [](const WindowNoLineEndRun& run, std::uint64_t bytes) {
        // Every line the log keeps but the last is at the limit: none was cut short by a read.
        QCOMPARE(run.logShortLines, std::size_t{0});
        qInfo(
            "window, no line end: %llu MiB in %lld ms (%.0f ms CPU); the log keeps %zu lines of 64 "
            "KiB; longest the UI thread did not answer: %lld ms",
            static_cast<unsigned long long>(bytes / kMiB), run.load.ms, run.load.cpuMs,
            run.logLines, run.load.maxLateMs);
      });
}

void tst_Window::noLineEndMemoryStopsGrowing() {
  // Two floods without a line end, the second after a click: once the log is full, more output
  // must not cost more memory.
  // Each phase more than the log keeps (32 MiB), also under the sanitizers.
  constexpr std::uint64_t kPhase = std::max(100 * kMiB / kFloodDivisor, 48 * kMiB);
  std::uint64_t delivered = 0;
  std::size_t shown = 0;  // the unfinished line's length as last shown
  std::uint64_t shortLines = 0;
  std::uint64_t wrongBytes = 0;
  // The second flood starts the alphabet over.
  auto expectedByte = [&](std::uint64_t at) {
    return NoLineEndByte(at < kPhase ? at : at - kPhase);
  };
  auto form = OpenWindow(ClientScript().NoLineEnd(kPhase).WaitForInput().NoLineEnd(kPhase));
  Tap(*form->ClientCommand, [&](std::string_view line, TOutputType type) {
    if (type == otBeginningOfLine) {
      shown = line.size();
      return;
    }
    if (line.size() != LineFramer::kMaxLineLength && delivered + line.size() != 2 * kPhase)
      ++shortLines;
    for (std::size_t i = 0; i < line.size(); ++i)
      if (line[i] != expectedByte(delivered + i)) ++wrongBytes;
    delivered += line.size();
    shown = 0;
  });
  form->N1->trigger();
  form->FGPIO1->trigger();
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  QVERIFY(ResetPeakRss());
  const qint64 before = RssKiB();
  QVERIFY(WaitUntil([&] { return delivered + shown == kPhase; }, 240000));
  const qint64 firstPeak = PeakRssKiB();
  Click(PortBox(*form, 0, true, 31));
  QVERIFY(WaitUntil([&] { return !ClientRunning(*form); }, 240000));
  const qint64 secondPeak = PeakRssKiB();
  const qint64 after = RssKiB();
  QCOMPARE(delivered, 2 * kPhase);
  QCOMPARE(shortLines, std::uint64_t{0});
  QCOMPARE(wrongBytes, std::uint64_t{0});
  qInfo(
      "window, no line end: RSS %lld KiB before; peak %lld KiB after the first 100 MiB "
      "(%+lld KiB), %lld KiB after the second (%+lld KiB more); %lld KiB at the end; the log "
      "keeps %zu bytes",
      before, firstPeak, firstPeak - before, secondPeak, secondPeak - firstPeak, after,
      form->LogMemo->Store().Bytes());
  VERIFY_MEMORY(secondPeak - firstPeak < 16 * 1024,
                qPrintable(u"the second 100 MiB added %1 KiB"_s.arg(secondPeak - firstPeak)));
  // The log's own limit, with its buffer's slack, bounds the rest: far below the output.
  VERIFY_MEMORY(firstPeak - before < static_cast<qint64>(8 * LogStore::kMaxBytes / 1024),
                qPrintable(u"the first 100 MiB added %1 KiB"_s.arg(firstPeak - before)));
  QVERIFY(form->close());
}

void tst_Window::tenThousandClicksForADeafClient() {
  constexpr int kClicks = 10000;
  auto form = OpenWindow(ClientScript().Write("deaf\n").NeverRead());
  form->FGPIO1->trigger();
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  QTRY_VERIFY(LogHasLine(*form, u"deaf"_s));
  const QList<QCheckBox*> inputs = InputBoxes(*form);
  QCOMPARE(inputs.size(), 160);
  // One round of clicks first: what painting a checked box costs once is not the queue's.
  std::uint64_t sent = 0;
  int clicks = 0;
  auto clickNext = [&] {
    QCheckBox* const box = inputs[clicks % inputs.size()];
    Click(box);
    const int port = clicks % inputs.size() / gpio::kColumnCount;
    sent += gpio::FormatPortLine(port, form->GetGpioInput(port)).size() + 2;
    ++clicks;
  };
  while (clicks < inputs.size()) clickNext();
  QCoreApplication::processEvents();
  const qint64 rssBefore = RssKiB();
  const qint64 queuedBefore = form->ClientCommand->QueuedInput();

  // The clicks come from the event loop, one a pass, as a user's would; the meter sees how long
  // the loop is kept from answering.
  QTimer clicker;
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    if (clicks < kClicks + inputs.size()) clickNext();
  });
  LatenessMeter meter;
  meter.Start();
  clicker.start(0);
  QVERIFY(WaitUntil([&] { return clicks == kClicks + inputs.size(); }, 120000));
  clicker.stop();
  meter.Stop();
  QCoreApplication::processEvents();
  const qint64 rssAfter = RssKiB();
  const qint64 queued = form->ClientCommand->QueuedInput();

  // Every byte sent is either in the pipe (at most its capacity) or queued.
  const qint64 pipeMax = 1024 * 1024;
  QVERIFY(queued <= static_cast<qint64>(sent));
  QVERIFY(queued >= static_cast<qint64>(sent) - pipeMax);
  QVERIFY(ClientRunning(*form));
  const qint64 growthKiB = rssAfter - rssBefore;
  const qint64 queuedGrowth = queued - queuedBefore;
  qInfo(
      "%d clicks for a client that never reads: %llu bytes sent, %lld queued (%lld more than "
      "before the clicks); RSS %lld -> %lld KiB (%+lld KiB); longest the UI thread did not "
      "answer: %lld ms",
      kClicks, static_cast<unsigned long long>(sent), queued, queuedGrowth, rssBefore, rssAfter,
      growthKiB, meter.MaxLateMs());
  // Generous: the queue itself plus 16 MiB for whatever the allocator keeps around.
  VERIFY_MEMORY(
      growthKiB * 1024 < queuedGrowth + 16 * 1024 * 1024,
      qPrintable(u"RSS grew by %1 KiB for %2 queued bytes"_s.arg(growthKiB).arg(queuedGrowth)));
  QElapsedTimer clock;
  clock.start();
  QVERIFY(form->close());
  qInfo("closing with %lld bytes queued took %lld ms", queued, clock.elapsed());
}

int main(int argc, char** argv) {
  const SessionRuntimeFolder runtime;
  QApplication application(argc, argv);
  application.setAttribute(Qt::AA_Use96Dpi, true);
  tst_Window test;
  return QTest::qExec(&test, argc, argv);
}
#include "tst_rel_window_load.moc"
