#include "app/paint_hold.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <utility>

PaintHold::PaintHold(QWidget* window, std::chrono::milliseconds longest)
    : QObject(window), window_(window) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(longest);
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
