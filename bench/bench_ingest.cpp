// The front-end end to end under a flood: the window with every view on runs the flood client as
// its Brennix.exe; the clock runs from the click that lets the client start writing until the
// window has repainted with the last line in the log and the final words and LED on the panels.
// Beside the wall time, the CPU time the front-end spent meanwhile: the end waits for the next
// frame, so the wall time of a short flood moves in steps of a frame, its CPU time does not.
//
// Usage: bench_ingest [lines [runs [prefix [plain|colour]]]]
//   (from the folder where Brennix.exe is the client; colour: ESP-IDF's coloured lines)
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
  double cpuSeconds = 0;
  bool ok = false;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Run IngestOnce(long lines, bool coloured) {
  SetUpFloodClient(lines, {}, coloured);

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

  const FloodEnd end(*form, lines, coloured);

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

  const double cpuStart = CpuSeconds();
  const std::int64_t start = NowNs();
  probe.Box(4, gpio::InputRow, 1)->click();
  loop.exec();
  const double cpuEnd = CpuSeconds();
  probe.afterRepaint = nullptr;
  if (done == 0) {
    Note("the flood did not complete in time");
    return {};
  }
  return {(done - start) / 1e9, cpuEnd - cpuStart, true};
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string prefix = argc > 3 ? argv[3] : "ingest";
  const std::string kind = argc > 4 ? argv[4] : "plain";
  if (kind != "plain" && kind != "colour") {
    Note("unknown kind of lines: " + kind);
    return 2;
  }

  std::vector<double> rates;
  std::vector<double> cpuNs;
  for (int i = 0; i < runs; ++i) {
    const Run run = IngestOnce(lines, kind == "colour");
    if (!run.ok) return 1;
    rates.push_back(lines / run.seconds);
    cpuNs.push_back(run.cpuSeconds * 1e9 / lines);
    Note(prefix + " run " + std::to_string(i + 1) + ": " + std::to_string(run.seconds * 1e3) +
         " ms, " + std::to_string(lines / run.seconds / 1e6) + " M lines/s, CPU " +
         std::to_string(run.cpuSeconds * 1e3) + " ms");
  }
  Result(prefix + ".lines_per_s", Percentile(rates, 50));
  Result(prefix + ".lines_per_s_min", *std::min_element(rates.begin(), rates.end()));
  Result(prefix + ".lines_per_s_max", *std::max_element(rates.begin(), rates.end()));
  Result(prefix + ".cpu_ns_per_line", Percentile(cpuNs, 50));
  Result(prefix + ".cpu_ns_per_line_min", *std::min_element(cpuNs.begin(), cpuNs.end()));
  Result(prefix + ".peak_rss_mb", PeakRssMb());
  return 0;
}
