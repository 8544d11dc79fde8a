#pragma once

#include <QObject>
#include <QString>

#include "scenario/board.h"
#include "scenario/window_module.h"

namespace scenario {
class VirtualClock;
}

// Makes the board each scenario plays against. A scenario that takes screenshots plays on the
// real window from the window module, when vorlik-run loaded it (and made its widget application);
// every other scenario, and that one without the module, plays on the headless board, where a
// take-screenshot step fails saying why.
class BoardFactory {
 public:
  // Headless boards only.
  BoardFactory() = default;
  // `window`: the loaded module, or null, and then `noWindow` says why there is none.
  BoardFactory(const WindowModule* window, QString noWindow)
      : window_(window), noWindow_(std::move(noWindow)) {}

  // Owned by `parent`. `program` is the client's absolute path (empty when none was found).
  // `clock`, for a scenario in simulated time, goes to its headless board.
  scenario::Board* Make(const scenario::Scenario& scenario, const QString& program, QObject* parent,
                        scenario::VirtualClock* clock = nullptr) const;

 private:
  const WindowModule* window_ = nullptr;
  QString noWindow_;
};
