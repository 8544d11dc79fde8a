#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gpio/port_bits.h"
#include "trace/trace_sink.h"
#include "trace/vcd_encoder.h"

namespace trace {

struct TraceOptions {
  // Names the writer in the file and starts each line it prints on standard error.
  std::string program = "vorlik";
  // What the file's name is called in messages.
  std::string path;
  // Text waiting for the disk, at most (twice this while the writer thread is writing).
  std::size_t bufferBytes = std::size_t{16} << 20;
  // How long text waits at most before it is written.
  std::chrono::milliseconds flushInterval{250};
};

// A trace of every port word as it is handled, written as a VCD file. The calls cost the caller
// an append to a buffer under a lock nobody holds for long; a thread of its own writes the buffer
// at the disk's pace, at least every `flushInterval` and at the end, so a killed program loses at
// most that much. When the disk falls behind by a whole buffer, words are not kept until it has
// caught up: the file marks that stretch unknown (x) and one line on standard error says so.
// When a write fails (a full disk), one line on standard error says so, tracing stops and the
// file is cut back to its last complete record; the caller goes on as before.
class PortTrace {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens `options.path` and writes the header through to the file; null and a one-line `error`
  // when that fails, so nothing runs untraced by surprise.
  static std::unique_ptr<PortTrace> Open(const TraceOptions& options, std::string* error);
  // The same on a sink of the caller's.
  static std::unique_ptr<PortTrace> OnSink(std::unique_ptr<TraceSink> sink,
                                           const TraceOptions& options, std::string* error);
  ~PortTrace();  // Close()
  PortTrace(const PortTrace&) = delete;
  PortTrace& operator=(const PortTrace&) = delete;

  // Time 0 of the file: when the client was started. Until set, the time of Open.
  void SetOrigin(Clock::time_point origin);

  // A word handled now, or at `time` ns after the origin. Each word gets a time after the one
  // before it, so a viewer never merges two changes of one signal.
  void Output(int port, gpio::PortWord word) { Output(port, word, Since(Clock::now())); }
  void Input(int port, gpio::PortWord word) { Input(port, word, Since(Clock::now())); }
  void Output(int port, gpio::PortWord word, Nanoseconds time);
  void Input(int port, gpio::PortWord word, Nanoseconds time);

  // Has everything so far written soon, without waiting for it.
  void Flush();
  // Ends the file with a time stamp for now, writes everything and waits for that. False when a
  // write failed at any time. Calls after it do nothing.
  bool Close();

  bool Failed() const;
  // Words that were not kept while the disk fell behind.
  std::uint64_t DroppedWords() const;

 private:
  PortTrace(std::unique_ptr<TraceSink> sink, const TraceOptions& options);
  Nanoseconds Since(Clock::time_point time) const;
  // Under the lock: the time for a word handled at `time`, or -1 when nothing is kept any more.
  Nanoseconds Admit(Nanoseconds time);
  bool Room(Nanoseconds time);
  void Wrote(std::size_t before);
  void WriterLoop();
  int WriteRecords(std::string_view text);
  void Fail(int error);
  void Say(const std::string& what) const;

  const TraceOptions options_;
  std::unique_ptr<TraceSink> sink_;
  std::atomic<std::int64_t> origin_;  // Clock ticks since the clock's epoch

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  VcdEncoder encoder_;
  std::string pending_;
  Nanoseconds last_ = 0;
  bool woken_ = false;
  bool flushWanted_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool failed_ = false;
  bool inGap_ = false;
  Nanoseconds gapStart_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t gaps_ = 0;

  // The writer thread's own: how much of the file is whole records, and the last one's time.
  std::int64_t committed_ = 0;
  Nanoseconds committedTime_ = 0;

  std::thread writer_;
};

}  // namespace trace
