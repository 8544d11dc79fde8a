#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

class QEvent;
class QWidget;

// Holds a window's repaint back for a moment. A click repaints its box on the next pass of the
// event loop, before the client has had the time to answer it; holding that repaint until the
// answer is shown paints the clicked box and the answer in one go, and the answer is handled a
// whole repaint sooner. A hold never lasts longer than `longest`, so a client that does not answer
// sees the box repainted within a fraction of a frame.
class PaintHold : public QObject {
 public:
  PaintHold(QWidget* window, std::chrono::milliseconds longest);

  // From now until Release, or `longest` has passed, the window's repaint waits.
  void Begin();
  // Paints what waited, on the next pass of the event loop; nothing when nothing waits.
  void Release();
  bool Holding() const { return holding_; }
  // For the window's event(): whether `event` is a repaint that waits (and is taken for later).
  bool Takes(const QEvent* event);

 private:
  QWidget* window_;
  QTimer timer_;
  bool holding_ = false;
  bool held_ = false;
};
