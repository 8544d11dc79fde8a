// The front-end end to end under a flood: the window with every view on runs the flood client as
// its Brennix.exe; the clock runs from the click that lets the client start writing until the
// window has repainted with the last line in the log and the final words and LED on the panels.
//
// Usage: bench_ingest [lines [runs [prefix]]]   (from the folder where Brennix.exe is the client)
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "bench_common.h"

using namespace bench;

namespace {

struct Run {
  double seconds = 0;
  bool ok = false;
};

Run IngestOnce(long lines) {
  SetUpFloodClient(lines, {});

  auto form = std::make_unique<TForm1>();
  WindowProbe probe(form.get());
  ShowAllViews(*form);
  form->show();
  if (!QTest::qWaitForWindowExposed(form.get())) {
    Note("window was not exposed");
    return {};
  }
  if (!probe.AllViewsVisible()) {
    Note("not every view is visible");
    return {};
  }
  QTest::qWait(200);  // let the first paints and the client's start settle

  const FloodEnd end(*form, lines);

  QEventLoop loop;
  std::int64_t done = 0;
  probe.afterRepaint = [&] {
    if (!end.ShownIn(*form, probe)) return;
    done = NowNs();
    loop.quit();
  };
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  guard.start(120000);

  const std::int64_t start = NowNs();
  probe.Box(4, gpio::InputRow, 1)->click();
  loop.exec();
  probe.afterRepaint = nullptr;
  if (done == 0) {
    Note("the flood did not complete in time");
    return {};
  }
  return {(done - start) / 1e9, true};
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string prefix = argc > 3 ? argv[3] : "ingest";

  std::vector<double> rates;
  for (int i = 0; i < runs; ++i) {
    const Run run = IngestOnce(lines);
    if (!run.ok) return 1;
    rates.push_back(lines / run.seconds);
    Note(prefix + " run " + std::to_string(i + 1) + ": " + std::to_string(run.seconds * 1e3) +
         " ms, " + std::to_string(lines / run.seconds / 1e6) + " M lines/s");
  }
  Result(prefix + ".lines_per_s", Percentile(rates, 50));
  Result(prefix + ".lines_per_s_min", *std::min_element(rates.begin(), rates.end()));
  Result(prefix + ".lines_per_s_max", *std::max_element(rates.begin(), rates.end()));
  Result(prefix + ".peak_rss_mb", PeakRssMb());
  return 0;
}
