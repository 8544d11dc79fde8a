#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/line_nuls.h"
#include "client/output_type.h"

// Cuts the client's output into lines, one read at a time:
// - NUL is left out of the line's text (Nuls says where it was); LF ends a line; CR ends a line
//   and takes an LF that follows in the same read;
//   a CR that ends one read and an LF that starts the next therefore give an extra, empty line;
// - every other byte is kept as it is;
// - text left after the last line end of a read is delivered as the beginning of a line, with all
//   of that line received so far, and continues with the next read;
// - a line that reaches kMaxLineLength bytes without an end is delivered as complete and a new
//   line begins, so a client that never ends a line costs bounded memory and linear time.
class LineFramer {
 public:
  static constexpr std::size_t kMaxLineLength = 64 * 1024;

  // Called for every delivery. `line` is valid during the call only. `shownStart` says whether
  // the previous delivery was the unfinished start of this same line (so a log view replaces it).
  // Returning false stops the delivery of the rest of the read (the link has been stopped).
  using Sink =
      std::function<bool(std::string_view line, TOutputType outputType, bool replacesShownStart)>;

  // Frames one read. Returns false if the sink stopped it.
  bool Feed(std::string_view read, const Sink& sink);
  // The client has ended: an unfinished line is delivered as complete.
  bool Finish(const Sink& sink);
  // Forgets the unfinished line, e.g. when the link is stopped.
  void Reset();

  // The start of a line received so far, without its end.
  std::string_view Pending() const { return pending_; }
  // During a delivery: where the line's NUL bytes were. A run of NULs takes one entry, and a line
  // has at most kMaxLineLength + 1 of them, so the memory stays bounded however many come. NULs
  // after the last line end that no other byte follows before the client ends form no line.
  LineNuls Nuls() const { return nuls_; }

 private:
  bool EndLine(const Sink& sink);
  void AddNul();

  std::string pending_;
  std::vector<NulRun> nuls_;  // of pending_
  bool shown_ = false;        // pending_ has been delivered as otBeginningOfLine
};
