#pragma once

#include <QString>

#include "scenario/window_module.h"

// The window module, or why there is none.
struct LoadedWindowModule {
  const WindowModule* module = nullptr;
  QString error;  // one line, when `module` is null
};

// Loads the window module from the folder of the running program's own file (links resolved, as
// bin/vorlik-run leads into the private program folder), and from nowhere else: not the current
// folder, not a search path, not the environment. Call it at most once; the module stays loaded
// for the life of the process.
LoadedWindowModule LoadWindowModule();

// Where LoadWindowModule looks: `fileName` in the running program's folder; empty when that
// folder cannot be told.
QString WindowModulePath(const QString& fileName);
