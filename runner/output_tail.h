#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The last part of a client's output, for a report beside a failure: the lines as they came, up
// to a bound in bytes. A long output keeps its end, where a failure shows, from a line's start
// unless that would leave out much of a long line, whose end is then kept. Memory stays within
// twice the bound whatever the client prints.
class OutputTail {
 public:
  explicit OutputTail(std::size_t bound = std::size_t(64) << 10) : bound_(bound) {}

  void Add(std::string_view line);

  // The kept bytes: lines, each ended by LF; the first may be the end of a longer one.
  std::string Kept() const;
  // What came before the kept bytes.
  std::uint64_t BytesLeftOut() const { return bytes_ - Kept().size(); }
  // Lines of which no byte is kept.
  std::uint64_t LinesLeftOut() const;
  std::uint64_t Lines() const { return lines_; }
  // Once the output is complete: lets go of all but the kept bytes, so a finished scenario holds
  // no more than the bound until the report is written.
  void Settle();

 private:
  std::size_t bound_;
  std::string buffer_;  // the end of the output, at most twice the bound
  std::uint64_t bytes_ = 0;
  std::uint64_t lines_ = 0;
};
