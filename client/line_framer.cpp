#include "client/line_framer.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The first byte from p on that the framer acts on (LF, CR or NUL), or end. Nearly every byte of
// a log is ordinary, and a flood's bytes all pass here: sixteen at a time where the machine has
// SSE2, which every x86-64 has.
const char* NextControl(const char* p, const char* const end) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i nul = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)),
                     _mm_cmpeq_epi8(bytes, nul));
    if (const int mask = _mm_movemask_epi8(hits))
      return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && *p != '\n' && *p != '\r' && *p != '\0') ++p;
  return p;
}

}  // namespace

bool LineFramer::EndLine(const Sink& sink) {
  const bool replaces = shown_;
  shown_ = false;
  const bool go_on = sink(pending_, otEntireLine, replaces);
  pending_.clear();
  nuls_.clear();
  return go_on;
}

void LineFramer::AddNul() {
  if (!nuls_.empty() && nuls_.back().at == pending_.size())
    ++nuls_.back().count;
  else
    nuls_.push_back({pending_.size(), 1});
}

bool LineFramer::Feed(std::string_view read, const Sink& sink) {
  const char* p = read.data();
  const char* const end = p + read.size();
  bool added = false;  // this read added text to the unfinished line
  while (p < end) {
    const char* const run = NextControl(p, end);
    // A whole line within the read goes to the sink where it lies, without a copy. (Nothing is
    // pending, so nothing of it has been shown, and it held no NUL.)
    if (pending_.empty() && nuls_.empty() && run != end && *run != '\0' &&
        static_cast<std::size_t>(run - p) <= kMaxLineLength) {
      const char c = *run;
      const std::string_view line(p, static_cast<std::size_t>(run - p));
      p = run + 1;
      if (c == '\r' && p < end && *p == '\n') ++p;
      if (!sink(line, otEntireLine, false)) return false;
      continue;
    }
    // Otherwise the run of ordinary bytes is copied in one go.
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
    if (c == '\0') {
      AddNul();
      continue;
    }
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
  if (pending_.empty()) {
    nuls_.clear();
    return true;
  }
  return EndLine(sink);
}

void LineFramer::Reset() {
  pending_.clear();
  nuls_.clear();
  shown_ = false;
}
