#pragma once

#include <QObject>
#include <QString>

#include "scenario/board.h"

// Makes the board a scenario plays against, owned by `parent`. `program` is the client's absolute
// path (empty when none was found). The headless board serves every scenario; a board that can
// draw is the place to take over scenarios that need the window (Scenario::NeedsWindow).
scenario::Board* MakeBoard(const scenario::Scenario& scenario, const QString& program,
                           QObject* parent);
