#pragma once

#include <chrono>
#include <string_view>

// The lines a link writes its output into (the log view, or a test's recorder). Lines are the
// client's raw bytes without their terminator; the target decides how to show them.
class TOutputLines {
 public:
  virtual ~TOutputLines() = default;
  // Appends a new last line.
  virtual void Add(std::string_view line) = 0;
  // Replaces the last line (the shown start of an unfinished line) with a longer or final text.
  // On an empty target it adds the line.
  virtual void ReplaceLast(std::string_view line) = 0;
  // The lines added from now on came in a read this long after the client started; `holdsEscape`
  // says whether the read held an ESC byte at all. Told once a read, not once a line, so that
  // knowing when lines came, and that a read of plain text has no colours, costs a flood nothing.
  virtual void ReadAt(std::chrono::milliseconds /*sinceStart*/, bool /*holdsEscape*/) {}
};
