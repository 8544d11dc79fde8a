#include "log/log_search.h"

#include <algorithm>
#include <string>

#include "gpio/port_protocol.h"
#include "text/line_colours.h"

namespace {

// How much shown text one call of the matcher searches at most.
constexpr std::size_t kPart = 64 * 1024;

// A line's shown text with its line end, as the search keeps it; the memory is used again line
// after line, so a line that comes costs no allocation.
std::string_view ShownLine(std::string_view bytes) {
  thread_local std::string buffer;
  logcolour::ShownInto(bytes, buffer);
  buffer += '\n';
  return buffer;
}

}  // namespace

LogSearch::LogSearch(const TLogModel& source)
    : source_(source),
      // As many lines as the source, and room for their line ends.
      shown_(source.Store().MaxLines(), source.Store().MaxBytes() + source.Store().MaxLines()),
      shownNext_(source.FirstNumber()) {}

std::string_view LogSearch::ShownOf(std::uint64_t line) const {
  if (line >= ShownFirst() && line < shownNext_) {
    const std::string_view text = shown_.Line(ShownIndex(line));
    return text.substr(0, text.size() - 1);
  }
  thread_local std::string buffer;
  logcolour::ShownInto(source_.Line(line), buffer);
  return buffer;
}

bool LogSearch::Prepare(std::optional<Clock::time_point> until) {
  const LogStore& store = source_.Store();
  if (shownNext_ < store.FirstNumber()) {
    // The lines it was to go on with are dropped already: it starts again at the oldest kept.
    shown_.Clear();
    shownNext_ = store.FirstNumber();
  }
  for (std::size_t n = 1; shownNext_ < store.EndNumber(); ++n) {
    shown_.Add(ShownLine(store.Line(static_cast<std::size_t>(shownNext_ - store.FirstNumber()))));
    ++shownNext_;
    if (until && n % 1024 == 0 && Clock::now() > *until) return false;
  }
  return true;
}

void LogSearch::Release() {
  live_ = false;
  shown_.Clear();
  shownNext_ = source_.FirstNumber();
}

bool LogSearch::HidesPort(std::uint64_t line) const {
  return hidePorts_ &&
         gpio::ParsePortLine(source_.Line(line), otEntireLine).kind == gpio::PortLine::Word;
}

bool LogSearch::Keeps(std::uint64_t line) const {
  return line >= from_ && !HidesPort(line) &&
         (filterer_.Empty() || filterer_.Matches(ShownOf(line)));
}

// The line of the shown text that holds byte `at`, looked for from line `i` on (at or before it).
std::size_t LogSearch::ShownLineFrom(std::size_t i, std::size_t at) const {
  for (int steps = 0; i + 1 < shown_.Count() && shown_.Offset(i + 1) <= at; ++steps) {
    if (steps == 8) return shown_.LineAt(at);
    ++i;
  }
  return i;
}

void LogSearch::SetFilter(const LogSearchOptions& options, std::uint64_t from) {
  filterer_ = LineMatcher(options.filter, options.filterRegex, options.matchCase);
  hidePorts_ = options.hidePortWords;
  from_ = from;
  sift_ = Sifted{true, std::max(from, source_.FirstNumber()), {}};
}

// Looks for the lines the filter keeps, from where it got to, until `until`: true when done. A
// filter text is searched in all the lines' shown text at once; a match takes its line, and the
// search goes on at the next. Done, the lines kept (less those the model dropped meanwhile) are
// Lines(), and the find starts again over them.
bool LogSearch::Sift(Clock::time_point until) {
  if (!sift_.running) return true;
  const LogStore& store = source_.Store();
  std::uint64_t& next = sift_.line;
  next = std::max(next, store.FirstNumber());
  const std::uint64_t end = store.EndNumber();
  const auto keep = [&](std::uint64_t line) {
    if (!HidesPort(line)) sift_.kept.push_back(line);
  };
  const auto done = [&] {
    sift_.running = false;
    const auto dropped =
        std::lower_bound(sift_.kept.begin(), sift_.kept.end(), source_.FirstNumber());
    lines_.assign(dropped, sift_.kept.end());
    sift_.kept = {};
    lastKept_ = !lines_.empty() && lines_.back() + 1 == source_.EndNumber();
    RestartFind();
    return true;
  };
  if (filterer_.Empty()) {
    for (; next < end; ++next) keep(next);
    return done();
  }
  if (!filterer_.Valid() || next >= end) return done();
  if (!Prepare(until)) return false;
  const std::string_view text = shown_.Text();
  std::size_t i = ShownIndex(next);
  std::size_t hits = 0;
  for (std::size_t at = shown_.Offset(i); at < text.size(); at = shown_.Offset(i)) {
    // A part ends at a line's end: one call of the matcher stays short whatever the pattern.
    const std::size_t last = ShownLineFrom(i, std::min(at + kPart, text.size() - 1));
    const std::string_view part = text.substr(0, shown_.Offset(last + 1));
    while (const auto span = filterer_.Next(part, at)) {
      i = ShownLineFrom(i, span->begin);
      keep(ShownFirst() + i);
      at = shown_.Offset(++i);
      if (++hits % 64 == 0 && Clock::now() > until) {
        next = ShownFirst() + i;
        return next >= end && done();
      }
    }
    i = std::max(i, last + 1);
    if (Clock::now() > until) {
      next = ShownFirst() + i;
      return next >= end && done();
    }
  }
  next = end;
  return done();
}

void LogSearch::SetFind(const LogSearchOptions& options) {
  finder_ = LineMatcher(options.find, options.findRegex, options.matchCase);
  RestartFind();
}

void LogSearch::RestartFind() {
  matches_.clear();
  current_ = -1;
  search_ = Search{};
  search_.running = !finder_.Empty() && finder_.Valid() && !lines_.empty();
  if (search_.running) search_.line = lines_.front();
}

// Every match in Lines(): one search over their shown text from the first on, which skips ahead
// over the lines the filter hides. True when done.
bool LogSearch::Find(Clock::time_point until) {
  if (!search_.running) return true;
  if (!Prepare(until)) return false;
  const auto finish = [this] {
    search_.running = false;
    return true;
  };
  const auto& kept = lines_;
  auto k = static_cast<std::size_t>(std::lower_bound(kept.begin(), kept.end(), search_.line) -
                                    kept.begin());
  std::size_t hits = 0;
  const auto late = [&] { return ++hits % 64 == 0 && Clock::now() > until; };
  // Lines the search text has not (it lags behind after a flood): one by one.
  for (; k < kept.size() && kept[k] < ShownFirst(); ++k) {
    FindIn(kept[k]);
    search_ = Search{true, kept[k] + 1};
    if (late()) return false;
  }
  if (k == kept.size()) return finish();
  if (search_.line < kept[k]) search_ = Search{true, kept[k]};
  // No further than the end of the last line kept.
  const std::string_view text = shown_.Text().substr(0, shown_.Offset(ShownIndex(kept.back()) + 1));
  std::size_t i = ShownIndex(search_.line);
  std::size_t at = shown_.Offset(i) + search_.column;
  const auto pause = [&] {
    i = at < text.size() ? ShownLineFrom(i, at) : ShownIndex(kept.back()) + 1;
    search_.line = ShownFirst() + i;
    search_.column = at - shown_.Offset(i);
    return false;
  };
  while (at < text.size()) {
    // A part ends at a line's end (a match never crosses one): one call of the matcher stays short
    // whatever the pattern.
    const std::size_t end =
        shown_.Offset(ShownLineFrom(i, std::min(at + kPart, text.size() - 1)) + 1);
    const std::string_view part = text.substr(0, end);
    while (const auto span = finder_.Next(part, at)) {
      i = ShownLineFrom(i, span->begin);
      const std::uint64_t line = ShownFirst() + i;
      while (k < kept.size() && kept[k] < line) ++k;
      if (k == kept.size()) return finish();
      if (kept[k] != line) {
        // A line the filter hides: on to the next one kept.
        i = ShownIndex(kept[k]);
        at = shown_.Offset(i);
        search_.last = UINT64_MAX;
      } else {
        search_.index = line == search_.last ? search_.index + 1 : 0;
        search_.last = line;
        matches_.push_back({line, search_.index});
        at = span->end;
      }
      if (late()) return pause();
    }
    at = std::max(at, end);
    if (Clock::now() > until) return pause();
  }
  return finish();
}

void LogSearch::FindIn(std::uint64_t line) {
  if (finder_.Empty() || !finder_.Valid()) return;
  const int n = finder_.Count(ShownOf(line));
  for (int k = 0; k < n; ++k) matches_.push_back({line, k});
}

std::optional<LogSearch::Match> LogSearch::CurrentMatch() const {
  if (current_ < 0) return std::nullopt;
  return matches_[static_cast<std::size_t>(current_)];
}

bool LogSearch::PickCurrent(std::uint64_t from) {
  if (current_ >= 0 || matches_.empty()) return false;
  const auto at = std::find_if(matches_.begin(), matches_.end(),
                               [from](const Match& m) { return m.line >= from; });
  current_ = at == matches_.end() ? 0 : at - matches_.begin();
  return true;
}

bool LogSearch::Next() {
  if (matches_.empty()) return false;
  current_ = (current_ + 1) % static_cast<qsizetype>(matches_.size());
  return true;
}

bool LogSearch::Previous() {
  if (matches_.empty()) return false;
  const auto n = static_cast<qsizetype>(matches_.size());
  current_ = (current_ + n - 1) % n;
  return true;
}

void LogSearch::ForgetDropped() {
  const std::uint64_t first = source_.FirstNumber();
  while (!lines_.empty() && lines_.front() < first) lines_.pop_front();
  qsizetype dropped = 0;
  while (!matches_.empty() && matches_.front().line < first) {
    matches_.pop_front();
    ++dropped;
  }
  if (current_ >= 0) current_ = std::max<qsizetype>(dropped > current_ ? 0 : current_ - dropped, 0);
  if (matches_.empty()) current_ = -1;
}

bool LogSearch::Added(std::uint64_t newest) {
  // Once all are in, each line is stripped as it comes while live; before, Prepare takes it.
  if (live_ && shownNext_ == newest) {
    shown_.Add(ShownLine(source_.Line(newest)));
    ++shownNext_;
  }
  ForgetDropped();
  // A filter still going on comes to the line itself.
  if (sift_.running) return false;
  lastKept_ = Keeps(newest);
  if (lastKept_) Take(newest);
  return lastKept_;
}

void LogSearch::Take(std::uint64_t newest) {
  lines_.push_back(newest);
  // A find still going on comes to the line itself.
  if (!search_.running) {
    FindIn(newest);
    if (current_ < 0 && !matches_.empty()) current_ = 0;
  }
}

LogSearch::Replacement LogSearch::Replaced(std::uint64_t newest) {
  if (shownNext_ == source_.EndNumber() && shown_.Count() > 0)
    shown_.ReplaceLast(ShownLine(source_.Line(newest)));
  // A filter still going on has yet to come to the newest line: it takes it as it is then.
  if (sift_.running) return {false, false};
  const Replacement r{lastKept_, Keeps(newest)};
  if (r.was) {
    // The newest line's matches are counted again (by a find going on, once it gets there).
    while (!matches_.empty() && matches_.back().line == newest) matches_.pop_back();
    // The line grew out of the filter: it leaves.
    if (!r.keeps) lines_.pop_back();
    const auto count = static_cast<qsizetype>(matches_.size());
    if (current_ >= count) current_ = count - 1;
    if (r.keeps && !search_.running) {
      FindIn(newest);
      // As for a line that comes: its first match is the current one when there was none.
      if (current_ < 0 && !matches_.empty()) current_ = 0;
    } else if (r.keeps && search_.line >= newest)
      search_ = Search{true, newest};
  } else if (r.keeps) {
    // The line grew into the filter.
    Take(newest);
  }
  lastKept_ = r.keeps;
  return r;
}
