#include "scenario/line_pattern.h"

#include <re2/re2.h>

namespace scenario {

namespace {

RE2::Options Options() {
  RE2::Options options;
  options.set_log_errors(false);
  // A line is UTF-8 text; a byte that is not stays a byte that nothing but itself matches.
  options.set_encoding(RE2::Options::EncodingUTF8);
  return options;
}

}  // namespace

std::string LinePattern::Check(const std::string& pattern) {
  const RE2 re(pattern, Options());
  return re.ok() ? std::string() : re.error();
}

LinePattern::LinePattern(const std::string& pattern)
    : re_(std::make_unique<RE2>(pattern, Options())) {}

LinePattern::~LinePattern() = default;

bool LinePattern::Matches(std::string_view line) const {
  return re_->ok() && RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *re_);
}

}  // namespace scenario
