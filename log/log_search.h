#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "log/line_matcher.h"
#include "log/log_model.h"
#include "log/log_store.h"

// What find and filter look for, as the user set it: one value, made from the controls once per
// change.
struct LogSearchOptions {
  QString find;
  bool findRegex = false;
  QString filter;
  bool filterRegex = false;
  bool matchCase = false;  // for both
  bool hidePortWords = false;
  friend bool operator==(const LogSearchOptions&, const LogSearchOptions&) = default;
};

// Find and filter over a log model, on Qt Core: the lines the filter keeps (the model's numbers,
// oldest first), the find's matches in them, one of them the current one. It searches the text of
// the model's lines as shown, which it keeps back to back (made in slices, then kept in step as
// lines come while it is live), so a search over the whole log is one pass over one buffer. Long
// work goes in slices, each until a deadline: the owner calls again until it is done. It follows
// the model when told: a line added, the newest line replaced (it may grow into or out of the
// filter), the lines the model drops.
class LogSearch {
 public:
  using Clock = std::chrono::steady_clock;
  struct Match {
    std::uint64_t line;  // the model's number
    int index;           // the index-th match in that line
    friend bool operator==(const Match&, const Match&) = default;
  };

  // `source` must outlive the search.
  explicit LogSearch(const TLogModel& source);

  // The shown text: Prepare strips the lines it lacks, until `until` or all at once (true when all
  // are in). Live, each line that comes is stripped at once once all are in; Release gives the
  // text back (and the search is no longer live).
  bool Prepare(std::optional<Clock::time_point> until);
  bool Prepared() const { return shownNext_ == source_.EndNumber(); }
  void SetLive(bool live) { live_ = live; }
  void Release();
  std::size_t HeldBytes() const {
    return shown_.HeldBytes() + shown_.HeldLines() * sizeof(std::size_t) +
           lines_.size() * sizeof(std::uint64_t);
  }

  // A new filter (text, regex, case, port words) over the model's lines from `from` on. The
  // lines kept so far stay until Sift is done; then Lines() are the new ones.
  void SetFilter(const LogSearchOptions& options, std::uint64_t from);
  bool Sift(Clock::time_point until);  // true when done
  bool Filtering() const { return sift_.running; }
  const std::deque<std::uint64_t>& Lines() const { return lines_; }
  const LineMatcher& Filter() const { return filterer_; }
  // Whether the filter keeps the model's line `line`.
  bool Keeps(std::uint64_t line) const;

  // A new find (text, regex, case) over Lines(); the current match is none until Found.
  void SetFind(const LogSearchOptions& options);
  bool Find(Clock::time_point until);  // true when done
  bool Finding() const { return search_.running; }
  const LineMatcher& Finder() const { return finder_; }
  const std::deque<Match>& Matches() const { return matches_; }
  std::optional<Match> CurrentMatch() const;
  qsizetype Current() const { return current_; }  // -1: none
  // The current match: the first at or after the model's line `from` (the first of all if none
  // is), unless there is one already. False if it was there already, or there is no match.
  bool PickCurrent(std::uint64_t from);
  // The next and the previous match, round; false without a match.
  bool Next();
  bool Previous();

  // The model's changes. Added: true when the line is one of Lines() now (a filter still going on
  // comes to it itself). Replaced: the newest line before and now.
  bool Added(std::uint64_t newest);
  struct Replacement {
    bool was;    // it was the newest of Lines()
    bool keeps;  // it is now
  };
  Replacement Replaced(std::uint64_t newest);
  // Lines the model dropped leave Lines(), and their matches go with them.
  void ForgetDropped();

 private:
  std::uint64_t ShownFirst() const { return shownNext_ - shown_.Count(); }
  std::size_t ShownIndex(std::uint64_t line) const {
    return static_cast<std::size_t>(line - ShownFirst());
  }
  std::string_view ShownOf(std::uint64_t line) const;
  std::size_t ShownLineFrom(std::size_t i, std::size_t at) const;
  bool HidesPort(std::uint64_t line) const;
  void RestartFind();
  void FindIn(std::uint64_t line);
  void Take(std::uint64_t newest);

  const TLogModel& source_;
  bool live_ = false;
  bool hidePorts_ = false;
  LogStore shown_;  // each line as shown, followed by "\n"
  std::uint64_t shownNext_ = 0;
  LineMatcher finder_;
  LineMatcher filterer_;
  std::deque<std::uint64_t> lines_;
  // Where a find that is still going on goes on: a model line, a byte of its shown text.
  struct Search {
    bool running = false;
    std::uint64_t line = 0;
    std::size_t column = 0;
    std::uint64_t last = UINT64_MAX;  // the line of the last match found, and its index there
    int index = 0;
  };
  Search search_;
  // Where a filter that is still going on goes on: the next model line to look at, and the lines
  // it keeps so far.
  struct Sifted {
    bool running = false;
    std::uint64_t line = 0;
    std::vector<std::uint64_t> kept;
  };
  Sifted sift_;
  std::deque<Match> matches_;
  qsizetype current_ = -1;
  std::uint64_t from_ = 0;  // the model's lines before this one are not searched
  bool lastKept_ = false;   // the model's newest line is the newest of Lines()
};
