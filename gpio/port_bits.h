#pragma once

#include <cstdint>
#include <limits>

#include "gpio/board_description.h"

// The board's ports and how a port word maps to a panel row, as the code reads them: each is
// taken from the board's description.
namespace gpio {

using PortWord = std::uint32_t;
static_assert(std::numeric_limits<PortWord>::digits == kBoard.portBits,
              "a port word holds exactly a port's bits");

inline constexpr int kPortCount = kBoard.portCount;
inline constexpr int kColumnCount = kBoard.portBits;  // columns 1 .. 32, counted from the left

// Column c of a row holds bit 32 - c: the row reads like the word written in base two.
constexpr int BitOfColumn(int column) { return kColumnCount - column; }
constexpr int ColumnOfBit(int bit) { return kColumnCount - bit; }
constexpr PortWord MaskOfColumn(int column) { return PortWord{1} << BitOfColumn(column); }

// The LED follows one bit of the last applied output word, of whatever port.
inline constexpr int kLedBit = kBoard.ledBit;
inline constexpr PortWord kLedMask = PortWord{1} << kLedBit;
constexpr bool LedLit(PortWord word) {
  return ((word & kLedMask) != 0) == (kBoard.ledLitAt == Level::High);
}

}  // namespace gpio
