/*
 * A firmware that tells its builds apart: its banner names the build and its process, and each
 * input word comes back on the same port, with a line naming the build that got it. Each event is
 * also added to the file named by REBUILD_JOURNAL, so a test sees it at once. Built with BUILD set
 * to the build's number; with CRASH set it dies at once instead.
 */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vorlik_client.h>

static void Note(const char* text) {
  const char* path = getenv("REBUILD_JOURNAL");
  if (path == NULL) return;
  FILE* journal = fopen(path, "a");
  if (journal == NULL) return;
  fputs(text, journal);
  fclose(journal);
}

int main(void) {
  vorlik_reader reader;
  int port;
  uint32_t word;
  char line[128];
#ifdef CRASH
  /* The default action, whatever handler a runtime linked in has installed (a sanitizer's would
     report the signal as a fault of its own). */
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
#endif
  if (vorlik_client_init() != 0) return 1;
  snprintf(line, sizeof line, "firmware build %d pid %ld\n", BUILD, (long)getpid());
  fputs(line, stdout);
  fflush(stdout);
  Note(line);
  vorlik_reader_init(&reader);
  for (;;) {
    vorlik_wait_input(&reader, -1);
    const vorlik_status status = vorlik_poll_input(&reader, &port, &word);
    if (status == VORLIK_END_OF_INPUT) return 0;
    if (status != VORLIK_PORT_INPUT) continue;
    snprintf(line, sizeof line, "build %d got %d:$%08X\n", BUILD, port, (unsigned)word);
    fputs(line, stdout);
    fflush(stdout);
    Note(line);
    vorlik_report_output(port, word);
  }
}
