/* Start-up anchor for vorlik-run: a bare C program that prints one line and exits, so that exec to
 * its first line is what the machine takes to start any program at all. */
#include <stdio.h>

int main(void) {
  puts("first");
  return 0;
}
