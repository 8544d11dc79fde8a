#include "trace/trace_clock.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace trace {

namespace {

using std::chrono::nanoseconds;

// Points closer than this give way to a newer one only while there is no older pair to use.
constexpr std::int64_t kSpan =
    std::chrono::duration_cast<TraceClock::Steady::duration>(std::chrono::milliseconds(20)).count();

// Under KVM the clock's readings stay out of the kernel (in the vDSO) only while the host keeps
// every core's counter in step; otherwise each one is a system call, a microsecond or more.
bool ClockReadInUserSpace() {
  std::int64_t fastest = INT64_MAX;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto before = TraceClock::Steady::now();
    const auto after = TraceClock::Steady::now();
    fastest = std::min<std::int64_t>(
        fastest, std::chrono::duration_cast<nanoseconds>(after - before).count());
  }
  return fastest < 300;
}

bool CounterUsable() {
#if defined(__x86_64__)
  // An invariant counter: one rate in every power state, the same on every core.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) || (edx & (1u << 8)) == 0) return false;
  // The kernel keeps its own time by the counter only when it found the counter sound on every
  // core; otherwise it has chosen another source, and so do we.
  std::ifstream file("/sys/devices/system/clocksource/clocksource0/current_clocksource");
  std::string source;
  if (!std::getline(file, source)) return false;
  return source == "tsc" || (source == "kvm-clock" && ClockReadInUserSpace());
#else
  return false;
#endif
}

}  // namespace

TraceClock::TraceClock(bool useCounter) : ticks_(useCounter && CounterUsable()) {
  if (ticks_) anchor_ = latest_ = Sample();
}

TraceClock::Point TraceClock::Sample() const {
  Point best;
  std::int64_t width = -1;
#if defined(__x86_64__)
  // The counter read between two clock reads; of a few tries, the pair read closest together
  // (a try the thread was preempted in is wide).
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::int64_t before = Steady::now().time_since_epoch().count();
    _mm_lfence();
    const auto ticks = static_cast<std::int64_t>(__rdtsc());
    _mm_lfence();
    const std::int64_t after = Steady::now().time_since_epoch().count();
    if (width < 0 || after - before < width) {
      width = after - before;
      best = {ticks, before + (after - before) / 2};
    }
  }
#endif
  return best;
}

void TraceClock::Calibrate() {
  if (!ticks_) return;
  const Point now = Sample();
  if (now.steady - anchor_.steady < kSpan) {
    // Still the first span: the newest point makes it the widest.
    latest_ = now;
  } else if (now.steady - latest_.steady >= kSpan) {
    anchor_ = latest_;
    latest_ = now;
  } else {
    return;
  }
  const std::int64_t ticks = latest_.ticks - anchor_.ticks;
  rate_ = ticks > 0 ? static_cast<std::int64_t>(std::ldexp(
                          static_cast<double>(latest_.steady - anchor_.steady) / ticks, 32))
                    : 0;
}

std::int64_t TraceClock::SteadyTime(std::int64_t reading) const {
  if (!ticks_) return reading;
  const __int128 scaled = static_cast<__int128>(reading - latest_.ticks) * rate_;
  return latest_.steady + static_cast<std::int64_t>(scaled >> 32);
}

}  // namespace trace
