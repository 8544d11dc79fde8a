#pragma once

#include <QObject>
#include <QString>

#include "board/board_session.h"
#include "gpio/port_watcher.h"
#include "scenario/board_base.h"
#include "scenario/time_channel.h"

namespace scenario {

class VirtualClock;

// A board without a window: a board session and, in simulated time, the clock, nothing drawn.
// Besides the runner's watcher it takes extra observers of every word and line (a trace writer,
// say), called before the runner's watcher. With a simulated clock the client gets a time channel,
// and the session holds input for it until it waits (the clock then lets it in).
class HeadlessBoard : public QObject,
                      public BoardBase,
                      private TPortWatcher,
                      private board::InputGate {
 public:
  // `program`: the client's absolute path. `clock`, when given, must outlive the board.
  explicit HeadlessBoard(const QString& program, QObject* parent = nullptr,
                         VirtualClock* clock = nullptr);
  ~HeadlessBoard() override;

  // The board's InputWord(port), beside the session's InputWord(port, word) this board watches.
  using BoardBase::InputWord;

  void Start() override;
  void Stop() override;
  void Restart() override;
  void SetInput(int port, gpio::PortWord word) override;
  void CloseInput() override;
  // Refuses: there is nothing to draw. The refusal ends with `reason` when one was set.
  QString TakeScreenshot(const TakeScreenshotStep& step) override;
  // Why no window could be had, for the refusal of a take-screenshot step.
  void SetNoWindowReason(QString reason) { noWindowReason_ = std::move(reason); }

  // Adds a set-up for each client the board starts (before Start); it must outlive the board.
  void AddChildSetup(TChildSetup* setup) { session_.Link().AddChildSetup(setup); }

  // The client's process id while it runs.
  qint64 ClientPid() const { return session_.Link().ProcessId(); }

 private:
  const board::BoardSession& Session() const override { return session_; }

  // From the session, handed on to the board's observers and watcher.
  void OutputWord(int port, gpio::PortWord word) override;
  void InputWord(int port, gpio::PortWord word) override;
  void ClientLine(std::string_view line, LineNuls nuls) override;
  void ClientEnded(const TClientEnd& end) override;
  void ClientStartFailed(const TStartFailure& failure) override;
  void ClientRestarted() override;

  // InputGate: the clock's side.
  void ClientStarted() override;
  void ClientGone() override;
  void InputHeld() override;

  QString program_;
  QString noWindowReason_;
  VirtualClock* clock_;
  // Declared before the session, which uses it while it stops its client.
  TimeChannel time_;
  NoTimeChannel noTime_;
  board::BoardSession session_;
};

}  // namespace scenario
