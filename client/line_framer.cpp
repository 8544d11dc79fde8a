#include "client/line_framer.h"

#include <algorithm>

bool LineFramer::EndLine(const Sink& sink) {
  const bool replaces = shown_;
  shown_ = false;
  const bool go_on = sink(pending_, otEntireLine, replaces);
  pending_.clear();
  return go_on;
}

bool LineFramer::Feed(std::string_view read, const Sink& sink) {
  const char* p = read.data();
  const char* const end = p + read.size();
  bool added = false;  // this read added text to the unfinished line
  while (p < end) {
    // Copy the run of ordinary bytes in one go; the framer's cost is then a scan per byte.
    const char* run = p;
    while (run < end && *run != '\n' && *run != '\r' && *run != '\0') ++run;
    while (p < run) {
      // A full line is ended before it would grow, so a line of exactly the limit and its line
      // end still give one line.
      if (pending_.size() == kMaxLineLength && !EndLine(sink)) return false;
      const std::size_t take = std::min<std::size_t>(kMaxLineLength - pending_.size(),
                                                     static_cast<std::size_t>(run - p));
      pending_.append(p, take);
      p += take;
      added = true;
    }
    if (p == end) break;
    const char c = *p++;
    if (c == '\0') continue;
    if (c == '\r' && p < end && *p == '\n') ++p;
    if (!EndLine(sink)) return false;
    added = false;
  }
  if (!added) return true;
  const bool replaces = shown_;
  shown_ = true;
  return sink(pending_, otBeginningOfLine, replaces);
}

bool LineFramer::Finish(const Sink& sink) {
  if (pending_.empty()) return true;
  return EndLine(sink);
}

void LineFramer::Reset() {
  pending_.clear();
  shown_ = false;
}
