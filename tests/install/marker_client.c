/*
 * Built by install_test.sh from the installed kit alone and put in the place of the installed
 * Brennix.exe: it proves that the installed front-end ran it by writing the path of its own
 * executable into the file named by VORLIK_INSTALL_MARKER, then ends.
 */
#define _POSIX_C_SOURCE 200809L

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <vorlik/vorlik_client.h>

int main(void) {
  if (vorlik_client_init() != 0) return 1;
  const char* marker = getenv("VORLIK_INSTALL_MARKER");
  if (marker == NULL || marker[0] == '\0') return 2;

  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length < 0) return 3;
  self[length] = '\0';

  /* Written aside and renamed, so the test never reads half a marker. */
  char part[PATH_MAX];
  if (snprintf(part, sizeof part, "%s.part", marker) >= (int)sizeof part) return 4;
  FILE* file = fopen(part, "w");
  if (file == NULL) return 5;
  const int written = fprintf(file, "%s\n", self);
  if (fclose(file) != 0 || written < 0 || rename(part, marker) != 0) return 6;

  /* The front-end reads the line as port 0's word; it only shows that the kit's output works. */
  return vorlik_report_output(0, UINT32_C(0x600DF00D)) == 0 ? 0 : 7;
}
