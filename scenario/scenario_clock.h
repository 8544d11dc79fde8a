#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>

#include "scenario/scenario.h"

class QTimer;

namespace scenario {

// The time a scenario's steps are measured in, and the one timer a step needs (a delay ending, a
// wait's timeout). The real clock is the event loop's; the simulated one moves only when the
// client waits (see VirtualClock).
class ScenarioClock {
 public:
  // What went wrong with the client's time keeping, for the runner to end the scenario with.
  struct Fault {
    enum Kind {
      NotTakingPart,  // the client never kept time with the kit
      Broken          // it did, then broke the channel (garbage, closed it, ...)
    };
    Kind kind = Broken;
    QString message;
  };

  virtual ~ScenarioClock() = default;

  // Time since the client was started.
  virtual Duration Now() const = 0;
  // Calls `due` once `span` from now has passed, unless stopped or restarted first. One timer.
  virtual void StartStepTimer(Duration span, std::function<void()> due) = 0;
  virtual void StopStepTimer() = 0;
  // The scenario begins: time 0.
  virtual void Begin() = 0;
  // Why time stands still, for a run that ran past its real time; empty when it does not.
  virtual QString Stall() const { return {}; }
  // True when Now() is simulated time.
  virtual bool Simulated() const { return false; }

  std::function<void(const Fault&)> OnFault;
};

// The event loop's timers and the monotonic clock.
class RealClock : public QObject, public ScenarioClock {
 public:
  explicit RealClock(QObject* parent = nullptr);

  Duration Now() const override;
  void StartStepTimer(Duration span, std::function<void()> due) override;
  void StopStepTimer() override;
  void Begin() override { clock_.start(); }

 private:
  QTimer* timer_;
  std::function<void()> due_;
  QElapsedTimer clock_;
};

}  // namespace scenario
