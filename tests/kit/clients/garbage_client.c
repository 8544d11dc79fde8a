/*
 * Takes part in simulated time, waits once as it should, then writes a bad record on the channel
 * and waits for input.
 *
 * Usage: vt_garbage_client [kind|short|long|reserved|hello]   (default kind: an unknown kind;
 *        hello: a second greeting, which a right kit never sends)
 */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "vorlik_client.h"

int main(int argc, char** argv) {
  const char* which = argc > 1 ? argv[1] : "kind";
  /* Read before the kit takes the variable away. */
  const char* named = getenv("VORLIK_TIME_FD");
  const int channel = named != NULL ? atoi(named) : -1;

  vorlik_client_init();
  puts("garbage client");
  vorlik_reader reader;
  vorlik_reader_init(&reader);
  vorlik_wait_input(&reader, 1);

  uint32_t record[6] = {2, 0, 0, 0, 0, 0}; /* a WAIT, until spoilt below */
  size_t size = 16;
  if (strcmp(which, "short") == 0) {
    size = 8;
  } else if (strcmp(which, "long") == 0) {
    size = 24;
  } else if (strcmp(which, "reserved") == 0) {
    record[1] = 1;
  } else if (strcmp(which, "hello") == 0) {
    record[0] = 1;
    record[2] = 1;
  } else {
    record[0] = 99;
  }
  puts("writing garbage");
  fflush(stdout);
  send(channel, record, size, MSG_NOSIGNAL);

  for (;;) {
    vorlik_wait_input(&reader, -1);
    int port = 0;
    uint32_t word = 0;
    if (vorlik_poll_input(&reader, &port, &word) == VORLIK_END_OF_INPUT) break;
  }
  puts("input closed");
  return 0;
}
