// A library in the window module's place that is not of this vorlik-run: its entry answers with
// another interface, and nothing to call.
#include "scenario/window_module.h"

extern "C" [[gnu::visibility("default")]] const WindowModule* vorlik_window_module() {
  static const WindowModule stray{kWindowModuleInterface + 1, nullptr, nullptr};
  return &stray;
}
