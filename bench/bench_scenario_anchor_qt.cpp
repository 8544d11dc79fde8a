// Start-up anchor for vorlik-run: the least a Qt Core program does before a first step, an
// application object and one pass of its event loop, then a line and the exit.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  QTimer::singleShot(0, &application, [] {
    std::puts("first");
    std::fflush(stdout);
    QCoreApplication::exit(0);
  });
  return QCoreApplication::exec();
}
