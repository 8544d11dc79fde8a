#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

// Lets a view show what changed at most once a frame. A request after a quiet spell is flushed on
// the next pass of the event loop, so a single line shows at once; during a flood the flush waits
// for the end of the frame, so the widgets do their work once per frame, not once per line.
// Nothing runs while there is nothing to show: the timer is single-shot.
class FrameThrottle : public QObject {
 public:
  static constexpr std::chrono::milliseconds kFrame{16};

  FrameThrottle(std::function<void()> flush, QObject* parent);

  // Something changed: flush soon.
  void Request();
  // The same, but a request after a quiet spell is flushed before this returns: for a view whose
  // flush is cheap and whose change is wanted at once (a port word a click was answered with).
  // Further requests within the frame wait for its end, as with Request.
  void RequestAtOnce();
  // Flush now if anything is pending (e.g. before a test reads the widgets).
  void FlushNow();
  // Whether a flush is due: the only time the throttle has a timer running.
  bool Pending() const { return timer_.isActive(); }

 private:
  void Flush();
  std::chrono::milliseconds SinceFlush() const;

  std::function<void()> flush_;
  QTimer timer_;
  QElapsedTimer sinceFlush_;
};
