// The anchor for start-up and idle CPU: the least a Qt Widgets program does to show a window.
//
// Usage: minimal_window [--exit-when-shown]
//   --exit-when-shown  prints "shown <CLOCK_MONOTONIC ns>" once the window is exposed, then exits;
//                      otherwise the window stays until closed.
#include <time.h>

#include <QApplication>
#include <QWidget>
#include <QtTest>
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("minimal"));
  // The front-end's first size, so that both paint the same area.
  window.resize(282, 223);
  window.show();
  if (argc > 1 && std::strcmp(argv[1], "--exit-when-shown") == 0) {
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::printf("shown %lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
    std::fflush(stdout);
    return 0;
  }
  return QApplication::exec();
}
