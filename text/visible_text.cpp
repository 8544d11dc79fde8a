#include "text/visible_text.h"

#include <cstdint>

namespace {

void Escape(unsigned char byte, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// The sequence that starts at `p` (`n` bytes left): how many bytes it takes, and whether they may
// be shown as they are. A byte that starts no well-formed UTF-8 sequence is a sequence of its own.
struct Sequence {
  std::size_t length = 1;
  bool shown = false;
};

Sequence Next(const unsigned char* p, std::size_t n) {
  const unsigned char c = p[0];
  if (c < 0x80) return {1, c == '\t' || (c >= 0x20 && c != 0x7F)};
  std::size_t extra = 0;
  std::uint32_t code = 0;
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    code = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    code = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    code = c & 0x07;
  } else {
    return {};
  }
  if (extra >= n) return {};
  for (std::size_t k = 1; k <= extra; ++k) {
    if ((p[k] & 0xC0) != 0x80) return {};
    code = (code << 6) | (p[k] & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are no UTF-8.
  static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (code < kMin[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  // The C1 controls (CSI, U+009B, drives a terminal as ESC [ does) and the two noncharacters XML
  // cannot hold are well-formed, but shown by their bytes.
  const bool shown = code > 0x9F && code != 0xFFFE && code != 0xFFFF;
  return {extra + 1, shown};
}

}  // namespace

std::string VisibleText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const Sequence s = Next(p + i, n - i);
    if (s.shown)
      out.append(bytes.data() + i, s.length);
    else
      for (std::size_t k = 0; k < s.length; ++k) Escape(p[i + k], out);
    i += s.length;
  }
  return out;
}
