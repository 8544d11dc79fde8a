/*
 * Takes part in simulated time and keeps its runner busy.
 *
 * Usage: vt_busy_client [clock|lines]
 *   clock (default): reads the kit's clock in a loop for ever and never waits.
 *   lines: floods its standard output with numbered lines ("flood 0: ...", "flood 1: ...", ...),
 *          as fast as the pipe takes them, and waits a simulated millisecond after every
 *          thousandth, so that its scenario's time moves on; ends when its input closes.
 */
#define _POSIX_C_SOURCE 200809L

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "vorlik_client.h"

enum { kLinesPerWait = 1000 };

static int flood_lines(void) {
  vorlik_reader reader;
  vorlik_reader_init(&reader);
  for (uint64_t line = 0;; ++line) {
    if (printf("flood %" PRIu64 ": a line of a neighbour that talks without end\n", line) < 0)
      return 1;
    if (line % kLinesPerWait != kLinesPerWait - 1) continue;
    if (fflush(stdout) != 0 || vorlik_wait_input_us(&reader, 1000) < 0) return 1;
    int port = 0;
    uint32_t word = 0;
    vorlik_status status;
    while ((status = vorlik_poll_input(&reader, &port, &word)) != VORLIK_NOTHING) {
      if (status == VORLIK_END_OF_INPUT) return 0;
    }
  }
}

int main(int argc, char** argv) {
  vorlik_client_init();
  if (argc > 1 && strcmp(argv[1], "lines") == 0) return flood_lines();
  puts("busy client: reads the clock and never waits");
  fflush(stdout);
  /* volatile: the reads must happen, though nothing uses what they return. */
  for (;;) {
    volatile uint64_t now = vorlik_now_us();
    (void)now;
  }
}
