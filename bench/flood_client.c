/*
 * The benchmarks' client, run by the front-end as Brennix.exe (the front-end passes no arguments,
 * so everything comes from the environment). Output goes straight to write(2) in 64 KiB blocks so
 * that the client is never what limits the front-end.
 *
 *   VORLIK_BENCH_MODE   flood (default) | colour | echo | tick | silent
 *   VORLIK_BENCH_LINES  lines to write in flood, colour and tick modes (default 1000000)
 *   VORLIK_BENCH_GO     flood: wait for a line from port GO ("4:$...") on stdin before writing,
 *                       so that the front-end's start-up is not part of the measured flood
 *   VORLIK_BENCH_LINGER flood: after the flood, stay until stdin ends instead of exiting
 *   VORLIK_BENCH_STAMPS flood: file that receives, once the flood is written, the CLOCK_MONOTONIC
 *                       times of its start and end and of every line read from stdin so far
 *   VORLIK_BENCH_INTERVAL_US tick: pause between two lines (default 20000)
 *
 * flood writes line i as "p:$XXXXXXXX\r\n" (13 bytes): port i % 5 and a word holding i, with bit 18
 * set on odd i, so that every port and the LED change all the time and every line is unique.
 * colour floods like flood, with ESP-IDF's coloured log lines and a port word every tenth line
 * (bench_format_colour_line); the flood's other variables apply to it too.
 * echo writes every line read from stdin straight back; tick writes "tick <ns>" lines, <ns> being
 * the CLOCK_MONOTONIC time of the write; silent only waits for stdin to end.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "bench_lines.h"

static int64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static long env_long(const char* name, long fallback) {
  const char* text = getenv(name);
  return text && *text ? strtol(text, NULL, 10) : fallback;
}

static int write_all(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(1, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    data += n;
    size -= (size_t)n;
  }
  return 0;
}

/* ---- stdin, read by a thread of its own so that a flood never delays the reading ------------- */

enum { kMaxStamps = 1 << 16, kStampText = 16 };

struct stamp {
  int64_t ns;
  char text[kStampText];
};

static pthread_mutex_t stamps_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t go_signal = PTHREAD_COND_INITIALIZER;
static struct stamp stamps[kMaxStamps];
static int stamp_count;
static int go_port = -1;
static int go_seen;

static void* read_stdin(void* unused) {
  (void)unused;
  char line[256];
  size_t length = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const int64_t when = now_ns();
    pthread_mutex_lock(&stamps_lock);
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c == '\r') continue;
      if (c != '\n') {
        if (length < sizeof line - 1) line[length++] = c;
        continue;
      }
      line[length] = '\0';
      if (stamp_count < kMaxStamps) {
        stamps[stamp_count].ns = when;
        /* The start of the line is enough to tell a click from the go line. */
        const size_t kept = length < kStampText - 1 ? length : kStampText - 1;
        memcpy(stamps[stamp_count].text, line, kept);
        stamps[stamp_count].text[kept] = '\0';
        ++stamp_count;
      }
      if (length > 0 && line[0] - '0' == go_port) {
        go_seen = 1;
        pthread_cond_signal(&go_signal);
      }
      length = 0;
    }
    pthread_mutex_unlock(&stamps_lock);
  }
  return NULL;
}

/* Written beside and renamed, so that a reader never sees half a file. */
static void write_stamps(const char* path, int64_t start, int64_t end) {
  char part[4096];
  snprintf(part, sizeof part, "%s.part", path);
  FILE* file = fopen(part, "w");
  if (!file) return;
  fprintf(file, "start %lld\nend %lld\n", (long long)start, (long long)end);
  pthread_mutex_lock(&stamps_lock);
  for (int i = 0; i < stamp_count; ++i)
    fprintf(file, "in %lld %s\n", (long long)stamps[i].ns, stamps[i].text);
  pthread_mutex_unlock(&stamps_lock);
  fclose(file);
  rename(part, path);
}

static void wait_for_stdin_end(void) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

/* ---- modes ----------------------------------------------------------------------------------- */

static int flood(int coloured) {
  const long lines = env_long("VORLIK_BENCH_LINES", 1000000);
  const char* stamps_path = getenv("VORLIK_BENCH_STAMPS");
  const int linger = env_long("VORLIK_BENCH_LINGER", 0) != 0;
  go_port = (int)env_long("VORLIK_BENCH_GO", -1);

  pthread_t reader;
  const int reading = stamps_path || go_port >= 0;
  if (reading && pthread_create(&reader, NULL, read_stdin, NULL) != 0) return 2;
  if (go_port >= 0) {
    pthread_mutex_lock(&stamps_lock);
    while (!go_seen) pthread_cond_wait(&go_signal, &stamps_lock);
    pthread_mutex_unlock(&stamps_lock);
  }

  /* Whole lines per write, up to 64 KiB: the pipe sees blocks of complete lines, like a firmware
     that writes line by line but faster than the front-end reads. */
  enum { kBlock = 65536 };
  static char block[kBlock];
  const int64_t start = now_ns();
  for (long i = 0; i < lines;) {
    size_t used = 0;
    if (coloured) {
      for (; i < lines && used + kBenchColourLineMax <= kBlock; ++i)
        used += (size_t)bench_format_colour_line(i, block + used);
    } else {
      for (; i < lines && used + kBenchLineLength <= kBlock; ++i, used += kBenchLineLength)
        bench_format_line(i, block + used);
    }
    if (write_all(block, used) != 0) return 3;
  }
  const int64_t end = now_ns();

  /* A lingering client tells that the flood is over at once; the input read since is not kept. */
  if (stamps_path) write_stamps(stamps_path, start, end);
  if (linger) wait_for_stdin_end();
  /* The reader thread may still block in read(); leaving at once is what a firmware would do. */
  _exit(0);
}

static int echo(void) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    if (write_all(buffer, (size_t)n) != 0) return 3;
  }
}

static int tick(void) {
  const long lines = env_long("VORLIK_BENCH_LINES", 200);
  const long interval_us = env_long("VORLIK_BENCH_INTERVAL_US", 20000);
  const struct timespec pause = {interval_us / 1000000, (interval_us % 1000000) * 1000};
  for (long i = 0; i < lines; ++i) {
    nanosleep(&pause, NULL);
    char line[64];
    const int length = snprintf(line, sizeof line, "tick %lld\r\n", (long long)now_ns());
    if (write_all(line, (size_t)length) != 0) return 3;
  }
  wait_for_stdin_end();
  return 0;
}

int main(void) {
  const char* mode = getenv("VORLIK_BENCH_MODE");
  if (!mode || !*mode || strcmp(mode, "flood") == 0) return flood(0);
  if (strcmp(mode, "colour") == 0) return flood(1);
  if (strcmp(mode, "echo") == 0) return echo();
  if (strcmp(mode, "tick") == 0) return tick();
  if (strcmp(mode, "silent") == 0) {
    wait_for_stdin_end();
    return 0;
  }
  fprintf(stderr, "flood_client: unknown VORLIK_BENCH_MODE %s\n", mode);
  return 2;
}
