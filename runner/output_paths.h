#pragma once

#include <QString>

#include "runner/options.h"

// Why the outputs asked for cannot be written as asked, or empty (see output::RefuseColliding): an
// output that is a scenario file given, two outputs on one file, or a path that cannot take the
// output (a folder; a FIFO, which would hold vorlik-run in open() for good; a device, but for the
// log). Checked before anything runs.
QString RefuseCollidingOutputs(const RunOptions& options);
