/*
 * Finds occurrences of a search pattern in UTF-8 text, one line at a time. The constructor picks
 * one of four strategies. A plain pattern holding a newline uses Nothing. Case-sensitive plain
 * text uses Exact (memmem). Case-insensitive ASCII text uses Folded, an SSE2 prefilter followed by
 * Horspool. Regexes and non-ASCII text that needs folding use Expression (RE2). Spans and Count
 * repeat Next, each call resuming at the previous span's end, so spans never overlap.
 */
#include "log/line_matcher.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// These fold ASCII letters only; bytes of multi-byte UTF-8 characters pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool Ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

std::size_t LineEnd(std::string_view text, std::size_t at) {
  const std::size_t end = text.find('\n', at);
  return end == std::string_view::npos ? text.size() : end;
}

}  // namespace

LineMatcher::LineMatcher(const QString& pattern, bool regex, bool matchCase)
    : empty_(pattern.isEmpty()) {
  // An empty pattern leaves every other member at its default; Next yields no span, but Matches
  // accepts every line.
  if (empty_) return;
  const std::string text = pattern.toStdString();
  if (!regex && text.find('\n') != std::string::npos) {
    kind_ = Nothing;  // a line holds no line end
  } else if (!regex && (matchCase || Ascii(text))) {
    needle_ = text;
    kind_ = matchCase ? Exact : Folded;
    if (kind_ == Folded) {
      std::transform(needle_.begin(), needle_.end(), needle_.begin(), Lower);
      // Horspool: a byte that is not in the needle moves it by its whole length.
      skip_.fill(needle_.size());
      // Each byte except the last gets its distance to the needle's end, in both cases. For
      // example, "abc" gives a and A 2, b and B 1, and every other byte, including c, 3.
      for (std::size_t i = 0; i + 1 < needle_.size(); ++i) {
        skip_[static_cast<unsigned char>(needle_[i])] = needle_.size() - 1 - i;
        skip_[static_cast<unsigned char>(Upper(needle_[i]))] = needle_.size() - 1 - i;
      }
    }
  } else {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_case_sensitive(matchCase);
    // A text whose letters fold beyond ASCII: RE2 folds them as a literal.
    options.set_literal(!regex);
    re_ = std::make_shared<const RE2>(regex ? "(?m)" + text : text, options);
    // An expression that fails to compile makes Next find nothing.
    valid_ = re_->ok();
    kind_ = Expression;
  }
}

bool LineMatcher::FoldedAt(std::string_view text, std::size_t at) const {
  for (std::size_t k = 0; k < needle_.size(); ++k)
    if (Lower(text[at + k]) != needle_[k]) return false;
  return true;
}

std::size_t LineMatcher::FindFolded(std::string_view text, std::size_t from) const {
  const std::size_t n = needle_.size();
  // The needle is never empty here, because an empty pattern returns early from the constructor.
  const char last = needle_[n - 1];
  std::size_t i = from;
#if defined(__SSE2__)
  // Sixteen places at a time: those whose first and last bytes are the needle's, of either case,
  // are compared whole. A letter's two cases differ in bit 0x20 alone, so setting it folds them.
  const auto load = [&](std::size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
  };
  // The bit is set only for lowercase needle letters. A non-letter that setting the bit turns into
  // the letter passes the prefilter, but FoldedAt rejects it.
  const auto caseBit = [](char c) { return _mm_set1_epi8(c >= 'a' && c <= 'z' ? 0x20 : 0); };
  const __m128i first = _mm_set1_epi8(needle_[0]);
  const __m128i end = _mm_set1_epi8(last);
  const __m128i foldFirst = caseBit(needle_[0]);
  const __m128i foldEnd = caseBit(last);
  // Both 16-byte loads must stay inside the text. For example, with n = 3 and size 40, positions 0
  // and 16 are scanned, and Horspool handles the rest from 32.
  for (; i + n - 1 + 16 <= text.size(); i += 16) {
    const __m128i a = _mm_cmpeq_epi8(_mm_or_si128(load(i), foldFirst), first);
    const __m128i b = _mm_cmpeq_epi8(_mm_or_si128(load(i + n - 1), foldEnd), end);
    // Clearing the lowest set bit visits the candidates left to right, so the first one confirmed
    // is the leftmost.
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(a, b))); mask != 0;
         mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (FoldedAt(text, at)) return at;
    }
  }
#endif
  // The rest (or all, without SSE2): Horspool.
  while (i + n <= text.size()) {
    const char c = text[i + n - 1];
    if (Lower(c) == last && FoldedAt(text, i)) return i;
    // The window moves by the skip of its last byte, whether or not that byte matched.
    i += skip_[static_cast<unsigned char>(c)];
  }
  return std::string_view::npos;
}

std::optional<LineMatcher::Span> LineMatcher::NextExpression(std::string_view text,
                                                             std::size_t from) const {
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m;
  // Allowing from == size lets an empty match at the very end be seen and then stepped past.
  while (from <= text.size() && re_->Match(whole, from, text.size(), RE2::UNANCHORED, &m, 1)) {
    std::size_t begin = static_cast<std::size_t>(m.data() - text.data());
    std::size_t end = begin + m.size();
    const std::size_t lineEnd = LineEnd(text, begin);
    if (end > lineEnd) {
      // The match ran on into the next line (`\s` takes "\n"): the line is searched alone.
      if (begin == lineEnd || !re_->Match(whole, begin, lineEnd, RE2::UNANCHORED, &m, 1)) {
        from = lineEnd + 1;
        continue;
      }
      begin = static_cast<std::size_t>(m.data() - text.data());
      end = begin + m.size();
    }
    if (end > begin) return Span{begin, end};
    // An empty match marks nothing: the search goes on from the next character.
    from = begin + 1;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  }
  return std::nullopt;
}

std::optional<LineMatcher::Span> LineMatcher::Next(std::string_view text, std::size_t from) const {
  // A start past the end finds nothing.
  if (empty_ || !valid_ || from > text.size()) return std::nullopt;
  std::size_t at = std::string_view::npos;
  switch (kind_) {
    case Nothing:
      return std::nullopt;
    case Exact:
      if (const void* hit =
              memmem(text.data() + from, text.size() - from, needle_.data(), needle_.size()))
        at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      break;
    case Folded:
      at = FindFolded(text, from);
      break;
    case Expression:
      return NextExpression(text, from);
  }
  if (at == std::string_view::npos) return std::nullopt;
  // The span is the needle's length; for Folded the needle is the lowercased pattern, which has
  // the same length.
  return Span{at, at + needle_.size()};
}

std::vector<LineMatcher::Span> LineMatcher::Spans(std::string_view line) const {
  std::vector<Span> spans;
  // Every span is non-empty (the needle has at least one byte, and empty expression matches are
  // skipped), so each step advances.
  for (auto s = Next(line, 0); s; s = Next(line, s->end)) spans.push_back(*s);
  return spans;
}

int LineMatcher::Count(std::string_view line) const {
  int n = 0;
  for (auto s = Next(line, 0); s; s = Next(line, s->end)) ++n;
  return n;
}

bool LineMatcher::Matches(std::string_view line) const { return empty_ || Next(line, 0); }
