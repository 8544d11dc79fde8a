#include "trace/port_trace.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace trace {

namespace {

// The writer thread is woken once this much waits, well before the buffer is full.
constexpr std::size_t kWakeBytes = std::size_t{256} << 10;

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
    *error = "cannot write the trace " + options.path + ": " + std::strerror(code);
    return nullptr;
  }
  return OnSink(std::move(sink), options, error);
}

std::unique_ptr<PortTrace> PortTrace::OnSink(std::unique_ptr<TraceSink> sink,
                                             const TraceOptions& options, std::string* error) {
  std::unique_ptr<PortTrace> trace(new PortTrace(std::move(sink), options));
  const std::string header = trace->encoder_.Header({UtcNow(), options.program});
  // The header goes through to the file at once: a path that takes no bytes fails here, before
  // anything runs, not later.
  if (const int code = trace->sink_->Write(header); code != 0) {
    *error = "cannot write the trace " + options.path + ": " + std::strerror(code);
    return nullptr;
  }
  trace->committed_ = static_cast<std::int64_t>(header.size());
  trace->writer_ = std::thread([raw = trace.get()] { raw->WriterLoop(); });
  return trace;
}

PortTrace::PortTrace(std::unique_ptr<TraceSink> sink, const TraceOptions& options)
    : options_(options), sink_(std::move(sink)), origin_(Clock::now().time_since_epoch().count()) {}

PortTrace::~PortTrace() { Close(); }

void PortTrace::SetOrigin(Clock::time_point origin) {
  origin_.store(origin.time_since_epoch().count(), std::memory_order_relaxed);
}

Nanoseconds PortTrace::Since(Clock::time_point time) const {
  const Clock::duration since =
      time - Clock::time_point(Clock::duration(origin_.load(std::memory_order_relaxed)));
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
}

Nanoseconds PortTrace::Admit(Nanoseconds time) {
  if (closing_ || failed_) return -1;
  last_ = time > last_ ? time : last_ + 1;
  return last_;
}

bool PortTrace::Room(Nanoseconds time) {
  if (pending_.size() < options_.bufferBytes) return true;
  ++dropped_;
  if (!inGap_) {
    inGap_ = true;
    gapStart_ = time;
    if (gaps_++ == 0)
      Say("trace " + options_.path + ": the disk fell behind; words from " + Seconds(time) +
          " on are not kept until it catches up (unknown, x, in the file)");
  }
  return false;
}

void PortTrace::Output(int port, gpio::PortWord word, Nanoseconds time) {
  std::lock_guard lock(mutex_);
  if ((time = Admit(time)) < 0) return;
  if (!Room(time)) return encoder_.TrackOutput(port, word);
  const std::size_t before = pending_.size();
  if (inGap_) {
    encoder_.TrackOutput(port, word);
    encoder_.Unknown(gapStart_, pending_);
    encoder_.Restate(time, pending_);
    inGap_ = false;
  } else if (!encoder_.Output(time, port, word, pending_)) {
    return;
  }
  Wrote(before);
}

void PortTrace::Input(int port, gpio::PortWord word, Nanoseconds time) {
  std::lock_guard lock(mutex_);
  if ((time = Admit(time)) < 0) return;
  if (!Room(time)) return encoder_.TrackInput(port, word);
  const std::size_t before = pending_.size();
  if (inGap_) {
    encoder_.TrackInput(port, word);
    encoder_.Unknown(gapStart_, pending_);
    encoder_.Restate(time, pending_);
    inGap_ = false;
  } else if (!encoder_.Input(time, port, word, pending_)) {
    return;
  }
  Wrote(before);
}

// Under the lock, after text was added to a buffer that held `before` bytes.
void PortTrace::Wrote(std::size_t before) {
  if (before == 0) {
    // The writer sleeps while there is nothing to write; from the first bytes on it gathers.
    wake_.notify_one();
  } else if (!woken_ && pending_.size() >= kWakeBytes) {
    woken_ = true;
    wake_.notify_one();
  }
}

void PortTrace::Flush() {
  std::lock_guard lock(mutex_);
  flushWanted_ = true;
  wake_.notify_one();
}

bool PortTrace::Close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return !failed_;
    closed_ = true;
    if (!closing_ && !failed_) {
      // After a stretch that was not kept, the file ends on what is known.
      const Nanoseconds end = Since(Clock::now()) > last_ ? Since(Clock::now()) : last_ + 1;
      if (inGap_) {
        encoder_.Unknown(gapStart_, pending_);
        encoder_.Restate(end, pending_);
        inGap_ = false;
      }
      encoder_.End(end + 1, pending_);
    }
    closing_ = true;
    wake_.notify_one();
  }
  if (writer_.joinable()) writer_.join();
  if (dropped_ > 0)
    Say("trace " + options_.path + ": " + std::to_string(dropped_) + " words in " +
        std::to_string(gaps_) + " stretches were not kept while the disk fell behind");
  sink_.reset();
  return !failed_;
}

bool PortTrace::Failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

std::uint64_t PortTrace::DroppedWords() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void PortTrace::WriterLoop() {
  // Both buffers grow to what a flood needs and keep it; a quiet trace never takes much.
  std::string writing;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Asleep while there is nothing to write; then the text gathers for a flush interval at most,
    // less when a batch is full, a flush is asked for or the trace ends.
    wake_.wait(lock, [this] { return closing_ || flushWanted_ || woken_ || !pending_.empty(); });
    wake_.wait_for(lock, options_.flushInterval,
                   [this] { return closing_ || flushWanted_ || woken_; });
    const bool last = closing_;
    // The buffers trade places, so neither is allocated again.
    writing.swap(pending_);
    woken_ = flushWanted_ = false;
    const bool failed = failed_;
    lock.unlock();
    if (!writing.empty() && !failed)
      if (const int code = WriteRecords(writing); code != 0) Fail(code);
    writing.clear();
    lock.lock();
    if (last) return;
  }
}

// On the writer thread: `text` goes out in pieces of whole records, so that a disk that fills up
// keeps every record it took.
int PortTrace::WriteRecords(std::string_view text) {
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  while (!text.empty()) {
    // A record starts with its time stamp, the only kind of line that starts with '#'.
    std::size_t end = text.size();
    if (end > kPiece)
      if (const std::size_t cut = text.find("\n#", kPiece); cut != std::string_view::npos)
        end = cut + 1;
    const std::string_view piece = text.substr(0, end);
    if (const int code = sink_->Write(piece); code != 0) return code;
    committed_ += static_cast<std::int64_t>(piece.size());
    const std::size_t line = piece.rfind("\n#");
    const std::size_t stamp = line != std::string_view::npos ? line + 2
                              : piece.front() == '#'         ? 1
                                                             : std::string_view::npos;
    if (stamp != std::string_view::npos)
      std::from_chars(piece.data() + stamp, piece.data() + piece.size(), committedTime_);
    text.remove_prefix(end);
  }
  return 0;
}

// On the writer thread, after a failed write of a piece that began at `committed_`.
void PortTrace::Fail(int error) {
  {
    std::lock_guard lock(mutex_);
    failed_ = true;
    pending_.clear();
    pending_.shrink_to_fit();
  }
  // The failed piece may be half written: the file goes back to the end of the last whole one,
  // which ends on a complete record, and gets the end stamp there if the disk takes that much.
  sink_->Truncate(committed_);
  std::string end;
  VcdEncoder().End(committedTime_ + 1, end);
  if (sink_->Write(end) != 0) sink_->Truncate(committed_);
  Say("trace " + options_.path + ": " + std::strerror(error) +
      "; tracing stopped, the file ends at " + Seconds(committedTime_));
}

void PortTrace::Say(const std::string& what) const {
  std::fprintf(stderr, "%s: %s\n", options_.program.c_str(), what.c_str());
}

}  // namespace trace
