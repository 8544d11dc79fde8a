#pragma once

#include <QString>
#include <vector>

#include "runner/result.h"

// Writes a JUnit XML report: one test suite, one test case per scenario in the order given. A
// failed step or a scenario past its time is a <failure>; a client that could not start, a file
// that was refused or an interrupted run is an <error>; a scenario that never ran is <skipped>.
// Returns an empty text, or what went wrong.
QString WriteJUnit(const QString& path, const std::vector<ScenarioResult>& results, double seconds);
