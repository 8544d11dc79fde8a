/*
 * Measures real time for a scenario: a monotonic elapsed timer gives Now() in microseconds, and
 * one precise single-shot QTimer calls the stored callback when a step's span ends.
 */
#include "scenario/scenario_clock.h"

#include <QTimer>
#include <chrono>

namespace scenario {

RealClock::RealClock(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  // Guarded so that a timeout with no callback set does nothing.
  connect(timer_, &QTimer::timeout, this, [this] {
    if (due_) due_();
  });
  clock_.start();
}

Duration RealClock::Now() const {
  return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(clock_.nsecsElapsed()));
}

void RealClock::StartStepTimer(Duration span, std::function<void()> due) {
  due_ = std::move(due);
  // QTimer counts whole milliseconds; a wait is never cut short.
  timer_->start(std::chrono::ceil<std::chrono::milliseconds>(span));
}

void RealClock::StopStepTimer() { timer_->stop(); }

}  // namespace scenario
