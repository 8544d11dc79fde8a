// The window board module (see window_module.h): the only part of vorlik-run that knows widgets.

#include <QApplication>
#include <memory>

#include "app/VORLIK1.h"
#include "scenario/window_module.h"
#include "window_scenario/window_board.h"

namespace {

QCoreApplication* MakeApplication(int& argc, char** argv) { return new QApplication(argc, argv); }

scenario::Board* MakeBoard(const QString& program, QObject* parent) {
  auto form = std::make_unique<TForm1>(program);
  form->show();
  return new WindowBoard(std::move(form), program, parent);
}

constexpr WindowModule kModule{kWindowModuleInterface, MakeApplication, MakeBoard};

}  // namespace

extern "C" [[gnu::visibility("default")]] const WindowModule* vorlik_window_module() {
  return &kModule;
}
