#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gpio/port_bits.h"
#include "trace/record_ring.h"
#include "trace/trace_clock.h"
#include "trace/trace_sink.h"
#include "trace/vcd_encoder.h"

namespace trace {

struct TraceOptions {
  // Names the writer in the file and starts each line it prints on standard error.
  std::string program = "vorlik";
  // What the file's name is called in messages.
  std::string path;
  // Memory for words waiting for the writer's thread, at most (a word takes 16 bytes there).
  std::size_t bufferBytes = std::size_t{16} << 20;
  // The file's size at most (bytes): past it tracing stops at the last whole record, the file gets
  // its end and one line on standard error says so. 0: no limit. A flood fills 5 GB in seconds.
  std::int64_t maxBytes = std::int64_t{1} << 30;
  // How long a word waits at most before it is written.
  std::chrono::milliseconds flushInterval{250};
  // False: every word's time is a read of steady_clock, even where a cheaper clock is there.
  bool cheapClock = true;
  // The header's date; empty: now, in UTC. A trace of simulated time names no date, so that two
  // runs give the same bytes.
  std::string date;
  // When set, the time of the file's end (ns after the origin), instead of a clock read at Close:
  // for a trace whose words all come with their own (simulated) times.
  std::function<Nanoseconds()> endTime;
};

// A trace of every port word as it is handled, written as a VCD file. A word costs its caller a
// comparison with the port's last word and, when it changed, a clock read and a small record put
// in a queue no lock guards; a thread of its own turns the records into text and writes it at the
// disk's pace, at least every `flushInterval` and at the end, so a killed program loses at most
// that much. When the disk falls behind until the queue is full, words are not kept until it has
// caught up: the file marks that stretch unknown (x) and one line on standard error says so. Once
// the words stop coming and are written, the queue's memory goes back to the system. When
// a write fails (a full disk), one line on standard error says so, tracing stops and the file is
// cut back to its last complete record; the caller goes on as before, and Close says so at the
// end.
//
// Words, Flush and Close come from one thread (the one that handles the client's lines).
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
  // before it, so a viewer never merges two changes of one signal. A word that changes nothing
  // costs no clock read and writes nothing.
  void Output(int port, gpio::PortWord word) {
    if (word != output_[port] || gpio::LedLit(word) != led_)
      Queue(TraceRecord::kOutput, port, word, clock_.Read(), false);
  }
  void Input(int port, gpio::PortWord word) {
    if (word != input_[port]) Queue(TraceRecord::kInput, port, word, clock_.Read(), false);
  }
  void Output(int port, gpio::PortWord word, Nanoseconds time) {
    if (word != output_[port] || gpio::LedLit(word) != led_)
      Queue(TraceRecord::kOutput, port, word, time, true);
  }
  void Input(int port, gpio::PortWord word, Nanoseconds time) {
    if (word != input_[port]) Queue(TraceRecord::kInput, port, word, time, true);
  }

  // The client was restarted now: the file's restart signal changes at this time. The time line
  // goes on from the same origin, so the new client's words follow the old one's.
  void Restart();

  // Has everything so far written soon, without waiting for it.
  void Flush();
  // Ends the file with a time stamp for now, writes everything and waits for that. False when a
  // write failed at any time: the file holds less than the run traced. A trace that stopped at its
  // size limit holds what it says (it ends where it says it does), and Close is true. Calls after
  // it give the same.
  bool Close();

  // Tracing has stopped: a write failed, or the file reached its limit.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  // Words that were not kept while the disk fell behind.
  std::uint64_t DroppedWords() const { return dropped_.load(std::memory_order_relaxed); }
  // The memory the queue holds now, in bytes (any thread).
  std::size_t QueueBytes() const { return ring_.ResidentBytes(); }

 private:
  PortTrace(std::unique_ptr<TraceSink> sink, const TraceOptions& options);
  Nanoseconds Since(Clock::time_point time) const;
  void Queue(TraceRecord::Kind kind, int port, gpio::PortWord word, std::int64_t time, bool exact);
  std::uint64_t FloodWords() const;
  void WakeIfBehind();
  bool EndGap(std::int64_t time, bool exact);
  void PushState();

  // The writer thread's.
  // The writer's text on its way to the disk: room for a piece and the largest record after it.
  class Text {
   public:
    Text();
    char* end() { return data_.get() + size_; }
    void SetEnd(char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
    void Append(std::string_view text);
    std::string_view View() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }

   private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
  };

  void WriterLoop();
  void GiveBackIfQuiet();
  void PrepareAhead();
  void Drain(Text& text);
  void Encode(const TraceRecord& record, Text& text);
  void Finish(Text& text);
  Nanoseconds Admit(std::int64_t time, bool exact);
  bool WriteOut(Text& text);
  void Fail(int error);
  void Say(const std::string& what) const;

  const TraceOptions options_;
  std::unique_ptr<TraceSink> sink_;
  std::atomic<std::int64_t> origin_;  // Clock ticks since the clock's epoch
  TraceClock clock_;
  RecordRing ring_;
  std::atomic<bool> failed_ = false;
  std::atomic<bool> writeFailed_ = false;  // stopped by a write, not by the limit
  std::atomic<std::uint64_t> dropped_ = 0;

  // The caller's thread's: what each signal last was, for the comparison, and a stretch not kept.
  std::array<gpio::PortWord, gpio::kPortCount> output_{};
  std::array<gpio::PortWord, gpio::kPortCount> input_{};
  bool led_ = gpio::LedLit(0);
  bool closed_ = false;
  bool inGap_ = false;
  std::int64_t gapStart_ = 0;
  bool gapExact_ = false;
  std::uint64_t gaps_ = 0;
  std::uint64_t nextWake_ = 0;

  // Between the two threads, under the lock.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool flushWanted_ = false;
  bool closing_ = false;
  Nanoseconds endTime_ = 0;
  bool endsInGap_ = false;

  // The writer thread's own: the encoder, the next record, the last time given, how much of the
  // file is whole records and the last one's time.
  VcdEncoder encoder_;
  std::string scratch_;  // the text of a stretch not kept, and its end
  // Words pushed and dropped by the last look, and by when the queue's memory was last given back.
  std::uint64_t lastActivity_ = 0;
  std::uint64_t givenBackAt_ = 0;
  // The record the memory was last given back at, and the end of the slots made ready since.
  std::uint64_t base_ = 0;
  std::uint64_t prepared_ = 0;
  std::uint64_t next_ = 0;
  Nanoseconds last_ = 0;
  std::int64_t committed_ = 0;
  Nanoseconds committedTime_ = 0;

  std::thread writer_;
};

}  // namespace trace
