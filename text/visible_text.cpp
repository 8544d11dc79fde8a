#include "text/visible_text.h"

#include <cstdint>

#include "text/utf8.h"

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
  const Utf8Sequence utf8 = DecodeUtf8(p, n);
  if (utf8.length == 0) return {};
  const std::uint32_t c = utf8.code;
  if (utf8.length == 1) return {1, c == '\t' || (c >= 0x20 && c != 0x7F)};
  // The C1 controls (CSI, U+009B, drives a terminal as ESC [ does) and the two noncharacters XML
  // cannot hold are well-formed, but shown by their bytes.
  return {utf8.length, c > 0x9F && c != 0xFFFE && c != 0xFFFF};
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
