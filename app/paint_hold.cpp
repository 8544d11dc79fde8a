#include "app/paint_hold.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <utility>

PaintHold::PaintHold(QWidget* window, std::chrono::microseconds longest)
    : QObject(window), window_(window) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  // Qt's timers count in milliseconds; a hold is at least one.
  timer_.setInterval(std::max<int>(1, static_cast<int>((longest.count() + 999) / 1000)));
  connect(&timer_, &QTimer::timeout, this, &PaintHold::Release);
}

void PaintHold::Begin() {
  if (!holding_) timer_.start();
  holding_ = true;
}

void PaintHold::Release() {
  timer_.stop();
  holding_ = false;
  if (!std::exchange(held_, false)) return;
  // The window's repaint manager asks for one repaint at a time and waits for it: the request it
  // made is the one that was held, so it is made again here.
  QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

bool PaintHold::Takes(const QEvent* event) {
  if (!holding_ || event->type() != QEvent::UpdateRequest) return false;
  held_ = true;
  return true;
}
