#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <utility>

#include "text/line_colours.h"

// The style each kept line of the log begins in. A colour runs on from line to line until it is
// reset, so a line's start depends on every line before it; the track follows the style as lines
// are added and remembers only where a line's start differs from the line before it. Firmware
// that resets at every line end, and plain text, leave nothing behind: a plain line costs a scan
// for ESC and no memory.
class ColourTrack {
 public:
  // `number` is the line's number in the store; numbers only grow.
  // Adds a line known to hold no ESC.
  void AddPlain(std::uint64_t number) {
    if (plain_) {
      lastCut_ = false;
      return;
    }
    AddStyled(number, {});
  }
  void Add(std::uint64_t number, std::string_view line) {
    // Plain text after plain text, most lines of most logs: nothing to remember.
    if (plain_ && !logcolour::HasEscape(line)) {
      lastCut_ = false;
      return;
    }
    AddStyled(number, line);
  }
  // Adds a line known to begin in `start`: for a view that shows some of another log's lines.
  void AddFrom(std::uint64_t number, std::string_view line, logcolour::Style start) {
    running_ = start;
    plain_ = false;
    AddStyled(number, line);
  }
  // Adds `count` lines of another log, from its line `from` on, beginning as they begin there;
  // `last` is the text of the last of them.
  void AddFrom(std::uint64_t number, const ColourTrack& other, std::uint64_t from,
               std::uint64_t count, std::string_view last);
  // The newest line got a longer or final text.
  void ReplaceLast(std::string_view line);
  // The style line `number` begins in.
  logcolour::Style StartOf(std::uint64_t number) const;
  // Lines before `first` are gone from the store.
  void Forget(std::uint64_t first);

  // The newest line ends inside an escape sequence: shown open, it holds that back.
  bool LastEndsCut() const { return lastCut_; }
  // A plain line added now would change nothing: lines begin in the default style, and the newest
  // ends in no sequence.
  bool PlainAndWhole() const { return plain_ && !lastCut_; }

  // Style changes remembered: at most one a kept line.
  std::size_t Changes() const { return changes_.size(); }
  bool Remembers() const { return !changes_.empty(); }

 private:
  void AddStyled(std::uint64_t number, std::string_view line);
  // Whether plain_ holds, from the styles kept.
  bool PlainNow() const;

  // From this line on, lines begin in this style (until the next entry).
  std::deque<std::pair<std::uint64_t, logcolour::Style>> changes_;
  logcolour::Style running_;    // after the newest line
  logcolour::Style lastStart_;  // before the newest line
  bool lastCut_ = false;
  // Lines begin in the default style from here on until one holds an ESC: the newest line and the
  // one before it began in it, and no change is pending.
  bool plain_ = true;
};
