#pragma once

#include <cstdint>

// The board's ports and how a port word maps to a panel row. Kept here once so the panels, the
// protocol and the client kit agree.
namespace gpio {

using PortWord = std::uint32_t;

inline constexpr int kPortCount = 5;     // FGPIO0 .. FGPIO4
inline constexpr int kColumnCount = 32;  // columns 1 .. 32, counted from the left

// Column c of a row holds bit 32 - c: the row reads like the word written in base two.
constexpr int BitOfColumn(int column) { return kColumnCount - column; }
constexpr int ColumnOfBit(int bit) { return kColumnCount - bit; }
constexpr PortWord MaskOfColumn(int column) { return PortWord{1} << BitOfColumn(column); }

// The LED follows bit 18 of the last applied output word, of whatever port; 0 lights it.
inline constexpr int kLedBit = 18;
inline constexpr PortWord kLedMask = PortWord{1} << kLedBit;
constexpr bool LedLit(PortWord word) { return (word & kLedMask) == 0; }

}  // namespace gpio
