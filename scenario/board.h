#pragma once

#include <QString>
#include <optional>

#include "gpio/port_bits.h"
#include "gpio/port_watcher.h"
#include "scenario/scenario.h"

// What a scenario plays against: a board with a running client. The headless board runs the client
// on the link alone; the window's board is the window itself. The runner knows nothing else.
//
// Contract:
// - Start() starts the client (a board that cannot start it reports ClientStartFailed, with the
//   path it tried in TStartFailure::program) and returns at once. From then on the board tells its
//   watcher, on the owning thread's event loop and in the order things happen, about every applied
//   output word, every input word sent, every complete client line (port line or not; before
//   OutputWord for a port line), and the client's end or failure to start. It updates its own state
//   (LastOutput, LedLit) before it calls the watcher.
// - A watcher may call any board method from inside a call, Stop() included, but must not destroy
//   the board there.
// - Every output word is reported as it comes, never only the last of a burst: a wait must see a
//   word that a once-a-frame display would skip.
namespace scenario {

class Board {
 public:
  virtual ~Board() = default;

  // The one watcher the runner installs before Start(); null removes it. It is called after every
  // observer, so it may stop the board.
  virtual void SetWatcher(TPortWatcher* watcher) = 0;
  // Adds an observer that sees the same calls as the watcher (a log file, a trace), for the board's
  // whole life; the observer must outlive the board or be removed with it.
  virtual void AddObserver(TPortWatcher* observer) = 0;
  virtual void Start() = 0;
  // Ends the client and everything it started; no watcher call after it returns.
  virtual void Stop() = 0;
  // A reset: ends the client and everything it started, as Stop does, tells the watchers
  // (ClientRestarted), and starts the same program again the way Start did. The INPUT rows keep
  // their words and the new client is sent each one that is not 0, as a click sends it; the last
  // output words and the LED stay until the new client reports. Also starts a client that had
  // ended or could not be started. May be called from inside a watcher call.
  virtual void Restart() = 0;

  // The port's INPUT row takes `word`, and the client receives exactly the line a click on that
  // row sends (gpio::FormatPortLine + CR LF).
  virtual void SetInput(int port, gpio::PortWord word) = 0;
  // Closes the client's standard input after what was sent before it; later inputs go nowhere.
  virtual void CloseInput() = 0;
  // The port's INPUT row as it is now (all zero at start).
  virtual gpio::PortWord InputWord(int port) const = 0;
  // The last output word the client reported for the port, if any.
  virtual std::optional<gpio::PortWord> LastOutput(int port) const = 0;
  // The LED: lit while bit 18 of the last applied output word, of any port, is 0; lit at start.
  virtual bool LedLit() const = 0;

  // Saves (and compares) a picture of the board. Returns an empty text on success, else what went
  // wrong; a board without a window says so.
  virtual QString TakeScreenshot(const TakeScreenshotStep& step) = 0;
};

}  // namespace scenario
