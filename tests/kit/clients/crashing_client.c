/* Takes part in simulated time for three ticks of 1 ms, then aborts in the middle of a slice, in
   the middle of a line. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include "vorlik_client.h"

int main(void) {
  /* A crash on purpose leaves no core file behind. */
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);

  vorlik_client_init();
  puts("crashing client");
  fflush(stdout);
  vorlik_reader reader;
  vorlik_reader_init(&reader);
  for (uint32_t tick = 1; tick <= 3; ++tick) {
    while (vorlik_now_us() < tick * 1000u) {
      vorlik_wait_input_us(&reader, (int64_t)(tick * 1000u - vorlik_now_us()));
      int port = 0;
      uint32_t word = 0;
      if (vorlik_poll_input(&reader, &port, &word) == VORLIK_END_OF_INPUT) return 1;
    }
    if (vorlik_report_output(0, tick) != 0) return 1;
  }
  puts("crashing now");
  fputs("half a li", stdout);
  fflush(stdout);
  abort();
}
