/*
 * Decodes the UTF-8 sequence at `p`, returning length zero for anything not well-formed.
 */
#include "text/utf8.h"

Utf8Sequence DecodeUtf8(const unsigned char* p, std::size_t n) {
  const unsigned char c = p[0];
  if (c < 0x80) return {1, c};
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
  // The lead byte and all its continuation bytes must lie within the `n` bytes left: a three-byte
  // lead with `n` = 2 fails.
  if (extra >= n) return {};
  for (std::size_t k = 1; k <= extra; ++k) {
    if ((p[k] & 0xC0) != 0x80) return {};
    code = (code << 6) | (p[k] & 0x3F);
  }
  // The least code point each length may encode; below it is an overlong form, e.g. C0 80 decoding
  // to 0.
  static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (code < kMin[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {extra + 1, code};
}
