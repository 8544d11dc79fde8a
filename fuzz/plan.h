#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpio/port_bits.h"
#include "scenario/fuzz_section.h"

// One fuzz run's inputs, drawn from the `fuzz:` section, and the plain scenario that plays them.
namespace fuzz {

// After `gap`, the bits under `mask` of the port's input word take `value` (or, for a glitch's
// edge, flip); the word, with its other bits as they are, goes to the client.
struct Event {
  scenario::Duration gap{};
  int port = 0;
  gpio::PortWord mask = 0;
  gpio::PortWord value = 0;
  bool flip = false;
  friend bool operator==(const Event&, const Event&) = default;
};

struct Plan {
  std::vector<Event> events;
  scenario::Duration tail{};  // after the last event, to the run's end
  friend bool operator==(const Plan&, const Plan&) = default;
};

// The run `seed` draws: every input's changes and every glitch's two edges, in the order of their
// times (at one time, in the section's order), for the section's length.
Plan DrawPlan(const scenario::FuzzSection& section, std::uint64_t seed);

// What each step of a played run stands for, to tell one failure from another.
struct StepOrigin {
  enum Kind { SetUp, Drive, Check, End };
  Kind kind = SetUp;
  int index = 0;  // the set-up step or the `always` step
};

struct PlayableRun {
  scenario::Scenario scenario;      // plain: no `fuzz:` section
  std::vector<StepOrigin> origins;  // one per step
};

// The file's steps, then the plan as set-input and delay steps with the `always` checks after each
// delay and at the end, then the client's input closed and its exit code expected.
PlayableRun BuildRun(const scenario::Scenario& base, const Plan& plan);

// A text that is the same for two plans exactly when they are the same.
std::string PlanKey(const Plan& plan);

}  // namespace fuzz
