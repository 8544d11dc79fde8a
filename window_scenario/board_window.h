#pragma once

#include "board/board_session.h"
#include "gpio/port_bits.h"
#include "gpio/port_watcher.h"

class QWidget;

// What the window board needs of the window it plays on, and no more: the main window implements
// it, so the scenario side of the window never sees the window's own unit.
class BoardWindow {
 public:
  virtual ~BoardWindow() = default;

  // The board session the window shows: its observers see every word and line as it comes, and
  // it holds the port words the panels show.
  virtual board::BoardSession& Session() = 0;
  // Sets the port's INPUT row to `word` and sends it as a click on the row does.
  virtual void SetGpioInputAsClick(int port, gpio::PortWord word) = 0;
  // Closes the client's standard input, as the end of a terminal session does; the window stays.
  virtual void CloseClientInput() = 0;
  // Shows the words that came since the last frame at once, so a picture taken now is current.
  virtual void ShowOutputNow() = 0;
  // Stops the client and releases the link, as closing the window does; the window stays.
  virtual void StopClient() = 0;
  // The board's reset: the client ends with everything it started and the same program starts
  // again; the INPUT rows stay and the new client is sent each word that is not 0, as a click
  // sends it (see TForm1). The watchers hear ClientRestarted.
  virtual void RestartClient() = 0;
  // The window itself: what a screenshot grabs, and what a stop put off until later lives with.
  virtual QWidget& Widget() = 0;
};
