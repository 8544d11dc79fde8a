// The window while the client is quiet, every view on:
// - a single line: from the client's write (its time is in the line) until the window has
//   repainted with it in the log;
// - the round trip: a click on an INPUT box, the echoing client mirrors "P:$HEX" back, until the
//   OUTPUT row shows it (the box's state), and until the window has repainted with it.
// Lines and round trips are spaced wider than a frame, so each one meets a quiet window.
//
// Usage: bench_latency [round_trips [ticks [prefix]]]   (from the folder where Brennix.exe is the
// client)
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "bench_common.h"

using namespace bench;

namespace {

constexpr int kSpacingMs = 20;

std::unique_ptr<TForm1> OpenWindow(const char* mode) {
  qputenv("VORLIK_BENCH_MODE", mode);
  auto form = std::make_unique<TForm1>();
  ShowAllViews(*form);
  form->show();
  if (!QTest::qWaitForWindowExposed(form.get())) return nullptr;
  return form;
}

// Waits up to `ms` for `until` to quit the loop; false on timeout.
bool Wait(QEventLoop& loop, int ms) {
  QTimer guard;
  guard.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  guard.start(ms);
  loop.exec();
  return !timedOut;
}

int SingleLines(int ticks, const std::string& prefix) {
  qputenv("VORLIK_BENCH_LINES", QByteArray::number(ticks + 5));
  qputenv("VORLIK_BENCH_INTERVAL_US", QByteArray::number(kSpacingMs * 1000));
  auto form = OpenWindow("tick");
  if (!form) return 1;
  WindowProbe probe(form.get());
  if (!probe.AllViewsVisible()) return 1;

  std::vector<double> micros;
  std::int64_t lastStamp = 0;
  QEventLoop loop;
  probe.afterRepaint = [&] {
    const std::int64_t now = NowNs();
    const LogStore& store = form->LogMemo->Store();
    if (store.Count() == 0 || probe.LogPaintedEnd() != store.EndNumber()) return;
    const std::string_view last = store.Line(store.Count() - 1);
    if (!last.starts_with("tick ")) return;
    const std::int64_t stamp = std::atoll(std::string(last.substr(5)).c_str());
    if (stamp == lastStamp) return;
    lastStamp = stamp;
    micros.push_back((now - stamp) / 1e3);
    if (static_cast<int>(micros.size()) == ticks) loop.quit();
  };
  // The first lines may meet the window still starting: they are dropped.
  QTest::qWait(3 * kSpacingMs);
  micros.clear();
  if (!Wait(loop, ticks * kSpacingMs * 4 + 5000)) Note("fewer lines than asked for");
  probe.afterRepaint = nullptr;
  Result(prefix + ".line_median_us", Percentile(micros, 50));
  Result(prefix + ".line_p99_us", Percentile(micros, 99));
  Result(prefix + ".line_max_us", Max(micros));
  Result(prefix + ".line_count", static_cast<double>(micros.size()));
  return 0;
}

int RoundTrips(int trips, const std::string& prefix) {
  auto form = OpenWindow("echo");
  if (!form) return 1;
  WindowProbe probe(form.get());
  if (!probe.AllViewsVisible()) return 1;
  QTest::qWait(100);

  std::vector<double> stateUs, screenUs, clickUs, repaintUs;
  QEventLoop loop;
  std::int64_t stateAt = 0, screenAt = 0;
  probe.afterRepaint = [&] {
    if (stateAt != 0 && screenAt == 0) {
      screenAt = NowNs();
      loop.quit();
    }
  };
  for (int k = -20; k < trips; ++k) {  // the first round trips warm up
    const int port = (k + 20) % gpio::kPortCount;
    const int column = 1 + (k + 20) / gpio::kPortCount % gpio::kColumnCount;
    QCheckBox* output = probe.Box(port, gpio::OutputRow, column);
    stateAt = screenAt = 0;
    const auto connection = QObject::connect(output, &QCheckBox::toggled, [&] {
      if (stateAt == 0) stateAt = NowNs();
    });
    const std::int64_t start = NowNs();
    probe.Box(port, gpio::InputRow, column)->click();
    const std::int64_t clicked = NowNs();
    std::int64_t repaintBefore = -1;
    const auto repaintStart = probe.RepaintNs();
    const auto toggledAt = QObject::connect(output, &QCheckBox::toggled, [&] {
      if (repaintBefore < 0) repaintBefore = probe.RepaintNs() - repaintStart;
    });
    const bool ok = Wait(loop, 5000);
    QObject::disconnect(toggledAt);
    QObject::disconnect(connection);
    if (!ok || stateAt == 0) {
      Note("a round trip did not come back");
      return 1;
    }
    if (k >= 0) {
      stateUs.push_back((stateAt - start) / 1e3);
      screenUs.push_back((screenAt - start) / 1e3);
      clickUs.push_back((clicked - start) / 1e3);
      repaintUs.push_back(std::max<std::int64_t>(repaintBefore, 0) / 1e3);
    }
    QTest::qWait(kSpacingMs);
  }
  probe.afterRepaint = nullptr;
  Result(prefix + ".rt_median_us", Percentile(stateUs, 50));
  Result(prefix + ".rt_p99_us", Percentile(stateUs, 99));
  Result(prefix + ".rt_max_us", Max(stateUs));
  Result(prefix + ".rt_screen_median_us", Percentile(screenUs, 50));
  Result(prefix + ".rt_screen_p99_us", Percentile(screenUs, 99));
  Result(prefix + ".rt_count", static_cast<double>(stateUs.size()));
  // Where a round trip's time goes: the click handler itself, and repainting the window (the
  // clicked box) before the echo reached the OUTPUT row.
  Result(prefix + ".rt_click_call_median_us", Percentile(clickUs, 50));
  Result(prefix + ".rt_repaint_before_median_us", Percentile(repaintUs, 50));
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const int trips = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int ticks = argc > 2 ? std::atoi(argv[2]) : 200;
  const std::string prefix = argc > 3 ? argv[3] : "quiet";
  if (const int failed = SingleLines(ticks, prefix)) return failed;
  return RoundTrips(trips, prefix);
}
