#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// The colours of a log line, read from the ANSI escape sequences firmware loggers wrap their lines
// in (ESP-IDF's and Zephyr's "\033[0;31mE (35) app: ...\033[0m"). No toolkit: the view maps the
// styles to its own colours and fonts.
//
// What a line is read as:
// - SGR sequences (ESC [ ... m) set the style: the 8 and 16 colours, 256 colours and 24-bit
//   colours (38/48 with ';' or ':' between their parts), bold, faint, italic, underline, inverse,
//   and the resets of each. The style runs on into the next lines, as in a terminal.
// - Every other complete escape sequence (cursor moves, erase, private modes, window titles and
//   the other string sequences, character set choices) is taken out and not drawn.
// - An ESC that starts no complete sequence within the line, or whose sequence runs longer than
//   kMaxSequence bytes or holds a byte no sequence may hold, is given up: the ESC is shown as it
//   is and what follows it is read again as text.
// - The bytes the client wrote are never changed here: the caller keeps them, this only reads.
namespace logcolour {

inline constexpr char kEsc = '\x1b';
// The longest escape sequence, ESC included, that is still read as one. A title or a list of
// thousands of parameters fits; a sequence that never ends costs at most this much scanning.
inline constexpr std::size_t kMaxSequence = 4096;

struct Colour {
  enum Kind : std::uint8_t { Default, Indexed, Rgb };
  Kind kind = Default;
  std::uint8_t r = 0;  // Indexed: the index, 0-255
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  static constexpr Colour Index(std::uint8_t i) { return {Indexed, i, 0, 0}; }
  static constexpr Colour FromRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {Rgb, r, g, b};
  }
  bool operator==(const Colour&) const = default;
};

enum Attribute : std::uint8_t {
  kBold = 1,
  kFaint = 2,
  kItalic = 4,
  kUnderline = 8,
  kInverse = 16,
};

struct Style {
  Colour fg;
  Colour bg;
  std::uint8_t attributes = 0;  // Attribute bits

  bool IsDefault() const { return *this == Style{}; }
  bool Has(Attribute a) const { return (attributes & a) != 0; }
  bool operator==(const Style&) const = default;
};

// From `begin` (a byte offset into the shown text) on, the text has `style`.
struct Run {
  std::size_t begin = 0;
  Style style;
  bool operator==(const Run&) const = default;
};

struct Line {
  std::string text;       // the line's bytes without its escape sequences
  std::vector<Run> runs;  // from offset 0, ascending, each style differing from the one before
  bool coloured = false;  // the line holds an SGR sequence
};

inline bool HasEscape(std::string_view bytes) {
  return !bytes.empty() && std::memchr(bytes.data(), kEsc, bytes.size()) != nullptr;
}

// The line's last bytes are a reset, "\033[0m" or "\033[m".
inline bool EndsInReset(std::string_view bytes) {
  return (bytes.size() >= 4 && bytes.substr(bytes.size() - 4) == "\x1b[0m") ||
         (bytes.size() >= 3 && bytes.substr(bytes.size() - 3) == "\x1b[m");
}

// Reads a line that begins in style `start`; returns the style after it. `open` says the line may
// still grow (the shown start of an unfinished line): a sequence cut off by its end is then held
// back rather than given up. Runs are made only for text, so style changes with no text between
// them cost nothing.
Style Parse(std::string_view bytes, Style start, Line& out, bool open = false);
// The style after the line alone, without keeping its text. `cut`, if given, says whether the
// line ends inside a sequence, so that it shows differently open and complete.
Style After(std::string_view bytes, Style start, bool* cut = nullptr);
// The line as shown, without its escape sequences.
std::string Shown(std::string_view bytes);
// The same into `out`, whose memory is used again: for a search over many lines.
void ShownInto(std::string_view bytes, std::string& out);

// The colour of a line by its level mark, for lines that bring no colour of their own: ESP-IDF's
// "E (", "W (", "I (", "D (", "V (" followed by a digit at the start, and Zephyr's "<err>",
// "<wrn>", "<inf>", "<dbg>" at the start or after its "[...]" time stamp. Errors are red,
// warnings yellow, information green, debug and verbose faint. False when the text has no mark.
bool LevelStyle(std::string_view text, Style& style);

// The line as the log view draws it: Parse, then a line that starts in the default style and
// holds no SGR sequence gets the colour of its level mark.
Style ForView(std::string_view bytes, Style start, Line& out, bool open = false);

}  // namespace logcolour
