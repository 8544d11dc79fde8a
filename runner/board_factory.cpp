#include "runner/board_factory.h"

#include <QApplication>
#include <memory>

#include "app/VORLIK1.h"
#include "app/window_board.h"
#include "scenario/headless_board.h"

scenario::Board* MakeBoard(const scenario::Scenario& scenario, const QString& program,
                           QObject* parent) {
  // A scenario that takes screenshots plays on the real window, drawn offscreen (vorlik-run makes
  // a widget application for it); without one, its take-screenshot step fails with a message.
  if (scenario.NeedsWindow() && qobject_cast<QApplication*>(QCoreApplication::instance())) {
    auto form = std::make_unique<TForm1>(program);
    form->show();
    return new WindowBoard(std::move(form), program, parent);
  }
  return new scenario::HeadlessBoard(program, parent);
}
