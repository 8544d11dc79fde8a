#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "client/child_setup.h"
#include "gpio/port_watcher.h"
#include "kit/vorlik_time_page.h"
#include "runner/options.h"
#include "scenario/line_pattern.h"

class QProcess;
class QSocketNotifier;

namespace scenario {
class VirtualClock;
}

// What each client of a run that may be debugged is given: its wrapper (--client-wrapper), and
// leave for vorlik-run and its children (the debugger) to attach to it where Yama's ptrace_scope
// is 1. The kit declares that in the client itself (PR_SET_PTRACER, after the exec and so through
// any wrapper), from the variable named here.
class ClientDebugSetup : public TChildSetup {
 public:
  static constexpr const char* kPtracerVariable = VORLIK_PTRACER_VARIABLE;
  explicit ClientDebugSetup(QStringList wrapper) : wrapper_(std::move(wrapper)) {}
  TChildExtras Prepare() override;

 private:
  QStringList wrapper_;
};

// One scenario's stop for a debugger (--stop-at): arms the scenario's simulated clock, and when
// the clock holds, says where on standard error and waits, costing nothing, for a line or the end
// of standard input, or for --debug-command to end; then the clock goes on.
class DebugStop : public QObject, public TPortWatcher {
 public:
  struct Target {
    QString name;                             // the scenario's
    std::function<qint64()> pid;              // the client's, while it runs
    std::function<int()> step;                // the step playing
    std::function<void(const QString&)> say;  // one line on standard error
  };
  // `at`: the stop's time in simulated nanoseconds (Time and Failure), else the line to match.
  DebugStop(const StopAt& stop, std::optional<qint64> at, QStringList debugCommand, Target target,
            scenario::VirtualClock& clock, QObject* parent = nullptr);
  ~DebugStop() override;

  // For the end of the run: what it says when the scenario ended before the stop came; empty
  // when it came.
  QString NotReached(qint64 endedAtNs) const;

  // TPortWatcher: the first line that matches stops the clock at the client's next wait.
  void ClientLine(std::string_view line, LineNuls nuls) override;

  // {pid}, {time} and {step} replaced in each word: a value never becomes a word of its own.
  static QStringList Substitute(const QStringList& words, qint64 pid, const QString& time,
                                int step);

 private:
  void Hold();
  void WaitForInput();
  void Go();

  StopAt stop_;
  QStringList debugCommand_;
  Target target_;
  scenario::VirtualClock& clock_;
  std::unique_ptr<scenario::LinePattern> pattern_;
  QProcess* debugger_ = nullptr;
  QSocketNotifier* input_ = nullptr;
};
