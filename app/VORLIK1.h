#pragma once

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QWidget>
#include <array>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "board/board_session.h"
#include "client/dos_command.h"
#include "gpio/gpio_panels.h"
#include "gpio/port_watcher.h"
#include "log/log_view.h"
#include "scenario/time_channel.h"
#include "window_scenario/board_window.h"

class FrameThrottle;
class PaintHold;
class TLogWindow;

// The main window: the board picture with its LED, the log of the client's output, the five port
// panels and the context menu that chooses what is in view. The board itself is the window's
// board session: the panels and the LED show its words, a click asks it to send, and the window
// is one of its observers. A scenario plays on it as a BoardWindow.
class TForm1 : public QWidget, public BoardWindow, private TPortWatcher {
 public:
  explicit TForm1(QWidget* parent = nullptr);
  // Runs `clientProgram` (an absolute path) as the client instead of looking for Brennix.exe, when
  // not empty. `watchers` are attached before the client starts, so they also see a client that
  // cannot be found at all (see AddPortWatcher).
  explicit TForm1(QString clientProgram, std::vector<TPortWatcher*> watchers = {},
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // The designed controls, in their design order.
  TLogView* LogMemo;
  QLabel* Image1;
  QLabel* LED_On_Image;
  QGroupBox* FGPIO0GrpBox;
  QGroupBox* FGPIO1GrpBox;
  QGroupBox* FGPIO2GrpBox;
  QGroupBox* FGPIO3GrpBox;
  QGroupBox* FGPIO4GrpBox;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QLabel* Label7;
  QLabel* Label8;
  QLabel* Label9;
  QLabel* Label10;
  QLabel* Label3;
  QMenu* PopupMenu1;
  QAction* N1;
  QAction* FGPIO1;

  void FormCreate(QObject* Sender);
  void FormClose(QObject* Sender, QCloseEvent* Action);
  void N1Click(QObject* Sender);
  void FGPIO1Click(QObject* Sender);

  // The client's command line as FormCreate gives it to the link, for a window made with
  // `clientProgram`.
  static QString ClientCommandLine(const QString& clientProgram);

  // The window's outer size as the design counts it, frame included.
  QSize OuterSize() const;

  // The log in a window of its own (Ctrl+L), made when first asked for; null until then.
  void ShowLogWindow();
  TLogWindow* LogWindow() const { return logWindow_; }

  // Watchers are observers of the window's board session: they see every word and line as it
  // comes, in the session's order (see board::BoardSession); the window does not own them. Attach
  // them before the event loop first runs to see everything from the client's first line.
  void AddPortWatcher(TPortWatcher* watcher);
  void RemovePortWatcher(TPortWatcher* watcher);
  board::BoardSession& Session() override { return *session_; }
  // When the client was started, on the monotonic clock (a trace's time 0); the clock's zero while
  // no client was.
  std::chrono::steady_clock::time_point ClientStartTime() const {
    return ClientCommand ? ClientCommand->StartTime() : std::chrono::steady_clock::time_point{};
  }

  // Sets the port's INPUT row to `word` and sends it as a click on the row does (a scenario's
  // set-input): the client and the watchers cannot tell it from a click.
  void SetGpioInputAsClick(int port, gpio::PortWord word) override;
  // Shows the words that came since the last frame at once, so a picture taken now is current.
  void ShowOutputNow() override;
  // FormClose without closing the window.
  void StopClient() override { FormClose(this, nullptr); }
  void CloseClientInput() override { session_->CloseInput(); }
  QWidget& Widget() override { return *this; }
  // The board's reset (Ctrl+R, F5): the client ends as on close, with everything it started, and
  // the same program starts again; a client that had ended or was not found starts if it can be
  // found now. The window, its views and the INPUT rows stay, and the new client is sent each
  // INPUT word that is not 0, as a click sends it. The OUTPUT rows and the LED keep their words
  // until the new client reports; the log keeps its lines and draws a rule where the restart
  // came. Does nothing once the window has closed.
  void RestartClient() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* event) override;

 private:
  friend class tst_Window;

  void GpioCheckBoxClick(QCheckBox* Sender);
  // The window's part in a complete line the session tells: none beyond the log (the link wrote
  // the line there) and, for a port line, the word that follows as SetGpioOutput.
  void ClientCommandNewLine(TDosCommand* Sender, std::string_view NewLine, TOutputType OutputType);
  // The port's INPUT word, as the session holds it and the row shows it.
  gpio::PortWord GetGpioInput(int port) const;
  // The port's output word is shown at the next frame.
  void SetGpioOutput(int port, gpio::PortWord word);

  // The session's events, as one of its observers.
  void OutputWord(int port, gpio::PortWord word) override { SetGpioOutput(port, word); }
  void ClientLine(std::string_view line, LineNuls nuls) override;
  // The log marks what the client was sent and how it ended, between its lines.
  void InputWord(int port, gpio::PortWord word) override;
  void ClientRestarted() override;
  void ClientEnded(const TClientEnd& end) override;

  // The size is set as the design's outer size; Qt sets the client area inside the frame.
  void SetOuterWidth(int width);
  void SetOuterHeight(int height);
  gpio::PortGroupBoxes GroupBoxes() const;
  // Shows the words and the LED state that arrived since the last frame.
  void ShowPendingOutput();

  gpio::GpioCheckBoxArray GpioCheckBoxes{};
  // A client that keeps no simulated time is given no time channel, whatever our environment says.
  NoTimeChannel noTimeChannel_;
  board::BoardSession* session_ = nullptr;
  // The session's link while the window is open; null once it has closed.
  TDosCommand* ClientCommand = nullptr;
  QString clientProgram_;                // empty: Brennix.exe, looked up
  std::vector<TPortWatcher*> watchers_;  // until the session is made

  // Port lines can arrive by the million per second; the boxes and the LED show the last word of
  // each port once a frame, which looks the same as applying every word as it comes.
  FrameThrottle* outputThrottle_ = nullptr;
  // A click's repaint waits (briefly) for the client's answer, so both are painted together.
  PaintHold* clickPaintHold_ = nullptr;
  unsigned pendingPorts_ = 0;  // the ports whose words the next frame shows
  TLogWindow* logWindow_ = nullptr;
};

extern TForm1* Form1;
