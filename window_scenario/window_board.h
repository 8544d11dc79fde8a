#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gpio/port_watcher.h"
#include "scenario/board_base.h"
#include "scenario/runner.h"
#include "scenario/transcript.h"
#include "window_scenario/board_window.h"

// The scenario board on the window: an observer of the window's board session, which holds the
// words and tells every event in its order (see board::BoardSession); set-input goes through the
// INPUT row as a click does, and the OUTPUT rows and the LED follow on screen as always. What this
// board adds is what needs the window: its pictures. The form's client is started by the form
// itself when it is made; Start() only reports a client that could not be found then.
class WindowBoard : public QObject, public scenario::BoardBase, private TPortWatcher {
 public:
  // The board's InputWord(port), beside the session's InputWord(port, word) this board watches.
  using scenario::BoardBase::InputWord;

  // Plays on `form`, which must outlive the board. `program` is the client the form was given
  // (empty: Brennix.exe, looked up). Make the board before the event loop first runs, so that it
  // sees the client's first line.
  WindowBoard(BoardWindow& form, QString program, QObject* parent = nullptr);
  // Owns the form (vorlik-run's window, drawn offscreen).
  WindowBoard(std::unique_ptr<BoardWindow> form, QString program, QObject* parent = nullptr);
  ~WindowBoard() override;

  void Start() override;
  // No watcher call after it returns. The client ends at once, or, when Stop is called from inside
  // a call of the form's link, as soon as that call has returned (the link cannot be released
  // while it runs).
  void Stop() override;
  // The form's restart (see TForm1::RestartClient), also from inside a call of its link.
  void Restart() override;
  void SetInput(int port, gpio::PortWord word) override;
  void CloseInput() override;
  // A PNG of the window as it is shown now (the words of this very moment included).
  QString TakeScreenshot(const scenario::TakeScreenshotStep& step) override;

 private:
  const board::BoardSession& Session() const override { return *session_; }

  // From the session.
  void OutputWord(int port, gpio::PortWord word) override;
  void InputWord(int port, gpio::PortWord word) override;
  void ClientLine(std::string_view line, LineNuls nuls) override;
  void ClientEnded(const TClientEnd& end) override;
  void ClientStartFailed(const TStartFailure& failure) override;
  void ClientRestarted() override;

  bool Quiet() const override { return stopped_; }
  QString ProgramName() const;

  std::unique_ptr<BoardWindow> owned_;
  BoardWindow* form_;
  board::BoardSession* session_;
  QString program_;
  int inCall_ = 0;  // inside a call from the form's link
  bool started_ = false;
  bool stopped_ = false;
};

// Plays a scenario in the shown window: prints each step as vorlik-run does and, at the end, the
// outcome, and hands over vorlik-run's exit code for it. Every scenario plays in real time here, a
// person watching, also one whose file asks for simulated time: its outcome says so, as does
// RealTimeNote, so that a check written for simulated time that fails here does not fail
// unexplained.
class WindowScenario : public QObject {
 public:
  WindowScenario(scenario::Scenario scenario, BoardWindow& form, const QString& program,
                 QObject* parent = nullptr);
  ~WindowScenario() override;

  // Called once when the scenario has ended, with its exit code; the client is stopped by then
  // (or, from inside a link call, right after). The window stays for the owner to close.
  std::function<void(int exitCode)> OnFinished;

  // Plays the first steps at once; call it once the window is shown.
  void Start();
  bool IsFinished() const { return finished_; }
  // What to say when the window is closed before the scenario has ended.
  QString ClosedEarlyMessage() const;
  // For the program to say at start when the file asks for simulated time, which the window does
  // not give; empty when it asks for real time.
  QString RealTimeNote() const;

 private:
  void Finished(const scenario::Outcome& outcome);

  // The time of the transcript's lines: since the scenario started.
  QElapsedTimer clock_;
  // What a failure ends with, as vorlik-run shows it; it sees the board from its start, and goes
  // after it.
  scenario::Transcript transcript_;
  // The runner is declared after the board, so it lets go of the board before the board goes.
  WindowBoard board_;
  scenario::Runner runner_;
  int stepsDone_ = 0;
  bool finished_ = false;
};
