/*
 * Coalesces change requests into at most one flush per 16 ms frame, using a single-shot precise
 * timer and a clock that restarts at each flush.
 */
#include "log/frame_throttle.h"

FrameThrottle::FrameThrottle(std::function<void()> flush, QObject* parent)
    : QObject(parent), flush_(std::move(flush)) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &FrameThrottle::Flush);
}

void FrameThrottle::Request() {
  if (timer_.isActive()) return;
  const auto elapsed = SinceFlush();
  // For example, a request 5 ms after a flush fires in 11 ms, and one 20 ms after fires on the
  // next event-loop pass.
  timer_.start(elapsed >= kFrame ? std::chrono::milliseconds(0) : kFrame - elapsed);
}

void FrameThrottle::RequestAtOnce() {
  if (timer_.isActive()) return;
  const auto elapsed = SinceFlush();
  if (elapsed >= kFrame) return Flush();
  timer_.start(kFrame - elapsed);
}

std::chrono::milliseconds FrameThrottle::SinceFlush() const {
  // Before any flush, a whole frame counts as elapsed, so the first request flushes at once.
  return std::chrono::milliseconds(sinceFlush_.isValid() ? sinceFlush_.elapsed() : kFrame.count());
}

void FrameThrottle::FlushNow() {
  if (timer_.isActive()) Flush();
}

void FrameThrottle::Flush() {
  // The timer stops and the clock restarts before the callback runs, so a request made inside the
  // callback waits for the next frame.
  timer_.stop();
  sinceFlush_.start();
  flush_();
}
