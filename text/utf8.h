#pragma once

#include <cstddef>
#include <cstdint>

// The well-formed UTF-8 sequence that starts at `p` (`n` bytes left, at least one): how many bytes
// it takes and the code point it encodes; length 0 when none starts there (a stray continuation
// byte, a sequence cut short, an overlong form, a surrogate, a value beyond Unicode).
struct Utf8Sequence {
  std::size_t length = 0;
  std::uint32_t code = 0;
};
Utf8Sequence DecodeUtf8(const unsigned char* p, std::size_t n);
