// The anchor for start-up and idle CPU: the least a Qt Widgets program does to show a window.
//
// Usage: minimal_window [--exit-when-shown] [--label]
//   --exit-when-shown  prints "shown <CLOCK_MONOTONIC ns>" once the window is exposed, then exits;
//                      otherwise the window stays until closed.
//   --label            the window shows one short label in the front-end's font: the least a window
//                      with text does, which includes reading the font configuration.
#include <time.h>

#include <QApplication>
#include <QLabel>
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
  bool exitWhenShown = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--exit-when-shown") == 0) exitWhenShown = true;
    if (std::strcmp(argv[i], "--label") == 0) {
      auto* label = new QLabel(QStringLiteral("LED"), &window);
      QFont font;
      font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("IPA P Gothic")});
      font.setPixelSize(12);
      label->setFont(font);
      label->move(8, 8);
    }
  }
  window.show();
  if (exitWhenShown) {
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::printf("shown %lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
    std::fflush(stdout);
    return 0;
  }
  return QApplication::exec();
}
