#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "app/client_messages.h"
#include "app/command_line.h"
#include "app/font_warmup.h"
#include "app/signal_close.h"
#include "gpio/port_watcher.h"
#include "log/log_file.h"
#include "scenario/scenario.h"
#include "trace/port_trace.h"
#include "trace/trace_watcher.h"
#include "window_scenario/session_recorder.h"

class ProgramWatcher;
class TForm1;
class WindowScenario;

// What one run of the window program is made of besides the window: each piece is made here, when
// the options ask for it, and the program's main calls the phases in order. A new piece is a member
// below and a line in each phase it takes part in.
//
//   Prepare       before the application object; a fault ends the program with nothing shown:
//                 the scenario, read whole; the client, chosen; outputs on one file, on the
//                 scenario's, on the client's program or on what is no file are refused, every
//                 file as it was; the recording's file, probed; the trace, its header on disk; the
//                 log file, made empty; then the fonts warm up.
//   BeforeWindow  the recorder; the client messages (see FirstWatchers); the fonts are ready.
//   OnWindow      the window is made and its client just started: the recorder and the trace
//                 watch it; the signals close it; the scenario player plays on it; the client's
//                 program file is watched for rebuilds.
//   Shown         the scenario starts.
//   End           the window has closed and stopped its client: the trace gets its end; a
//                 scenario cut short is told; the recording is written; the log file is closed;
//                 the exit code. The pieces
//                 that play on the window are gone when it returns, before the window goes.
class Session {
 public:
  Session(QString programName, CommandLineOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Nothing when everything is ready, else the line for standard error.
  std::optional<QString> Prepare();
  void BeforeWindow();
  // The client the window runs (an absolute path; empty: Brennix.exe, looked up).
  const QString& Client() const { return client_; }
  // The watchers the window takes when it is made, so they see a client that cannot start too.
  std::vector<TPortWatcher*> FirstWatchers();
  void OnWindow(TForm1& form);
  void Shown();
  // `loopCode`: what the event loop returned.
  int End(int loopCode);

 private:
  // Why the outputs asked for cannot be written as asked (see output::RefuseColliding), or empty.
  QString RefuseCollidingOutputs() const;
  int ExitCode(int loopCode);
  void WatchRebuilds(TForm1& form);

  const QString programName_;
  const CommandLineOptions options_;
  QString client_;

  // Made before the window, gone after it.
  std::optional<scenario::Scenario> played_;
  std::unique_ptr<trace::PortTrace> trace_;
  std::optional<FontWarmUp> fonts_;
  std::optional<SessionRecorder> recorder_;
  std::optional<ClientMessages> messages_;
  LogFile logFile_;
  std::optional<LogFileLines> logLines_;

  // Playing on the window, gone before it.
  TForm1* form_ = nullptr;
  std::optional<SignalClose> signalClose_;
  std::optional<TTraceWatcher> traceWatcher_;
  std::unique_ptr<WindowScenario> player_;
  std::unique_ptr<ProgramWatcher> rebuilds_;
  std::optional<int> scenarioCode_;
};
