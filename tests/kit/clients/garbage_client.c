/*
 * Takes part in simulated time, waits once as it should, then writes a bad record on the channel
 * and waits for input; or, with `hellos`, says HELLO again and again without end, in bursts as
 * fast as the channel takes them, a wait between each two.
 *
 * Usage: vt_garbage_client [kind|short|long|reserved|hello|hellos]   (default kind: an unknown
 *        kind; hello: a second greeting, which a right kit never sends; hellos: greetings without
 *        end)
 */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "vorlik_client.h"
#include "vorlik_time_page.h"

enum { kHellosPerBurst = 100 };

static int wait_for_the_end(vorlik_reader* reader) {
  for (;;) {
    vorlik_wait_input(reader, -1);
    int port = 0;
    uint32_t word = 0;
    if (vorlik_poll_input(reader, &port, &word) == VORLIK_END_OF_INPUT) break;
  }
  puts("input closed");
  return 0;
}

/* A HELLO is said once; a kit that says it again and again talks nonsense. Each burst fills the
   channel as fast as the runner reads it; a wait of a simulated millisecond between bursts keeps
   the client's time going, so that only the HELLOs can fail it. */
static int flood_hellos(int channel, vorlik_reader* reader) {
  unsigned char record[VORLIK_TIME_RECORD_SIZE] = {0};
  const uint32_t kind = VORLIK_TIME_HELLO;
  const uint64_t channel_spoken = VORLIK_TIME_RECORDS_ONLY;
  memcpy(record, &kind, sizeof kind);
  memcpy(record + 8, &channel_spoken, sizeof channel_spoken);
  puts("writing hellos");
  fflush(stdout);
  for (;;) {
    for (int i = 0; i < kHellosPerBurst; ++i) {
      if (send(channel, record, sizeof record, MSG_NOSIGNAL) != (ssize_t)sizeof record)
        return wait_for_the_end(reader);
    }
    if (vorlik_wait_input(reader, 1) < 0) return 1;
    int port = 0;
    uint32_t word = 0;
    vorlik_status status;
    while ((status = vorlik_poll_input(reader, &port, &word)) != VORLIK_NOTHING) {
      if (status == VORLIK_END_OF_INPUT) return 0;
    }
  }
}

int main(int argc, char** argv) {
  const char* which = argc > 1 ? argv[1] : "kind";
  /* Read before the kit takes the variable away. */
  const char* named = getenv(VORLIK_TIME_FD_VARIABLE);
  const int channel = named != NULL ? atoi(named) : -1;

  vorlik_client_init();
  puts("garbage client");
  vorlik_reader reader;
  vorlik_reader_init(&reader);
  vorlik_wait_input(&reader, 1);

  uint32_t record[6] = {VORLIK_TIME_WAIT, 0, 0, 0, 0, 0}; /* until spoilt below */
  size_t size = VORLIK_TIME_RECORD_SIZE;
  if (strcmp(which, "hellos") == 0) {
    return flood_hellos(channel, &reader);
  }
  if (strcmp(which, "short") == 0) {
    size = 8;
  } else if (strcmp(which, "long") == 0) {
    size = 24;
  } else if (strcmp(which, "reserved") == 0) {
    record[1] = 1;
  } else if (strcmp(which, "hello") == 0) {
    record[0] = VORLIK_TIME_HELLO;
    record[2] = VORLIK_TIME_RECORDS_ONLY;
  } else {
    record[0] = 99;
  }
  puts("writing garbage");
  fflush(stdout);
  send(channel, record, size, MSG_NOSIGNAL);
  return wait_for_the_end(&reader);
}
