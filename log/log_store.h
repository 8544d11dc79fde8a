#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The lines of the log as the client's raw bytes, newest last, bounded in lines and in bytes.
// A flood of output must cost no allocation per line and constant time per line, so all text
// lives back to back in one buffer and a line is just its end offset; dropped lines are only
// skipped and the buffers are compacted once the dead part outweighs the kept one.
class LogStore {
 public:
  static constexpr std::size_t kMaxLines = 100000;
  static constexpr std::size_t kMaxBytes = 32 * 1024 * 1024;

  // Limits other than the defaults are for tests; both are at least 1.
  explicit LogStore(std::size_t maxLines = kMaxLines, std::size_t maxBytes = kMaxBytes);

  // Appends a line. A line longer than MaxBytes() keeps only its first MaxBytes() bytes.
  void Add(std::string_view line);
  // Appends `count` lines of `other` from its `first`-th, as Add would one by one, but copying
  // their text at once.
  void AddFrom(const LogStore& other, std::size_t first, std::size_t count);
  // Replaces the newest line; on an empty store it adds the line.
  void ReplaceLast(std::string_view line);
  // Drops every line. The numbering goes on, so a number never names two different lines.
  void Clear();

  std::size_t Count() const { return ends_.size() - head_; }
  // The i-th kept line, 0 = oldest; valid until the store is next changed.
  std::string_view Line(std::size_t i) const;
  // Text bytes kept (without line ends).
  std::size_t Bytes() const { return bytes_.size() - start_; }
  // Every kept line back to back, Line(0) first (valid as Line's are): one search over them all.
  std::string_view Text() const { return std::string_view(bytes_).substr(start_); }
  // Where the i-th kept line begins in Text(); Offset(Count()) is its size.
  std::size_t Offset(std::size_t i) const { return Begin(i) - start_; }
  // The kept line that holds Text()'s byte `at` (at < Bytes()).
  std::size_t LineAt(std::size_t at) const;

  // The number of Line(0) counted over the store's life: every line gets the next number when
  // added, and the numbers of kept lines never change. A view remembers its place by number.
  std::uint64_t FirstNumber() const { return first_; }
  // The number the next added line gets.
  std::uint64_t EndNumber() const { return first_ + Count(); }

  std::size_t MaxLines() const { return maxLines_; }
  std::size_t MaxBytes() const { return maxBytes_; }

  // What the buffers hold, dropped parts not yet compacted included: for the tests that hold them
  // to their bounds.
  std::size_t HeldLines() const { return ends_.size(); }
  std::size_t HeldBytes() const { return bytes_.size(); }

 private:
  std::size_t Begin(std::size_t i) const { return i == 0 ? start_ : ends_[head_ + i - 1]; }
  bool Inside(std::string_view text) const;
  void Trim();
  void Compact();
  void Reserve();

  std::size_t maxLines_;
  std::size_t maxBytes_;
  std::string bytes_;              // text of the lines back to back; [0, start_) is dropped
  std::vector<std::size_t> ends_;  // end offset in bytes_ of each line; [0, head_) are dropped
  std::size_t start_ = 0;
  std::size_t head_ = 0;
  std::uint64_t first_ = 0;
};
