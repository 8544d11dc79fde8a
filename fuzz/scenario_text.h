#pragma once

#include <QByteArray>

#include "scenario/scenario.h"

namespace fuzz {

// A plain scenario as a file the loader reads back to the same steps: every step in the form a
// file writes it, durations in whole units (exact), texts in double quotes.
QByteArray ScenarioText(const scenario::Scenario& scenario);

}  // namespace fuzz
