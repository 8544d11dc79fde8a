#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "log/log_file.h"
#include "runner/board_factory.h"
#include "runner/options.h"
#include "runner/result.h"
#include "scenario/loader.h"
#include "trace/port_trace.h"

// Runs the scenarios of one vorlik-run call, up to --jobs at once, all on the one event loop. Each
// scenario gets a fresh client, and its client (with everything in its process group) is stopped
// as soon as the scenario ends, however it ends.
class Batch : public QObject {
 public:
  // `loaded`: one load result per file named, in order; `boards` makes each scenario's board.
  Batch(RunOptions options, std::vector<scenario::LoadResult> loaded, BoardFactory boards,
        QObject* parent = nullptr);
  ~Batch() override;

  // Called once, when every scenario has its result, with vorlik-run's exit code.
  std::function<void(int exitCode)> OnFinished;

  void Start();
  // Stops every running scenario and runs no more (Ctrl+C).
  void Interrupt(const QString& why);

  const std::vector<ScenarioResult>& Results() const { return results_; }
  // For --stop-at failure: the simulated instant each scenario failed at (none for one that
  // passed or did not play in simulated time), and, for the run that stops there, the same given.
  std::vector<std::optional<qint64>> FailureTimes() const;
  void SetStopTimes(std::vector<std::optional<qint64>> times) { stopTimes_ = std::move(times); }

 private:
  struct Job;
  trace::TraceOptions TraceOptionsFor(std::size_t index) const;
  bool ProbeTraces();
  // Whether the scenario plays in simulated time (the option, or its file, says so; never one
  // that takes screenshots, which plays on the window in real time).
  bool Simulated(const scenario::Scenario& scenario) const;
  void StartNext();
  void MakePieces(Job& job, scenario::Scenario scenario, const QString& program);
  void JobDone(Job* job, const scenario::Outcome& outcome);
  void Print(const QString& text);
  void PrintError(const QString& text);
  void FinishIfDone();
  int ExitCode() const;

  RunOptions options_;
  std::vector<scenario::LoadResult> loaded_;
  BoardFactory boards_;
  std::vector<ScenarioResult> results_;
  std::vector<std::unique_ptr<Job>> running_;
  // Finished jobs, destroyed from the event loop (or with the batch), never inside their own calls.
  std::vector<std::unique_ptr<Job>> retired_;
  std::size_t next_ = 0;
  bool interrupted_ = false;
  bool finished_ = false;
  bool outputFailed_ = false;  // the log, a trace or the report could not be written whole
  bool outputClosed_ = false;  // standard output's reader has gone
  std::FILE* out_ = stdout;    // where the run's lines go: standard error when the log is on stdout
  QString brennix_;            // Brennix.exe as the window finds it, looked up once
  LogFile log_;
  // Whether each scenario plays in simulated time, known before its scenario goes to its job.
  std::vector<bool> simulated_;
  // The simulated time each scenario ended at, for the end of its trace.
  std::vector<trace::Nanoseconds> simulatedEnd_;
  QElapsedTimer clock_;
  std::vector<std::optional<qint64>> stopTimes_;
  std::vector<std::optional<qint64>> failedAt_;
};
