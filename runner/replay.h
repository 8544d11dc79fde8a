#pragma once

#include <QString>

#include "runner/options.h"

// The command that plays one scenario of this run again in simulated time and stops at its first
// failure, with the options that change what the run does (the client, its wrapper); quoted for a
// POSIX shell, one line. Every report of a failure ends with it, after ReplayLead.
QString ReplayCommand(const RunOptions& options, const QString& file, const QString& client);

// What joins a failure's message to its replay command.
inline constexpr char16_t kReplayLead[] = u"; replay it with: ";
