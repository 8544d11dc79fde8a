// Feeds the colour parser lines of arbitrary bytes and holds its three ways of reading a line to
// one another and to the rules that need no second parser to check:
// - the text shown is the line with pieces taken out, never a byte added, and it is the same
//   whether asked for with its runs, alone, or as the log view reads it;
// - runs start at 0, ascend, lie inside the text and each differs from the one before, so their
//   number is bounded by the text's bytes;
// - the style after a line is the same however it is asked for;
// - a line without ESC is shown as it is, in the style it began in;
// - a line read as still open shows a prefix of what it shows once complete, and differs from it
//   exactly when the line ends inside a sequence;
// - the track of the lines' start styles agrees with folding the style over the lines, also
//   after replacing the newest line and forgetting old ones.
// Input: one byte of settings (bits 0-2 pick the first line's style, bits 3-7 how many lines are
// kept), then the lines, separated by LF; a line starting with CR replaces the one before it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text/colour_track.h"
#include "text/line_colours.h"

using namespace logcolour;

namespace {

[[noreturn]] void Fail(const char* what, std::size_t line) {
  std::fprintf(stderr, "fuzz_colours: %s (line %zu)\n", what, line);
  std::abort();
}

Style StartStyle(std::uint8_t pick) {
  Style s;
  if (pick & 1) s.fg = Colour::Index(1);
  if (pick & 2) s.bg = Colour::FromRgb(1, 2, 3);
  if (pick & 4) s.attributes = kBold | kInverse;
  return s;
}

bool IsSubsequence(std::string_view part, std::string_view whole) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < whole.size() && j < part.size(); ++i)
    if (whole[i] == part[j]) ++j;
  return j == part.size();
}

void CheckRuns(const Line& line, std::size_t n) {
  if (line.text.empty() != line.runs.empty()) Fail("runs without text or text without runs", n);
  for (std::size_t r = 0; r < line.runs.size(); ++r) {
    const Run& run = line.runs[r];
    if (r == 0 && run.begin != 0) Fail("first run not at 0", n);
    if (run.begin >= line.text.size()) Fail("run outside the text", n);
    if (r > 0 && run.begin <= line.runs[r - 1].begin) Fail("runs not ascending", n);
    if (r > 0 && run.style == line.runs[r - 1].style) Fail("run repeats the style before", n);
  }
}

void CheckLine(std::string_view bytes, Style start, std::size_t n, Style& end) {
  static Line line;
  static Line open;
  static Line view;
  end = Parse(bytes, start, line);
  CheckRuns(line, n);
  if (line.text.size() > bytes.size() || !IsSubsequence(line.text, bytes))
    Fail("the shown text is not the line with pieces taken out", n);
  if (Shown(bytes) != line.text) Fail("Shown differs from Parse", n);
  if (!(After(bytes, start) == end)) Fail("After differs from Parse", n);
  if (!HasEscape(bytes)) {
    if (line.text != bytes) Fail("a line without ESC is not shown as it is", n);
    if (!(end == start)) Fail("a line without ESC changed the style", n);
    if (!line.runs.empty() && !(line.runs[0].style == start)) Fail("plain text restyled", n);
  }
  if (!line.runs.empty() && !line.coloured && !(line.runs[0].style == start))
    Fail("a line without SGR changed its first style", n);

  const Style openEnd = Parse(bytes, start, open, true);
  CheckRuns(open, n);
  if (line.text.compare(0, open.text.size(), open.text) != 0)
    Fail("the open line is no prefix of the complete one", n);
  bool cut = true;
  if (!(After(bytes, start, &cut) == openEnd)) Fail("the open line ends in another style", n);
  if (cut != (open.text != line.text)) Fail("the cut flag disagrees with the open line", n);

  if (!(ForView(bytes, start, view) == end)) Fail("ForView ends in another style", n);
  CheckRuns(view, n);
  if (view.text != line.text) Fail("ForView shows other text", n);
  if (view.runs != line.runs && (view.runs.size() != 1 || line.coloured || !start.IsDefault()))
    Fail("ForView changed the runs of a line it must leave alone", n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t settings = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::uint64_t kept = 1 + (settings >> 3);
  const Style first = StartStyle(settings & 7);

  // The lines as the track gets them, with the style each begins in by the fold.
  ColourTrack track;
  std::vector<Style> starts;
  Style running = first;
  if (!first.IsDefault()) {
    // The first line's style comes from a line before it that leaves it on.
    Line setup;
    const std::string set = "\x1b[0" + std::string(first.fg.kind ? ";31" : "") +
                            (first.bg.kind ? ";48;2;1;2;3" : "") +
                            (first.attributes ? ";1;7" : "") + "m";
    if (!(Parse(set, Style{}, setup) == first)) Fail("the setup line sets another style", 0);
    track.Add(0, set);
    starts.push_back(Style{});
  }
  Style lastStart = Style{};  // of the setup line, if there is one
  std::size_t at = 0;
  while (at <= input.size()) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    std::string_view bytes = input.substr(at, end - at);
    at = end + 1;
    const std::size_t n = starts.size();
    Style after;
    if (!bytes.empty() && bytes[0] == '\r' && n > 0) {
      bytes.remove_prefix(1);
      CheckLine(bytes, lastStart, n - 1, after);
      track.ReplaceLast(bytes);
    } else {
      CheckLine(bytes, running, n, after);
      track.Add(n, bytes);
      starts.push_back(running);
      lastStart = running;
    }
    running = after;
    const std::uint64_t count = starts.size();
    if (count > kept) track.Forget(count - kept);
    const std::uint64_t from = count > kept ? count - kept : 0;
    for (std::uint64_t k = from; k < count; ++k)
      if (!(track.StartOf(k) == starts[k])) Fail("the track disagrees with the fold", k);
    if (track.Changes() > kept + 1) Fail("the track keeps more than a change a kept line", n);
  }
  return 0;
}
