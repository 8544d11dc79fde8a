#pragma once

#include <QString>
#include <functional>

#include "gpio/port_watcher.h"

// The one line each for what a user must hear about the client even though the window shows
// nothing of it: no client found, a client the system would not start, a client that ended by
// itself. Nothing else is said.
class ClientMessages : public TPortWatcher {
 public:
  using Print = std::function<void(const QString& line)>;

  // `commandLine` is the link's; every line starts with `programName` and a colon and goes to
  // `print` without its line end.
  ClientMessages(QString programName, QString commandLine, Print print);

  void ClientEnded(const TClientEnd& end) override;
  void ClientStartFailed(const TStartFailure& failure) override;

 private:
  QString prefix_;
  QString commandLine_;
  Print print_;
};

// The texts, without the program's name. `searchFolders` are where a bare name was looked for.
QString StartFailureText(const QString& commandLine, const TStartFailure& failure,
                         const QStringList& searchFolders);
QString ClientEndText(const QString& commandLine, const TClientEnd& end);
