#include "text/colour_track.h"

#include <algorithm>

using logcolour::Style;

bool ColourTrack::PlainNow() const {
  return running_.IsDefault() && lastStart_.IsDefault() &&
         (changes_.empty() || changes_.back().second.IsDefault());
}

void ColourTrack::AddStyled(std::uint64_t number, std::string_view line) {
  const Style before = changes_.empty() ? Style{} : changes_.back().second;
  if (!(running_ == before)) changes_.emplace_back(number, running_);
  lastStart_ = running_;
  running_ = logcolour::After(line, running_, &lastCut_);
  plain_ = PlainNow();
}

// The other log's changes within the lines are this one's, moved to its numbers: only the last
// line is read, for the style it leaves on.
void ColourTrack::AddFrom(std::uint64_t number, const ColourTrack& other, std::uint64_t from,
                          std::uint64_t count, std::string_view last) {
  if (count == 0) return;
  const auto change = [this](std::uint64_t at, const Style& style) {
    const Style before = changes_.empty() ? Style{} : changes_.back().second;
    if (!(style == before)) changes_.emplace_back(at, style);
  };
  change(number, other.StartOf(from));
  for (auto it = std::upper_bound(
           other.changes_.begin(), other.changes_.end(), from,
           [](std::uint64_t n, const std::pair<std::uint64_t, Style>&c) { return n < c.first; });
       it != other.changes_.end() && it->first < from + count; ++it)
    change(number + (it->first - from), it->second);
  lastStart_ = other.StartOf(from + count - 1);
  running_ = logcolour::After(last, lastStart_, &lastCut_);
  plain_ = PlainNow();
}

void ColourTrack::ReplaceLast(std::string_view line) {
  running_ = logcolour::After(line, lastStart_, &lastCut_);
  plain_ = PlainNow();
}

Style ColourTrack::StartOf(std::uint64_t number) const {
  const auto after =
      std::upper_bound(changes_.begin(), changes_.end(), number,
                       [](std::uint64_t n, const std::pair<std::uint64_t, Style>& change) {
                         return n < change.first;
                       });
  return after == changes_.begin() ? Style{} : std::prev(after)->second;
}

// The entry in force at `first` stays; a default one is not needed, as no entry means default.
void ColourTrack::Forget(std::uint64_t first) {
  while (changes_.size() >= 2 && changes_[1].first <= first) changes_.pop_front();
  if (!changes_.empty() && changes_.front().first <= first && changes_.front().second.IsDefault())
    changes_.pop_front();
}
