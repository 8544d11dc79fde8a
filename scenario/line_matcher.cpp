/*
 * Prepares what a scenario wants of a client line once, keeping the text as bytes and, for a
 * regex, a compiled LinePattern, then checks each line against it. Lines carrying colour escapes
 * are first turned into their shown text in a reused buffer.
 */
#include "scenario/line_matcher.h"

#include <QStringList>

#include "text/line_colours.h"
#include "text/visible_qstring.h"

using namespace Qt::StringLiterals;

namespace scenario {

LineMatcher::LineMatcher(const LineWanted& wanted)
    : wanted_(wanted), bytes_(wanted.text.toStdString()) {
  if (wanted_.kind == LineWanted::Regex) pattern_ = std::make_unique<LinePattern>(bytes_);
}

LineMatcher::~LineMatcher() = default;

bool LineMatcher::Matches(std::string_view line) const {
  // Only a line with an escape is rewritten; `line` then views shown_, which the next call
  // overwrites.
  if (logcolour::HasEscape(line)) {
    logcolour::ShownInto(line, shown_);
    line = shown_;
  }
  switch (wanted_.kind) {
    case LineWanted::Whole:
      return line == bytes_;
    case LineWanted::Contains:
      return line.find(bytes_) != std::string_view::npos;
    case LineWanted::Regex:
      return pattern_->Matches(line);
  }
  // Reached only for a kind outside the enum.
  return false;
}

QString DescribeWanted(const LineWanted& wanted) {
  const QString kind = wanted.kind == LineWanted::Regex      ? u"regex"_s
                       : wanted.kind == LineWanted::Contains ? u"contains"_s
                                                             : u"text"_s;
  return u"%1 \"%2\""_s.arg(kind, Visible(wanted.text));
}

}  // namespace scenario
