/*
 * How fast each core runs a fixed loop now, in ms (the best of five). Under a hypervisor the
 * cores of one machine need not be alike, nor stay so: a core shared with a busy neighbour on the
 * host runs the same loop several times slower, with no steal time to show for it. Every figure
 * of a run is read against this one, taken at the run's start and at its end.
 *
 * Usage: core_speed [prefix]     prints RESULT <prefix>.cpuN_ms for every online core
 */
#define _GNU_SOURCE

#include <sched.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

static double loop_ms(void) {
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    const double start = now_ms();
    volatile unsigned long sum = 0;
    for (unsigned long i = 0; i < 50000000UL; ++i) sum += i;
    const double ms = now_ms() - start;
    if (run == 0 || ms < best) best = ms;
  }
  return best;
}

int main(int argc, char* argv[]) {
  const char* prefix = argc > 1 ? argv[1] : "core";
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  for (long cpu = 0; cpu < count; ++cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) continue;
    printf("RESULT %s.cpu%ld_ms %.2f\n", prefix, cpu, loop_ms());
  }
  return 0;
}
