/*
 * Takes part in simulated time, waits once, then closes its channel and lives on in a plain read
 * of standard input: it does not end by itself, so the runner must notice the channel has closed.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "vorlik_client.h"

int main(void) {
  /* Read before the kit takes the variable away. */
  const char* named = getenv("VORLIK_TIME_FD");
  const int channel = named != NULL ? atoi(named) : -1;

  vorlik_client_init();
  puts("closing client");
  vorlik_reader reader;
  vorlik_reader_init(&reader);
  vorlik_wait_input(&reader, 1);
  puts("closing the channel");
  fflush(stdout);
  close(channel);

  char bytes[256];
  while (read(STDIN_FILENO, bytes, sizeof bytes) > 0) {
  }
  return 0;
}
