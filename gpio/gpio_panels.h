#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QRect>
#include <QString>
#include <array>
#include <functional>

#include "gpio/port_bits.h"

// The check boxes of the port panels. Each panel is a group box with an INPUT row that the
// user sets and an OUTPUT row that shows the client's word. The boxes are the only store of the
// port state: a word is read from, and shown on, a row of boxes.
namespace gpio {

enum Row { InputRow = 0, OutputRow = 1 };
inline constexpr int kRowCount = 2;

// A row's place and label, as the board's description has them.
constexpr const PanelRow& RowOf(Row row) {
  return row == InputRow ? kBoard.panel.input : kBoard.panel.output;
}

// The group box title of a port's panel, "FGPIO2", and a row's label, "INPUT".
QString PortCaption(int port);
QString RowName(Row row);
// Where port `port`'s panel stands in the window.
QRect PanelRect(int port);

// Index [column - 1]: column 1 is the leftmost box, bit 31.
using CheckBoxRow = std::array<QCheckBox*, kColumnCount>;
using PortCheckBoxes = std::array<CheckBoxRow, kRowCount>;
using GpioCheckBoxArray = std::array<PortCheckBoxes, kPortCount>;
using PortGroupBoxes = std::array<QGroupBox*, kPortCount>;

// Creates every box into the group boxes, port by port and column by column, the INPUT box of
// a column before its OUTPUT box. INPUT boxes call `onInputClick` when the user changes them (by
// mouse or keyboard, never when the program sets them); OUTPUT boxes are disabled.
GpioCheckBoxArray BuildGpioCheckBoxes(const PortGroupBoxes& groups,
                                      const std::function<void(QCheckBox*)>& onInputClick);

// The word a row shows: bit 32 - c is set exactly when box c is checked.
PortWord ReadRow(const CheckBoxRow& row);
// Shows a word on a row, from column 32 down to column 1.
void ShowWord(const CheckBoxRow& row, PortWord word);

// The port whose group box holds `box`, or -1.
int PortOfBox(const QCheckBox* box, const PortGroupBoxes& groups);

}  // namespace gpio
