// The board's reset, as Ctrl+R makes it: from the key to the new client's first line in the log
// (handed to the log and its watchers), beside the same program started by a shell with its output
// on a pipe, until its first line is read. Prints RESULT restart.* lines for scripts/bench.sh.
// Usage: bench_restart CLIENT [RUNS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"

extern char** environ;

namespace {

// Stamps the first complete line after each restart.
class FirstLine : public TPortWatcher {
 public:
  std::int64_t at = 0;
  QEventLoop* waiting = nullptr;
  void ClientRestarted() override { at = 0; }
  void ClientLine(std::string_view, LineNuls) override {
    if (at != 0) return;
    at = bench::NowNs();
    if (waiting) waiting->quit();
  }
  // Runs the event loop until the line has come (QTest::qWaitFor sleeps between its looks, which
  // would be part of the figure).
  bool Wait() {
    if (at != 0) return true;
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    waiting = &loop;
    loop.exec();
    waiting = nullptr;
    return at != 0;
  }
};

// The anchor: sh -c 'exec CLIENT', its standard output a pipe, until the first line is read.
double ShellStartMs(const std::string& client) {
  int out[2];
  int in[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string command = "exec '" + client + "'";
  char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>(command.c_str()), nullptr};
  const std::int64_t start = bench::NowNs();
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ) != 0) std::abort();
  ::close(out[1]);
  ::close(in[0]);
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') {
  }
  const std::int64_t end = bench::NowNs();
  ::close(in[1]);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&actions);
  return double(end - start) / 1e6;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_restart CLIENT [RUNS]\n");
    return 2;
  }
  const QString client = QString::fromLocal8Bit(argv[1]);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
  FirstLine first;
  TForm1 form(client, {&first});
  form.show();
  QApplication::setActiveWindow(&form);
  if (!QTest::qWaitForWindowActive(&form)) return 1;
  if (!QTest::qWaitFor([&] { return first.at != 0; }, 5000)) return 1;

  std::vector<double> restart;
  std::vector<double> anchor;
  std::vector<double> call;  // the key's handling: the old client stopped, the new one started
  for (int i = 0; i < runs; ++i) {
    QTest::qWait(20);
    const std::int64_t start = bench::NowNs();
    QTest::keyClick(&form, Qt::Key_R, Qt::ControlModifier);
    const std::int64_t restarted = bench::NowNs();
    if (!first.Wait()) return 1;
    restart.push_back(double(first.at - start) / 1e6);
    call.push_back(double(restarted - start) / 1e6);
    QTest::qWait(20);
    anchor.push_back(ShellStartMs(argv[1]));
  }
  bench::Result("restart.median_ms", bench::Percentile(restart, 50));
  bench::Result("restart.p90_ms", bench::Percentile(restart, 90));
  bench::Result("restart.call_median_ms", bench::Percentile(call, 50));
  bench::Result("restart.anchor_median_ms", bench::Percentile(anchor, 50));
  bench::Result("restart.anchor_p90_ms", bench::Percentile(anchor, 90));
  bench::Result("restart.runs", runs);
  form.close();
  return 0;
}
