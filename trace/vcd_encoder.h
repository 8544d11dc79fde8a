#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "gpio/port_bits.h"

namespace trace {

// Nanoseconds since the client was started.
using Nanoseconds = std::int64_t;

// What the header names: the date as text, and the program that wrote the file.
struct VcdInfo {
  std::string date;
  std::string version;
};

// Turns the board's port words into Value Change Dump text (IEEE 1364, timescale 1 ns). Every
// port bit is a 1-bit wire of its own, `FGPIO2_input[31]` .. `FGPIO2_input[0]` and
// `FGPIO2_output[31]` .. `FGPIO2_output[0]` in a scope per port: viewers that read only single bits
// (sigrok, PulseView) show them all, each named with its port, and GTKWave and Surfer join a
// port's 32 wires into one bus by their names. The LED is the 1-bit
// `led` at the top (1 = lit). The 1-bit `restart`, after the ports, changes its level at each
// restart of the client, so every edge of it is one. Only bits that change are written; a word that
// changes nothing writes nothing, not even its time.
class VcdEncoder {
 public:
  static constexpr int kSignalCount = 2 + 2 * gpio::kPortCount * gpio::kBoard.portBits;
  static constexpr int kRestartSignal = kSignalCount - 1;

  // Everything up to and including the start state at time 0: every word 0, and the LED as a
  // word 0 shows it. Changes from then on need times after 0.
  std::string Header(const VcdInfo& info);

  // The most text one word can make: its time stamp, all its bits and the LED, four bytes each.
  static constexpr std::size_t kMaxWordText = 24 + (gpio::kBoard.portBits + 1) * 4;

  // Writes the changes a word makes at `time` from `out` on, which has room for kMaxWordText
  // bytes, and returns the end of what it wrote: `out` itself when the word changed nothing.
  // Times are taken as they come: the caller keeps them rising.
  char* Output(Nanoseconds time, int port, gpio::PortWord word, char* out);
  char* Input(Nanoseconds time, int port, gpio::PortWord word, char* out);

  // Records a word without writing it, while the file cannot take it.
  void TrackOutput(int port, gpio::PortWord word);
  void TrackInput(int port, gpio::PortWord word);
  void TrackLed(bool lit) { led_ = lit; }

  // Every signal unknown (x) from `time` on: marks a stretch whose changes were not written.
  void Unknown(Nanoseconds time, std::string& out);
  // Every signal's present value at `time`, after an unknown stretch.
  void Restate(Nanoseconds time, std::string& out);

  // The client was restarted at `time`: the restart signal changes its level.
  void Restart(Nanoseconds time, std::string& out);

  // A time stamp with no changes, so that readers see the last values last until `time`.
  void End(Nanoseconds time, std::string& out) const;

  // The last time written, or -1 before anything was.
  Nanoseconds LastTime() const { return lastTime_; }

 private:
  char* Stamp(Nanoseconds time, char* out);
  void Stamp(Nanoseconds time, std::string& out);

  std::array<gpio::PortWord, gpio::kPortCount> input_{};
  std::array<gpio::PortWord, gpio::kPortCount> output_{};
  bool led_ = gpio::LedLit(0);
  bool restartLevel_ = false;
  Nanoseconds lastTime_ = -1;
  // The digits of the last stamp before its last eight, written once for many stamps.
  Nanoseconds high_ = -1;
  std::array<char, 16> highText_{};
  std::uint8_t highLength_ = 0;
};

// The identifier of signal `index` (0 the LED, then per port its output bits and its input bits,
// the restart signal last): printable ASCII from '!' on, one character for the first 94, two for
// the rest.
std::string_view SignalId(int index);
int InputSignal(int port, int bit);
int OutputSignal(int port, int bit);

}  // namespace trace
