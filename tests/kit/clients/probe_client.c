/*
 * Runs the kit calls named on its command line, one after the other, and prints what each
 * returned, so that a test can play the runner's side of the channel against the real kit.
 *
 *   init        vorlik_client_init()
 *   ms:N us:N   vorlik_wait_input / vorlik_wait_input_us with that timeout (may be negative)
 *               -> "wait R at U us"
 *   poll        vorlik_poll_input -> "input P:$W at U us", "line TEXT at U us", "nothing", "end"
 *   clock:N     reads both clocks N times -> "clock M ms U us" (the last read)
 *   child       starts this program as "inherited FD", which prints "child variable V descriptor
 *               open|closed" for the variable and the descriptor the client was given
 */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorlik_client.h"

static int report_inherited(const char* fd_text) {
  const char* variable = getenv("VORLIK_TIME_FD");
  const int fd = atoi(fd_text);
  printf("child variable %s descriptor %s\n", variable != NULL ? variable : "unset",
         fd >= 0 && fcntl(fd, F_GETFD) >= 0 ? "open" : "closed");
  return 0;
}

static int start_child(const char* fd_text) {
  fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    execl("/proc/self/exe", "vt_probe_client", "inherited", fd_text, (char*)NULL);
    _exit(127);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0
                                                                                              : -1;
}

static void print_poll(vorlik_reader* reader) {
  int port = 0;
  uint32_t word = 0;
  switch (vorlik_poll_input(reader, &port, &word)) {
    case VORLIK_NOTHING:
      puts("nothing");
      break;
    case VORLIK_PORT_INPUT:
      printf("input %d:$%08" PRIX32 " at %" PRIu64 " us\n", port, word, vorlik_now_us());
      break;
    case VORLIK_OTHER_LINE:
      printf("line %s at %" PRIu64 " us\n", reader->line, vorlik_now_us());
      break;
    case VORLIK_END_OF_INPUT:
      puts("end");
      break;
  }
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "inherited") == 0) return report_inherited(argv[2]);
  setvbuf(stdout, NULL, _IOLBF, 0);
  /* Taken before any call of the kit, which removes it. */
  const char* named = getenv("VORLIK_TIME_FD");
  char fd_text[32];
  snprintf(fd_text, sizeof fd_text, "%s", named != NULL ? named : "-1");

  vorlik_reader reader;
  vorlik_reader_init(&reader);
  for (int i = 1; i < argc; ++i) {
    const char* op = argv[i];
    if (strcmp(op, "init") == 0) {
      if (vorlik_client_init() != 0) return 1;
    } else if (strncmp(op, "ms:", 3) == 0) {
      const int result = vorlik_wait_input(&reader, atoi(op + 3));
      printf("wait %d at %" PRIu64 " us\n", result, vorlik_now_us());
    } else if (strncmp(op, "us:", 3) == 0) {
      const int result = vorlik_wait_input_us(&reader, strtoll(op + 3, NULL, 10));
      printf("wait %d at %" PRIu64 " us\n", result, vorlik_now_us());
    } else if (strcmp(op, "poll") == 0) {
      print_poll(&reader);
    } else if (strncmp(op, "clock:", 6) == 0) {
      uint64_t ms = 0;
      uint64_t us = 0;
      for (long n = atol(op + 6); n > 0; --n) {
        ms = vorlik_now_ms();
        us = vorlik_now_us();
      }
      printf("clock %" PRIu64 " ms %" PRIu64 " us\n", ms, us);
    } else if (strcmp(op, "child") == 0) {
      if (start_child(fd_text) != 0) return 1;
    } else {
      fprintf(stderr, "unknown operation %s\n", op);
      return 2;
    }
  }
  return 0;
}
