/* A client that never keeps time with the kit: it prints a line and copies its input away until
   the input closes. A fuzz run cannot play it. */
#include <stdio.h>
#include <unistd.h>

int main(void) {
  printf("planted firmware ready\n");
  fflush(stdout);
  char buffer[256];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
