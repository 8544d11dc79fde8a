// The port trace's cost, each figure beside its anchor from the same run:
// - ingest: the window takes the flood client's lines end to end (as bench_ingest does), runs
//   with and without --trace's watcher taking turns, so both see the same load; timed until the
//   last word is handled and until it is shown, with the UI thread's CPU time and the others';
// - the disk: the trace's file written from the first line until it is closed, against the same
//   number of bytes written to the same folder in 64 KiB writes;
// - flood: the UI thread's worst lateness of a 10 ms timer during a long flood, with and without
//   the trace;
// - open: how soon a word is in the file while the trace stays open, with the options both
//   programs use (a program killed then leaves what the file holds); words some time apart, so
//   that they meet the writer at every point of its flush interval.
//
// Usage: bench_trace ingest [lines [runs [folder [prefix]]]]
//        bench_trace flood [lines [folder [prefix]]]     (from the folder of the flood client)
//        bench_trace open [words [folder [prefix]]]
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <optional>

#include "bench_common.h"
#include "trace/port_trace.h"
#include "trace/trace_watcher.h"

using namespace bench;

namespace {

struct Run {
  bool ok = false;
  double seconds = 0;         // the click until the window shows the last line
  double handledSeconds = 0;  // the click until the last line's word was handled
  double closeSeconds = 0;    // then until the trace is closed, all of it handed to the disk
  double fileMb = 0;
  std::uint64_t dropped = 0;
  double cpuSeconds = 0;       // this process's, every thread's, click to closed trace
  double uiCpuSeconds = 0;     // the UI thread's alone, click to the last line shown
  double otherCpuSeconds = 0;  // every other thread's (the trace's writer), click to closed trace
};

// On a shared machine wall time says how busy the others were; CPU time says what the work cost.
double CpuSeconds(int who = RUSAGE_SELF) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::unique_ptr<trace::PortTrace> OpenTrace(const std::string& path) {
  trace::TraceOptions options;
  options.program = "bench_trace";
  options.path = path;
  std::string error;
  auto trace = trace::PortTrace::Open(options, &error);
  if (!trace) Note(error);
  return trace;
}

// The time the flood's last word was handled. Shown, it waits for the next frame, and a frame
// (16.7 ms) is a fifth of the whole ingest: two runs a few microseconds apart can end a frame
// apart. Both kinds of run carry this watcher, after the trace's, so their difference is the
// trace's alone.
class LastWord : public TPortWatcher {
 public:
  explicit LastWord(long words) : left_(words) {}
  void OutputWord(int /*port*/, gpio::PortWord /*word*/) override {
    if (--left_ == 0) at_ = NowNs();
  }
  std::int64_t At() const { return at_; }

 private:
  long left_;
  std::int64_t at_ = 0;
};

// The window under the flood client's `lines`, traced into `path` when it is not empty. With
// `tick`, a 10 ms timer runs throughout and its lateness is collected.
Run FloodOnce(long lines, const std::string& path, std::vector<double>* lateMs) {
  SetUpFloodClient(lines, {});
  std::unique_ptr<trace::PortTrace> trace;
  if (!path.empty() && !(trace = OpenTrace(path))) return {};
  auto form = std::make_unique<TForm1>();
  std::optional<TTraceWatcher> watcher;
  if (trace) {
    trace->SetOrigin(form->ClientStartTime());
    form->AddPortWatcher(&watcher.emplace(*trace));
  }
  LastWord last(lines);
  form->AddPortWatcher(&last);
  WindowProbe probe(form.get());
  ShowAllViews(*form);
  form->show();
  if (!QTest::qWaitForWindowExposed(form.get()) || !probe.AllViewsVisible()) {
    Note("the window is not shown with every view");
    return {};
  }
  QTest::qWait(200);
  const FloodEnd end(*form, lines);
  QEventLoop loop;
  std::int64_t done = 0;
  probe.afterRepaint = [&] {
    if (!end.ShownIn(*form, probe)) return;
    done = NowNs();
    loop.quit();
  };
  QTimer timer;
  std::int64_t lastTick = 0;
  if (lateMs) {
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const std::int64_t now = NowNs();
      if (lastTick != 0) lateMs->push_back((now - lastTick) / 1e6 - 10);
      lastTick = now;
    });
    timer.start();
  }
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  guard.start(600000);
  const double cpuStart = CpuSeconds();
  const double uiCpuStart = CpuSeconds(RUSAGE_THREAD);
  const std::int64_t start = NowNs();
  probe.Box(4, gpio::InputRow, 1)->click();
  loop.exec();
  timer.stop();
  probe.afterRepaint = nullptr;
  if (done == 0) {
    Note("the flood did not complete in time");
    return {};
  }
  if (last.At() == 0) {
    Note("the flood's last word was not seen");
    return {};
  }
  Run run{true, (done - start) / 1e9, (last.At() - start) / 1e9};
  run.uiCpuSeconds = CpuSeconds(RUSAGE_THREAD) - uiCpuStart;
  form->RemovePortWatcher(&last);
  if (trace) {
    form->RemovePortWatcher(&*watcher);
    run.dropped = trace->DroppedWords();
    trace->Close();
    run.closeSeconds = (NowNs() - done) / 1e9;
    run.fileMb = QFileInfo(QString::fromStdString(path)).size() / 1e6;
  }
  run.cpuSeconds = CpuSeconds() - cpuStart;
  run.otherCpuSeconds = run.cpuSeconds - (CpuSeconds(RUSAGE_THREAD) - uiCpuStart);
  return run;
}

// The disk's own pace in `folder`: `bytes` in 64 KiB writes, as the trace's writer writes them.
double DiskMbPerSecond(const std::string& folder, double bytes) {
  const std::string path = folder + "/bench-trace-anchor.bin";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return NAN;
  const std::string piece(64 << 10, '1');
  const std::int64_t start = NowNs();
  for (double written = 0; written < bytes; written += piece.size())
    if (::write(fd, piece.data(), piece.size()) < 0) break;
  ::close(fd);
  const double seconds = (NowNs() - start) / 1e9;
  ::unlink(path.c_str());
  return bytes / 1e6 / seconds;
}

// Each word into a trace left open, timed until the file has grown by it; the file's size is looked
// at every half millisecond.
int OpenFile(int words, const std::string& path, const std::string& prefix) {
  trace::TraceOptions options;
  options.program = "bench_trace";
  options.path = path;
  std::string error;
  auto trace = trace::PortTrace::Open(options, &error);
  if (!trace) {
    Note(error);
    return 1;
  }
  trace->SetOrigin(trace::PortTrace::Clock::now());
  const auto size = [&path] { return QFileInfo(QString::fromStdString(path)).size(); };
  std::vector<double> ms;
  for (int i = 1; i <= words; ++i) {
    // Spaced unevenly across the writer's interval.
    QThread::msleep(static_cast<unsigned long>((i * 37) % 300));
    const qint64 before = size();
    const std::int64_t start = NowNs();
    trace->Output(0, static_cast<gpio::PortWord>(i));
    while (size() == before) {
      if (NowNs() - start > 10'000'000'000) {
        Note("a word never came into the open file");
        return 1;
      }
      QThread::usleep(500);
    }
    ms.push_back((NowNs() - start) / 1e6);
  }
  trace->Close();
  std::remove(path.c_str());
  Result(prefix + ".median_ms", Percentile(ms, 50));
  Result(prefix + ".max_ms", Max(ms));
  Result(prefix + ".words", words);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "ingest";
  if (mode == "ingest") {
    const long lines = argc > 2 ? std::atol(argv[2]) : 1000000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    const std::string folder = argc > 4 ? argv[4] : QDir::tempPath().toStdString();
    const std::string prefix = argc > 5 ? argv[5] : "trace";
    const std::string path = folder + "/bench-trace.vcd";
    std::vector<double> plain, traced, writer, anchor, plainCpu, tracedCpu;
    std::vector<double> plainHandled, tracedHandled, plainUi, tracedUi, handledRatio, writerCpu;
    std::uint64_t dropped = 0;
    double fileMb = 0, closeMs = 0;
    for (int i = 0; i < runs; ++i) {
      // Every other pair runs the traced one first, so that neither kind always comes second.
      Run without, with;
      if (i % 2 == 0) {
        without = FloodOnce(lines, {}, nullptr);
        with = FloodOnce(lines, path, nullptr);
      } else {
        with = FloodOnce(lines, path, nullptr);
        without = FloodOnce(lines, {}, nullptr);
      }
      if (!without.ok || !with.ok) return 1;
      plain.push_back(lines / without.seconds);
      plainCpu.push_back(without.cpuSeconds * 1e3);
      tracedCpu.push_back(with.cpuSeconds * 1e3);
      traced.push_back(lines / with.seconds);
      plainHandled.push_back(without.handledSeconds * 1e3);
      tracedHandled.push_back(with.handledSeconds * 1e3);
      plainUi.push_back(without.uiCpuSeconds * 1e3);
      tracedUi.push_back(with.uiCpuSeconds * 1e3);
      // Each pair ran a moment apart, so under the same load: its ratio is the trace's cost.
      handledRatio.push_back(with.handledSeconds / without.handledSeconds);
      writerCpu.push_back(with.otherCpuSeconds * 1e3);
      writer.push_back(with.fileMb / (with.seconds + with.closeSeconds));
      anchor.push_back(DiskMbPerSecond(folder, with.fileMb * 1e6));
      dropped += with.dropped;
      fileMb = with.fileMb;
      closeMs = std::max(closeMs, with.closeSeconds * 1e3);
      Note(prefix + " run " + std::to_string(i + 1) + ", without / traced: handled " +
           std::to_string(without.handledSeconds * 1e3) + " / " +
           std::to_string(with.handledSeconds * 1e3) + " ms, shown " +
           std::to_string(without.seconds * 1e3) + " / " + std::to_string(with.seconds * 1e3) +
           " ms, CPU " + std::to_string(without.cpuSeconds * 1e3) + " / " +
           std::to_string(with.cpuSeconds * 1e3) + " ms, UI thread's " +
           std::to_string(without.uiCpuSeconds * 1e3) + " / " +
           std::to_string(with.uiCpuSeconds * 1e3) + " ms, traced others' " +
           std::to_string(with.otherCpuSeconds * 1e3) + " ms; close " +
           std::to_string(with.closeSeconds * 1e3) + " ms, " + std::to_string(with.fileMb) + " MB");
      std::remove(path.c_str());
    }
    Result(prefix + ".plain_lines_per_s", Percentile(plain, 50));
    Result(prefix + ".traced_lines_per_s", Percentile(traced, 50));
    Result(prefix + ".plain_handled_ms", Percentile(plainHandled, 50));
    Result(prefix + ".traced_handled_ms", Percentile(tracedHandled, 50));
    // Each kind's fastest run is the one that met the fastest core and least else: on a machine
    // whose cores change speed under it, their ratio is the steadiest figure of the trace's cost.
    Result(prefix + ".plain_handled_min_ms", Percentile(plainHandled, 0));
    Result(prefix + ".traced_handled_min_ms", Percentile(tracedHandled, 0));
    Result(prefix + ".handled_ratio_median", Percentile(handledRatio, 50));
    Result(prefix + ".handled_ratio_max", Max(handledRatio));
    Result(prefix + ".traced_other_cpu_ms", Percentile(writerCpu, 50));
    Result(prefix + ".plain_ui_cpu_ms", Percentile(plainUi, 50));
    Result(prefix + ".traced_ui_cpu_ms", Percentile(tracedUi, 50));
    Result(prefix + ".plain_cpu_ms", Percentile(plainCpu, 50));
    Result(prefix + ".traced_cpu_ms", Percentile(tracedCpu, 50));
    Result(prefix + ".file_mb", fileMb);
    Result(prefix + ".close_max_ms", closeMs);
    Result(prefix + ".writer_mb_s", Percentile(writer, 50));
    Result(prefix + ".disk_mb_s", Percentile(anchor, 50));
    Result(prefix + ".dropped_words", static_cast<double>(dropped));
    return 0;
  }
  if (mode == "flood") {
    const long lines = argc > 2 ? std::atol(argv[2]) : 10000000;
    const std::string folder = argc > 3 ? argv[3] : QDir::tempPath().toStdString();
    const std::string prefix = argc > 4 ? argv[4] : "trace.flood";
    const std::string path = folder + "/bench-trace-flood.vcd";
    std::vector<double> plainLate, tracedLate;
    const Run without = FloodOnce(lines, {}, &plainLate);
    const Run with = FloodOnce(lines, path, &tracedLate);
    std::remove(path.c_str());
    if (!without.ok || !with.ok) return 1;
    Result(prefix + ".plain_late_max_ms", Max(plainLate));
    Result(prefix + ".plain_late_p99_ms", Percentile(plainLate, 99));
    Result(prefix + ".traced_late_max_ms", Max(tracedLate));
    Result(prefix + ".traced_late_p99_ms", Percentile(tracedLate, 99));
    Result(prefix + ".plain_lines_per_s", lines / without.seconds);
    Result(prefix + ".traced_lines_per_s", lines / with.seconds);
    Result(prefix + ".file_mb", with.fileMb);
    Result(prefix + ".dropped_words", static_cast<double>(with.dropped));
    Result(prefix + ".peak_rss_mb", PeakRssMb());
    return 0;
  }
  if (mode == "open") {
    const int words = argc > 2 ? std::atoi(argv[2]) : 20;
    const std::string folder = argc > 3 ? argv[3] : QDir::tempPath().toStdString();
    const std::string prefix = argc > 4 ? argv[4] : "trace.open";
    return OpenFile(words, folder + "/bench-trace-open.vcd", prefix);
  }
  Note("unknown mode " + mode);
  return 2;
}
