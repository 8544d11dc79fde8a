/*
 * One simulated wake-up, seen from a minimal C peer that plays the scenario runner's side of the
 * time channel: it starts the 1 ms-tick test firmware with the channel, answers each WAIT with a
 * WAKE at its deadline at once, and times each WAKE until the firmware's next WAIT (the firmware
 * runs one tick and waits again). No scenario, no Qt: what the kit and the channel cost alone.
 *
 * With --hour it plays any firmware on the kit (the stand-in) through an hour of simulated time
 * instead, draining its output as the runner would, and says how long that took in real time.
 *
 * The wake-ups go as vorlik-run's do when it plays one scenario on an idle machine: through the
 * channel's shared page, each side looking for its turn for up to 50 us before it sleeps, a record
 * only ringing a side that sleeps, with the steps of kit/vorlik_time_page.h. With "records" as a
 * fourth argument the peer answers the kit's HELLO with no page, and every WAIT and WAKE is a
 * record.
 *
 * Usage: time_wakeup FIRMWARE [ticks [key [records]]]   prints RESULT lines in microseconds; the
 *        firmware's own view (the real time of its waits) comes as KEY.client_*.
 *        time_wakeup --hour FIRMWARE [key]    KEY.hour_real_ms, KEY.hour_wakeups, KEY.hour_lines
 */
#define _GNU_SOURCE /* memfd_create() */

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_stats.h"
#include "kit/vorlik_time_page.h"

enum { kWarmUp = 1000 };

static int receive(int channel, uint32_t* kind, uint64_t* value) {
  unsigned char record[32];
  const ssize_t got = recv(channel, record, sizeof record, 0);
  if (got != VORLIK_TIME_RECORD_SIZE) return -1;
  memcpy(kind, record, 4);
  memcpy(value, record + 8, 8);
  return 0;
}

static int send_record(int channel, uint32_t kind, uint64_t value) {
  unsigned char record[VORLIK_TIME_RECORD_SIZE] = {0};
  memcpy(record, &kind, 4);
  memcpy(record + 8, &value, 8);
  return send(channel, record, sizeof record, MSG_NOSIGNAL) == VORLIK_TIME_RECORD_SIZE ? 0 : -1;
}

static int wake(int channel, uint64_t value) {
  return send_record(channel, VORLIK_TIME_WAKE, value);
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

/* Answers the kit's HELLO as vorlik-run does: with the page when it asks for one and `offer` is
   set (NULL when there is none), else with word to keep to records. */
static vorlik_time_page* answer_hello(int channel, uint64_t asked, int offer) {
  vorlik_time_page* page = NULL;
  const int file =
      asked == VORLIK_TIME_WITH_PAGE && offer ? memfd_create("vorlik-time", MFD_CLOEXEC) : -1;
  if (file >= 0 && ftruncate(file, VORLIK_TIME_PAGE_BYTES) == 0) {
    void* mapped = mmap(NULL, VORLIK_TIME_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (mapped != MAP_FAILED) page = mapped;
  }
  if (page == NULL) {
    if (file >= 0) close(file);
    send_record(channel, VORLIK_TIME_PAGE, VORLIK_TIME_RECORDS_ONLY);
    return NULL;
  }
  /* Our bell is on for the first WAIT. */
  *page = (vorlik_time_page){0, 1, 0, 0, 0, VORLIK_LOOKS_NOT, 0};
  unsigned char record[VORLIK_TIME_RECORD_SIZE] = {0};
  const uint32_t kind = VORLIK_TIME_PAGE;
  const uint64_t version = VORLIK_TIME_WITH_PAGE;
  memcpy(record, &kind, 4);
  memcpy(record + 8, &version, 8);
  struct iovec part = {record, sizeof record};
  char control[CMSG_SPACE(sizeof(int))];
  memset(control, 0, sizeof control);
  struct msghdr message = {
      .msg_iov = &part, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control};
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(header), &file, sizeof file);
  const int sent = sendmsg(channel, &message, MSG_NOSIGNAL) == VORLIK_TIME_RECORD_SIZE;
  close(file);
  return sent ? page : NULL;
}

/* The next WAIT through the page: looked for up to the spin, then slept for (its bell, or the
   channel's end: -1). Returns its deadline through `value`. */
static int page_wait(int channel, vorlik_time_page* page, uint64_t* turn, uint64_t* value) {
  const uint64_t waiting = *turn + 1;
  /* Before the first WAKE our bell is on: the first WAIT rings it. */
  const int64_t until = *turn == 0 ? 0 : bench_now_ns() + VORLIK_SPIN_NS;
  int came = 0;
  while (!(came = vorlik_page_waits(page, waiting)) && bench_now_ns() < until) {
  }
  if (!came && (*turn == 0 || !vorlik_page_runner_sleeps(page, waiting))) {
    uint32_t kind = 0;
    if (receive(channel, &kind, value) != 0 || kind != VORLIK_TIME_WAIT) return -1;
  }
  *turn = waiting;
  *value = vorlik_page_load(&page->deadline);
  return 0;
}

static int page_wake(int channel, vorlik_time_page* page, uint64_t* turn, uint64_t value) {
  *turn += 1;
  if (!vorlik_page_post_wake(page, *turn, value, VORLIK_LOOKS)) return 0;
  return wake(channel, value);
}

typedef struct client {
  pid_t pid;
  int channel; /* the runner's end of the time channel */
  int input;   /* the client's standard input */
  int output;  /* the client's standard output */
} client;

/* Starts the firmware as the runner does: its end of the channel open across exec and named in
   VORLIK_TIME_FD, its standard streams on pipes. */
static int start_client(const char* firmware, int ticks, client* started) {
  int pair[2], to_client[2], from_client[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0 || pipe(to_client) != 0 ||
      pipe(from_client) != 0) {
    return -1;
  }
  const pid_t child = fork();
  if (child < 0) return -1;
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
    /* Only the runner holds the other ends, so that closing the input is an end of input. */
    close(to_client[0]);
    close(to_client[1]);
    close(from_client[0]);
    close(from_client[1]);
    execl(firmware, firmware, (char*)NULL);
    _exit(127);
  }
  close(pair[1]);
  close(to_client[0]);
  close(from_client[1]);
  *started = (client){child, pair[0], to_client[1], from_client[0]};
  return 0;
}

static int ended_cleanly(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static int wakeups(const char* firmware, int ticks, const char* key, int records_only) {
  client c;
  double* micros = malloc(sizeof(double) * (size_t)ticks);
  if (micros == NULL || start_client(firmware, ticks, &c) != 0) return 2;
  uint32_t kind = 0;
  uint64_t value = 0;
  if (receive(c.channel, &kind, &value) != 0 || kind != VORLIK_TIME_HELLO) return 3;
  vorlik_time_page* page = answer_hello(c.channel, value, !records_only);
  if (!records_only && page == NULL) return 3;
  uint64_t turn = 0;
  int64_t woken = 0;
  int count = 0;
  /* The firmware ends after its ticks: its channel closes. */
  for (int i = -kWarmUp;; ++i) {
    if (page != NULL ? page_wait(c.channel, page, &turn, &value) != 0
                     : receive(c.channel, &kind, &value) != 0) {
      break;
    }
    const int64_t asked = bench_now_ns();
    if (page == NULL && kind != VORLIK_TIME_WAIT) return 3;
    if (i > 0 && count < ticks) micros[count++] = (double)(asked - woken) / 1e3;
    woken = bench_now_ns();
    if ((page != NULL ? page_wake(c.channel, page, &turn, value) : wake(c.channel, value)) != 0)
      return 3;
  }
  close(c.input);
  if (!ended_cleanly(c.pid) || count == 0) return 3;
  printf("RESULT %s.wakeup_median_us %.6g\n", key, bench_percentile(micros, count, 50));
  printf("RESULT %s.wakeup_p99_us %.6g\n", key, bench_percentile(micros, count, 99));
  printf("RESULT %s.wakeup_ticks %d\n", key, count);
  FILE* output = fdopen(c.output, "r");
  if (output != NULL) print_client_view(output, key);
  free(micros);
  return 0;
}

/* Reads what the client has written so far without waiting; returns the lines counted. */
static long drain(int output) {
  char bytes[4096];
  long lines = 0;
  for (;;) {
    const ssize_t got = read(output, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return lines;
    for (ssize_t i = 0; i < got; ++i) lines += bytes[i] == '\n';
  }
}

static int simulated_hour(const char* firmware, const char* key) {
  const uint64_t hour_ns = UINT64_C(3600) * 1000000000u;
  client c;
  if (start_client(firmware, 0, &c) != 0) return 2;
  fcntl(c.output, F_SETFL, fcntl(c.output, F_GETFL) | O_NONBLOCK);
  const int64_t start = bench_now_ns();
  uint32_t kind = 0;
  uint64_t value = 0;
  if (receive(c.channel, &kind, &value) != 0 || kind != VORLIK_TIME_HELLO) return 3;
  answer_hello(c.channel, value, 0);
  uint64_t now = 0;
  long wakeups = 0, lines = 0;
  /* Everything the client wrote before its WAIT is in the pipe: read it before moving time on. */
  while (receive(c.channel, &kind, &value) == 0 && kind == VORLIK_TIME_WAIT) {
    lines += drain(c.output);
    if (value > hour_ns) break;
    now = value;
    ++wakeups;
    if (wake(c.channel, now) != 0) return 3;
  }
  const int64_t took = bench_now_ns() - start;
  /* The end of input, at the same instant: the stand-in says goodbye and exits. */
  close(c.input);
  wake(c.channel, now);
  fcntl(c.output, F_SETFL, fcntl(c.output, F_GETFL) & ~O_NONBLOCK);
  lines += drain(c.output);
  if (!ended_cleanly(c.pid) || kind != VORLIK_TIME_WAIT) return 3;
  printf("RESULT %s.hour_real_ms %.6g\n", key, (double)took / 1e6);
  printf("RESULT %s.hour_wakeups %ld\n", key, wakeups);
  printf("RESULT %s.hour_lines %ld\n", key, lines);
  return 0;
}

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc >= 3 && strcmp(argv[1], "--hour") == 0) {
    return simulated_hour(argv[2], argc > 3 ? argv[3] : "kit.standin");
  }
  if (argc < 2) return 2;
  const int ticks = argc > 2 ? atoi(argv[2]) : 100000;
  if (ticks <= 0) return 2;
  return wakeups(argv[1], ticks, argc > 3 ? argv[3] : "kit",
                 argc > 4 && strcmp(argv[4], "records") == 0);
}
