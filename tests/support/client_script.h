#pragma once

// The script that the scripted test client runs in place of the firmware, shared by the client
// (which parses it) and the tests (which build it), so the encoding lives in one place only.
//
// A script is text, one step a row, rows ended by LF: a step name, then its arguments separated by
// single spaces. Every byte string (data and paths alike) is written as lowercase hex, two digits
// a byte, with "-" for an empty string: the text is then plain ASCII without spaces or NUL, so any
// byte survives an environment variable or a command line. Empty rows and rows starting with '#'
// are skipped, so a script can be written by hand.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Exit codes of the client itself, chosen far from the small codes scripts use.
inline constexpr int kClientBadScript = 120;  // no script or a script that does not parse
inline constexpr int kClientWriteFailed =
    121;                                       // stdout failed (a closed pipe raises SIGPIPE first)
inline constexpr int kClientFileFailed = 122;  // a step's file could not be written, or fork failed

enum class StepKind {
  Write,          // data: one write() call
  Flood,          // data written `count` times, in large writes that ignore line boundaries
  FloodRandom,    // `count` bytes of FloodGenerator(seed)
  NoLineEnd,      // `count` bytes of NoLineEndBytes(), with no line end anywhere
  Trickle,        // data, one write() a byte, `count` microseconds between them
  Pause,          // `count` milliseconds
  WaitForInput,   // reads stdin up to and including one LF, or to end of file
  Echo,           // reads stdin to end of file, see the echo* fields
  Exit,           // _exit(count)
  Crash,          // raises signal `count` with its default action and no core file
  IgnoreSigterm,  // SIGTERM is ignored from here on (a forked grandchild inherits it)
  StopSelf,       // raises SIGSTOP; goes on when continued
  Grandchild,     // forks a child that sleeps `count` seconds holding the pipes; pid to `path`
  WritePidFile,   // the client's pid, in decimal and LF, to `path`
  CloseStdin,     // closes fd 0; later reads see end of file
  NeverRead,      // sleeps until killed without reading stdin, so the input pipe fills up
  SleepForever,   // sleeps until killed
  TouchFile,      // creates `path` (empty), proof that the client ran
  WaitUntilRead,  // waits until the pipe on its stdout holds nothing it wrote: the reader has it
  WaitForFile,    // waits until `path` exists: the test says when to go on, on any machine's pace
};

struct Step {
  StepKind kind = StepKind::Exit;
  std::string data;
  std::string path;  // for Echo: the file that receives stdin's bytes, or empty for none
  std::uint64_t count = 0;
  std::uint64_t seed = 0;   // FloodRandom
  bool echoMirror = false;  // Echo: each "P:$HEX" line back to stdout as "P:$XXXXXXXX\r\n"

  friend bool operator==(const Step&, const Step&) = default;
};

// The bytes a FloodRandom step writes, for a test to regenerate. A 64-bit xorshift (x ^= x << 13,
// x ^= x >> 7, x ^= x << 17) seeded with `seed`, or with 1 when `seed` is 0 (the state must not be
// zero). Each byte takes one step; with x the new state and v = x >> 8, x % 8 picks the byte:
//   0 CR, 1 LF, 2 NUL,
//   3 0x80 | (v & 0x7F): mostly invalid UTF-8 (stray continuations, lead bytes left unfinished),
//   4-7 printable ASCII 0x20 + v % 95.
class FloodGenerator {
 public:
  explicit FloodGenerator(std::uint64_t seed) : state_(seed == 0 ? 1 : seed) {}

  unsigned char Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    const std::uint64_t x = state_;
    switch (x % 8) {
      case 0:
        return '\r';
      case 1:
        return '\n';
      case 2:
        return '\0';
      case 3:
        return static_cast<unsigned char>(0x80 | ((x >> 8) & 0x7F));
      default:
        return static_cast<unsigned char>(0x20 + (x >> 8) % 95);
    }
  }

 private:
  std::uint64_t state_;
};

inline std::string FloodRandomBytes(std::size_t bytes, std::uint64_t seed) {
  FloodGenerator generator(seed);
  std::string out(bytes, '\0');
  for (char& c : out) c = static_cast<char>(generator.Next());
  return out;
}

// The byte at `index` of a NoLineEnd step: the alphabet "a" to "z" over and over.
inline char NoLineEndByte(std::size_t index) { return static_cast<char>('a' + index % 26); }

inline std::string NoLineEndBytes(std::size_t bytes) {
  std::string out(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) out[i] = NoLineEndByte(i);
  return out;
}

namespace client_script_detail {

struct StepName {
  StepKind kind;
  std::string_view name;
};

inline constexpr StepName kStepNames[] = {
    {StepKind::Write, "write"},
    {StepKind::Flood, "flood"},
    {StepKind::FloodRandom, "flood-random"},
    {StepKind::NoLineEnd, "no-line-end"},
    {StepKind::Trickle, "trickle"},
    {StepKind::Pause, "pause"},
    {StepKind::WaitForInput, "wait-for-input"},
    {StepKind::Echo, "echo"},
    {StepKind::Exit, "exit"},
    {StepKind::Crash, "crash"},
    {StepKind::IgnoreSigterm, "ignore-sigterm"},
    {StepKind::StopSelf, "stop-self"},
    {StepKind::Grandchild, "grandchild"},
    {StepKind::WritePidFile, "write-pid-file"},
    {StepKind::CloseStdin, "close-stdin"},
    {StepKind::NeverRead, "never-read"},
    {StepKind::SleepForever, "sleep-forever"},
    {StepKind::TouchFile, "touch-file"},
    {StepKind::WaitUntilRead, "wait-until-read"},
    {StepKind::WaitForFile, "wait-for-file"},
};

// The arguments each step's row carries, in order: d data, p path, n count, s seed, m mirror flag.
inline std::string_view Arguments(StepKind kind) {
  switch (kind) {
    case StepKind::Write:
      return "d";
    case StepKind::Flood:
    case StepKind::Trickle:
      return "dn";
    case StepKind::FloodRandom:
      return "ns";
    case StepKind::NoLineEnd:
    case StepKind::Pause:
    case StepKind::Exit:
    case StepKind::Crash:
      return "n";
    case StepKind::Echo:
      return "pm";
    case StepKind::Grandchild:
      return "pn";
    case StepKind::WritePidFile:
    case StepKind::TouchFile:
    case StepKind::WaitForFile:
      return "p";
    default:
      return "";
  }
}

inline std::string Hex(std::string_view bytes) {
  if (bytes.empty()) return "-";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline std::optional<std::string> Unhex(std::string_view text) {
  if (text == "-") return std::string();
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high << 4 | low);
  }
  return out;
}

inline std::optional<std::uint64_t> Number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

inline std::optional<bool> Flag(std::string_view text) {
  if (text == "0") return false;
  if (text == "1") return true;
  return std::nullopt;
}

}  // namespace client_script_detail

// Builds a script step by step; Text() gives the string for VORLIK_SCRIPT.
class ClientScript {
 public:
  ClientScript& Write(std::string_view bytes) { return Add(StepKind::Write, bytes); }
  ClientScript& Flood(std::string_view line, std::uint64_t count) {
    return Add(StepKind::Flood, line, {}, count);
  }
  ClientScript& FloodRandom(std::uint64_t bytes, std::uint64_t seed) {
    Add(StepKind::FloodRandom, {}, {}, bytes);
    steps_.back().seed = seed;
    return *this;
  }
  ClientScript& NoLineEnd(std::uint64_t bytes) { return Add(StepKind::NoLineEnd, {}, {}, bytes); }
  ClientScript& Trickle(std::string_view bytes, std::uint64_t pauseMicroseconds = 0) {
    return Add(StepKind::Trickle, bytes, {}, pauseMicroseconds);
  }
  ClientScript& Pause(std::uint64_t milliseconds) {
    return Add(StepKind::Pause, {}, {}, milliseconds);
  }
  ClientScript& WaitForInput() { return Add(StepKind::WaitForInput); }
  // Reads stdin to end of file. `file` (unless empty) receives every byte exactly as it arrives;
  // `mirror` answers each "P:$HEX" line with "P:$XXXXXXXX\r\n". With neither it just drains
  // stdin.
  ClientScript& Echo(std::string_view file, bool mirror) {
    Add(StepKind::Echo, {}, file);
    steps_.back().echoMirror = mirror;
    return *this;
  }
  ClientScript& EchoToFile(std::string_view path) { return Echo(path, false); }
  ClientScript& Mirror() { return Echo({}, true); }
  // The code is taken modulo 256, as the system does.
  ClientScript& Exit(int code) {
    return Add(StepKind::Exit, {}, {}, static_cast<std::uint8_t>(code));
  }
  ClientScript& Crash(int signal) {
    return Add(StepKind::Crash, {}, {}, static_cast<std::uint64_t>(signal));
  }
  ClientScript& IgnoreSigterm() { return Add(StepKind::IgnoreSigterm); }
  ClientScript& StopSelf() { return Add(StepKind::StopSelf); }
  ClientScript& Grandchild(std::string_view pidFile, std::uint64_t sleepSeconds = 60) {
    return Add(StepKind::Grandchild, {}, pidFile, sleepSeconds);
  }
  ClientScript& WritePidFile(std::string_view path) {
    return Add(StepKind::WritePidFile, {}, path);
  }
  ClientScript& CloseStdin() { return Add(StepKind::CloseStdin); }
  ClientScript& NeverRead() { return Add(StepKind::NeverRead); }
  ClientScript& SleepForever() { return Add(StepKind::SleepForever); }
  ClientScript& TouchFile(std::string_view path) { return Add(StepKind::TouchFile, {}, path); }
  ClientScript& WaitForFile(std::string_view path) {
    return Add(StepKind::WaitForFile, {}, path);
  }
  ClientScript& WaitUntilRead() { return Add(StepKind::WaitUntilRead); }

  ClientScript& Add(Step step) {
    steps_.push_back(std::move(step));
    return *this;
  }

  const std::vector<Step>& Steps() const { return steps_; }

  std::string Text() const {
    using namespace client_script_detail;
    std::string text;
    for (const Step& step : steps_) {
      for (const StepName& entry : kStepNames)
        if (entry.kind == step.kind) text += entry.name;
      for (const char argument : Arguments(step.kind)) {
        text += ' ';
        switch (argument) {
          case 'd':
            text += Hex(step.data);
            break;
          case 'p':
            text += Hex(step.path);
            break;
          case 'm':
            text += step.echoMirror ? '1' : '0';
            break;
          case 'n':
            text += std::to_string(step.count);
            break;
          case 's':
            text += std::to_string(step.seed);
            break;
        }
      }
      text += '\n';
    }
    return text;
  }

 private:
  ClientScript& Add(StepKind kind, std::string_view data = {}, std::string_view path = {},
                    std::uint64_t count = 0) {
    Step step;
    step.kind = kind;
    step.data = data;
    step.path = path;
    step.count = count;
    return Add(std::move(step));
  }

  std::vector<Step> steps_;
};

// Parses a script's text. On failure returns nothing and, when `error` is given, says which row
// and why.
inline std::optional<std::vector<Step>> ParseClientScript(std::string_view text,
                                                          std::string* error = nullptr) {
  using namespace client_script_detail;
  std::vector<Step> steps;
  std::size_t rowNumber = 0;
  auto fail = [&](std::string_view why) -> std::optional<std::vector<Step>> {
    if (error) *error = "row " + std::to_string(rowNumber) + ": " + std::string(why);
    return std::nullopt;
  };
  while (!text.empty()) {
    ++rowNumber;
    const std::size_t end = text.find('\n');
    std::string_view row = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (row.ends_with('\r')) row.remove_suffix(1);  // a script saved by a Windows editor
    if (row.empty() || row.starts_with('#')) continue;

    std::vector<std::string_view> fields;
    while (true) {
      const std::size_t space = row.find(' ');
      fields.push_back(row.substr(0, space));
      if (space == std::string_view::npos) break;
      row.remove_prefix(space + 1);
    }

    Step step;
    bool known = false;
    for (const StepName& entry : kStepNames) {
      if (entry.name == fields[0]) {
        step.kind = entry.kind;
        known = true;
      }
    }
    if (!known) return fail("unknown step \"" + std::string(fields[0]) + "\"");
    const std::string_view arguments = Arguments(step.kind);
    if (fields.size() != arguments.size() + 1)
      return fail(std::string(fields[0]) + " takes " + std::to_string(arguments.size()) +
                  " argument(s)");

    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const std::string_view field = fields[i + 1];
      switch (arguments[i]) {
        case 'd':
        case 'p': {
          std::optional<std::string> bytes = Unhex(field);
          if (!bytes) return fail("argument " + std::to_string(i + 1) + " is not hex");
          (arguments[i] == 'd' ? step.data : step.path) = std::move(*bytes);
          break;
        }
        case 'm': {
          const std::optional<bool> flag = Flag(field);
          if (!flag) return fail("argument " + std::to_string(i + 1) + " is not 0 or 1");
          step.echoMirror = *flag;
          break;
        }
        case 'n':
        case 's': {
          const std::optional<std::uint64_t> number = Number(field);
          if (!number) return fail("argument " + std::to_string(i + 1) + " is not a number");
          (arguments[i] == 'n' ? step.count : step.seed) = *number;
          break;
        }
      }
    }
    steps.push_back(std::move(step));
  }
  return steps;
}
