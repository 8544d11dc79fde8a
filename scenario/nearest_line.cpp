#include "scenario/nearest_line.h"

#include <algorithm>
#include <cctype>

namespace scenario {
namespace {

// Lines longer than this are compared by their start: a message stays cheap to make whatever
// the client writes.
constexpr std::size_t kCompared = 512;

bool LooksLikePortLine(std::string_view line) {
  return line.size() >= 3 && line[0] >= '0' && line[0] <= '9' && line[1] == ':' && line[2] == '$';
}

}  // namespace

NearestLine::NearestLine(std::string wanted)
    : wanted_(std::move(wanted)), portLinesCount_(LooksLikePortLine(wanted_)) {
  if (wanted_.size() > kCompared) wanted_.resize(kCompared);
}

std::string NearestLine::LiteralOf(std::string_view regex) {
  std::string out;
  for (std::size_t i = 0; i < regex.size(); ++i) {
    const char c = regex[i];
    if (c == '\\' && i + 1 < regex.size()) {
      const char next = regex[++i];
      // \d, \w, \s, \b and their kin are classes or anchors, not characters.
      if (std::isalnum(static_cast<unsigned char>(next))) continue;
      out += next;
    } else if (c == '[') {
      // A class is one character of several: none of them is the literal text.
      std::size_t j = i + 1;
      if (j < regex.size() && regex[j] == '^') ++j;
      if (j < regex.size() && regex[j] == ']') ++j;
      while (j < regex.size() && regex[j] != ']') j += regex[j] == '\\' ? 2 : 1;
      i = std::min(j, regex.size());
    } else if (c == '{') {
      const std::size_t close = regex.find('}', i);
      if (close == std::string_view::npos) {
        out += c;
      } else {
        i = close;
      }
    } else if (std::string_view("^$()|*+?.").find(c) == std::string_view::npos) {
      out += c;
    }
  }
  return out;
}

std::size_t NearestLine::Distance(std::string_view a, std::string_view b, std::size_t limit,
                                  std::vector<std::size_t>& row) {
  const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (gap >= limit) return limit;
  row.resize(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    std::size_t rowBest = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
      rowBest = std::min(rowBest, row[j]);
    }
    // Every later row holds at least this row's least: no path can come under the limit now.
    if (rowBest >= limit) return limit;
  }
  return std::min(row[b.size()], limit);
}

void NearestLine::See(std::string_view line) {
  if (!portLinesCount_ && LooksLikePortLine(line)) return;
  const std::string_view compared = line.substr(0, kCompared);
  // A firmware repeats its lines (a tick, a status in a loop): one compared just before costs a
  // comparison of bytes, not of edits.
  if (compared == previous_) return;
  previous_.assign(compared);
  const std::size_t limit = found_ ? best_ : std::max(compared.size(), wanted_.size()) + 1;
  const std::size_t edits = Distance(compared, wanted_, limit, row_);
  if (found_ && edits >= best_) return;
  found_ = true;
  best_ = edits;
  line_.assign(line);
}

}  // namespace scenario
