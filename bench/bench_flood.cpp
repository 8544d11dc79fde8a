// The window under a long flood, every view on:
// - the UI thread's worst lateness of a 10 ms repeating timer, and how long a click on an INPUT box
//   takes to reach the client (which stamps each line it reads), first quiet, then while the client
//   floods;
// - the process's peak RSS;
// - what the log keeps once the flood is over: exactly its newest lines, up to its bound.
//
// Usage: bench_flood [lines [prefix]]   (from the folder where Brennix.exe is the client)
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "bench_common.h"

using namespace bench;

namespace {

constexpr int kTimerMs = 10;
constexpr int kTicksPerClick = 2;  // a click every 20 ms
constexpr int kQuietMs = 1000;

struct Stamps {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::vector<std::int64_t> clicks;  // when the client read each port 0 line
};

Stamps ReadStamps(const QString& path) {
  Stamps stamps;
  for (int waited = 0; waited < 10000 && !QFile::exists(path); waited += 10) QTest::qWait(10);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return stamps;
  while (!file.atEnd()) {
    const QList<QByteArray> words = file.readLine().trimmed().split(' ');
    if (words.size() < 2) continue;
    if (words[0] == "start") stamps.start = words[1].toLongLong();
    if (words[0] == "end") stamps.end = words[1].toLongLong();
    if (words[0] == "in" && words.size() >= 3 && words[2].startsWith("0:"))
      stamps.clicks.push_back(words[1].toLongLong());
  }
  return stamps;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const long lines = argc > 1 ? std::atol(argv[1]) : 10000000;
  const std::string prefix = argc > 2 ? argv[2] : "flood";
  const QString stampsPath = QDir::temp().filePath(
      QStringLiteral("vorlik-bench-stamps-%1").arg(QCoreApplication::applicationPid()));
  QFile::remove(stampsPath);

  SetUpFloodClient(lines, stampsPath);

  auto form = std::make_unique<TForm1>();
  WindowProbe probe(form.get());
  ShowAllViews(*form);
  form->show();
  if (!QTest::qWaitForWindowExposed(form.get()) || !probe.AllViewsVisible()) {
    Note("the window is not shown with every view");
    return 1;
  }
  QTest::qWait(200);
  const double rssBefore = PeakRssMb();

  const FloodEnd end(*form, lines);

  // Phase 0 is quiet, phase 1 floods; each keeps its own timer gaps and click times.
  int phase = 0;
  std::array<std::vector<double>, 2> lateMs;
  std::array<std::vector<std::int64_t>, 2> clickTimes;
  std::int64_t floodStart = 0;
  std::int64_t done = 0;
  int clickCount = 0;
  int ticks = 0;
  std::int64_t lastTick = 0;

  QEventLoop loop;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(kTimerMs);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const std::int64_t now = NowNs();
    if (lastTick != 0) lateMs[phase].push_back((now - lastTick) / 1e6 - kTimerMs);
    lastTick = now;
    if (++ticks % kTicksPerClick == 0) {
      // A different box each time, so that every click sends a line.
      clickTimes[phase].push_back(NowNs());
      probe.Box(0, gpio::InputRow, 1 + clickCount++ % gpio::kColumnCount)->click();
    }
  });
  probe.afterRepaint = [&] {
    if (phase != 1 || !end.ShownIn(*form, probe)) return;
    done = NowNs();
    loop.quit();
  };
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);

  timer.start();
  QTimer::singleShot(kQuietMs, [&] {
    phase = 1;
    lastTick = 0;
    floodStart = NowNs();
    probe.Box(4, gpio::InputRow, 1)->click();
  });
  guard.start(300000);
  loop.exec();
  timer.stop();
  probe.afterRepaint = nullptr;
  if (done == 0) {
    Note("the flood did not complete in time");
    return 1;
  }
  const double rssAfter = PeakRssMb();

  // The client writes its stamps once its last line is in the pipe, and then exits.
  const Stamps stamps = ReadStamps(stampsPath);
  QFile::remove(stampsPath);
  const std::size_t sent = clickTimes[0].size() + clickTimes[1].size();
  std::array<std::vector<double>, 2> clickMs;
  int lost = 0;
  std::size_t k = 0;
  for (int p = 0; p < 2; ++p)
    for (const std::int64_t sentAt : clickTimes[p]) {
      if (k < stamps.clicks.size())
        clickMs[p].push_back((stamps.clicks[k] - sentAt) / 1e6);
      else if (stamps.end == 0 || sentAt < stamps.end - 50'000'000)
        ++lost;  // sent well before the client stopped reading, and never read: unbounded latency
      ++k;
    }
  Note(std::to_string(sent) + " clicks, " + std::to_string(stamps.clicks.size()) +
       " read by the client, " + std::to_string(lost) + " lost");

  const LogStore& store = form->LogMemo->Store();
  const std::size_t kept = store.Count();
  const bool lastOk = kept > 0 && store.Line(kept - 1) == end.lastLine;
  const long firstKept = lines - static_cast<long>(kept);
  const bool firstOk = kept > 0 && firstKept >= 0 && store.Line(0) == LineText(firstKept);

  Result(prefix + ".lines_per_s", lines / ((done - floodStart) / 1e9));
  Result(prefix + ".quiet_timer_late_max_ms", Max(lateMs[0]));
  Result(prefix + ".timer_late_max_ms", Max(lateMs[1]));
  Result(prefix + ".timer_late_p99_ms", Percentile(lateMs[1], 99));
  Result(prefix + ".timer_ticks", static_cast<double>(lateMs[1].size()));
  Result(prefix + ".quiet_click_median_ms", Percentile(clickMs[0], 50));
  Result(prefix + ".quiet_click_max_ms", Max(clickMs[0]));
  Result(prefix + ".click_median_ms", Percentile(clickMs[1], 50));
  Result(prefix + ".click_max_ms", lost > 0 ? INFINITY : Max(clickMs[1]));
  Result(prefix + ".clicks", static_cast<double>(clickMs[1].size()));
  Result(prefix + ".clicks_lost", lost);
  Result(prefix + ".rss_before_mb", rssBefore);
  Result(prefix + ".peak_rss_mb", rssAfter);
  Result(prefix + ".log_lines", static_cast<double>(form->LogMemo->LineCount()));
  Result(prefix + ".log_bound", static_cast<double>(store.MaxLines()));
  Result(prefix + ".log_last_ok", lastOk ? 1 : 0);
  Result(prefix + ".log_first_ok", firstOk ? 1 : 0);
  return 0;
}
