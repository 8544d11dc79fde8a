#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "scenario/scenario.h"

namespace scenario {

// A scenario, or why the file was refused: one message "file:line:column: what is wrong". A file is
// checked whole before anything runs, so a scenario never half-runs.
struct LoadResult {
  std::optional<Scenario> scenario;
  QString error;
};

LoadResult LoadScenarioFile(const QString& path);
// The same for text already read; `path` names the file in messages and anchors relative paths.
LoadResult ParseScenario(const QByteArray& text, const QString& path);

// "200ms" and the like, as written in a file; nullopt when it is not a duration with a unit.
std::optional<Duration> ParseDuration(const QString& text);
// Whether `text` is a duration with a unit that is longer than the one day a duration may be.
bool DurationOverOneDay(const QString& text);

}  // namespace scenario
