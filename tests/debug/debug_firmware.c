/*
 * A test firmware for the debugging tests, on the kit: says "debug firmware ready", then every
 * 100 ms (simulated, in simulated time) says "tick N at T ms after W waits" and reports N on
 * port 0 (the count of waits shows any wake-up that should not have been); an input
 * word is echoed on its port's output at once; at the end of input it says "bye" and exits 0.
 *
 * With DEBUG_FIRMWARE_USE_AFTER_FREE=1 in its environment it first reads a word of memory it has
 * freed: a fault valgrind reports (the program itself goes on as if nothing had happened).
 */
#define _POSIX_C_SOURCE 200809L

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include "vorlik_client.h"

/* Kept where the compiler cannot follow it, so that the fault is left for valgrind to find. */
static int* volatile kept;

static int read_after_free(void) {
  int* words = malloc(4 * sizeof *words);
  if (words == NULL) return 0;
  words[1] = 7;
  kept = words;
  free(words);
  return kept[1];
}

int main(void) {
  vorlik_client_init();
  vorlik_reader reader;
  vorlik_reader_init(&reader);
  const char* plant = getenv("DEBUG_FIRMWARE_USE_AFTER_FREE");
  if (plant != NULL && plant[0] == '1') printf("read after free: %d\n", read_after_free() != 0);
  printf("debug firmware ready\n");
  fflush(stdout);
  uint64_t next = vorlik_now_ms() + 100;
  unsigned waits = 0;
  for (unsigned tick = 1;;) {
    const uint64_t now = vorlik_now_ms();
    if (now >= next) {
      printf("tick %u at %" PRIu64 " ms after %u waits\n", tick, now, waits);
      vorlik_report_output(0, tick);
      ++tick;
      next += 100;
      continue;
    }
    ++waits;
    if (vorlik_wait_input(&reader, (int)(next - now)) < 0) return 3;
    for (;;) {
      int port = 0;
      uint32_t word = 0;
      const vorlik_status status = vorlik_poll_input(&reader, &port, &word);
      if (status == VORLIK_NOTHING) break;
      if (status == VORLIK_END_OF_INPUT) {
        printf("bye\n");
        return 0;
      }
      if (status == VORLIK_PORT_INPUT) vorlik_report_output(port, word);
    }
  }
}
