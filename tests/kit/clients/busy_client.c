/* Takes part in simulated time but never waits: it reads the kit's clock in a loop for ever. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>

#include "vorlik_client.h"

int main(void) {
  vorlik_client_init();
  puts("busy client: reads the clock and never waits");
  fflush(stdout);
  /* volatile: the reads must happen, though nothing uses what they return. */
  for (;;) {
    volatile uint64_t now = vorlik_now_us();
    (void)now;
  }
}
