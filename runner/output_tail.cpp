#include "runner/output_tail.h"

#include <algorithm>

void OutputTail::Add(std::string_view line) {
  // Only the bound's worth of a long line can ever be kept.
  const std::string_view end = line.substr(line.size() - std::min(line.size(), bound_));
  buffer_.append(end);
  buffer_ += '\n';
  bytes_ += line.size() + 1;
  ++lines_;
  // Cut back now and then, not on every line: the copy is paid once per bound's worth of output.
  if (buffer_.size() > 2 * bound_) buffer_.erase(0, buffer_.size() - bound_);
}

std::string OutputTail::Kept() const {
  if (buffer_.size() <= bound_) return buffer_;
  std::size_t from = buffer_.size() - bound_;
  // Start at a line's start when little of a line would be shown cut, else show the end of the
  // long line the cut falls in (a line of the client's may be longer than the whole bound).
  if (buffer_[from - 1] != '\n') {
    const std::size_t next = buffer_.find('\n', from);
    if (next + 1 < buffer_.size() && next + 1 - from <= bound_ / 4) from = next + 1;
  }
  return buffer_.substr(from);
}

void OutputTail::Settle() {
  buffer_ = Kept();
  buffer_.shrink_to_fit();
}

std::uint64_t OutputTail::LinesLeftOut() const {
  const std::string kept = Kept();
  return lines_ - std::uint64_t(std::count(kept.begin(), kept.end(), '\n'));
}
