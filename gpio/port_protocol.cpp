#include "gpio/port_protocol.h"

#include <cstddef>

namespace gpio {
namespace {

// Characters 3 to 11 of the line: the value field is never longer, so no value exceeds 32 bits.
constexpr std::size_t kValueOffset = 2;
constexpr std::size_t kValueWindow = 9;

// A port is one digit, '0' and up, one for each of the board's ports; this is one past the last.
constexpr char kPortDigitEnd = static_cast<char>('0' + kPortCount);

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Leading spaces, an optional sign, then "$", "x", "X", "0x", "0X" and hex digits, or decimal
// digits; nothing may follow the digits. The result is the value's 32-bit pattern.
bool ParseValue(std::string_view field, PortWord& word) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }
  std::string_view rest = field.substr(i);
  unsigned base = 10;
  if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
    base = 16;
    rest.remove_prefix(1);
  } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
    base = 16;
    rest.remove_prefix(2);
  }
  if (rest.empty()) return false;
  // The window bounds the digits (eight hex or nine decimal), so 64 bits never overflow.
  std::uint64_t value = 0;
  for (const char c : rest) {
    const int digit = HexDigit(c);
    if (digit < 0 || (base == 10 && digit > 9)) return false;
    value = value * base + static_cast<unsigned>(digit);
  }
  const auto pattern = static_cast<PortWord>(value);
  word = negative ? PortWord{0} - pattern : pattern;
  return true;
}

}  // namespace

PortLine ParsePortLine(std::string_view line, TOutputType outputType) {
  if (outputType != otEntireLine) return {};
  if (line.size() < 2 || line[0] < '0' || line[0] >= kPortDigitEnd || line[1] != ':') return {};
  PortLine result{PortLine::InvalidValue, line[0] - '0', 0};
  if (ParseValue(line.substr(kValueOffset, kValueWindow), result.word))
    result.kind = PortLine::Word;
  return result;
}

std::string FormatPortLine(int port, PortWord word) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = std::to_string(port);
  text += ":$";
  char hex[8];
  int n = 0;
  do {
    hex[n++] = kDigits[word & 0xF];
    word >>= 4;
  } while (word != 0);
  while (n > 0) text += hex[--n];
  return text;
}

}  // namespace gpio
