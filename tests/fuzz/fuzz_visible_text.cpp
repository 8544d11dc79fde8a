// Feeds the escaping every message and report uses arbitrary bytes and holds it to a model of its
// own, written another way (Unicode's table of well-formed byte sequences):
// - the result is well-formed UTF-8 with no C0 control but TAB, no DEL, no C1 control and neither
//   U+FFFE nor U+FFFF;
// - nothing is lost: with the input's backslashes taken out, reading each \xHH of the result back
//   as its byte gives the input again;
// - nothing is escaped that need not be: an input that is already such text comes back as it is.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/visible_text.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_visible_text: %s\n", what);
  std::abort();
}

// The length of the well-formed sequence at `p` by the Unicode Standard's Table 3-7, or 0; its
// code point in `code`.
std::size_t WellFormed(const unsigned char* p, std::size_t n, std::uint32_t& code) {
  const auto in = [&](std::size_t i, unsigned lo, unsigned hi) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  const unsigned c = p[0];
  std::size_t length = 0;
  if (c <= 0x7F)
    length = 1;
  else if (c >= 0xC2 && c <= 0xDF && in(1, 0x80, 0xBF))
    length = 2;
  else if (c == 0xE0 && in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF))
    length = 3;
  else if (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) && in(1, 0x80, 0xBF) &&
           in(2, 0x80, 0xBF))
    length = 3;
  else if (c == 0xED && in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF))
    length = 3;
  else if (c == 0xF0 && in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
    length = 4;
  else if (c >= 0xF1 && c <= 0xF3 && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
    length = 4;
  else if (c == 0xF4 && in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
    length = 4;
  if (length == 0) return 0;
  static constexpr unsigned kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  code = c & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (p[i] & 0x3F);
  return length;
}

bool Shown(std::uint32_t code) {
  if (code == '\t') return true;
  if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return false;
  return code != 0xFFFE && code != 0xFFFF;
}

// Whether `text` is well-formed UTF-8 of shown characters only.
bool SafeText(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    const std::size_t length = WellFormed(p + i, text.size() - i, code);
    if (length == 0 || !Shown(code)) return false;
    i += length;
  }
  return true;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  const std::string out = VisibleText(input);
  if (!SafeText(out)) Fail("the result holds what it must not");
  if (SafeText(input) && out != input) Fail("shown text was changed");

  for (char& c : input)
    if (c == '\\') c = '/';
  const std::string plain = VisibleText(input);
  std::string back;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] != '\\') {
      back += plain[i];
      continue;
    }
    if (i + 3 >= plain.size() || plain[i + 1] != 'x') Fail("a backslash that is no escape");
    const int high = Hex(plain[i + 2]), low = Hex(plain[i + 3]);
    if (high < 0 || low < 0) Fail("an escape without two lowercase hex digits");
    back += static_cast<char>(high * 16 + low);
    i += 3;
  }
  if (back != input) Fail("the escapes do not give the input back");
  return 0;
}
