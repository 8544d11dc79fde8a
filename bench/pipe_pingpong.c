/*
 * The anchor for the round-trip latency: two plain C processes send a 13-byte line back and forth
 * over a pair of pipes, the least any front-end and client pair can do.
 *
 * Usage: pipe_pingpong [round_trips [pause_us [key]]]   prints RESULT lines in microseconds
 *   pause_us  pause between two round trips (default 0). With the window's 20 ms the two processes
 *             sleep between trips as the window and its client do, and start each trip from the
 *             same cold caches and idle processors; without it they stay hot.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bench_stats.h"

enum { kLine = 13, kWarmUp = 20 };

static int transfer(int fd, char* data, int write_it) {
  size_t done = 0;
  while (done < kLine) {
    const ssize_t n =
        write_it ? write(fd, data + done, kLine - done) : read(fd, data + done, kLine - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += (size_t)n;
  }
  return 0;
}

int main(int argc, char** argv) {
  const int trips = argc > 1 ? atoi(argv[1]) : 1000;
  const long pause_us = argc > 2 ? atol(argv[2]) : 0;
  const char* key = argc > 3 ? argv[3] : "pipe";
  const struct timespec pause = {pause_us / 1000000, (pause_us % 1000000) * 1000};
  int to_child[2], to_parent[2];
  if (trips <= 0 || pipe(to_child) != 0 || pipe(to_parent) != 0) return 2;
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    close(to_child[1]);
    close(to_parent[0]);
    char line[kLine];
    while (transfer(to_child[0], line, 0) == 0)
      if (transfer(to_parent[1], line, 1) != 0) break;
    _exit(0);
  }
  close(to_child[0]);
  close(to_parent[1]);
  char line[kLine] = {'1', ':', '$', 'F', 'F', 'F', 'B', 'F', 'F', 'F', 'F', '\r', '\n'};
  double* micros = malloc(sizeof(double) * (size_t)trips);
  if (!micros) return 2;
  for (int i = -kWarmUp; i < trips; ++i) {
    const int64_t start = bench_now_ns();
    if (transfer(to_child[1], line, 1) != 0 || transfer(to_parent[0], line, 0) != 0) return 3;
    if (i >= 0) micros[i] = (double)(bench_now_ns() - start) / 1e3;
    if (pause_us > 0) nanosleep(&pause, NULL);
  }
  close(to_child[1]);
  waitpid(child, NULL, 0);
  printf("RESULT %s.rt_median_us %.6g\n", key, bench_percentile(micros, trips, 50));
  printf("RESULT %s.rt_p99_us %.6g\n", key, bench_percentile(micros, trips, 99));
  printf("RESULT %s.rt_max_us %.6g\n", key, micros[trips - 1]);
  free(micros);
  return 0;
}
