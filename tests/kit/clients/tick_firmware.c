/*
 * A test firmware with a fast tick, on the kit: counts ticks (1 ms unless told otherwise) and
 * reports the count on port 0 every so many ticks, and answers every input line at once.
 *
 * Usage: vt_tick_firmware [tick_us [report_every]]   (defaults 1000 and 100; 0 reports nothing
 *        after the start). A scenario runner passes no arguments, so the environment's
 *        VORLIK_TICK_US and VORLIK_REPORT_EVERY set the same (the arguments win).
 *
 * With VORLIK_TICK_WORK_US=W each tick takes W microseconds of real time (a sleep by other means:
 * in simulated time no time passes), so that its runner has to wait for its next WAIT.
 *
 * With VORLIK_TICKS=N it stops after N ticks with the line
 *   tick stats: ticks=N median_ns=M p99_ns=P max_ns=X
 * the real time of its waits (CLOCK_MONOTONIC, read around each call), and exits 0: in simulated
 * time that is the client's own view of one wake-up.
 */
#define _POSIX_C_SOURCE 200809L

#include <inttypes.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "vorlik_client.h"

static uint64_t ticks = 0;

/* The waits' real durations, kept in a histogram so that memory stays flat however long it runs:
   exact below 1024 ns, then 512 buckets for each power of two (a fifth of a percent wide). */
enum { kMantissaBits = 9, kBuckets = (64 - kMantissaBits + 2) << kMantissaBits };
static uint32_t histogram[kBuckets];
static uint64_t waits = 0;
static uint64_t longest_ns = 0;

static uint64_t real_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

static unsigned bucket_of(uint64_t ns) {
  unsigned shift = 0;
  while ((ns >> shift) >= (2u << kMantissaBits)) ++shift;
  /* From 1024 ns on, ns >> shift is 512 .. 1023 and the shift picks the row of buckets. */
  return (shift << kMantissaBits) + (unsigned)(ns >> shift);
}

static uint64_t low_end_of(unsigned bucket) {
  if (bucket < (2u << kMantissaBits)) return bucket;
  const unsigned shift = (bucket >> kMantissaBits) - 1;
  return (uint64_t)(bucket - (shift << kMantissaBits)) << shift;
}

static void count_wait(uint64_t ns) {
  ++histogram[bucket_of(ns)];
  ++waits;
  if (ns > longest_ns) longest_ns = ns;
}

static uint64_t percentile_ns(double p) {
  uint64_t rank = (uint64_t)(p / 100.0 * (double)waits + 0.999999);
  if (rank < 1) rank = 1;
  uint64_t seen = 0;
  for (unsigned i = 0; i < kBuckets; ++i) {
    seen += histogram[i];
    if (seen >= rank) return low_end_of(i);
  }
  return longest_ns;
}

static long long setting(int argc, char** argv, int index, const char* variable,
                         long long fallback) {
  const char* text = argc > index ? argv[index] : getenv(variable);
  return text != NULL ? strtoll(text, NULL, 10) : fallback;
}

static int answer(int port, uint32_t word) {
  if (printf("input %d:$%08" PRIX32 " at tick %" PRIu64 "\n", port, word, ticks) < 0) return -1;
  if (fflush(stdout) != 0) return -1;
  return port == 0 ? 0 : vorlik_report_output(port, word);
}

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const long long tick_us = setting(argc, argv, 1, "VORLIK_TICK_US", 1000);
  const long long report_every = setting(argc, argv, 2, "VORLIK_REPORT_EVERY", 100);
  const long long tick_limit = setting(argc, argv, 99, "VORLIK_TICKS", 0);
  const long long work_us = setting(argc, argv, 99, "VORLIK_TICK_WORK_US", 0);
  if (tick_us <= 0 || report_every < 0 || tick_limit < 0 || work_us < 0) return 2;
  const struct timespec work = {(time_t)(work_us / 1000000), (long)(work_us % 1000000) * 1000};
  vorlik_client_init();
  printf("tick firmware: tick %lld us, report every %lld\n", tick_us, report_every);
  if (vorlik_report_output(0, 0) != 0) return 1;

  vorlik_reader reader;
  vorlik_reader_init(&reader);
  uint64_t next_tick = vorlik_now_us() + (uint64_t)tick_us;
  for (;;) {
    const uint64_t now = vorlik_now_us();
    /* A late wake-up in real time catches up; in simulated time the runner wakes at the tick. */
    while (now >= next_tick) {
      if (work_us != 0) nanosleep(&work, NULL);
      ++ticks;
      next_tick += (uint64_t)tick_us;
      if (report_every != 0 && ticks % (uint64_t)report_every == 0 &&
          vorlik_report_output(0, (uint32_t)ticks) != 0) {
        return 1;
      }
    }
    if (tick_limit != 0 && ticks >= (uint64_t)tick_limit) {
      printf("tick stats: ticks=%" PRIu64 " median_ns=%" PRIu64 " p99_ns=%" PRIu64
             " max_ns=%" PRIu64 "\n",
             ticks, percentile_ns(50), percentile_ns(99), longest_ns);
      return 0;
    }
    const uint64_t before = real_ns();
    const int ready = vorlik_wait_input_us(&reader, (int64_t)(next_tick - now));
    count_wait(real_ns() - before);
    if (ready < 0) return 1;
    for (;;) {
      int port = 0;
      uint32_t word = 0;
      const vorlik_status status = vorlik_poll_input(&reader, &port, &word);
      if (status == VORLIK_NOTHING) break;
      if (status == VORLIK_END_OF_INPUT) {
        printf("input closed at tick %" PRIu64 "\n", ticks);
        return 0;
      }
      if (status == VORLIK_PORT_INPUT && answer(port, word) != 0) return 1;
    }
  }
}
