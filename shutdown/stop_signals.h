#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a call on the event loop (a self-pipe: the handler only
// writes a byte), so a program can stop its clients and close what it writes before it goes.
//
// However many of them come, in whatever order, they are one request to stop: the first is
// handed on, once, and every later one is taken and dropped, so that nothing cuts the stop short.
// GNU timeout signals the program and then its whole process group, a user presses Ctrl+C again,
// a service manager signals the group: each is one stop, whole. SIGQUIT (Ctrl+\) keeps its
// default action: it ends the program at once, as the way out of a stop that does not end.
//
// Once caught, the signals stay caught for the rest of the process's life: one that comes after
// the stop finds nothing left to stop. One instance per process.
class StopSignals : public QObject {
 public:
  // Catches the signals from now on, before the application object or the event loop exist: a
  // signal that comes early waits for the StopSignals made later. Called first thing in main;
  // the constructor calls it too.
  static void Catch();
  // Whether a signal has come, though the event loop may not have heard of it yet.
  static bool Asked();

  explicit StopSignals(QObject* parent = nullptr);
  ~StopSignals() override;

  // Called once, on the event loop, with the number of the first signal that came.
  std::function<void(int signal)> OnSignal;

 private:
  QSocketNotifier* notifier_ = nullptr;
};
