/*
 * One simulated wake-up, seen from a minimal C peer that plays the scenario runner's side of the
 * time channel: it starts the 1 ms-tick test firmware with the channel, answers each WAIT with a
 * WAKE at its deadline at once, and times each WAKE until the firmware's next WAIT (the firmware
 * runs one tick and waits again). No scenario, no Qt: what the kit and the channel cost alone.
 *
 * Usage: time_wakeup FIRMWARE [ticks [key]]   prints RESULT lines in microseconds; the firmware's
 *        own view (the real time of its waits) comes as KEY.client_*.
 */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_stats.h"

enum { kWarmUp = 1000, kHello = 1, kWait = 2, kWake = 3 };

static int receive(int channel, uint32_t* kind, uint64_t* value) {
  unsigned char record[32];
  const ssize_t got = recv(channel, record, sizeof record, 0);
  if (got != 16) return -1;
  memcpy(kind, record, 4);
  memcpy(value, record + 8, 8);
  return 0;
}

static int wake(int channel, uint64_t value) {
  unsigned char record[16] = {0};
  const uint32_t kind = kWake;
  memcpy(record, &kind, 4);
  memcpy(record + 8, &value, 8);
  return send(channel, record, sizeof record, MSG_NOSIGNAL) == 16 ? 0 : -1;
}

/* The firmware's last line, "tick stats: ticks=N median_ns=M p99_ns=P max_ns=X", as RESULTs. */
static void print_client_view(FILE* output, const char* key) {
  char line[256];
  unsigned long long ticks = 0, median = 0, p99 = 0, longest = 0;
  while (fgets(line, sizeof line, output) != NULL) {
    sscanf(line, "tick stats: ticks=%llu median_ns=%llu p99_ns=%llu max_ns=%llu", &ticks, &median,
           &p99, &longest);
  }
  if (ticks == 0) return;
  printf("RESULT %s.client_median_us %.6g\n", key, median / 1e3);
  printf("RESULT %s.client_p99_us %.6g\n", key, p99 / 1e3);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int ticks = argc > 2 ? atoi(argv[2]) : 100000;
  const char* key = argc > 3 ? argv[3] : "kit";
  int pair[2], to_client[2], from_client[2];
  if (ticks <= 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0 ||
      pipe(to_client) != 0 || pipe(from_client) != 0) {
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    char number[16], tick_count[16];
    snprintf(number, sizeof number, "%d", pair[1]);
    snprintf(tick_count, sizeof tick_count, "%d", ticks + kWarmUp);
    fcntl(pair[1], F_SETFD, 0);
    setenv("VORLIK_TIME_FD", number, 1);
    setenv("VORLIK_TICKS", tick_count, 1);
    setenv("VORLIK_TICK_US", "1000", 1);
    setenv("VORLIK_REPORT_EVERY", "0", 1);
    dup2(to_client[0], STDIN_FILENO);
    dup2(from_client[1], STDOUT_FILENO);
    execl(argv[1], argv[1], (char*)NULL);
    _exit(127);
  }
  close(pair[1]);
  close(to_client[0]);
  close(from_client[1]);
  const int channel = pair[0];

  double* micros = malloc(sizeof(double) * (size_t)ticks);
  if (!micros) return 2;
  uint32_t kind = 0;
  uint64_t value = 0;
  if (receive(channel, &kind, &value) != 0 || kind != kHello) return 3;
  int64_t woken = 0;
  int count = 0;
  /* The firmware ends after its ticks: its channel closes. */
  for (int i = -kWarmUp; receive(channel, &kind, &value) == 0; ++i) {
    const int64_t asked = bench_now_ns();
    if (kind != kWait) return 3;
    if (i > 0 && count < ticks) micros[count++] = (double)(asked - woken) / 1e3;
    woken = bench_now_ns();
    if (wake(channel, value) != 0) return 3;
  }
  close(to_client[1]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || count == 0) return 3;
  printf("RESULT %s.wakeup_median_us %.6g\n", key, bench_percentile(micros, count, 50));
  printf("RESULT %s.wakeup_p99_us %.6g\n", key, bench_percentile(micros, count, 99));
  printf("RESULT %s.wakeup_ticks %d\n", key, count);
  FILE* output = fdopen(from_client[0], "r");
  if (output != NULL) print_client_view(output, key);
  free(micros);
  return 0;
}
