// Start-up of the front-end as the program does it, client included: prints
// "shown <CLOCK_MONOTONIC ns>" once the window is exposed, then exits. launch_timer supplies the
// start time, so the figure covers loading, Qt's start, the window and the client's start.
#include <QApplication>
#include <QIcon>
#include <QtTest>
#include <cstdio>
#include <memory>

#include "app/font_warmup.h"
#include "bench_common.h"

using namespace Qt::StringLiterals;

int main(int argc, char* argv[]) {
  // As app/PRJ_VORLIK1.cpp does before it shows the window.
  FontWarmUp fonts;
  QApplication app(argc, argv);
  QApplication::setWindowIcon(QIcon(u":/icon.png"_s));
  fonts.Wait();
  const auto form = std::make_unique<TForm1>();
  Form1 = form.get();
  form->show();
  if (!QTest::qWaitForWindowExposed(form.get())) return 1;
  std::printf("shown %lld\n", static_cast<long long>(bench::NowNs()));
  std::fflush(stdout);
  Form1 = nullptr;
  return 0;
}
