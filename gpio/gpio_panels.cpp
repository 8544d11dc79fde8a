#include "gpio/gpio_panels.h"

#include <QContextMenuEvent>
#include <QCoreApplication>

namespace gpio {
namespace {

using namespace Qt::StringLiterals;

constexpr const PanelGeometry& kPanel = kBoard.panel;
constexpr int LeftOfColumn(int column) { return kPanel.boxLeft + kPanel.boxPitch * column; }

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// A disabled widget swallows the context menu gesture. The OUTPUT boxes pass it on to their
// panel, so the window's menu opens over them as over every other part of the window.
class PassContextMenuToParent : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ContextMenu) return false;
    auto* const widget = static_cast<QWidget*>(watched);
    const auto* const gesture = static_cast<QContextMenuEvent*>(event);
    QContextMenuEvent forwarded(gesture->reason(), widget->mapToParent(gesture->pos()),
                                gesture->globalPos(), gesture->modifiers());
    QCoreApplication::sendEvent(widget->parentWidget(), &forwarded);
    return true;
  }
};

QCheckBox* MakeBox(QGroupBox* group, int port, Row row, int column) {
  auto* box = new QCheckBox(group);
  box->setGeometry(LeftOfColumn(column), RowOf(row).top, kPanel.boxWidth, kPanel.boxHeight);
  box->setText(QString());
  // An opaque box repaints alone; a transparent one drags its group box's frame into every
  // repaint, which is most of the time between a click and the client's answer on screen.
  box->setAutoFillBackground(true);
  // Names a screen reader can speak, and a tooltip, so a user knows which pin a box is.
  const QString name =
      u"%1 %2 bit %3"_s.arg(PortCaption(port), RowName(row)).arg(BitOfColumn(column));
  box->setAccessibleName(name);
  box->setToolTip(name);
  return box;
}

}  // namespace

QString PortCaption(int port) { return Latin1(PortName(port)); }

QString RowName(Row row) { return Latin1(RowOf(row).name); }

QRect PanelRect(int port) {
  return {kPanel.left, kPanel.top + kPanel.pitch * port, kPanel.width, kPanel.height};
}

GpioCheckBoxArray BuildGpioCheckBoxes(const PortGroupBoxes& groups,
                                      const std::function<void(QCheckBox*)>& onInputClick) {
  GpioCheckBoxArray boxes{};
  for (int port = 0; port < kPortCount; ++port) {
    auto* const passContextMenu = new PassContextMenuToParent(groups[port]);
    for (int column = 1; column <= kColumnCount; ++column) {
      QCheckBox* input = MakeBox(groups[port], port, InputRow, column);
      // `clicked` comes from the user only; setChecked from the program never emits it.
      QObject::connect(input, &QCheckBox::clicked, input,
                       [input, onInputClick] { onInputClick(input); });
      boxes[port][InputRow][column - 1] = input;

      QCheckBox* output = MakeBox(groups[port], port, OutputRow, column);
      output->setEnabled(false);
      output->installEventFilter(passContextMenu);
      boxes[port][OutputRow][column - 1] = output;
    }
  }
  return boxes;
}

PortWord ReadRow(const CheckBoxRow& row) {
  PortWord word = 0;
  for (int column = 1; column <= kColumnCount; ++column)
    if (row[column - 1]->isChecked()) word |= MaskOfColumn(column);
  return word;
}

void ShowWord(const CheckBoxRow& row, PortWord word) {
  for (int column = kColumnCount; column >= 1; --column)
    row[column - 1]->setChecked((word & MaskOfColumn(column)) != 0);
}

int PortOfBox(const QCheckBox* box, const PortGroupBoxes& groups) {
  for (int port = 0; port < kPortCount; ++port)
    if (box->parentWidget() == groups[port]) return port;
  return -1;
}

}  // namespace gpio
