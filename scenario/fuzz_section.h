#pragma once

#include <vector>

#include "gpio/port_bits.h"
#include "scenario/scenario.h"

// A scenario's `fuzz:` section as read from its file: what a fuzz run may drive and what it must
// keep true. Plain data; the runs themselves are drawn and played by vorlik-run (fuzz/).
namespace scenario {

// A span to draw from, both ends included; `lo` is never above `hi`.
struct DurationRange {
  Duration lo{};
  Duration hi{};
  friend bool operator==(const DurationRange&, const DurationRange&) = default;
};

// After each gap the port's input word takes random values on the bits under `mask`; its other
// bits keep what they had.
struct FuzzInput {
  SourcePos pos;
  int port = 0;
  gpio::PortWord mask = 0;
  DurationRange gap;
};

// Every so often one of the bits under `mask` flips for a short pulse and flips back.
struct FuzzGlitch {
  SourcePos pos;
  int port = 0;
  gpio::PortWord mask = 0;
  DurationRange width;
  DurationRange every;
};

struct FuzzSection {
  SourcePos pos;
  Duration length{};  // simulated time of the random part of each run
  std::vector<FuzzInput> inputs;
  std::vector<FuzzGlitch> glitches;
  // Expect steps checked after every input has had its gap and at the end of the run.
  std::vector<Step> always;
  // The code the client must end with once its input closes at the run's end.
  int exitCode = 0;
};

}  // namespace scenario
