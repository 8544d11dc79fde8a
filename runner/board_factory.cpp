/*
 * Chooses each scenario's board: headless on the simulated clock when it needs no window, else the
 * module's window board, else a headless board carrying the reason none exists.
 */
#include "runner/board_factory.h"

#include "scenario/headless_board.h"

scenario::Board* BoardFactory::Make(const scenario::Scenario& scenario, const QString& program,
                                    QObject* parent, scenario::VirtualClock* clock) const {
  if (!scenario.NeedsWindow()) return new scenario::HeadlessBoard(program, parent, clock);
  if (window_) return window_->makeBoard(program, parent);
  auto* board = new scenario::HeadlessBoard(program, parent);
  board->SetNoWindowReason(noWindow_);
  return board;
}
