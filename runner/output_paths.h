#pragma once

#include <QString>
#include <vector>

#include "runner/options.h"
#include "scenario/loader.h"

// Why the outputs asked for cannot be written as asked, or empty (see output::RefuseColliding): an
// output that is a scenario file given or the program a scenario's client runs (`loaded`, one per
// file, in order), two outputs on one file, or a path that cannot take the output (a folder; a
// FIFO, which would hold vorlik-run in open() for good; a device, but for the log). Checked once
// the files are read, before anything is opened or runs.
QString RefuseCollidingOutputs(const RunOptions& options,
                               const std::vector<scenario::LoadResult>& loaded);
