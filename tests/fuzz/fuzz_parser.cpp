// Holds the port-line decoder to a second reading of the message rules, written without looking at
// how the decoder is built: a state machine over single bytes decides whether the value field is
// well formed, and strtoull, not a hand-written loop, turns the validated digits into a number.
// Any disagreement on kind, port or word aborts, so libFuzzer keeps the input as a crash.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gpio/port_protocol.h"

namespace {

using gpio::PortLine;
using gpio::PortWord;

constexpr std::size_t kFieldStart = 2;  // after the port digit and the colon
constexpr std::size_t kFieldBytes = 9;  // characters 3 to 11 of the line

bool IsDecimal(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) {
  return IsDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Where the scan is within the field. Accepting states are kZero, kDecimal and kHex only.
enum class State { kLead, kSign, kZero, kDecimal, kHexIntro, kHex, kReject };

struct Field {
  bool valid = false;
  bool negative = false;
  int base = 10;
  std::string digits;  // only the digits, so strtoull sees no sign, prefix or space
};

// First byte after the spaces and the sign: what kind of number begins.
State StartNumber(unsigned char c, Field& field) {
  if (c == '$' || c == 'x' || c == 'X') {
    field.base = 16;
    return State::kHexIntro;
  }
  if (c == '0') {
    field.digits = "0";
    return State::kZero;  // "0" alone, more decimal digits, or the start of "0x"
  }
  if (IsDecimal(c)) {
    field.digits.assign(1, static_cast<char>(c));
    return State::kDecimal;
  }
  return State::kReject;
}

Field ScanField(const std::string& text) {
  Field field;
  State state = State::kLead;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state) {
      case State::kLead:
        if (c == ' ') break;
        if (c == '+' || c == '-') {
          field.negative = c == '-';
          state = State::kSign;
        } else {
          state = StartNumber(c, field);
        }
        break;
      case State::kSign:
        state = StartNumber(c, field);
        break;
      case State::kZero:
        if (c == 'x' || c == 'X') {
          field.base = 16;
          field.digits.clear();
          state = State::kHexIntro;
        } else if (IsDecimal(c)) {
          field.digits += ch;
          state = State::kDecimal;
        } else {
          state = State::kReject;
        }
        break;
      case State::kDecimal:
        if (IsDecimal(c)) {
          field.digits += ch;
        } else {
          state = State::kReject;
        }
        break;
      case State::kHexIntro:
      case State::kHex:
        if (IsHex(c)) {
          field.digits += ch;
          state = State::kHex;
        } else {
          state = State::kReject;
        }
        break;
      case State::kReject:
        break;
    }
  }
  field.valid = state == State::kZero || state == State::kDecimal || state == State::kHex;
  return field;
}

std::string Escaped(std::string_view bytes) {
  std::string out;
  char buf[8];
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += ch;
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

const char* KindName(PortLine::Kind kind) {
  switch (kind) {
    case PortLine::NotPortLine:
      return "NotPortLine";
    case PortLine::InvalidValue:
      return "InvalidValue";
    case PortLine::Word:
      return "Word";
  }
  return "?";
}

[[noreturn]] void Fail(const char* what, std::string_view line, TOutputType type,
                       const PortLine& expected, const PortLine& actual) {
  std::fprintf(stderr,
               "fuzz_parser: %s\n  line \"%s\" (%s)\n  expected %s port %d word 0x%08X\n"
               "  actual   %s port %d word 0x%08X\n",
               what, Escaped(line).c_str(),
               type == otEntireLine ? "otEntireLine" : "otBeginningOfLine", KindName(expected.kind),
               expected.port, static_cast<unsigned>(expected.word), KindName(actual.kind),
               actual.port, static_cast<unsigned>(actual.word));
  std::abort();
}

// The 32-bit pattern of the validated field; a minus sign negates modulo 2^32.
PortWord Convert(const Field& field, std::string_view line) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(field.digits.c_str(), &end, field.base);
  if (errno != 0 || end == field.digits.c_str() || *end != '\0') {
    std::fprintf(stderr, "fuzz_parser: reference scanner accepted \"%s\" in \"%s\"\n",
                 Escaped(field.digits).c_str(), Escaped(line).c_str());
    std::abort();
  }
  const auto pattern = static_cast<PortWord>(value & 0xFFFFFFFFull);
  return field.negative ? static_cast<PortWord>(0u - pattern) : pattern;
}

PortLine Reference(std::string_view line, TOutputType type) {
  PortLine expected;  // NotPortLine with port 0 and word 0
  if (type == otBeginningOfLine) return expected;
  if (line.size() < 2) return expected;
  const auto first = static_cast<unsigned char>(line[0]);
  if (first < '0' || first > '4' || line[1] != ':') return expected;
  expected.port = first - '0';
  expected.kind = PortLine::InvalidValue;
  std::string text;
  for (std::size_t i = kFieldStart; i < line.size() && i < kFieldStart + kFieldBytes; ++i)
    text += line[i];
  const Field field = ScanField(text);
  if (!field.valid) return expected;
  expected.kind = PortLine::Word;
  expected.word = Convert(field, line);
  return expected;
}

void CheckLine(std::string_view line) {
  for (const TOutputType type : {otEntireLine, otBeginningOfLine}) {
    const PortLine expected = Reference(line, type);
    const PortLine actual = gpio::ParsePortLine(line, type);
    if (!(actual == expected))
      Fail("decoder disagrees with the rules", line, type, expected, actual);
  }
}

// What the front-end sends must come back unchanged through the client's decoder, and the
// rules' reading of it must agree.
void CheckRoundTrip(PortWord word) {
  for (int port = 0; port <= 4; ++port) {
    const std::string text = gpio::FormatPortLine(port, word);
    const PortLine expected{PortLine::Word, port, word};
    if (text.size() > kFieldStart + kFieldBytes || text.size() < 4 ||
        text[0] != static_cast<char>('0' + port) || text[1] != ':' || text[2] != '$') {
      Fail("encoded line is not \"P:$\" and at most eight digits", text, otEntireLine, expected,
           expected);
    }
    const PortLine decoded = gpio::ParsePortLine(text, otEntireLine);
    if (!(decoded == expected))
      Fail("encoded line decodes differently", text, otEntireLine, expected, decoded);
    const PortLine reference = Reference(text, otEntireLine);
    if (!(reference == expected))
      Fail("encoded line breaks the rules", text, otEntireLine, expected, reference);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  CheckLine(line);

  // Words for the encoder: the first bytes of the input taken as one, and whatever the input
  // itself decodes to, so both arbitrary and protocol-shaped words go through.
  PortWord raw = 0;
  for (std::size_t i = 0; i < size && i < 4; ++i) raw |= PortWord{data[i]} << (8 * i);
  CheckRoundTrip(raw);
  CheckRoundTrip(~raw);
  const PortLine decoded = gpio::ParsePortLine(line, otEntireLine);
  if (decoded.kind == PortLine::Word) CheckRoundTrip(decoded.word);
  return 0;
}
