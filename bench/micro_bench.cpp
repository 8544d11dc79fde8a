// Micro benchmarks of the two steps every client line goes through before the window sees it.
// Rates only (items and bytes per second of CPU time): the CSV report wants the same counters in
// every benchmark, and ns per line follows from the item rate.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench_lines.h"
#include "client/line_framer.h"
#include "gpio/port_protocol.h"

namespace {

std::vector<std::string> PortLines() {
  std::vector<std::string> lines;
  for (long i = 0; i < 1024; ++i) {
    char text[kBenchLineLength];
    bench_format_line(i, text);
    lines.emplace_back(text, kBenchLineLength - 2);
  }
  lines[0] = "1:$FFFBFFFF";
  return lines;
}

std::vector<std::string> LogLines() {
  // What a firmware prints between port lines: text that starts like anything but a port line.
  return {"Brennix ready",
          "tick 1234567890",
          "ignored: hello",
          "5:$FFFFFFFF",
          "boot: clock 48 MHz",
          "1;$FFFBFFFF",
          "",
          "ERROR: watchdog reset",
          "x"};
}

template <class Lines>
void ParseLines(benchmark::State& state, const Lines& lines) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gpio::ParsePortLine(lines[i], otEntireLine));
    if (++i == lines.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_ParsePortLine_Port(benchmark::State& state) { ParseLines(state, PortLines()); }
BENCHMARK(BM_ParsePortLine_Port);

void BM_ParsePortLine_Log(benchmark::State& state) { ParseLines(state, LogLines()); }
BENCHMARK(BM_ParsePortLine_Log);

// The anchor: the C library's own hex conversion of the same value field.
void BM_Strtoul_Anchor(benchmark::State& state) {
  const auto lines = PortLines();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::strtoul(lines[i].c_str() + 3, nullptr, 16));
    if (++i == lines.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Strtoul_Anchor);

// 64 KiB reads of port lines, as a flooding client fills the pipe. The reads are cut at 64 KiB,
// not at line ends, so the framer also carries unfinished lines from one read to the next.
std::string Flood(std::size_t bytes) {
  std::string text(bytes, '\0');
  for (std::size_t i = 0; i * kBenchLineLength < bytes; ++i) {
    char line[kBenchLineLength];
    bench_format_line(static_cast<long>(i), line);
    std::memcpy(text.data() + i * kBenchLineLength, line,
                std::min<std::size_t>(kBenchLineLength, bytes - i * kBenchLineLength));
  }
  return text;
}

constexpr std::size_t kRead = 64 * 1024;
constexpr int kReads = 16;

void BM_LineFramer_Feed(benchmark::State& state) {
  const std::string text = Flood(kRead * kReads);
  LineFramer framer;
  std::size_t lines = 0;
  const LineFramer::Sink sink = [&lines](std::string_view line, TOutputType, bool) {
    benchmark::DoNotOptimize(line.data());
    ++lines;
    return true;
  };
  for (auto _ : state)
    for (int r = 0; r < kReads; ++r)
      framer.Feed(std::string_view(text).substr(r * kRead, kRead), sink);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRead * kReads));
  state.SetItemsProcessed(static_cast<std::int64_t>(lines));
}
BENCHMARK(BM_LineFramer_Feed);

// The anchor: finding the same line ends with memchr, the least any framer must do.
void BM_Memchr_Anchor(benchmark::State& state) {
  const std::string text = Flood(kRead * kReads);
  std::size_t lines = 0;
  for (auto _ : state) {
    for (int r = 0; r < kReads; ++r) {
      const char* p = text.data() + r * kRead;
      const char* const end = p + kRead;
      while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr) {
        ++p;
        ++lines;
      }
    }
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRead * kReads));
  state.SetItemsProcessed(static_cast<std::int64_t>(lines));
}
BENCHMARK(BM_Memchr_Anchor);

}  // namespace

BENCHMARK_MAIN();
