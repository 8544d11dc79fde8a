/*
 * A test firmware with a fast tick, on the kit: counts ticks (1 ms unless told otherwise) and
 * reports the count on port 0 every so many ticks, and answers every input line at once.
 *
 * Usage: vt_tick_firmware [tick_us [report_every]]   (defaults 1000 and 100; 0 reports nothing
 *        after the start)
 */
#define _POSIX_C_SOURCE 200809L

#include <inttypes.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "vorlik_client.h"

static uint64_t ticks = 0;

static int answer(int port, uint32_t word) {
  if (printf("input %d:$%08" PRIX32 " at tick %" PRIu64 "\n", port, word, ticks) < 0) return -1;
  if (fflush(stdout) != 0) return -1;
  return port == 0 ? 0 : vorlik_report_output(port, word);
}

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const long long tick_us = argc > 1 ? atoll(argv[1]) : 1000;
  const unsigned long long report_every = argc > 2 ? strtoull(argv[2], NULL, 10) : 100;
  if (tick_us <= 0) return 2;
  vorlik_client_init();
  printf("tick firmware: tick %lld us, report every %llu\n", tick_us, report_every);
  if (vorlik_report_output(0, 0) != 0) return 1;

  vorlik_reader reader;
  vorlik_reader_init(&reader);
  uint64_t next_tick = vorlik_now_us() + (uint64_t)tick_us;
  for (;;) {
    const uint64_t now = vorlik_now_us();
    /* A late wake-up in real time catches up; in simulated time the runner wakes at the tick. */
    while (now >= next_tick) {
      ++ticks;
      next_tick += (uint64_t)tick_us;
      if (report_every != 0 && ticks % report_every == 0 &&
          vorlik_report_output(0, (uint32_t)ticks) != 0) {
        return 1;
      }
    }
    if (vorlik_wait_input_us(&reader, (int64_t)(next_tick - now)) < 0) return 1;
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
