#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "client/dos_command.h"
#include "scenario/board_base.h"

namespace scenario {

class VirtualClock;

// A board without a window: the client on the link and the port protocol, nothing drawn. Besides
// the runner's watcher it takes extra observers of every word and line (a trace writer, say),
// called before the runner's watcher. With a simulated clock the client gets a time channel, and
// input for it is held until it waits (the clock then lets it in).
class HeadlessBoard : public QObject, public BoardBase {
 public:
  // `program`: the client's absolute path. `clock`, when given, must outlive the board.
  explicit HeadlessBoard(const QString& program, QObject* parent = nullptr,
                         VirtualClock* clock = nullptr);
  ~HeadlessBoard() override;

  void Start() override;
  void Stop() override;
  void Restart() override;
  void SetInput(int port, gpio::PortWord word) override;
  void CloseInput() override;
  // Refuses: there is nothing to draw. The refusal ends with `reason` when one was set.
  QString TakeScreenshot(const TakeScreenshotStep& step) override;
  // Why no window could be had, for the refusal of a take-screenshot step.
  void SetNoWindowReason(QString reason) { noWindowReason_ = std::move(reason); }

  // The client's process id while it runs.
  qint64 ClientPid() const { return link_->ProcessId(); }

 private:
  void Line(std::string_view line, TOutputType outputType);
  // The port's INPUT word to the client, as a click sends it.
  void SendInput(int port);
  bool ReleaseInput();
  // The client has ended or was stopped.
  void ClientGone();

  TDosCommand* link_;
  QString program_;
  QString noWindowReason_;
  VirtualClock* clock_;
  QByteArray held_;         // input lines waiting for the client's next wait
  bool closeHeld_ = false;  // and then the end of its input
};

}  // namespace scenario
