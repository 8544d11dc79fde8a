// How the time to take in output that never ends a line grows with its size: 25 MiB and 100 MiB of
// "abc...z" without a CR or LF, through the link alone and through the window (offscreen, the log
// in view), the sizes in turn, the fastest run of each size counting. The framer cuts such output
// into lines of 64 KiB, so four times the bytes should cost four times the time, not more. The
// clock runs from the input that sets the client going (it has said "ready" first, so its start is
// not counted) until it has ended; the judged figure is this process's CPU time over that span,
// which other work on a shared machine hardly changes, with the wall time beside it, and for the
// window how late a 10 ms timer on the UI thread fired at worst.
// Prints RESULT noline.* lines for scripts/bench.sh.
// Usage: bench_no_line_end [RUNS]
#include <sys/resource.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench_common.h"
#include "client/dos_command.h"
#include "client_script.h"
#include "gpio/port_watcher.h"

using namespace bench;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kSmall = 25 * kMiB;
constexpr std::uint64_t kLarge = 100 * kMiB;
constexpr int kTimerMs = 10;

// CPU time of this process, all its threads, in ms.
double CpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs the event loop until `done` holds; false when a bound on a hang has passed first.
bool RunUntil(const std::function<bool()>& done) {
  const QDeadlineTimer hang(600000);
  QTimer wake;  // so that a quiet loop still looks at the bound
  wake.start(20);
  while (!done()) {
    if (hang.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// How late a repeating timer on this thread fires at worst while it runs.
class Lateness {
 public:
  Lateness() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const std::int64_t now = NowNs();
      worstMs_ = std::max(worstMs_, (now - last_) / 1e6 - kTimerMs);
      last_ = now;
    });
    last_ = NowNs();
    timer_.start(kTimerMs);
  }
  double WorstMs() const { return worstMs_; }

 private:
  QTimer timer_;
  std::int64_t last_ = 0;
  double worstMs_ = 0;
};

struct Figures {
  bool ok = false;
  double cpuMs = 0;
  double wallMs = 0;
  double lateMs = 0;
};

// The client: "ready", then, once it reads a line, `bytes` without a line end, and its end.
void UseClient(std::uint64_t bytes) {
  qputenv("VORLIK_SCRIPT",
          QByteArray::fromStdString(
              ClientScript().Write("ready\n").WaitForInput().NoLineEnd(bytes).Text()));
}

Figures ThroughTheLink(std::uint64_t bytes) {
  UseClient(bytes);
  TDosCommand link;
  bool ready = false;
  std::uint64_t delivered = 0;
  link.AddLineListener([&](TDosCommand*, std::string_view line, TOutputType type) {
    if (type != otEntireLine) return;
    if (!ready && line == "ready")
      ready = true;
    else
      delivered += line.size();
  });
  link.CommandLine = QStringLiteral(SCRIPTED_CLIENT);
  link.Run();
  Figures figures;
  if (!RunUntil([&] { return ready; })) return figures;
  const double cpu = CpuMs();
  const std::int64_t start = NowNs();
  link.SendLine("4:$1", true);
  const bool ended = RunUntil([&] { return !link.IsRunning(); });
  figures.wallMs = (NowNs() - start) / 1e6;
  figures.cpuMs = CpuMs() - cpu;
  figures.ok = ended && delivered == bytes;
  return figures;
}

// Counts the bytes of the client's complete lines after its "ready", and sees its end.
class Tally : public TPortWatcher {
 public:
  bool ready = false;
  bool ended = false;
  std::uint64_t delivered = 0;
  void ClientLine(std::string_view line) override {
    if (!ready && line == "ready")
      ready = true;
    else
      delivered += line.size();
  }
  void ClientEnded(const TClientEnd&) override { ended = true; }
};

Figures InTheWindow(std::uint64_t bytes) {
  UseClient(bytes);
  Tally tally;
  TForm1 form(QStringLiteral(SCRIPTED_CLIENT), {&tally});
  form.N1->trigger();  // the log in view, so that it paints as the user would see it
  form.show();
  Figures figures;
  if (!QTest::qWaitForWindowExposed(&form) || !RunUntil([&] { return tally.ready; }))
    return figures;
  const double cpu = CpuMs();
  const std::int64_t start = NowNs();
  const Lateness lateness;
  form.SetGpioInputAsClick(4, 1);
  const bool ended = RunUntil([&] { return tally.ended; });
  figures.wallMs = (NowNs() - start) / 1e6;
  figures.cpuMs = CpuMs() - cpu;
  figures.lateMs = lateness.WorstMs();
  figures.ok = ended && tally.delivered == bytes;
  form.close();
  return figures;
}

double Fastest(const std::vector<Figures>& runs, double Figures::*field) {
  double best = runs.front().*field;
  for (const Figures& run : runs) best = std::min(best, run.*field);
  return best;
}

double Worst(const std::vector<Figures>& runs, double Figures::*field) {
  double worst = runs.front().*field;
  for (const Figures& run : runs) worst = std::max(worst, run.*field);
  return worst;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  struct Path {
    const char* name;
    Figures (*run)(std::uint64_t);
  };
  for (const Path& path : {Path{"link", ThroughTheLink}, Path{"window", InTheWindow}}) {
    std::vector<Figures> small;
    std::vector<Figures> large;
    // In turn, so that both sizes see the machine alike.
    for (int i = 0; i < runs; ++i) {
      small.push_back(path.run(kSmall));
      large.push_back(path.run(kLarge));
      if (!small.back().ok || !large.back().ok) {
        std::fprintf(stderr, "%s: a run did not give every byte in lines\n", path.name);
        return 1;
      }
    }
    const std::string key = std::string("noline.") + path.name;
    const double smallCpu = Fastest(small, &Figures::cpuMs);
    const double largeCpu = Fastest(large, &Figures::cpuMs);
    Note(key + ": 25 MiB in " + std::to_string(smallCpu) + " ms CPU, 100 MiB in " +
         std::to_string(largeCpu) + " ms CPU (fastest of " + std::to_string(runs) + ")");
    Result(key + ".small_cpu_ms", smallCpu);
    Result(key + ".large_cpu_ms", largeCpu);
    Result(key + ".small_wall_ms", Fastest(small, &Figures::wallMs));
    Result(key + ".large_wall_ms", Fastest(large, &Figures::wallMs));
    if (path.run == InTheWindow)
      Result(key + ".late_max_ms",
             std::max(Worst(small, &Figures::lateMs), Worst(large, &Figures::lateMs)));
  }
  Result("noline.runs", runs);
  return 0;
}
