// What the log view's Add costs a line, beside the store's own Add of the same lines: a million
// plain port lines as the link hands them (told once a read that the read held no ESC), and a
// million ESP-IDF-coloured lines. The view is never shown, so nothing is painted: this is the
// ingest path alone, the part of it the colours and the arrival times add included. Then the
// store's slowest single Add over floods that drop lines all the time (short lines, empty lines,
// 64 KiB lines): the UI thread waits that long once, whatever the average.
//
// Usage: bench_log_add [lines [runs]]   (the fastest run of each counts: the others lost time to
// the machine's other work)
#include <time.h>

#include <QApplication>
#include <chrono>
#include <memory>

#include "bench_common.h"
#include "log/log_store.h"
#include "log/log_view.h"

using namespace bench;

namespace {

// Lines as the flood client writes them, cut into its 64 KiB writes, each one read.
struct Stream {
  std::vector<std::string> lines;
  std::vector<bool> startsRead;
  bool holdsEscape = false;
};

Stream Make(long count, bool coloured) {
  Stream stream;
  stream.holdsEscape = coloured;
  std::size_t inRead = 65536;
  for (long i = 0; i < count; ++i) {
    std::string line = coloured ? ColourLineText(i) : LineText(i);
    const std::size_t size = line.size() + 2;
    stream.startsRead.push_back(inRead + size > 65536);
    inRead = stream.startsRead.back() ? size : inRead + size;
    stream.lines.push_back(std::move(line));
  }
  return stream;
}

double StoreNs(const Stream& stream) {
  LogStore store;
  const std::int64_t start = NowNs();
  for (const std::string& line : stream.lines) store.Add(line);
  return static_cast<double>(NowNs() - start) / stream.lines.size();
}

double ViewNs(const Stream& stream) {
  auto view = std::make_unique<TLogView>();
  const std::int64_t start = NowNs();
  for (std::size_t i = 0; i < stream.lines.size(); ++i) {
    if (stream.startsRead[i])
      view->ReadAt(std::chrono::milliseconds(static_cast<long>(i / 1000)), stream.holdsEscape);
    view->Add(stream.lines[i]);
  }
  return static_cast<double>(NowNs() - start) / stream.lines.size();
}

// The thread's CPU time in ms: a pause of the thread by the machine's other work is not in it.
double ThreadCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The slowest of `adds` Adds of one line of `length` bytes to a store that keeps its default
// bounds, in ms of CPU time.
double SlowestAddMs(std::size_t length, long adds) {
  LogStore store;
  const std::string text(length, 'x');
  double slowest = 0;
  for (long i = 0; i < adds; ++i) {
    const double before = ThreadCpuMs();
    store.Add(text);
    slowest = std::max(slowest, ThreadCpuMs() - before);
  }
  return slowest;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;

  for (const bool coloured : {false, true}) {
    const Stream stream = Make(lines, coloured);
    const std::string kind = coloured ? "colour" : "plain";
    std::vector<double> store;
    std::vector<double> view;
    // In turn, so that both see the machine alike.
    for (int r = 0; r < runs; ++r) {
      store.push_back(StoreNs(stream));
      view.push_back(ViewNs(stream));
    }
    const double storeNs = *std::min_element(store.begin(), store.end());
    const double viewNs = *std::min_element(view.begin(), view.end());
    Note(kind + ": the view's Add " + std::to_string(viewNs) + " ns a line, the store's " +
         std::to_string(storeNs) + " ns (fastest of " + std::to_string(runs) + ")");
    Result("log_add." + kind + ".view_ns", viewNs);
    Result("log_add." + kind + ".store_ns", storeNs);
    Result("log_add." + kind + ".view_median_ns", Percentile(view, 50));
  }

  // Ten times the line bound of short lines and of empty ones, and three times the byte bound of
  // 64 KiB lines: each goes through many compactions of the store's buffers.
  struct Flood {
    const char* name;
    std::size_t length;
    long adds;
  };
  const long lineFlood = 10 * static_cast<long>(LogStore::kMaxLines);
  for (const Flood& flood :
       {Flood{"short", 8, lineFlood}, Flood{"empty", 0, lineFlood},
        Flood{"long", 64 * 1024, static_cast<long>(3 * LogStore::kMaxBytes / (64 * 1024))}}) {
    const double ms = SlowestAddMs(flood.length, flood.adds);
    Note(std::string("the store's slowest Add of ") + std::to_string(flood.adds) + " " +
         flood.name + " lines: " + std::to_string(ms) + " ms of CPU");
    Result(std::string("log_add.slowest.") + flood.name + "_ms", ms);
  }
  return 0;
}
