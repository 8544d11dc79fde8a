#include "text/line_colours.h"

#include <algorithm>
#include <array>

namespace logcolour {
namespace {

// ECMA-48's byte classes inside escape sequences.
bool IsParameter(unsigned char c) { return c >= 0x30 && c <= 0x3F; }
bool IsIntermediate(unsigned char c) { return c >= 0x20 && c <= 0x2F; }
bool IsFinal(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

struct Sequence {
  enum Kind { Complete, Broken, Cut };
  Kind kind = Broken;
  std::size_t end = 0;  // offset after the sequence, when complete
  bool sgr = false;     // a complete SGR sequence; its parameters follow
  std::string_view params;
};

Sequence Given(Sequence::Kind kind) { return Sequence{kind, 0, false, {}}; }
Sequence Done(std::size_t end) { return Sequence{Sequence::Complete, end, false, {}}; }

// Where the escape sequence starting at s[at] (an ESC) ends, and what it is. Scanning stops at the
// first byte the sequence may not hold, at the latest at the next ESC, so that reading a line costs
// linear time whatever it holds.
Sequence Measure(std::string_view s, std::size_t at) {
  const std::size_t bound = at + kMaxSequence;  // first offset no longer inside the sequence
  const auto past = [&](std::size_t i) {
    return Given(i >= bound ? Sequence::Broken : Sequence::Cut);
  };
  std::size_t i = at + 1;
  if (i >= s.size() || i >= bound) return past(i);
  const auto at_ = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at_(i++);

  if (c == '[') {  // CSI: parameters, intermediates, final byte
    const std::size_t from = i;
    while (i < s.size() && i < bound && IsParameter(at_(i))) ++i;
    const std::size_t to = i;
    while (i < s.size() && i < bound && IsIntermediate(at_(i))) ++i;
    if (i >= s.size() || i >= bound) return past(i);
    if (!IsFinal(at_(i))) return Given(Sequence::Broken);
    Sequence seq = Done(i + 1);
    const std::string_view params = s.substr(from, to - from);
    seq.sgr = at_(i) == 'm' && to == i &&
              params.find_first_not_of("0123456789:;") == std::string_view::npos;
    if (seq.sgr) seq.params = params;
    return seq;
  }
  if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
    // OSC (titles), DCS, SOS, PM, APC: a string up to ST (ESC \), or BEL for OSC as xterm has it.
    for (; i < s.size() && i < bound; ++i) {
      const unsigned char b = at_(i);
      if (b == '\a' && c == ']') return Done(i + 1);
      if (b != kEsc) continue;
      if (i + 1 >= s.size() || i + 1 >= bound) return past(i + 1);
      if (s[i + 1] == '\\') return Done(i + 2);
      return Given(Sequence::Broken);
    }
    return past(i);
  }
  if (IsIntermediate(c)) {  // nF: character set choices and the like, ESC ( B
    while (i < s.size() && i < bound && IsIntermediate(at_(i))) ++i;
    if (i >= s.size() || i >= bound) return past(i);
    if (at_(i) >= 0x30 && at_(i) <= 0x7E) return Done(i + 1);
    return Given(Sequence::Broken);
  }
  if (c >= 0x30 && c <= 0x7E) return Done(i);  // ESC 7, ESC M, ESC c, ...
  return Given(Sequence::Broken);
}

// Applies SGR parameters one at a time, so that thousands of them cost no memory. Values beyond any
// meaning saturate; a colour with a part out of range is ignored.
class Sgr {
 public:
  explicit Sgr(Style style) : style_(style) {}

  Style Apply(std::string_view params) {
    std::array<int, kMaxParts> parts{};
    std::size_t count = 0;
    int value = -1;  // -1: no digit yet (an empty parameter, read as 0)
    const auto endPart = [&] {
      if (count < kMaxParts) parts[count] = value < 0 ? 0 : value;
      ++count;
      value = -1;
    };
    for (const char c : params) {
      if (c >= '0' && c <= '9') {
        value = std::min(kBig, std::max(value, 0) * 10 + (c - '0'));
      } else {
        endPart();
        if (c == ';') {
          Group(parts.data(), std::min(count, kMaxParts));
          count = 0;
        }
      }
    }
    endPart();
    Group(parts.data(), std::min(count, kMaxParts));
    return style_;
  }

 private:
  // "38:2:cs:r:g:b" has the most parts of any group worth reading.
  static constexpr std::size_t kMaxParts = 6;
  static constexpr int kBig = 1 << 20;
  enum class Extended : std::uint8_t { None, Kind, Index, Red, Green, Blue };
  enum class Target : std::uint8_t { Fg, Bg, Underline };

  // A group: one parameter, or several joined by ':'.
  void Group(const int* v, std::size_t n) {
    if (extended_ != Extended::None) return Next(v[0]);
    if (n == 1) return Code(v[0]);
    switch (v[0]) {
      case 38:
        return ColonColour(Target::Fg, v + 1, n - 1);
      case 48:
        return ColonColour(Target::Bg, v + 1, n - 1);
      case 58:
        return;
      case 4:  // 4:0 no underline, 4:1 to 4:5 the kinds of underline
        return Set(kUnderline, v[1] != 0);
      default:
        return Code(v[0]);
    }
  }

  void Code(int v) {
    switch (v) {
      case 0:
        style_ = Style{};
        return;
      case 1:
        return Set(kBold, true);
      case 2:
        return Set(kFaint, true);
      case 3:
        return Set(kItalic, true);
      case 4:
      case 21:  // double underline
        return Set(kUnderline, true);
      case 7:
        return Set(kInverse, true);
      case 22:
        Set(kBold, false);
        return Set(kFaint, false);
      case 23:
        return Set(kItalic, false);
      case 24:
        return Set(kUnderline, false);
      case 27:
        return Set(kInverse, false);
      case 38:
        return Begin(Target::Fg);
      case 39:
        style_.fg = Colour{};
        return;
      case 48:
        return Begin(Target::Bg);
      case 49:
        style_.bg = Colour{};
        return;
      case 58:
        return Begin(Target::Underline);
    }
    if (v >= 30 && v <= 37) style_.fg = Colour::Index(static_cast<std::uint8_t>(v - 30));
    if (v >= 40 && v <= 47) style_.bg = Colour::Index(static_cast<std::uint8_t>(v - 40));
    if (v >= 90 && v <= 97) style_.fg = Colour::Index(static_cast<std::uint8_t>(v - 90 + 8));
    if (v >= 100 && v <= 107) style_.bg = Colour::Index(static_cast<std::uint8_t>(v - 100 + 8));
  }

  void Begin(Target target) {
    target_ = target;
    extended_ = Extended::Kind;
  }

  // The parts after "38;", "48;" or "58;": 5;n or 2;r;g;b.
  void Next(int v) {
    switch (extended_) {
      case Extended::Kind:
        extended_ = v == 5 ? Extended::Index : v == 2 ? Extended::Red : Extended::None;
        return;
      case Extended::Index:
        extended_ = Extended::None;
        if (v <= 255) Paint(target_, Colour::Index(static_cast<std::uint8_t>(v)));
        return;
      case Extended::Red:
        rgb_[0] = v;
        extended_ = Extended::Green;
        return;
      case Extended::Green:
        rgb_[1] = v;
        extended_ = Extended::Blue;
        return;
      case Extended::Blue:
        rgb_[2] = v;
        extended_ = Extended::None;
        PaintRgb(target_, rgb_[0], rgb_[1], rgb_[2]);
        return;
      case Extended::None:
        return;
    }
  }

  // The parts after "38:": 5:n, 2:r:g:b, or 2:colour-space:r:g:b.
  void ColonColour(Target target, const int* w, std::size_t n) {
    if (n >= 2 && w[0] == 5 && w[1] <= 255)
      Paint(target, Colour::Index(static_cast<std::uint8_t>(w[1])));
    if (w[0] == 2 && n >= 5) PaintRgb(target, w[2], w[3], w[4]);
    if (w[0] == 2 && n == 4) PaintRgb(target, w[1], w[2], w[3]);
  }

  void PaintRgb(Target target, int r, int g, int b) {
    if (r > 255 || g > 255 || b > 255) return;
    Paint(target, Colour::FromRgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                  static_cast<std::uint8_t>(b)));
  }

  // The underline colour is read so that its parts are not taken for codes, and then dropped.
  void Paint(Target target, Colour colour) {
    if (target == Target::Fg) style_.fg = colour;
    if (target == Target::Bg) style_.bg = colour;
  }

  void Set(Attribute a, bool on) {
    style_.attributes =
        static_cast<std::uint8_t>(on ? style_.attributes | a : style_.attributes & ~a);
  }

  Style style_;
  Extended extended_ = Extended::None;
  Target target_ = Target::Fg;
  std::array<int, 3> rgb_{};
};

// Reads `s` from style `style`, handing its text to `out` piece by piece.
template <class Out>
Style Scan(std::string_view s, Style style, bool open, Out& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    const void* hit = std::memchr(s.data() + i, kEsc, s.size() - i);
    const std::size_t esc =
        hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : s.size();
    if (esc > i) out.Text(s.substr(i, esc - i), style);
    if (!hit) break;
    const Sequence seq = Measure(s, esc);
    if (seq.kind == Sequence::Cut) {
      out.Cut();
      if (open) break;
    }
    if (seq.kind != Sequence::Complete) {
      out.Text(s.substr(esc, 1), style);
      i = esc + 1;
      continue;
    }
    // Text alone needs no style: the parameters are not even read.
    if (seq.sgr && Out::kStyles) {
      style = Sgr(style).Apply(seq.params);
      out.Coloured();
    }
    i = seq.end;
  }
  return style;
}

struct Discard {
  static constexpr bool kStyles = true;
  bool cut = false;
  void Text(std::string_view, const Style&) {}
  void Coloured() {}
  void Cut() { cut = true; }
};

struct TextOnly {
  static constexpr bool kStyles = false;
  std::string& text;
  void Text(std::string_view t, const Style&) { text.append(t); }
  void Coloured() {}
  void Cut() {}
};

struct Builder {
  static constexpr bool kStyles = true;
  Line& line;
  void Text(std::string_view t, const Style& style) {
    if (line.runs.empty() || !(line.runs.back().style == style))
      line.runs.push_back({line.text.size(), style});
    line.text.append(t);
  }
  void Coloured() { line.coloured = true; }
  void Cut() {}
};

Style Colour8(std::uint8_t index) {
  Style style;
  style.fg = Colour::Index(index);
  return style;
}

// Zephyr's time stamp, "[00:00:00.123,456]", is this long; a longer bracket is no time stamp.
constexpr std::size_t kMaxStamp = 40;

}  // namespace

Style Parse(std::string_view bytes, Style start, Line& out, bool open) {
  out.text.clear();
  out.runs.clear();
  out.coloured = false;
  Builder builder{out};
  return Scan(bytes, start, open, builder);
}

Style After(std::string_view bytes, Style start, bool* cut) {
  if (cut) *cut = false;
  // Most coloured loggers end every line with a reset. No complete sequence holds an ESC but for
  // the ST that ends a string, and a sequence that reaches an ESC ends there, so a reset at the
  // end is read as one whatever comes before it: the line ends in the default style, uncut.
  if (EndsInReset(bytes)) return Style{};
  if (!HasEscape(bytes)) return start;
  Discard discard;
  const Style end = Scan(bytes, start, false, discard);
  if (cut) *cut = discard.cut;
  return end;
}

std::string Shown(std::string_view bytes) {
  std::string out;
  ShownInto(bytes, out);
  return out;
}

void ShownInto(std::string_view bytes, std::string& out) {
  out.clear();
  if (!HasEscape(bytes)) {
    out.append(bytes);
    return;
  }
  TextOnly text{out};
  Scan(bytes, Style{}, false, text);
}

bool LevelStyle(std::string_view text, Style& style) {
  if (text.size() >= 4 && text[1] == ' ' && text[2] == '(' && text[3] >= '0' && text[3] <= '9') {
    switch (text[0]) {
      case 'E':
        style = Colour8(1);
        return true;
      case 'W':
        style = Colour8(3);
        return true;
      case 'I':
        style = Colour8(2);
        return true;
      case 'D':
      case 'V':
        style = Style{};
        style.attributes = kFaint;
        return true;
    }
  }
  std::size_t at = 0;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.substr(0, kMaxStamp).find(']');
    if (close == std::string_view::npos) return false;
    at = text.find_first_not_of(' ', close + 1);
    if (at == std::string_view::npos || at == close + 1) return false;
  }
  const std::string_view mark = text.substr(at, 5);
  if (mark == "<err>") {
    style = Colour8(1);
  } else if (mark == "<wrn>") {
    style = Colour8(3);
  } else if (mark == "<inf>") {
    style = Colour8(2);
  } else if (mark == "<dbg>") {
    style = Style{};
    style.attributes = kFaint;
  } else {
    return false;
  }
  return true;
}

Style ForView(std::string_view bytes, Style start, Line& out, bool open) {
  const Style end = Parse(bytes, start, out, open);
  Style level;
  if (!out.coloured && start.IsDefault() && !out.text.empty() && LevelStyle(out.text, level))
    out.runs.assign(1, Run{0, level});
  return end;
}

}  // namespace logcolour
