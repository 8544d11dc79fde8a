#pragma once

#include "runner/options.h"
#include "scenario/loader.h"

// vorlik-run --fuzz: the one scenario's fuzz campaign on the event loop, its lines, its report
// (one test case for the campaign) and its exit code: 0 every run passed, 1 a run failed (42 one
// hung past --timeout), 2 the file or an option is wrong, 3 the client cannot start or does not
// keep time with the kit (said once), 130 interrupted.
int RunFuzz(int& argc, char** argv, const RunOptions& options, const scenario::LoadResult& loaded);
