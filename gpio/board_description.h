#pragma once

#include <string>
#include <string_view>

// The board as the front-end knows it, written once: how many ports it has and how wide they are,
// which bit drives the LED and at which level, what the ports are called and where their panels
// sit in the window. The protocol, the scenario loader, the trace, the panels and the window read
// it; the client kit's C constants are held to it by its tests. No toolkit: the protocol and the
// trace read it too.
namespace gpio {

enum class Level { Low, High };

// One row of a port panel: its label and where it sits inside the panel.
struct PanelRow {
  std::string_view name;  // the label's text, and the row's name in a box's accessible name
  int top;                // of the row's boxes and of its label
  int labelWidth;         // the design's width of the label; a wider text widens it
};

// A port panel is a group box with two rows of check boxes; the panels stand one under another.
struct PanelGeometry {
  int left;       // of every panel, in the window
  int top;        // of the first panel
  int pitch;      // from one panel's top to the next one's
  int width;      // of a panel
  int height;     // of a panel
  int boxWidth;   // of a check box
  int boxHeight;  // of a check box: the usual height
  int boxPitch;   // from one column's box to the next one's
  int boxLeft;    // of column 0, so that column c's box is at boxLeft + c * boxPitch
  int labelLeft;  // of both rows' labels
  int labelHeight;
  PanelRow input;
  PanelRow output;
};

struct BoardDescription {
  int portCount;                // ports 0 .. portCount - 1
  int portBits;                 // bits in a port word
  int ledBit;                   // the bit of the last output word, of any port, that drives the LED
  Level ledLitAt;               // the level of that bit that lights the LED
  std::string_view portPrefix;  // a port's name is the prefix and its number: "FGPIO2"
  PanelGeometry panel;
};

inline constexpr BoardDescription kBoard{
    .portCount = 5,
    .portBits = 32,
    .ledBit = 18,
    .ledLitAt = Level::Low,
    .portPrefix = "FGPIO",
    .panel = {.left = 296,
              .top = 0,
              .pitch = 64,
              .width = 585,
              .height = 65,
              .boxWidth = 16,
              .boxHeight = 17,
              .boxPitch = 16,
              .boxLeft = 48,
              .labelLeft = 8,
              .labelHeight = 12,
              .input = {.name = "INPUT", .top = 16, .labelWidth = 33},
              .output = {.name = "OUTPUT", .top = 40, .labelWidth = 45}},
};

// A port is named with one digit on the line protocol.
static_assert(kBoard.portCount >= 1 && kBoard.portCount <= 10);
static_assert(kBoard.ledBit >= 0 && kBoard.ledBit < kBoard.portBits);

// "FGPIO2" for port 2.
inline std::string PortName(int port) {
  return std::string(kBoard.portPrefix) + std::to_string(port);
}

}  // namespace gpio
