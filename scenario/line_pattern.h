#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace scenario {

// A wait-log regular expression, matched by RE2: the cost of a line grows with the line's length
// times the pattern's, never exponentially, whatever the pattern and whatever the client writes,
// so a wait, a timeout or a signal is never held up by a match. RE2's syntax is Perl's without
// backreferences and lookaround. Matches anywhere in the line unless anchored.
class LinePattern {
 public:
  // An empty text when `pattern` can be matched, else what is wrong with it.
  static std::string Check(const std::string& pattern);

  explicit LinePattern(const std::string& pattern);  // a pattern Check has taken
  ~LinePattern();
  LinePattern(const LinePattern&) = delete;
  LinePattern& operator=(const LinePattern&) = delete;

  bool Matches(std::string_view line) const;

 private:
  std::unique_ptr<re2::RE2> re_;
};

}  // namespace scenario
