// Micro benchmarks of the two steps every client line goes through before the window sees it.
// Rates only (items and bytes per second of CPU time): the CSV report wants the same counters in
// every benchmark, and ns per line follows from the item rate.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench_lines.h"
#include "client/line_framer.h"
#include "gpio/port_protocol.h"
#include "trace/port_trace.h"
#include "trace/vcd_encoder.h"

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

// The flood's first words, as the trace is handed them.
constexpr std::size_t kFloodWords = 1 << 16;
std::vector<std::uint32_t> FloodWords() {
  std::vector<std::uint32_t> words(kFloodWords);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = bench_word_of_line(static_cast<long>(i));
  return words;
}

// The trace writer's text for a flood: each word on its port at a time 40 to 103 ns after the one
// before, as lines of one read are handled, from 1.5 s after the client's start.
void BM_VcdEncoder_Flood(benchmark::State& state) {
  const std::vector<std::uint32_t> words = FloodWords();
  std::vector<trace::Nanoseconds> steps(kFloodWords);
  for (std::size_t i = 0; i < kFloodWords; ++i)
    steps[i] = 40 + (static_cast<std::uint32_t>(i) * 2654435761u >> 26);
  trace::VcdEncoder encoder;
  benchmark::DoNotOptimize(encoder.Header({"now", "micro_bench"}));
  std::vector<char> text((1 << 16) + trace::VcdEncoder::kMaxWordText);
  trace::Nanoseconds time = 1'500'000'000;
  std::size_t bytes = 0;
  std::int64_t items = 0;
  for (auto _ : state) {
    char* out = text.data();
    for (std::size_t i = 0; i < kFloodWords; ++i) {
      time += steps[i];
      out = encoder.Output(time, bench_port_of_line(static_cast<long>(i)), words[i], out);
      if (out - text.data() >= (1 << 16)) {
        bytes += static_cast<std::size_t>(out - text.data());
        benchmark::DoNotOptimize(text.data());
        out = text.data();
      }
    }
    bytes += static_cast<std::size_t>(out - text.data());
    items += kFloodWords;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(items);
}
BENCHMARK(BM_VcdEncoder_Flood);

// What a traced word costs the thread that handles the client's lines, the writer thread running
// beside it into a sink that keeps nothing.
class NullSink : public trace::TraceSink {
 public:
  int Write(std::string_view data) override {
    benchmark::DoNotOptimize(data.data());
    return 0;
  }
};

void BM_PortTrace_Output(benchmark::State& state) {
  std::string error;
  auto trace = trace::PortTrace::OnSink(std::make_unique<NullSink>(), {}, &error);
  if (!trace) return state.SkipWithError(error.c_str());
  const std::vector<std::uint32_t> words = FloodWords();
  std::size_t i = 0;
  for (auto _ : state) {
    trace->Output(bench_port_of_line(static_cast<long>(i)), words[i]);
    if (++i == words.size()) i = 0;
  }
  trace->Close();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PortTrace_Output)->Iterations(4'000'000);

// The anchor: the clock read a traced word costs at least.
void BM_TraceClock_Read_Anchor(benchmark::State& state) {
  const trace::TraceClock clock;
  for (auto _ : state) benchmark::DoNotOptimize(clock.Read());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TraceClock_Read_Anchor);

// The anchor: the same words compared with the port's last one, as an untraced window does.
void BM_PortWord_Compare_Anchor(benchmark::State& state) {
  const std::vector<std::uint32_t> words = FloodWords();
  std::array<std::uint32_t, kBenchPortCount> last{};
  std::size_t i = 0, changed = 0;
  for (auto _ : state) {
    const int port = bench_port_of_line(static_cast<long>(i));
    if (words[i] != last[port]) ++changed;
    last[port] = words[i];
    benchmark::DoNotOptimize(changed);
    if (++i == words.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PortWord_Compare_Anchor);

}  // namespace

BENCHMARK_MAIN();
