#pragma once

#include <chrono>
#include <cstdint>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace trace {

// The clock a trace reads for every word it is handed. A read of steady_clock goes through the
// kernel's clock source, some 45 ns under a hypervisor's paravirtual clock: most of what a word
// may cost. Where the processor's time-stamp counter runs at one rate whatever the core does, and
// the kernel itself keeps time by it, a word costs one read of that counter, and the writer's
// thread turns the counts into steady_clock's nanoseconds between two readings of both clocks.
// Elsewhere a reading is steady_clock's own.
class TraceClock {
 public:
  using Steady = std::chrono::steady_clock;

  // With `useCounter` false the counter is never used, where it would be.
  explicit TraceClock(bool useCounter = true);

  // True when readings are counter ticks rather than steady_clock's nanoseconds.
  bool CountsTicks() const { return ticks_; }

  // A reading for now; cheap, on any thread.
  std::int64_t Read() const {
#if defined(__x86_64__)
    if (ticks_) return static_cast<std::int64_t>(__rdtsc());
#endif
    return Steady::now().time_since_epoch().count();
  }

  // On the converting thread: a fresh pair of readings of both clocks, taken after every reading
  // that will be converted until the next call was made.
  void Calibrate();
  // On the converting thread: steady_clock's time (its ticks since its epoch) of a reading.
  std::int64_t SteadyTime(std::int64_t reading) const;

 private:
  struct Point {
    std::int64_t ticks = 0;
    std::int64_t steady = 0;
  };
  Point Sample() const;

  bool ticks_ = false;
  // The rate comes from two points some milliseconds apart, so the reading error of either
  // (tens of nanoseconds) shifts it by millionths.
  Point anchor_;
  Point latest_;
  // Steady ticks per counter tick, in units of 2^-32: a multiplication and a shift per word.
  std::int64_t rate_ = 0;
};

}  // namespace trace
