// What recording a session costs on the click path: the round trip of bench_latency (a click on an
// INPUT box, the echoing client mirrors the word back, until the OUTPUT row shows it) and the click
// handler's own time, in alternating blocks with and without a SessionRecorder watching the window.
// The blocks without the recorder are the anchor, measured in the same run on the same window.
//
// Usage: bench_window_scenario_record [round_trips [prefix]]   (from the folder where Brennix.exe
// is the client)
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "bench_common.h"
#include "window_scenario/session_recorder.h"

using namespace bench;
using namespace Qt::StringLiterals;

namespace {

constexpr int kSpacingMs = 20;
constexpr int kBlock = 50;

struct Samples {
  std::vector<double> roundTripUs, clickUs;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const int trips = argc > 1 ? std::atoi(argv[1]) : 1000;
  const std::string prefix = argc > 2 ? argv[2] : "record";
  qputenv("VORLIK_BENCH_MODE", "echo");
  auto form = std::make_unique<TForm1>();
  ShowAllViews(*form);
  form->show();
  if (!QTest::qWaitForWindowExposed(form.get())) return 1;
  WindowProbe probe(form.get());
  QTest::qWait(100);

  SessionRecorder recorder(QDir::temp().filePath(u"bench-record.yaml"_s));
  // As the program records: the steps go to the file every half second, from the event loop.
  recorder.SaveProgressEvery(std::chrono::milliseconds(500), [](const QString& error) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
  });
  Samples with, without;
  QEventLoop loop;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  bool recording = false;
  for (int k = -20; k < 2 * trips; ++k) {  // the first round trips warm up
    const bool record = k >= 0 && (k / kBlock) % 2 == 1;
    if (record != recording) {
      if (record)
        form->AddPortWatcher(&recorder);
      else
        form->RemovePortWatcher(&recorder);
      recording = record;
    }
    const int n = k + 20;
    const int port = n % gpio::kPortCount;
    const int column = 1 + n / gpio::kPortCount % gpio::kColumnCount;
    QCheckBox* output = probe.Box(port, gpio::OutputRow, column);
    std::int64_t stateAt = 0;
    const auto connection = QObject::connect(output, &QCheckBox::toggled, [&] {
      if (stateAt == 0) stateAt = NowNs();
      loop.quit();
    });
    const std::int64_t start = NowNs();
    probe.Box(port, gpio::InputRow, column)->click();
    const std::int64_t clicked = NowNs();
    guard.start(5000);
    if (stateAt == 0) loop.exec();
    guard.stop();
    QObject::disconnect(connection);
    if (stateAt == 0) {
      Note("a round trip did not come back");
      return 1;
    }
    if (k >= 0) {
      Samples& s = record ? with : without;
      s.roundTripUs.push_back((stateAt - start) / 1e3);
      s.clickUs.push_back((clicked - start) / 1e3);
    }
    QTest::qWait(kSpacingMs);
  }
  if (recording) form->RemovePortWatcher(&recorder);
  Result(prefix + ".rt_median_us", Percentile(with.roundTripUs, 50));
  Result(prefix + ".rt_p99_us", Percentile(with.roundTripUs, 99));
  Result(prefix + ".anchor_rt_median_us", Percentile(without.roundTripUs, 50));
  Result(prefix + ".anchor_rt_p99_us", Percentile(without.roundTripUs, 99));
  Result(prefix + ".click_call_median_us", Percentile(with.clickUs, 50));
  Result(prefix + ".anchor_click_call_median_us", Percentile(without.clickUs, 50));
  Result(prefix + ".count", static_cast<double>(with.roundTripUs.size()));
  // The recording itself is written when the window closes, off the click path.
  const std::int64_t writeStart = NowNs();
  const QString error = recorder.Write();
  Result(prefix + ".write_us", (NowNs() - writeStart) / 1e3);
  if (!error.isEmpty()) Note(error.toStdString());
  QFile::remove(QDir::temp().filePath(u"bench-record.yaml"_s));
  return 0;
}
