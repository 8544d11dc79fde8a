// How long closing the window takes when the client makes it hard: a client that ignores SIGTERM,
// has stopped itself with SIGSTOP and left a grandchild holding the pipes; a client in the middle
// of a flood of port lines; and a client that never reads, with more input queued for it than a
// pipe holds. The clock runs around the window's close(), which returns once the client and what
// it started are ended and reaped. Offscreen. Prints RESULT close.* lines for scripts/bench.sh.
// Usage: bench_close [RUNS]
#include <signal.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_common.h"
#include "client_script.h"
#include "gpio/port_watcher.h"

using namespace bench;

namespace {

// Counts the client's complete lines and notes its "ready".
class Lines : public TPortWatcher {
 public:
  bool ready = false;
  std::uint64_t count = 0;
  void ClientLine(std::string_view line) override {
    ++count;
    if (line == "ready") ready = true;
  }
};

qint64 ReadPid(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

// The state letter of /proc/PID/stat, or 0 when there is no such process.
char State(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = file.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 || close + 2 >= text.size() ? 0 : text.at(close + 2);
}

enum class Client { kResisting, kFlooding, kDeaf };

// One close of a window whose client is of `kind`, in ms; negative when the run went wrong.
double CloseOnce(Client kind, const QTemporaryDir& dir) {
  const QString pidFile = dir.filePath(QStringLiteral("client.pid"));
  const QString grandchildFile = dir.filePath(QStringLiteral("grandchild.pid"));
  QFile::remove(pidFile);
  QFile::remove(grandchildFile);
  ClientScript script;
  script.WritePidFile(pidFile.toStdString());
  if (kind == Client::kResisting)
    script.IgnoreSigterm()
        .Grandchild(grandchildFile.toStdString(), 600)
        .Write("ready\n")
        .StopSelf()
        .SleepForever();
  else if (kind == Client::kFlooding)
    script.Write("ready\n").Flood("1:$FFFBFFFF\r\n", 1'000'000'000);
  else
    script.Write("ready\n").NeverRead();
  qputenv("VORLIK_SCRIPT", QByteArray::fromStdString(script.Text()));
  Lines lines;
  TForm1 form(QStringLiteral(SCRIPTED_CLIENT), {&lines});
  form.FGPIO1->trigger();
  form.show();
  if (!QTest::qWaitForWindowExposed(&form) || !QTest::qWaitFor([&] { return lines.ready; }, 30000))
    return -1;
  const qint64 pid = ReadPid(pidFile);
  if (kind == Client::kResisting && !QTest::qWaitFor([&] { return State(pid) == 'T'; }, 30000))
    return -1;
  if (kind == Client::kFlooding && !QTest::qWaitFor([&] { return lines.count > 20000; }, 30000))
    return -1;
  if (kind == Client::kDeaf)
    for (std::uint32_t i = 1; i <= 20000; ++i) form.SetGpioInputAsClick(0, i);
  const std::int64_t start = NowNs();
  form.close();
  const double ms = (NowNs() - start) / 1e6;
  const qint64 grandchild = ReadPid(grandchildFile);
  const bool gone = State(pid) == 0 && (grandchild == 0 || State(grandchild) == 0);
  if (grandchild > 0 && !gone) ::kill(static_cast<pid_t>(grandchild), SIGKILL);
  return gone ? ms : -1;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  struct Case {
    const char* name;
    Client kind;
  };
  for (const Case& c : {Case{"resisting", Client::kResisting}, Case{"flood", Client::kFlooding},
                        Case{"deaf", Client::kDeaf}}) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
      const double one = CloseOnce(c.kind, dir);
      if (one < 0) {
        std::fprintf(stderr, "close, %s client: the run went wrong\n", c.name);
        return 1;
      }
      ms.push_back(one);
    }
    const std::string key = std::string("close.") + c.name;
    Note(key + ": median " + std::to_string(Percentile(ms, 50)) + " ms, max " +
         std::to_string(Max(ms)) + " ms of " + std::to_string(runs));
    Result(key + ".median_ms", Percentile(ms, 50));
    Result(key + ".max_ms", Max(ms));
  }
  Result("close.runs", runs);
  return 0;
}
