#pragma once

#include <QRegularExpression>
#include <QString>
#include <string>
#include <string_view>

// What the log window's find and filter look for in a line's text as shown (without its escape
// sequences): a text, byte for byte in its UTF-8 form (ASCII letters of either case unless the
// case matters), or a regular expression over the decoded line. A text needs no decoding, so it
// runs over a hundred thousand lines in a few milliseconds.
class LineMatcher {
 public:
  LineMatcher() = default;
  LineMatcher(const QString& pattern, bool regex, bool matchCase);

  // No pattern (it matches every line), or one that is no valid regular expression (none).
  bool Empty() const { return empty_; }
  bool Valid() const { return valid_; }
  // The matches in a line as shown, counted as the view marks them: left to right, not overlapping.
  int Count(std::string_view shown) const;
  bool Matches(std::string_view shown) const;
  // The same search as the view marks it, over the decoded text.
  const QRegularExpression& Expression() const { return expression_; }

 private:
  std::size_t Find(std::string_view shown, std::size_t from) const;

  bool empty_ = true;
  bool valid_ = true;
  bool regex_ = false;
  bool folded_ = false;  // an ASCII text matched without case: needle_ is lower case
  std::string needle_;
  QRegularExpression expression_;
};
