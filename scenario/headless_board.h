#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "client/dos_command.h"
#include "scenario/board.h"

namespace scenario {

// A board without a window: the client on the link and the port protocol, nothing drawn. Besides
// the runner's watcher it takes extra observers of every word and line (a trace writer, say),
// called before the runner's watcher.
class HeadlessBoard : public QObject, public Board {
 public:
  // `program`: the client's absolute path.
  explicit HeadlessBoard(const QString& program, QObject* parent = nullptr);
  ~HeadlessBoard() override;

  void SetWatcher(TPortWatcher* watcher) override { watcher_ = watcher; }
  void AddObserver(TPortWatcher* observer) override;
  void Start() override;
  void Stop() override;
  void Restart() override;
  void SetInput(int port, gpio::PortWord word) override;
  gpio::PortWord InputWord(int port) const override;
  std::optional<gpio::PortWord> LastOutput(int port) const override;
  bool LedLit() const override { return ledLit_; }
  // Refuses: there is nothing to draw. The refusal ends with `reason` when one was set.
  QString TakeScreenshot(const TakeScreenshotStep& step) override;
  // Why no window could be had, for the refusal of a take-screenshot step.
  void SetNoWindowReason(QString reason) { noWindowReason_ = std::move(reason); }

  // The client's process id while it runs.
  qint64 ClientPid() const { return link_->ProcessId(); }

 private:
  template <typename Call>
  void Notify(Call call);
  void Line(std::string_view line, TOutputType outputType);

  TDosCommand* link_;
  QString program_;
  TPortWatcher* watcher_ = nullptr;
  std::vector<TPortWatcher*> observers_;
  std::array<gpio::PortWord, gpio::kPortCount> inputs_{};
  std::array<std::optional<gpio::PortWord>, gpio::kPortCount> outputs_{};
  bool ledLit_ = true;
  QString noWindowReason_;
};

}  // namespace scenario
