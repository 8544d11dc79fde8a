#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "gpio/port_bits.h"
#include "scenario/line_matcher.h"

// A scenario as read from its file: plain data, no behaviour. Every step remembers where it was
// written, so a failure can point at its line.
namespace scenario {

using Duration = std::chrono::microseconds;

// Every wait that does not give its own timeout waits this long.
inline constexpr Duration kDefaultTimeout = std::chrono::seconds(5);

struct SourcePos {
  int line = 0;  // 1-based
  int column = 0;
  friend bool operator==(const SourcePos&, const SourcePos&) = default;
};

// A port word to compare against: the bits under `mask` must equal those of `word`.
struct WordMatch {
  int port = 0;
  gpio::PortWord word = 0;
  gpio::PortWord mask = ~gpio::PortWord{0};
  bool Matches(gpio::PortWord actual) const { return ((actual ^ word) & mask) == 0; }
  friend bool operator==(const WordMatch&, const WordMatch&) = default;
};

struct DelayStep {
  SourcePos pos;
  Duration duration{};
};

// The port's INPUT row takes the bits under `mask` from `word` (all of them for a whole word, one
// for `bit:`); the client then receives the row's whole word, as a click on the row sends it.
struct SetInputStep {
  SourcePos pos;
  int port = 0;
  gpio::PortWord word = 0;
  gpio::PortWord mask = ~gpio::PortWord{0};
};

// Waits until the port's last reported output word matches.
struct WaitOutputStep {
  SourcePos pos;
  WordMatch match;
  Duration timeout = kDefaultTimeout;
};

// Checks the port's last reported output word at once.
struct ExpectOutputStep {
  SourcePos pos;
  WordMatch match;
};

struct WaitLedStep {
  SourcePos pos;
  bool lit = false;
  Duration timeout = kDefaultTimeout;
};

struct ExpectLedStep {
  SourcePos pos;
  bool lit = false;
};

// Waits for a complete client line that arrives while the step runs: equal to the text, holding
// it anywhere, or matched by the regular expression anywhere in the line (LineMatcher). The
// pattern is kept as its text and made when the step runs: a long scenario holds no compiled
// patterns.
struct WaitLogStep {
  SourcePos pos;
  LineWanted wanted;
  Duration timeout = kDefaultTimeout;
};

// Takes no time: from here on, for `span` or (without one) to the scenario's end, a client line
// that matches fails the scenario, beside the steps that follow.
struct ForbidLogStep {
  SourcePos pos;
  LineWanted wanted;
  std::optional<Duration> span;
};

// A button held: the port's INPUT bit takes `level`, stays for `span`, and takes the other level
// again; each change reaches the client as a click on the row sends it.
struct PressStep {
  SourcePos pos;
  int port = 0;
  int bit = 0;
  bool level = true;
  Duration span{};
};

// Waits for the client to end with this exit code, or killed by this signal.
struct ExpectExitStep {
  SourcePos pos;
  bool signalled = false;
  int code = 0;
  Duration timeout = kDefaultTimeout;
};

// Closes the client's standard input: the firmware reads end of file, as at the end of a terminal
// session, and its own way out (last lines, exit code) can be checked with the steps after it.
struct CloseInputStep {
  SourcePos pos;
};

// Saves a picture of the window, and compares it with a reference picture when one is given.
// Paths are absolute (the loader resolves them against the scenario's folder).
struct TakeScreenshotStep {
  SourcePos pos;
  QString saveTo;
  QString compareWith;  // empty: no comparison
  int tolerance = 0;    // largest difference allowed per colour channel, 0-255
};

// Where a screenshot that differs from its reference gets its difference picture: beside it, as
// NAME.diff.png.
inline QString DifferencePathFor(const QString& screenshotPath) {
  const QFileInfo info(screenshotPath);
  return info.dir().filePath(info.completeBaseName() + QStringLiteral(".diff.png"));
}

// A reset of the board: the client ends with everything it started and starts afresh; the INPUT
// rows stay and the new client is sent each word that is not 0 (see Board::Restart).
struct RestartClientStep {
  SourcePos pos;
};

using Step = std::variant<DelayStep, SetInputStep, WaitOutputStep, ExpectOutputStep, WaitLedStep,
                          ExpectLedStep, WaitLogStep, ExpectExitStep, CloseInputStep,
                          TakeScreenshotStep, RestartClientStep, ForbidLogStep, PressStep>;

inline SourcePos PosOf(const Step& step) {
  return std::visit([](const auto& s) { return s.pos; }, step);
}

// Real: the scenario's durations are the machine's time. Virtual: they are simulated time, which
// the runner moves and a client that keeps time with the kit lives in.
enum class TimeMode { Real, Virtual };

struct FuzzSection;  // scenario/fuzz_section.h

struct Scenario {
  QString file;                    // the path it was read from, as given
  QString name;                    // the file's `name`, or the file's base name
  QString client;                  // absolute path of the file's `client`, or empty
  TimeMode time = TimeMode::Real;  // the file's `time`
  std::vector<Step> steps;
  // The file's `fuzz:` section, or null: its steps are then the set-up of each fuzz run.
  std::shared_ptr<const FuzzSection> fuzz;

  bool NeedsWindow() const {
    for (const Step& step : steps)
      if (std::holds_alternative<TakeScreenshotStep>(step)) return true;
    return false;
  }
};

}  // namespace scenario
