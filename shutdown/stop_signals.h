#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a call on the event loop (a self-pipe: the handler only
// writes a byte), so a program can stop its clients and close what it writes before it goes.
// One instance per process.
class StopSignals : public QObject {
 public:
  explicit StopSignals(QObject* parent = nullptr);
  ~StopSignals() override;

  // Called with the signal's number; a second signal while stopping ends the program at once.
  std::function<void(int signal)> OnSignal;

 private:
  QSocketNotifier* notifier_ = nullptr;
};
