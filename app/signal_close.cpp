#include "app/signal_close.h"

#include <QTimer>
#include <QWidget>

#include "shutdown/stop_signals.h"

SignalClose::SignalClose(QWidget& window) {
  auto* signals = new StopSignals(this);
  signals->OnSignal = [this, &window](int signal) {
    if (signal_) return;
    signal_ = signal;
    // From the event loop, as any close: the signal may come while the window is busy in a call
    // of its own.
    QTimer::singleShot(0, &window, [&window] { window.close(); });
  };
}
