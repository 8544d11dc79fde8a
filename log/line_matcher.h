#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

// What the log window's find and filter look for in a line's text as shown (without its escape
// sequences, UTF-8): a text, byte for byte (ASCII letters of either case unless the case
// matters), or a regular expression (RE2's syntax, as wait-log's; `^` and `$` at each line's
// start and end). It searches many lines at once: their texts back to back, each followed by
// "\n", and a match never runs from one line into the next. Copies share the compiled pattern.
class LineMatcher {
 public:
  struct Span {
    std::size_t begin;  // byte offsets: [begin, end), never empty
    std::size_t end;
  };

  LineMatcher() = default;
  LineMatcher(const QString& pattern, bool regex, bool matchCase);

  // No pattern (it matches every line), or one that is no valid regular expression (none).
  bool Empty() const { return empty_; }
  bool Valid() const { return valid_; }
  // The first match that begins at or after `from` in `text` (lines joined by "\n").
  std::optional<Span> Next(std::string_view text, std::size_t from) const;
  // The matches in one line, as the view marks them: left to right, not overlapping.
  std::vector<Span> Spans(std::string_view line) const;
  int Count(std::string_view line) const;
  bool Matches(std::string_view line) const;

 private:
  enum Kind { Nothing, Exact, Folded, Expression };
  bool FoldedAt(std::string_view text, std::size_t at) const;
  std::size_t FindFolded(std::string_view text, std::size_t from) const;
  std::optional<Span> NextExpression(std::string_view text, std::size_t from) const;

  bool empty_ = true;
  bool valid_ = true;
  Kind kind_ = Nothing;
  std::string needle_;                   // Exact, Folded (lower case)
  std::array<std::size_t, 256> skip_{};  // Folded: how far the last byte under the needle moves it
  std::shared_ptr<const re2::RE2> re_;   // Expression
};
