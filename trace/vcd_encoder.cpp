#include "trace/vcd_encoder.h"

#include <bit>
#include <charconv>
#include <cstring>

#include "text/visible_text.h"

namespace trace {

namespace {

constexpr int kIdChars = '~' - '!' + 1;
constexpr int kBits = gpio::kBoard.portBits;

struct IdTable {
  std::array<std::array<char, 2>, VcdEncoder::kSignalCount> text{};
  std::array<std::uint8_t, VcdEncoder::kSignalCount> size{};
  // Each signal's change as written, "0" then its identifier and the line's end, padded to four
  // bytes so that a change is one store; its length beside it.
  std::array<std::array<char, 4>, VcdEncoder::kSignalCount> change{};
  constexpr IdTable() {
    for (int index = 0; index < VcdEncoder::kSignalCount; ++index) {
      if (index < kIdChars) {
        text[index] = {static_cast<char>('!' + index), 0};
        size[index] = 1;
      } else {
        const int rest = index - kIdChars;
        text[index] = {static_cast<char>('!' + rest / kIdChars),
                       static_cast<char>('!' + rest % kIdChars)};
        size[index] = 2;
      }
      change[index] = {'0', text[index][0], size[index] == 2 ? text[index][1] : '\n', '\n'};
    }
  }
};

// Made by the compiler: the writer's hot path reads it without a guard.
constexpr IdTable kIds;

constexpr const IdTable& Ids() { return kIds; }

// "00" .. "99", for writing a number two digits at a time.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

void AppendValue(char value, int signal, std::string& out) {
  out += value;
  out += SignalId(signal);
  out += '\n';
}

// `value` in decimal at `out`; the end of it. Two digits a step, from the end.
char* WriteDecimal(std::uint64_t value, char* out) {
  char digits[20];
  char* start = digits + sizeof digits;
  while (value >= 100) {
    start -= 2;
    std::memcpy(start, &kDigitPairs[2 * (value % 100)], 2);
    value /= 100;
  }
  if (value >= 10) {
    start -= 2;
    std::memcpy(start, &kDigitPairs[2 * value], 2);
  } else {
    *--start = static_cast<char>('0' + value);
  }
  const auto length = static_cast<std::size_t>(digits + sizeof digits - start);
  std::memcpy(out, start, length);
  return out + length;
}

// `value` (below 10^8) as exactly eight digits.
void WriteEightDigits(std::uint32_t value, char* out) {
  const std::uint32_t high = value / 10000;
  const std::uint32_t low = value % 10000;
  std::memcpy(out, &kDigitPairs[2 * (high / 100)], 2);
  std::memcpy(out + 2, &kDigitPairs[2 * (high % 100)], 2);
  std::memcpy(out + 4, &kDigitPairs[2 * (low / 100)], 2);
  std::memcpy(out + 6, &kDigitPairs[2 * (low % 100)], 2);
}

char* WriteTime(Nanoseconds time, char* out) {
  *out++ = '#';
  out = time < 0 ? std::to_chars(out, out + 20, time).ptr
                 : WriteDecimal(static_cast<std::uint64_t>(time), out);
  *out++ = '\n';
  return out;
}

void AppendTime(Nanoseconds time, std::string& out) {
  char text[24];
  out.append(text, WriteTime(time, text));
}

// The changes of the bits set in `changed`, to their values in `after`; signal `first` is bit 0.
char* WriteChanges(int first, gpio::PortWord changed, gpio::PortWord after, char* out) {
  const IdTable& ids = Ids();
  while (changed != 0) {
    const int bit = std::countr_zero(changed);
    changed &= changed - 1;
    const int signal = first + bit;
    std::memcpy(out, ids.change[signal].data(), 4);
    out[0] = static_cast<char>('0' + (after >> bit & 1));
    out += 2 + ids.size[signal];
  }
  return out;
}

void Declare(std::string& out, int signal, std::string_view name, int bit) {
  out += "$var wire 1 ";
  out += SignalId(signal);
  out += ' ';
  out += name;
  if (bit >= 0) {
    out += " [";
    out += std::to_string(bit);
    out += ']';
  }
  out += " $end\n";
}

}  // namespace

std::string_view SignalId(int index) {
  const IdTable& ids = Ids();
  return {ids.text[index].data(), ids.size[index]};
}

// The output bits come first, so the busiest signals get the one-character identifiers.
int OutputSignal(int port, int bit) { return 1 + port * kBits + bit; }
int InputSignal(int port, int bit) { return 1 + (gpio::kPortCount + port) * kBits + bit; }

namespace {

// A text section's words as the header writes them: the program's name comes from its command
// line, and a "$" (VCD's keywords) or a line break in it would end the section early and put its
// rest among the definitions. Control bytes and "$" are written as escapes.
std::string SectionText(std::string_view text) {
  std::string out;
  for (const char c : VisibleText(text)) {
    if (c == '$')
      out += "\\x24";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string VcdEncoder::Header(const VcdInfo& info) {
  std::string out;
  out += "$date\n  " + SectionText(info.date) + "\n$end\n";
  out += "$version\n  " + SectionText(info.version) + "\n$end\n";
  out += "$timescale 1 ns $end\n";
  out += "$scope module VORLIK $end\n";
  Declare(out, 0, "led", -1);
  for (int port = 0; port < gpio::kPortCount; ++port) {
    // The port is in the wire's own name too: sigrok drops the scopes, and would otherwise name
    // five channels `output[31]`.
    const std::string scope = gpio::PortName(port);
    const std::string input = scope + "_input";
    const std::string output = scope + "_output";
    out += "$scope module " + scope + " $end\n";
    for (int bit = kBits - 1; bit >= 0; --bit) Declare(out, InputSignal(port, bit), input, bit);
    for (int bit = kBits - 1; bit >= 0; --bit) Declare(out, OutputSignal(port, bit), output, bit);
    out += "$upscope $end\n";
  }
  Declare(out, kRestartSignal, "restart", -1);
  out += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  AppendValue(led_ ? '1' : '0', 0, out);
  for (int port = 0; port < gpio::kPortCount; ++port)
    for (int bit = kBits - 1; bit >= 0; --bit) {
      AppendValue((input_[port] >> bit & 1) ? '1' : '0', InputSignal(port, bit), out);
      AppendValue((output_[port] >> bit & 1) ? '1' : '0', OutputSignal(port, bit), out);
    }
  AppendValue(restartLevel_ ? '1' : '0', kRestartSignal, out);
  out += "$end\n";
  lastTime_ = 0;
  return out;
}

void VcdEncoder::Stamp(Nanoseconds time, std::string& out) {
  if (time == lastTime_) return;
  AppendTime(time, out);
  lastTime_ = time;
}

char* VcdEncoder::Stamp(Nanoseconds time, char* out) {
  if (time == lastTime_) return out;
  lastTime_ = time;
  constexpr Nanoseconds kLow = 100'000'000;
  if (time < kLow) return WriteTime(time, out);
  // A flood's stamps differ in their last eight digits only (a tenth of a second): the digits
  // before those are written once and copied.
  const Nanoseconds high = time / kLow;
  if (high != high_) {
    high_ = high;
    highText_ = {};
    highLength_ = static_cast<std::uint8_t>(
        WriteDecimal(static_cast<std::uint64_t>(high), highText_.data()) - highText_.data());
  }
  *out++ = '#';
  std::memcpy(out, highText_.data(), highText_.size());
  out += highLength_;
  WriteEightDigits(static_cast<std::uint32_t>(time % kLow), out);
  out[8] = '\n';
  return out + 9;
}

char* VcdEncoder::Output(Nanoseconds time, int port, gpio::PortWord word, char* out) {
  const gpio::PortWord changed = output_[port] ^ word;
  // The LED follows the last word of any port, so a word its port already had can still move it.
  const bool led = gpio::LedLit(word);
  if (changed == 0 && led == led_) return out;
  out = WriteChanges(OutputSignal(port, 0), changed, word, Stamp(time, out));
  output_[port] = word;
  if (led != led_) {
    std::memcpy(out, Ids().change[0].data(), 4);
    out[0] = led ? '1' : '0';
    out += 3;
    led_ = led;
  }
  return out;
}

char* VcdEncoder::Input(Nanoseconds time, int port, gpio::PortWord word, char* out) {
  const gpio::PortWord changed = input_[port] ^ word;
  if (changed == 0) return out;
  input_[port] = word;
  return WriteChanges(InputSignal(port, 0), changed, word, Stamp(time, out));
}

void VcdEncoder::TrackOutput(int port, gpio::PortWord word) {
  output_[port] = word;
  led_ = gpio::LedLit(word);
}

void VcdEncoder::TrackInput(int port, gpio::PortWord word) { input_[port] = word; }

void VcdEncoder::Unknown(Nanoseconds time, std::string& out) {
  Stamp(time, out);
  for (int signal = 0; signal < kSignalCount; ++signal) AppendValue('x', signal, out);
}

void VcdEncoder::Restate(Nanoseconds time, std::string& out) {
  Stamp(time, out);
  AppendValue(led_ ? '1' : '0', 0, out);
  for (int port = 0; port < gpio::kPortCount; ++port)
    for (int bit = 0; bit < kBits; ++bit) {
      AppendValue((input_[port] >> bit & 1) ? '1' : '0', InputSignal(port, bit), out);
      AppendValue((output_[port] >> bit & 1) ? '1' : '0', OutputSignal(port, bit), out);
    }
  AppendValue(restartLevel_ ? '1' : '0', kRestartSignal, out);
}

void VcdEncoder::Restart(Nanoseconds time, std::string& out) {
  Stamp(time, out);
  restartLevel_ = !restartLevel_;
  AppendValue(restartLevel_ ? '1' : '0', kRestartSignal, out);
}

void VcdEncoder::End(Nanoseconds time, std::string& out) const {
  if (time > lastTime_) AppendTime(time, out);
}

}  // namespace trace
