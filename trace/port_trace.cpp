#include "trace/port_trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace trace {

namespace {

// The writer's text goes to the disk in pieces of about this much, each ending on a whole record.
constexpr std::size_t kPiece = std::size_t{64} << 10;
// The most text one record makes: every signal stated, each with a two-character identifier.
constexpr std::size_t kMaxRecord = 24 + 5 * VcdEncoder::kSignalCount;
// Room that a stretch not kept needs at its end: the unknown mark, every word, the LED, the
// restatement and the word that ended it.
constexpr std::size_t kGapRecords = 2 + 2 * gpio::kPortCount + 1 + 1;
// Words enough to call a flood: the first look at the queue's fill, which wakes the writer.
constexpr std::size_t kFloodWords = 16384;
// In a flood's first pass through the queue the writer keeps slots ahead of the line handler
// backed by memory, so that the handler's pushes take no page faults: at least this many (128
// KiB), and half as many again as the flood has pushed, so that a fast one soon has the whole
// queue ready while a burst leaves little more than itself.
constexpr std::size_t kAheadRecords = 8192;

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

std::string Seconds(Nanoseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(time) / 1e9);
  return text;
}

}  // namespace

std::unique_ptr<PortTrace> PortTrace::Open(const TraceOptions& options, std::string* error) {
  int code = 0;
  std::unique_ptr<TraceSink> sink = OpenFileSink(options.path, &code);
  if (!sink) {
    *error = OpenFailure(options.path, code);
    return nullptr;
  }
  return OnSink(std::move(sink), options, error);
}

std::unique_ptr<PortTrace> PortTrace::OnSink(std::unique_ptr<TraceSink> sink,
                                             const TraceOptions& options, std::string* error) {
  std::unique_ptr<PortTrace> trace(new PortTrace(std::move(sink), options));
  const std::string header =
      trace->encoder_.Header({options.date.empty() ? UtcNow() : options.date, options.program});
  // The header goes through to the file at once: a path that takes no bytes fails here, before
  // anything runs, not later.
  if (const int code = trace->sink_->Write(header); code != 0) {
    *error = OpenFailure(options.path, code);
    return nullptr;
  }
  trace->committed_ = static_cast<std::int64_t>(header.size());
  trace->writer_ = std::thread([raw = trace.get()] { raw->WriterLoop(); });
  return trace;
}

PortTrace::PortTrace(std::unique_ptr<TraceSink> sink, const TraceOptions& options)
    : options_(options),
      sink_(std::move(sink)),
      origin_(Clock::now().time_since_epoch().count()),
      clock_(options.cheapClock),
      ring_(std::max(options.bufferBytes / sizeof(TraceRecord), 4 * kGapRecords)) {
  nextWake_ = FloodWords();
}

std::uint64_t PortTrace::FloodWords() const {
  return std::min<std::uint64_t>(kFloodWords, ring_.Capacity() / 8);
}

PortTrace::~PortTrace() { Close(); }

void PortTrace::SetOrigin(Clock::time_point origin) {
  origin_.store(origin.time_since_epoch().count(), std::memory_order_relaxed);
}

Nanoseconds PortTrace::Since(Clock::time_point time) const {
  const Clock::duration since =
      time - Clock::time_point(Clock::duration(origin_.load(std::memory_order_relaxed)));
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
}

// On the caller's thread, for a word that changed something.
void PortTrace::Restart() {
  // Within a stretch not kept, the mark goes with the words.
  if (closed_ || inGap_ || failed_.load(std::memory_order_relaxed)) return;
  ring_.Push({clock_.Read(), 0, TraceRecord::kRestart, 0, false});
}

void PortTrace::Queue(TraceRecord::Kind kind, int port, gpio::PortWord word, std::int64_t time,
                      bool exact) {
  if (kind == TraceRecord::kOutput) {
    output_[port] = word;
    led_ = gpio::LedLit(word);
  } else {
    input_[port] = word;
  }
  if (closed_ || failed_.load(std::memory_order_relaxed)) return;
  if (inGap_ && !EndGap(time, exact)) return;
  if (!ring_.Push({time, word, kind, static_cast<std::uint8_t>(port), exact})) {
    // The writer is a whole queue behind: from here on only the state is kept.
    inGap_ = true;
    gapStart_ = time;
    gapExact_ = exact;
    dropped_.fetch_add(1, std::memory_order_relaxed);
    if (gaps_++ == 0)
      Say("trace " + options_.path + ": the disk fell behind; words from " +
          Seconds(exact ? time : Since(Clock::now())) +
          " on are not kept until it catches up (unknown, x, in the file)");
    return;
  }
  // The writer looks in every flush interval; a flood wakes it sooner, long before the queue is
  // full. Looking at its progress costs a read of its index, so that is done now and then only.
  if (ring_.Pushed() >= nextWake_) WakeIfBehind();
}

void PortTrace::WakeIfBehind() {
  // The first look comes after FloodWords() and always wakes the writer, which from then on keeps
  // the slots ahead of this thread backed with memory as it writes.
  const bool first = nextWake_ == FloodWords();
  nextWake_ = ring_.Pushed() + ring_.Capacity() / 8;
  if (!first && ring_.Fill() < ring_.Capacity() / 8) return;
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

// On the caller's thread, in a stretch not kept: true when the queue has room again (then the
// stretch is marked and the state stated), false when the word is not kept either.
bool PortTrace::EndGap(std::int64_t time, bool exact) {
  // The writer catches up to half the queue first, so that one stretch is not many short ones.
  if (ring_.Fill() > ring_.Capacity() / 2) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  ring_.Push({gapStart_, 0, TraceRecord::kUnknown, 0, gapExact_});
  PushState();
  ring_.Push({time, 0, TraceRecord::kRestate, 0, exact});
  inGap_ = false;
  return true;
}

void PortTrace::PushState() {
  for (int port = 0; port < gpio::kPortCount; ++port) {
    const auto index = static_cast<std::uint8_t>(port);
    ring_.Push({0, output_[port], TraceRecord::kSetOutput, index, true});
    ring_.Push({0, input_[port], TraceRecord::kSetInput, index, true});
  }
  ring_.Push({0, led_ ? 1u : 0u, TraceRecord::kSetLed, 0, true});
}

void PortTrace::Flush() {
  {
    std::lock_guard lock(mutex_);
    flushWanted_ = true;
  }
  wake_.notify_one();
}

bool PortTrace::Close() {
  if (closed_) return !writeFailed_.load(std::memory_order_acquire);
  closed_ = true;
  {
    std::lock_guard lock(mutex_);
    endTime_ = options_.endTime ? options_.endTime() : Since(Clock::now());
    // A stretch still open ends at the end, on what is known; the writer reads the state from
    // the caller's members, which nothing changes any more.
    endsInGap_ = inGap_;
    closing_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable()) writer_.join();
  if (dropped_ > 0)
    Say("trace " + options_.path + ": " + std::to_string(dropped_) + " words in " +
        std::to_string(gaps_) + " stretches were not kept while the disk fell behind");
  sink_.reset();
  return !writeFailed_.load(std::memory_order_acquire);
}

// Finish can add a stretch's two records and the end after the last piece's check.
PortTrace::Text::Text() : data_(std::make_unique_for_overwrite<char[]>(kPiece + 3 * kMaxRecord)) {}

void PortTrace::Text::Append(std::string_view text) {
  std::memcpy(end(), text.data(), text.size());
  size_ += text.size();
}

void PortTrace::WriterLoop() {
  Text text;
  for (;;) {
    bool last = false;
    bool called = false;
    {
      std::unique_lock lock(mutex_);
      called = wake_.wait_for(lock, options_.flushInterval,
                              [this] { return closing_ || flushWanted_ || woken_; });
      last = closing_;
      woken_ = flushWanted_ = false;
    }
    Drain(text);
    if (last) return Finish(text);
    if (!called) GiveBackIfQuiet();
  }
}

// On the writer thread, after a drain that nothing called for: when fewer words than a block's
// came (pushed or dropped) in the whole flush interval, what the words took of the queue's memory
// goes back to the system. A flood keeps going round the same memory, with no page faults.
void PortTrace::GiveBackIfQuiet() {
  const std::uint64_t activity = ring_.Published() + dropped_.load(std::memory_order_relaxed);
  const bool quiet = activity - lastActivity_ < RecordRing::kBlockRecords;
  lastActivity_ = activity;
  if (!quiet || activity == givenBackAt_) return;
  if (!ring_.GiveBack()) return;
  givenBackAt_ = activity;
  base_ = prepared_ = ring_.Published();
}

// On the writer thread, in a flood: the pages the handler fills next are made here, beside it,
// each once after the memory was given back (at `base_`); a whole queue on from there, every page
// is there.
void PortTrace::PrepareAhead() {
  const std::uint64_t published = ring_.Published();
  const std::uint64_t ahead = std::max<std::uint64_t>(kAheadRecords, (published - base_) / 2);
  const std::uint64_t end = std::min(published + ahead, base_ + ring_.Capacity());
  const std::uint64_t from = std::max(prepared_, published);
  if (end <= from) return;
  ring_.Prepare(from, static_cast<std::size_t>(end - from));
  prepared_ = end;
}

// On the writer thread: every record published so far as text, written in pieces.
void PortTrace::Drain(Text& text) {
  for (;;) {
    const std::uint64_t end = ring_.Published();
    if (end == next_) break;
    if (failed_.load(std::memory_order_relaxed)) {
      next_ = end;
      ring_.Release(end);
      continue;
    }
    // Every record up to `end` read its clock before this.
    clock_.Calibrate();
    // A record's slot is free again once its text is on the disk: the queue fills while the disk
    // is behind, not while the writer is busy making text.
    while (next_ < end) {
      Encode(ring_.At(next_++), text);
      if (text.size() >= kPiece) {
        if (!WriteOut(text)) break;
        ring_.Release(next_);
        PrepareAhead();
      }
    }
  }
  if (text.size() > 0) WriteOut(text);
  ring_.Release(next_);
}

// On the writer thread: the time a record gets, after the one before.
Nanoseconds PortTrace::Admit(std::int64_t time, bool exact) {
  const Nanoseconds at =
      exact ? time : clock_.SteadyTime(time) - origin_.load(std::memory_order_relaxed);
  last_ = at > last_ ? at : last_ + 1;
  return last_;
}

void PortTrace::Encode(const TraceRecord& record, Text& text) {
  switch (record.kind) {
    case TraceRecord::kOutput:
      text.SetEnd(
          encoder_.Output(Admit(record.time, record.exact), record.port, record.word, text.end()));
      break;
    case TraceRecord::kInput:
      text.SetEnd(
          encoder_.Input(Admit(record.time, record.exact), record.port, record.word, text.end()));
      break;
    case TraceRecord::kSetOutput:
      encoder_.TrackOutput(record.port, record.word);
      break;
    case TraceRecord::kSetInput:
      encoder_.TrackInput(record.port, record.word);
      break;
    case TraceRecord::kSetLed:
      encoder_.TrackLed(record.word != 0);
      break;
    case TraceRecord::kUnknown:
      scratch_.clear();
      encoder_.Unknown(Admit(record.time, record.exact), scratch_);
      text.Append(scratch_);
      break;
    case TraceRecord::kRestart:
      scratch_.clear();
      encoder_.Restart(Admit(record.time, record.exact), scratch_);
      text.Append(scratch_);
      break;
    case TraceRecord::kRestate:
      scratch_.clear();
      encoder_.Restate(Admit(record.time, record.exact), scratch_);
      text.Append(scratch_);
      break;
  }
}

// On the writer thread, once the caller has closed the trace and the queue is empty.
void PortTrace::Finish(Text& text) {
  if (failed_) return;
  scratch_.clear();
  if (endsInGap_) {
    encoder_.Unknown(Admit(gapStart_, gapExact_), scratch_);
    for (int port = 0; port < gpio::kPortCount; ++port) {
      encoder_.TrackOutput(port, output_[port]);
      encoder_.TrackInput(port, input_[port]);
    }
    encoder_.TrackLed(led_);
    encoder_.Restate(Admit(endTime_, true), scratch_);
  }
  encoder_.End(Admit(endTime_, true) + 1, scratch_);
  text.Append(scratch_);
  WriteOut(text);
}

// Fail's `error` when the file has reached TraceOptions::maxBytes.
constexpr int kLimitReached = -2;

// On the writer thread: `text`, which ends on a whole record, to the disk.
bool PortTrace::WriteOut(Text& text) {
  if (failed_.load(std::memory_order_relaxed)) return false;
  if (options_.maxBytes > 0 &&
      committed_ + static_cast<std::int64_t>(text.size()) > options_.maxBytes) {
    text.clear();
    Fail(kLimitReached);
    return false;
  }
  if (const int code = sink_->Write(text.View()); code != 0) {
    text.clear();
    Fail(code);
    return false;
  }
  committed_ += static_cast<std::int64_t>(text.size());
  committedTime_ = encoder_.LastTime();
  text.clear();
  return true;
}

// On the writer thread, after a failed write of a piece that began at `committed_`.
void PortTrace::Fail(int error) {
  if (error != kLimitReached) writeFailed_.store(true, std::memory_order_release);
  failed_.store(true, std::memory_order_release);
  // The failed piece may be half written: the file goes back to the end of the last whole one,
  // which ends on a complete record, and gets the end stamp there if the disk takes that much.
  sink_->Truncate(committed_);
  std::string end;
  VcdEncoder().End(committedTime_ + 1, end);
  if (sink_->Write(end) != 0) sink_->Truncate(committed_);
  const std::string why = error == kLimitReached ? "it has reached its limit of " +
                                                       std::to_string(options_.maxBytes) + " bytes"
                                                 : std::string(std::strerror(error));
  Say("trace " + options_.path + ": " + why + "; tracing stopped, the file ends at " +
      Seconds(committedTime_));
}

void PortTrace::Say(const std::string& what) const {
  std::fprintf(stderr, "%s: %s\n", options_.program.c_str(), what.c_str());
}

}  // namespace trace
