#include "log/log_store.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <iterator>

namespace {
// Below this much dead text compacting would only churn.
constexpr std::size_t kMinDeadBytes = 64 * 1024;
constexpr std::size_t kMinDeadLines = 1024;
// The longest line the link delivers.
constexpr std::size_t kLineRoom = 64 * 1024;
}  // namespace

LogStore::LogStore(std::size_t maxLines, std::size_t maxBytes)
    : maxLines_(std::max<std::size_t>(maxLines, 1)), maxBytes_(std::max<std::size_t>(maxBytes, 1)) {
  Reserve();
}

// The buffer never holds more than twice the bound plus a line (it is compacted before). Taking
// that room at once means it never grows by copying: doubling a buffer of tens of megabytes into
// fresh memory stalls the UI thread for a good part of a second. The room is only address space
// until text fills it.
void LogStore::Reserve() { bytes_.reserve(2 * maxBytes_ + kLineRoom); }

void LogStore::Add(std::string_view line) {
  line = line.substr(0, maxBytes_);
  if (Inside(line)) return Add(std::string(line));
  bytes_.append(line);
  ends_.push_back(bytes_.size());
  Trim();
}

void LogStore::AddFrom(const LogStore& other, std::size_t first, std::size_t count) {
  if (count == 0) return;
  assert(first + count <= other.Count());
  const std::size_t from = other.Begin(first);
  const std::size_t to = other.ends_[other.head_ + first + count - 1];
  // Lines that Add would cut, or more text than the room taken: one by one, as Add has them.
  if (other.maxBytes_ > maxBytes_ || bytes_.size() + (to - from) > bytes_.capacity()) {
    for (std::size_t i = first; i < first + count; ++i) Add(other.Line(i));
    return;
  }
  // Offsets move by the same distance, modulo the size's range (it may be a move down).
  const std::size_t shift = bytes_.size() - from;
  bytes_.append(other.bytes_, from, to - from);
  const auto begin = other.ends_.begin() + static_cast<std::ptrdiff_t>(other.head_ + first);
  std::transform(begin, begin + static_cast<std::ptrdiff_t>(count), std::back_inserter(ends_),
                 [shift](std::size_t end) { return end + shift; });
  Trim();
}

void LogStore::ReplaceLast(std::string_view line) {
  if (Count() == 0) return Add(line);
  line = line.substr(0, maxBytes_);
  // Cutting the old text first would pull the ground from under a caller passing our own bytes.
  if (Inside(line)) return ReplaceLast(std::string(line));
  bytes_.resize(Begin(Count() - 1));
  bytes_.append(line);
  ends_.back() = bytes_.size();
  Trim();
}

void LogStore::Clear() {
  first_ += Count();
  // A cleared log may stay quiet for long: give the memory back.
  bytes_ = std::string();
  Reserve();
  ends_ = std::vector<std::size_t>();
  start_ = 0;
  head_ = 0;
}

std::string_view LogStore::Line(std::size_t i) const {
  assert(i < Count());
  const std::size_t begin = Begin(i);
  return std::string_view(bytes_).substr(begin, ends_[head_ + i] - begin);
}

std::size_t LogStore::LineAt(std::size_t at) const {
  assert(at < Bytes());
  const auto kept = ends_.begin() + static_cast<std::ptrdiff_t>(head_);
  return static_cast<std::size_t>(std::upper_bound(kept, ends_.end(), start_ + at) - kept);
}

bool LogStore::Inside(std::string_view text) const {
  const std::less<const char*> before;
  return !text.empty() && !before(text.data(), bytes_.data()) &&
         before(text.data(), bytes_.data() + bytes_.size());
}

// The newest line is never dropped: it alone fits, as no line is longer than maxBytes_.
void LogStore::Trim() {
  while (Count() > 1 && (Count() > maxLines_ || Bytes() > maxBytes_)) {
    start_ = ends_[head_];
    ++head_;
    ++first_;
  }
  Compact();
}

// Each compaction moves at most as much as has been dropped since the last one, which keeps
// every operation amortised constant time and the dead part no bigger than the kept one.
void LogStore::Compact() {
  if (head_ >= kMinDeadLines && head_ >= Count()) {
    ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  if (start_ >= kMinDeadBytes && start_ >= Bytes() + Count()) {
    bytes_.erase(0, start_);
    for (std::size_t i = head_; i < ends_.size(); ++i) ends_[i] -= start_;
    start_ = 0;
  }
}
