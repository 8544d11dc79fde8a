#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include "scenario/board.h"

// The window board lives in a module of its own, vorlik-window-board.so beside vorlik-run, so that
// vorlik-run loads Qt Widgets and Gui (and the window's code) only for a scenario that takes
// screenshots; every other scenario starts on Qt Core alone. The module and the program are built
// from one tree and installed together; the interface number guards against a stray module of
// another build.
struct WindowModule {
  int interface = 0;
  // The widget application, on the platform the caller chose (vorlik-run: offscreen).
  QCoreApplication* (*makeApplication)(int& argc, char** argv) = nullptr;
  // A board on the real window (TForm1, shown on that platform) playing against `program`, the
  // client's absolute path, owned by `parent`. Only while the application made above exists.
  scenario::Board* (*makeBoard)(const QString& program, QObject* parent) = nullptr;
};

inline constexpr int kWindowModuleInterface = 1;
// The module's one exported function: returns its WindowModule.
inline constexpr char kWindowModuleEntry[] = "vorlik_window_module";
