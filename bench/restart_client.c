/*
 * The client of the restart benchmark: its first line at once, then it reads its input until the
 * front-end closes it. As small as a firmware gets, so the figure is the front-end's and the
 * system's cost of a start.
 */
#include <stdio.h>
#include <unistd.h>

int main(void) {
  char buffer[256];
  fputs("ready\n", stdout);
  fflush(stdout);
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
