#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpio/port_watcher.h"
#include "scenario/board.h"
#include "scenario/line_matcher.h"
#include "scenario/nearest_line.h"
#include "scenario/scenario.h"
#include "scenario/scenario_clock.h"

class QTimer;

namespace scenario {

// How a scenario ended.
struct Outcome {
  enum Kind {
    Passed,
    Failed,       // a step failed
    StartFailed,  // the client could not be started
    TimedOut,     // the whole scenario ran past its time
    Aborted       // stopped from outside (Ctrl+C)
  };
  Kind kind = Passed;
  int step = 0;  // the step it ended at, 1-based; 0 when none had begun
  QString message;
};

struct StepReport {
  int step = 0;  // 1-based
  bool passed = false;
  Duration elapsed{};  // on the scenario's clock: simulated time when the scenario plays in it
};

// Plays a scenario's steps against a board, asynchronously on the event loop of the thread it lives
// on: no blocking wait, no nested loop. Waits are checked on every word and line as the board
// reports it. When it finishes it lets go of the board's watcher; stopping (or keeping) the client
// is the owner's business. Steps take their time from `clock` (the board's simulated clock, say),
// or from the real one when none is given; the scenario's own timeout is always real time.
class Runner : public QObject, private TPortWatcher {
 public:
  Runner(Scenario scenario, Board& board, QObject* parent = nullptr,
         ScenarioClock* clock = nullptr);
  ~Runner() override;

  // Called after each step, and once at the end. The owner may delete the runner (deleteLater)
  // from inside OnFinished, and stop the board.
  std::function<void(const StepReport&)> OnStepDone;
  std::function<void(const Outcome&)> OnFinished;

  // The longest the whole scenario may take; zero for no bound. Set before Start.
  Duration scenarioTimeout{};

  // Installs itself as the board's watcher, starts the client and plays the first steps.
  void Start();
  // Ends the scenario at once as Aborted, with `why` in the message.
  void Abort(const QString& why);

  const Scenario& scenario() const { return scenario_; }
  const ScenarioClock& clock() const { return *clock_; }
  bool IsFinished() const { return finished_; }
  // The step now playing, 1-based; past the last one when all have passed.
  int CurrentStep() const { return index_ + 1; }

 private:
  // TPortWatcher
  void OutputWord(int port, gpio::PortWord word) override;
  void ClientLine(std::string_view line, LineNuls nuls) override;
  void ClientEnded(const TClientEnd& end) override;
  void ClientStartFailed(const TStartFailure& failure) override;
  void ClientRestarted() override;

  void Advance();
  // Begins the current step; true when it is already done (passed).
  bool Begin();
  void Pass();
  void Fail(const QString& what);
  void StepTimedOut();
  void StartStepTimer(Duration span);
  void StopStepTimer();
  Duration StepElapsed() const { return clock_->Now() - stepStart_; }
  void ClockFault(const ScenarioClock::Fault& fault);
  void Finish(Outcome::Kind kind, const QString& message);
  QString Prefix() const;
  QString PrefixOf(int index) const;
  // True when the line broke a forbid-log (the scenario has failed).
  bool Forbidden(std::string_view line);
  QString LastOutputText(int port) const;
  QString ClientState() const;
  const Step& Current() const { return scenario_.steps[std::size_t(index_)]; }

  Scenario scenario_;
  Board& board_;
  ScenarioClock* clock_;
  QTimer* wholeTimer_;
  Duration stepStart_{};
  int index_ = 0;
  bool waiting_ = false;
  bool advancing_ = false;
  bool started_ = false;
  bool finished_ = false;
  std::optional<TClientEnd> end_;
  std::string lastLine_;
  bool sawLine_ = false;
  bool printedAny_ = false;  // a complete line has come from the client since it started
  std::unique_ptr<LineMatcher> matcher_;  // the current wait-log's, made as it starts
  std::optional<NearestLine> nearest_;    // the current wait-log's nearest line so far
  // The forbid-logs that watch now, beside the steps.
  struct Forbid {
    int index = 0;  // its step, 0-based
    std::unique_ptr<LineMatcher> matcher;
    std::optional<Duration> until;  // on the scenario's clock; none: to the end
  };
  std::vector<Forbid> forbids_;
};

}  // namespace scenario
