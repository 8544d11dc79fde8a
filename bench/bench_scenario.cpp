// The scenario runner's figures, each beside an anchor measured in the same run. Prints RESULT
// lines (see scripts/bench.sh).
//
//   bench_scenario roundtrip N   N set-input/wait-output round trips against an echoing client, in
//                                the runner and board vorlik-run plays on (anchor: pipe_pingpong)
//   bench_scenario delay N       N `delay: 10ms` steps (anchor: a bare precise 10 ms QTimer)
//   bench_scenario startup N     vorlik-run from exec to its first step done (anchors: exec to
//                                the end of `vorlik-run --version`, which makes no application,
//                                and to the first line of a bare C program and of a minimal Qt
//                                Core program); also a scenario that takes screenshots, which
//                                loads the window board
//   bench_scenario rss STEPS     peak RSS of vorlik-run loading and running STEPS steps (anchor:
//                                a one-step scenario)
//   bench_scenario flood LINES   wait-log for the line after a flood of LINES lines: lines/s
//   bench_scenario pattern N     a wait of 1 s in one job while the other job matches a pattern
//                                that backtracks without end in a backtracking engine over the
//                                client's lines, N times: when the wait ended (anchor: the same
//                                wait with no other job)
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "client_script.h"
#include "scenario/headless_board.h"
#include "scenario/loader.h"
#include "scenario/runner.h"

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

const char* const kRun = VORLIK_RUN;
const char* const kAnchorC = ANCHOR_C;
const char* const kAnchorQt = ANCHOR_QT;
const QString kScripted = QStringLiteral(SCRIPTED_CLIENT);

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = std::size_t(std::max(1.0, std::ceil(p / 100.0 * double(v.size()))));
  return v[std::min(rank, v.size()) - 1];
}

void Result(const char* key, double value) { std::printf("RESULT %s %.6g\n", key, value); }

// Plays `steps` in this process on the event loop, as vorlik-run does, and returns the time each
// step was done.
std::vector<Clock::time_point> Play(const QByteArray& steps, const std::string& script,
                                    scenario::Outcome* outcome) {
  qputenv("VORLIK_SCRIPT", QByteArray::fromStdString(script));
  scenario::LoadResult loaded =
      scenario::ParseScenario("name: bench\nversion: 1\nsteps:\n" + steps, u"bench.yaml"_s);
  if (!loaded.scenario) qFatal("%s", qPrintable(loaded.error));
  std::vector<Clock::time_point> done;
  done.reserve(loaded.scenario->steps.size() + 1);
  scenario::HeadlessBoard board(kScripted);
  scenario::Runner runner(std::move(*loaded.scenario), board);
  bool finished = false;
  runner.OnStepDone = [&](const scenario::StepReport&) { done.push_back(Clock::now()); };
  runner.OnFinished = [&](const scenario::Outcome& o) {
    *outcome = o;
    finished = true;
    QCoreApplication::exit(0);
  };
  done.push_back(Clock::now());
  runner.Start();
  if (!finished) QCoreApplication::exec();
  board.Stop();
  return done;
}

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

int RoundTrip(int trips) {
  constexpr int kWarmUp = 20;
  QByteArray steps = "  - wait-output: {port: 1, word: 0xFFFFFFFF}\n";
  for (int i = 0; i < kWarmUp + trips; ++i) {
    const QByteArray word = QByteArray::number(i);
    steps += "  - set-input: {port: 1, word: " + word +
             "}\n  - wait-output: {port: 1, word: " + word + "}\n";
  }
  scenario::Outcome outcome;
  // The client reports all ones first, so the first wait knows it is up.
  const auto done = Play(steps, ClientScript().Write("1:$FFFFFFFF\r\n").Mirror().Text(), &outcome);
  if (outcome.kind != scenario::Outcome::Passed) qFatal("%s", qPrintable(outcome.message));
  // done[0] is the start; done[1] the first wait; then a set-input and its wait per trip.
  std::vector<double> micros;
  for (int i = kWarmUp; i < kWarmUp + trips; ++i) {
    const std::size_t waitDone = std::size_t(2 + 2 * i + 1);
    micros.push_back(Us(done[waitDone] - done[waitDone - 2]));
  }
  Result("scenario.rt_median_us", Percentile(micros, 50));
  Result("scenario.rt_p99_us", Percentile(micros, 99));
  Result("scenario.rt_max_us", Percentile(micros, 100));
  return 0;
}

int Delay(int count) {
  QByteArray steps;
  for (int i = 0; i < count; ++i) steps += "  - delay: 10ms\n";
  scenario::Outcome outcome;
  const auto done = Play(steps, ClientScript().SleepForever().Text(), &outcome);
  if (outcome.kind != scenario::Outcome::Passed) qFatal("%s", qPrintable(outcome.message));
  std::vector<double> ms;
  for (std::size_t i = 1; i < done.size(); ++i) ms.push_back(Us(done[i] - done[i - 1]) / 1000);
  Result("scenario.delay_median_ms", Percentile(ms, 50));
  Result("scenario.delay_min_ms", Percentile(ms, 0));
  Result("scenario.delay_max_ms", Percentile(ms, 100));

  // The anchor: the bare timer the step stands on, the same number of times.
  std::vector<double> bare;
  QElapsedTimer clock;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  int left = count;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    bare.push_back(double(clock.nsecsElapsed()) / 1e6);
    if (--left == 0) {
      QCoreApplication::exit(0);
      return;
    }
    clock.start();
    timer.start(10);
  });
  clock.start();
  timer.start(10);
  QCoreApplication::exec();
  Result("anchor.qtimer_10ms_median_ms", Percentile(bare, 50));
  Result("anchor.qtimer_10ms_max_ms", Percentile(bare, 100));
  return 0;
}

struct Child {
  double seconds = 0;
  double firstLineSeconds = 0;  // until the first line on its standard output; 0 when none
  double maxRssMb = 0;
  int exitCode = -1;
  std::string out;  // its standard output
};

// Starts `program` (vorlik-run or an anchor) with `arguments`, reads its output, and times it.
Child Spawn(const char* program, const std::vector<std::string>& arguments,
            const std::string& script) {
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  setenv("VORLIK_SCRIPT", script.c_str(), 1);
  int out[2];
  if (pipe(out) != 0) qFatal("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ) != 0) qFatal("spawn");
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  Child child;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    child.out.append(buffer, std::size_t(n));
    if (child.firstLineSeconds == 0 && std::find(buffer, buffer + n, '\n') != buffer + n)
      child.firstLineSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  child.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  child.maxRssMb = double(usage.ru_maxrss) / 1024.0;
  child.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return child;
}

QString WriteScenario(const QTemporaryDir& dir, const QString& name, const QByteArray& steps,
                      const QByteArray& scenarioName = "bench") {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  file.write("name: " + scenarioName + "\nversion: 1\nsteps:\n" + steps);
  return path;
}

int Startup(int runs) {
  QTemporaryDir dir;
  // The first step needs nothing from the client: it is done the moment steps begin.
  const std::string file =
      WriteScenario(dir, u"first.yaml"_s, "  - expect-led: on\n").toStdString();
  // The same first step in a scenario that takes a screenshot later: the window board is loaded.
  const std::string windowFile =
      WriteScenario(dir, u"window.yaml"_s,
                    "  - expect-led: on\n  - take-screenshot: {save-to: window.png}\n")
          .toStdString();
  const std::string client = "--client=" + kScripted.toStdString();
  const std::string script = ClientScript().SleepForever().Text();
  std::vector<double> first, window, version, bareC, qtCore;
  // Each run starts all five in turn, so that a change in the machine's load falls on all alike.
  for (int i = -2; i < runs; ++i) {
    const Child c = Spawn(kRun, {client, file}, script);
    if (c.exitCode != 0) qFatal("vorlik-run exited %d", c.exitCode);
    const Child w = Spawn(kRun, {client, windowFile}, script);
    if (w.exitCode != 0) qFatal("vorlik-run with a screenshot exited %d", w.exitCode);
    const Child v = Spawn(kRun, {"--version"}, script);
    const Child b = Spawn(kAnchorC, {}, script);
    const Child q = Spawn(kAnchorQt, {}, script);
    if (i < 0) continue;
    first.push_back(c.firstLineSeconds * 1000);
    window.push_back(w.firstLineSeconds * 1000);
    version.push_back(v.seconds * 1000);
    bareC.push_back(b.firstLineSeconds * 1000);
    qtCore.push_back(q.firstLineSeconds * 1000);
  }
  Result("scenario.startup_first_step_median_ms", Percentile(first, 50));
  Result("scenario.startup_first_step_max_ms", Percentile(first, 100));
  Result("scenario.startup_window_first_step_median_ms", Percentile(window, 50));
  Result("anchor.vorlik_run_version_median_ms", Percentile(version, 50));
  Result("anchor.bare_c_first_line_median_ms", Percentile(bareC, 50));
  Result("anchor.qt_core_first_line_median_ms", Percentile(qtCore, 50));
  return 0;
}

int Rss(int steps) {
  QTemporaryDir dir;
  QByteArray text;
  text.reserve(steps * 60);
  for (int i = 0; i < steps / 2; ++i) {
    const QByteArray word = QByteArray::number(i);
    text += "  - set-input: {port: 2, word: " + word +
            "}\n  - wait-output: {port: 2, word: " + word + "}\n";
  }
  const std::string big = WriteScenario(dir, u"big.yaml"_s, text).toStdString();
  const std::string one = WriteScenario(dir, u"one.yaml"_s,
                                        "  - set-input: {port: 2, word: 1}\n"
                                        "  - wait-output: {port: 2, word: 1}\n")
                              .toStdString();
  const std::string client = "--client=" + kScripted.toStdString();
  const std::string script = ClientScript().Mirror().Text();
  const Child b = Spawn(kRun, {client, "--quiet", big}, script);
  const Child o = Spawn(kRun, {client, "--quiet", one}, script);
  if (b.exitCode != 0 || o.exitCode != 0)
    qFatal("vorlik-run exited %d / %d", b.exitCode, o.exitCode);
  Result("scenario.rss_steps", steps);
  Result("scenario.rss_peak_mb", b.maxRssMb);
  Result("scenario.rss_seconds", b.seconds);
  Result("anchor.rss_one_step_peak_mb", o.maxRssMb);
  return 0;
}

int Flood(long long lines) {
  QTemporaryDir dir;
  const std::string file =
      WriteScenario(dir, u"flood.yaml"_s, "  - wait-log: {text: needle, timeout: 600s}\n")
          .toStdString();
  const std::string client = "--client=" + kScripted.toStdString();
  // 32-byte lines of text, half of them port lines, as a busy firmware writes them.
  const std::string script =
      ClientScript()
          .Flood("1:$00040000\nlog line 0123456789abcdef\n", std::uint64_t(lines / 2))
          .Write("needle\n")
          .SleepForever()
          .Text();
  const Child c = Spawn(kRun, {client, "--quiet", file}, script);
  if (c.exitCode != 0) qFatal("vorlik-run exited %d", c.exitCode);
  Result("scenario.flood_lines", double(lines));
  Result("scenario.flood_seconds", c.seconds);
  Result("scenario.flood_lines_per_s", double(lines) / c.seconds);
  Result("scenario.flood_peak_rss_mb", c.maxRssMb);
  return 0;
}

// The time the runner reports for the other scenario's failed wait of 1 s, in ms; 0 when absent.
double OtherWaitMs(const std::string& out) {
  static const QRegularExpression failed(
      u"\\[other\\] step 1 \\(line 4\\) FAIL wait-log text \"never\" within 1s \\(([0-9.]+) ms\\)"_s);
  const QRegularExpressionMatch m = failed.match(QString::fromStdString(out));
  return m.hasMatch() ? m.captured(1).toDouble() : 0;
}

int Pattern(int runs) {
  QTemporaryDir dir;
  const std::string pattern = WriteScenario(dir, u"pattern.yaml"_s,
                                            "  - wait-log: {text: up}\n"
                                            "  - wait-log: {regex: \"(a+)+$\", timeout: 60s}\n",
                                            "pattern")
                                  .toStdString();
  const std::string other =
      WriteScenario(dir, u"other.yaml"_s, "  - wait-log: {text: never, timeout: 1s}\n", "other")
          .toStdString();
  const std::string client = "--client=" + kScripted.toStdString();
  // Lines of 28 a's and a b: "(a+)+$" takes a backtracking engine some 35 s over them.
  const std::string script =
      ClientScript().Write("up\n").Flood(std::string(28, 'a') + "b\n", 2000).SleepForever().Text();
  std::vector<double> beside, alone;
  for (int i = 0; i < runs; ++i) {
    const Child both =
        Spawn(kRun, {"--jobs", "2", "--timeout", "3s", client, pattern, other}, script);
    const Child one = Spawn(kRun, {client, other}, script);
    const double besideMs = OtherWaitMs(both.out), aloneMs = OtherWaitMs(one.out);
    if (besideMs == 0 || aloneMs == 0) qFatal("no failed wait of 1 s in:\n%s", both.out.c_str());
    beside.push_back(besideMs);
    alone.push_back(aloneMs);
  }
  Result("scenario.pattern_wait_median_ms", Percentile(beside, 50));
  Result("scenario.pattern_wait_max_ms", Percentile(beside, 100));
  Result("anchor.wait_1s_alone_median_ms", Percentile(alone, 50));
  Result("scenario.pattern_runs", runs);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  const long long n = argc > 2 ? std::atoll(argv[2]) : 0;
  if (mode == u"roundtrip"_s) return RoundTrip(int(n ? n : 1000));
  if (mode == u"delay"_s) return Delay(int(n ? n : 100));
  if (mode == u"startup"_s) return Startup(int(n ? n : 20));
  if (mode == u"rss"_s) return Rss(int(n ? n : 100000));
  if (mode == u"flood"_s) return Flood(n ? n : 10000000);
  if (mode == u"pattern"_s) return Pattern(int(n ? n : 5));
  std::fprintf(stderr, "usage: bench_scenario roundtrip|delay|startup|rss|flood|pattern [N]\n");
  return 2;
}
