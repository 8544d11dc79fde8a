#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "client/dos_command.h"
#include "scenario/board_base.h"

namespace scenario {

// A board without a window: the client on the link and the port protocol, nothing drawn. Besides
// the runner's watcher it takes extra observers of every word and line (a trace writer, say),
// called before the runner's watcher.
class HeadlessBoard : public QObject, public BoardBase {
 public:
  // `program`: the client's absolute path.
  explicit HeadlessBoard(const QString& program, QObject* parent = nullptr);
  ~HeadlessBoard() override;

  void Start() override;
  void Stop() override;
  void Restart() override;
  void SetInput(int port, gpio::PortWord word) override;
  void CloseInput() override { link_->CloseInput(); }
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

  TDosCommand* link_;
  QString program_;
  QString noWindowReason_;
};

}  // namespace scenario
