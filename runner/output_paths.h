#pragma once

#include <QString>

#include "runner/options.h"

// Why the outputs asked for cannot be written as asked, or empty: an output that is a scenario file
// given (it would be overwritten before it is read again), two outputs on one file (one would
// destroy the other), or a path that cannot take the output (a folder; a FIFO, which would hold
// vorlik-run in open() for good). Checked before anything runs.
QString RefuseCollidingOutputs(const RunOptions& options);
