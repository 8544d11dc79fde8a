#include "runner/board_factory.h"

#include "scenario/headless_board.h"

scenario::Board* MakeBoard(const scenario::Scenario& /*scenario*/, const QString& program,
                           QObject* parent) {
  return new scenario::HeadlessBoard(program, parent);
}
