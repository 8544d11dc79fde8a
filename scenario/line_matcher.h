#pragma once

#include <QString>
#include <memory>
#include <string>
#include <string_view>

#include "scenario/line_pattern.h"

namespace scenario {

// What a line of the client is checked against: the whole line (`text`), a text anywhere in it
// (`contains`) or a regular expression (`regex`, RE2, bounded as LinePattern is).
struct LineWanted {
  enum Kind { Whole, Contains, Regex };
  Kind kind = Whole;
  QString text;
  friend bool operator==(const LineWanted&, const LineWanted&) = default;
};

// Matches the client's lines, one at a time, against what is wanted. A coloured line is matched
// by its words: the text as the log shows it, without its escape sequences. Plain lines, nearly
// all of them, are compared as they came. A pattern is made once, when the matcher is.
class LineMatcher {
 public:
  explicit LineMatcher(const LineWanted& wanted);
  ~LineMatcher();
  LineMatcher(const LineMatcher&) = delete;
  LineMatcher& operator=(const LineMatcher&) = delete;

  bool Matches(std::string_view line) const;
  const LineWanted& Wanted() const { return wanted_; }

 private:
  LineWanted wanted_;
  std::string bytes_;  // the text as the client's bytes
  std::unique_ptr<LinePattern> pattern_;
  mutable std::string shown_;  // a coloured line's text as shown, reused
};

// The wanted text in messages and step lines: `text "x"`, `contains "x"`, `regex "x"`.
QString DescribeWanted(const LineWanted& wanted);

}  // namespace scenario
