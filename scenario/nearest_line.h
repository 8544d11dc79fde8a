#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace scenario {

// The line most like a wanted text among the lines a wait saw, for the message of a wait that
// failed: the one with the fewest edits (insertions, deletions, changes of a byte) from the text.
// A regular expression is compared by its literal text (LiteralOf): "firmware 0\.3 \d+" wants
// "firmware 0.3 ". Port lines are passed over (a blinking LED writes thousands of them and none
// is the line a firmware author waits for) unless the wanted text is one. A line that cannot come
// nearer than the best so far by its length alone, or that repeats the line before it, costs
// nothing more than that check.
class NearestLine {
 public:
  explicit NearestLine(std::string wanted);

  // The literal characters of a regular expression: escapes taken as the characters they stand
  // for, classes, anchors, groups' marks and quantifiers left out.
  static std::string LiteralOf(std::string_view regex);
  // The edits that make `a` into `b`, or `limit` when there are at least that many.
  static std::size_t Distance(std::string_view a, std::string_view b, std::size_t limit,
                              std::vector<std::size_t>& row);

  void See(std::string_view line);

  bool Found() const { return found_; }
  const std::string& Line() const { return line_; }
  std::size_t Edits() const { return best_; }

 private:
  std::string wanted_;
  bool portLinesCount_;
  bool found_ = false;
  std::string line_;
  std::size_t best_ = 0;
  std::vector<std::size_t> row_;
  std::string previous_;  // the line compared last
};

}  // namespace scenario
