// Feeds the line framer a client's output cut into reads and holds every delivery to a model that
// frames the whole byte string in a single pass, one byte at a time, knowing only where the reads
// end. The fuzzer's bytes are a small program that builds the output, so that a few bytes can
// also make lines longer than the framer's limit. Any disagreement aborts.
//
// Input: one mode byte, then operations. An operation byte holds the kind in bits 0-1, "the read
// goes on" in bit 2 and a count n in bits 3-7:
//   0  n literal bytes
//   1  a run: byte c, then m; c repeated m + n times, or, if bit 7 of m is set,
//      LineFramer::kMaxLineLength - 128 + 2 * (m & 0x7F) + n times
//   2  n literal bytes, each a read of its own
//   3  n bytes drawn from a line-end-heavy alphabet by their low three bits
// Kinds 0, 1 and 3 end the read afterwards unless bit 2 is set. A mode byte of 0xF0 or more makes
// the sink refuse the delivery whose index is the next byte; the framer is then Reset and the
// remaining reads must frame as the output of a new client.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/line_framer.h"

namespace {

constexpr std::size_t kLimit = LineFramer::kMaxLineLength;
// Bounds one input's cost: room for a line cut twice and the lines around it.
constexpr std::size_t kMaxStream = 2 * kLimit + 1024;
constexpr std::size_t kMaxReads = 4096;

struct Script {
  std::string stream;             // the client's whole output
  std::vector<std::size_t> ends;  // stream offset at which each read ends; equal ones: empty reads
  std::optional<std::size_t> refuse;  // index of the delivery the sink refuses
};

void Decode(const std::uint8_t* data, std::size_t size, Script& script) {
  static constexpr std::array<char, 8> kAlphabet = {'a', '\r', '\n', '\0', 'b', '\r', '\n', ' '};
  script.stream.clear();
  script.ends.clear();
  script.refuse.reset();
  std::size_t at = 0;
  const auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  const auto endRead = [&] { script.ends.push_back(script.stream.size()); };
  if (size > 0 && next() >= 0xF0) script.refuse = next();
  while (at < size && script.stream.size() < kMaxStream && script.ends.size() < kMaxReads) {
    const std::uint8_t op = next();
    const bool goesOn = (op & 4) != 0;
    const std::size_t n = op >> 3;
    switch (op & 3) {
      case 0:
        for (std::size_t i = 0; i < n && at < size; ++i) script.stream += static_cast<char>(next());
        break;
      case 1: {
        const char c = static_cast<char>(next());
        const std::uint8_t m = next();
        // Runs are short or close to the limit: random lengths in between only cost time.
        const std::size_t count = (m & 0x80) ? kLimit - 128 + (m & 0x7F) * 2 + n : m + n;
        script.stream.append(count, c);
        break;
      }
      case 2:
        for (std::size_t i = 0; i < n && at < size; ++i) {
          script.stream += static_cast<char>(next());
          endRead();
        }
        break;
      case 3:
        for (std::size_t i = 0; i < n && at < size; ++i) script.stream += kAlphabet[next() & 7];
        break;
    }
    if ((op & 3) != 2 && !goesOn) endRead();
  }
  if (script.ends.empty() || script.ends.back() != script.stream.size()) endRead();
}

// What the rules say the framer delivers. A delivered text is always a prefix of one complete
// line (an unfinished line is completed at the latest by Finish), so the model keeps the complete
// lines once, back to back, and describes deliveries by line index and length.
struct Expected {
  struct Delivery {
    TOutputType type;
    std::size_t line;    // line index
    std::size_t length;  // bytes of that line delivered
    bool replacesShownStart;
    std::size_t read;  // index of the Feed call that makes it; ends.size() for Finish
  };
  struct Pending {
    std::size_t line;    // index the unfinished line will have
    std::size_t length;  // its bytes so far
  };
  std::string text;                     // every line's bytes, in order, without line ends
  std::vector<std::size_t> lineStarts;  // offset of each line in text; the last one is unfinished
  std::vector<Delivery> deliveries;
  std::vector<Pending> pendingAfterRead;  // one for each read

  std::string_view Line(std::size_t index, std::size_t length) const {
    return std::string_view(text).substr(lineStarts[index], length);
  }
  void Clear() {
    text.clear();
    lineStarts.assign(1, 0);
    deliveries.clear();
    pendingAfterRead.clear();
  }
};

void Frame(const Script& script, Expected& model) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  model.Clear();
  const std::string& s = script.stream;
  std::size_t shownLine = kNone;  // the line whose start a read's delivery has shown
  std::size_t read = 0;           // the read that the next byte belongs to
  std::size_t lineAtReadStart = 0;
  std::size_t lengthAtReadStart = 0;
  const auto current = [&] { return model.lineStarts.size() - 1; };
  const auto length = [&] { return model.text.size() - model.lineStarts.back(); };

  const auto complete = [&] {
    model.deliveries.push_back({otEntireLine, current(), length(), shownLine == current(), read});
    model.lineStarts.push_back(model.text.size());
  };
  // Closes every read that ends at `offset` (several if empty reads follow each other).
  const auto closeReads = [&](std::size_t offset) {
    while (read < script.ends.size() && script.ends[read] == offset) {
      const bool added =
          length() > 0 && (current() != lineAtReadStart || length() > lengthAtReadStart);
      if (added) {
        model.deliveries.push_back(
            {otBeginningOfLine, current(), length(), shownLine == current(), read});
        shownLine = current();
      }
      model.pendingAfterRead.push_back({current(), length()});
      ++read;
      lineAtReadStart = current();
      lengthAtReadStart = length();
    }
  };

  closeReads(0);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\0') {
      // dropped
    } else if (c == '\n') {
      complete();
    } else if (c == '\r') {
      complete();
      const bool lfInSameRead = i + 1 < s.size() && s[i + 1] == '\n' && script.ends[read] != i + 1;
      if (lfInSameRead) ++i;
    } else {
      if (length() == kLimit) complete();
      model.text += c;
    }
    if (script.ends[read] == i + 1) closeReads(i + 1);
  }
  if (length() > 0) complete();  // Finish
}

std::string Escaped(std::string_view bytes) {
  std::string out;
  char buf[8];
  const std::size_t shown = bytes.size() < 48 ? bytes.size() : 48;
  for (std::size_t i = 0; i < shown; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  if (shown < bytes.size()) out += "...";
  return out;
}

const char* TypeName(TOutputType type) {
  return type == otEntireLine ? "otEntireLine" : "otBeginningOfLine";
}

[[noreturn]] void Fail(const char* what, std::size_t read, std::size_t delivery) {
  std::fprintf(stderr, "fuzz_framer: %s (read %zu, delivery %zu)\n", what, read, delivery);
  std::abort();
}

class Checker {
 public:
  Checker(const Script& script, const Expected& model, LineFramer& framer)
      : script_(script), model_(model), framer_(framer) {
    for (const char c : script.stream) present_[static_cast<unsigned char>(c)] = true;
  }

  // Returns the read in which the sink refused a delivery (ends.size() for Finish), if it did.
  std::optional<std::size_t> Run() {
    std::size_t begin = 0;
    for (read_ = 0; read_ < script_.ends.size(); ++read_) {
      const std::size_t end = script_.ends[read_];
      const bool goOn = framer_.Feed(
          std::string_view(script_.stream).substr(begin, end - begin),
          [this](auto line, auto type, auto replaces) { return Deliver(line, type, replaces); });
      begin = end;
      if (refused_) return AfterRefusal(goOn);
      if (!goOn) Fail("Feed stopped although the sink never refused", read_, delivered_);
      const Expected::Pending& want = model_.pendingAfterRead[read_];
      const std::string_view actual = framer_.Pending();
      if (actual.size() != want.length || actual != model_.Line(want.line, want.length))
        Fail("Pending() is not the unfinished line", read_, delivered_);
    }
    const bool goOn = framer_.Finish(
        [this](auto line, auto type, auto replaces) { return Deliver(line, type, replaces); });
    if (refused_) return AfterRefusal(goOn);
    if (!goOn) Fail("Finish stopped although the sink never refused", read_, delivered_);
    if (delivered_ != model_.deliveries.size()) Fail("deliveries missing", read_, delivered_);
    if (!framer_.Pending().empty()) Fail("Pending() not empty after Finish", read_, delivered_);
    std::size_t payload = 0;
    for (const char c : script_.stream) payload += c != '\0' && c != '\r' && c != '\n';
    if (payload_ != payload) Fail("complete lines do not add up to the input's text", read_, 0);
    return std::nullopt;
  }

 private:
  bool Deliver(std::string_view line, TOutputType type, bool replaces) {
    if (refused_) Fail("delivery after the sink refused one", read_, delivered_);
    const std::size_t index = delivered_++;
    if (index >= model_.deliveries.size()) Fail("delivery the rules do not make", read_, index);
    const Expected::Delivery& want = model_.deliveries[index];
    const std::string_view text = model_.Line(want.line, want.length);
    if (type != want.type || replaces != want.replacesShownStart || line != text ||
        want.read != read_) {
      std::fprintf(stderr,
                   "fuzz_framer: expected %s replaces=%d in read %zu, %zu bytes \"%s\"\n"
                   "             actual   %s replaces=%d in read %zu, %zu bytes \"%s\"\n",
                   TypeName(want.type), want.replacesShownStart, want.read, want.length,
                   Escaped(text).c_str(), TypeName(type), replaces, read_, line.size(),
                   Escaped(line).c_str());
      Fail("delivery differs from the rules", read_, index);
    }
    if (type == otEntireLine) {
      for (const char c : line)
        if (!present_[static_cast<unsigned char>(c)])
          Fail("a complete line holds a byte the input never had", read_, index);
      payload_ += line.size();
    }
    if (script_.refuse && index == *script_.refuse) {
      refused_ = true;
      return false;
    }
    return true;
  }

  // The sink refused a delivery: the call that made it reports the stop and delivers nothing
  // more, and Reset forgets the unfinished line.
  std::size_t AfterRefusal(bool goOn) {
    if (goOn) Fail("the call went on after the sink refused", read_, delivered_);
    framer_.Reset();
    if (!framer_.Pending().empty()) Fail("Pending() not empty after Reset", read_, delivered_);
    return read_;
  }

  const Script& script_;
  const Expected& model_;
  LineFramer& framer_;
  std::array<bool, 256> present_{};
  std::size_t read_ = 0;
  std::size_t delivered_ = 0;
  std::size_t payload_ = 0;
  bool refused_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Kept across inputs: reallocating megabytes for every run costs more than the framing.
  static Script script;
  static Script rest;
  static Expected model;
  Decode(data, size, script);
  Frame(script, model);
  LineFramer framer;
  const std::optional<std::size_t> refusedIn = Checker(script, model, framer).Run();
  if (!refusedIn || *refusedIn + 1 >= script.ends.size()) return 0;

  // After Reset the framer starts afresh: the reads after the refused one frame as a new output.
  const std::size_t from = script.ends[*refusedIn];
  rest.stream.assign(script.stream, from);
  rest.ends.clear();
  for (std::size_t r = *refusedIn + 1; r < script.ends.size(); ++r)
    rest.ends.push_back(script.ends[r] - from);
  rest.refuse.reset();
  Frame(rest, model);
  Checker(rest, model, framer).Run();
  return 0;
}
