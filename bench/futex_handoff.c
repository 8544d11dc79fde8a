/*
 * The anchor for handing control from one process to another and back: a token word in shared
 * memory, passed between two processes that sleep on it with a futex, the least a sleeping
 * handoff costs (no pipe, no socket, no data copied). One round trip is the token there and back:
 * two wake-ups, as in a simulated tick (the runner wakes the client, the client wakes the runner).
 *
 * With "seqpacket" the same token goes through a SOCK_SEQPACKET socket pair in 16-byte records
 * instead, as on the kit's time channel without its page (version 1): that transport's own cost.
 *
 * With "spin" the token is passed as the time channel's page passes WAIT and WAKE (version 2):
 * each side looks for its turn for a bounded, adaptive while (up to 50 us, yielding the processor
 * after the first 2 us, halved after each late answer down to 1 us: the same bound as the kit's,
 * whose own yield comes later and whose late answers skip whole spins) and sleeps on the futex
 * only when it did not come, the other side waking it only if it said it sleeps. The handoff limit
 * of that form: no system call while both sides are awake.
 *
 * Usage: futex_handoff [round_trips [key [futex|seqpacket|spin]]]   prints RESULT lines in us
 */
#define _GNU_SOURCE /* syscall() */

#include <errno.h>
#include <linux/futex.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_stats.h"

enum { kWarmUp = 1000, kParentsTurn = 0, kChildsTurn = 1, kDone = 2 };

/* Not FUTEX_PRIVATE_FLAG: the word is shared between two address spaces. */
static void futex_wait(atomic_uint* word, unsigned expected) {
  syscall(SYS_futex, (unsigned*)word, FUTEX_WAIT, expected, NULL, NULL, 0);
}
static void futex_wake(atomic_uint* word) {
  syscall(SYS_futex, (unsigned*)word, FUTEX_WAKE, 1, NULL, NULL, 0);
}

/* Sleeps until the token is `turn` (or the end). */
static unsigned await_turn(atomic_uint* token, unsigned turn) {
  for (;;) {
    const unsigned now = atomic_load_explicit(token, memory_order_acquire);
    if (now == turn || now == kDone) return now;
    futex_wait(token, now);
  }
}

static void hand_over(atomic_uint* token, unsigned turn) {
  atomic_store_explicit(token, turn, memory_order_release);
  futex_wake(token);
}

/* A record each way: the token is whichever side holds the last one sent. */
static int pass_record(int fd, int send_it) {
  unsigned char record[16] = {0};
  const ssize_t n =
      send_it ? send(fd, record, sizeof record, MSG_NOSIGNAL) : recv(fd, record, sizeof record, 0);
  return n == (ssize_t)sizeof record ? 0 : -1;
}

static int socket_round_trips(double* micros, int trips) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(pair[0]);
    while (pass_record(pair[1], 0) == 0 && pass_record(pair[1], 1) == 0) {
    }
    _exit(0);
  }
  close(pair[1]);
  for (int i = -kWarmUp; i < trips; ++i) {
    const int64_t start = bench_now_ns();
    if (pass_record(pair[0], 1) != 0 || pass_record(pair[0], 0) != 0) return -1;
    if (i >= 0) micros[i] = (double)(bench_now_ns() - start) / 1e3;
  }
  close(pair[0]);
  waitpid(child, NULL, 0);
  return 0;
}

/* The spinning form: token, and a "sleeps" flag for each side, in one shared block. */
typedef struct {
  atomic_uint token;
  atomic_uint sleeps[2];
} spin_block;

enum { kSpinMinNs = 1000, kSpinMaxNs = 50000, kYieldAfterNs = 2000 };

static void spin_hand_over(spin_block* block, unsigned turn) {
  atomic_store(&block->token, turn);
  if (atomic_exchange(&block->sleeps[turn == kChildsTurn], 0) != 0) futex_wake(&block->token);
}

static unsigned spin_await_turn(spin_block* block, unsigned turn, int64_t* spin_ns) {
  const int64_t start = bench_now_ns();
  for (int64_t now = start;; now = bench_now_ns()) {
    const unsigned seen = atomic_load(&block->token);
    if (seen == turn || seen == kDone) {
      *spin_ns = now - start <= kSpinMaxNs ? kSpinMaxNs : *spin_ns;
      return seen;
    }
    if (now - start >= *spin_ns) break;
    if (now - start >= kYieldAfterNs) sched_yield();
  }
  atomic_uint* const sleeps = &block->sleeps[turn == kChildsTurn];
  for (;;) {
    atomic_store(sleeps, 1);
    const unsigned seen = atomic_load(&block->token);
    if (seen == turn || seen == kDone) {
      atomic_store(sleeps, 0);
      break;
    }
    futex_wait(&block->token, seen);
  }
  const int64_t answered = bench_now_ns() - start;
  *spin_ns = answered <= kSpinMaxNs      ? kSpinMaxNs
             : *spin_ns / 2 < kSpinMinNs ? kSpinMinNs
                                         : *spin_ns / 2;
  return atomic_load(&block->token);
}

static int spin_round_trips(double* micros, int trips) {
  spin_block* block =
      mmap(NULL, sizeof *block, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return -1;
  atomic_init(&block->token, kParentsTurn);
  atomic_init(&block->sleeps[0], 0);
  atomic_init(&block->sleeps[1], 0);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    int64_t spin_ns = kSpinMaxNs;
    while (spin_await_turn(block, kChildsTurn, &spin_ns) != kDone)
      spin_hand_over(block, kParentsTurn);
    _exit(0);
  }
  int64_t spin_ns = kSpinMaxNs;
  for (int i = -kWarmUp; i < trips; ++i) {
    const int64_t start = bench_now_ns();
    spin_hand_over(block, kChildsTurn);
    spin_await_turn(block, kParentsTurn, &spin_ns);
    if (i >= 0) micros[i] = (double)(bench_now_ns() - start) / 1e3;
  }
  spin_hand_over(block, kDone);
  atomic_store(&block->token, kDone);
  futex_wake(&block->token);
  waitpid(child, NULL, 0);
  return 0;
}

static int futex_round_trips(double* micros, int trips) {
  atomic_uint* token =
      mmap(NULL, sizeof *token, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (token == MAP_FAILED) return -1;
  atomic_init(token, kParentsTurn);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    while (await_turn(token, kChildsTurn) != kDone) hand_over(token, kParentsTurn);
    _exit(0);
  }
  for (int i = -kWarmUp; i < trips; ++i) {
    const int64_t start = bench_now_ns();
    hand_over(token, kChildsTurn);
    await_turn(token, kParentsTurn);
    if (i >= 0) micros[i] = (double)(bench_now_ns() - start) / 1e3;
  }
  hand_over(token, kDone);
  waitpid(child, NULL, 0);
  return 0;
}

int main(int argc, char** argv) {
  const int trips = argc > 1 ? atoi(argv[1]) : 100000;
  const char* key = argc > 2 ? argv[2] : "futex";
  const char* form = argc > 3 ? argv[3] : "futex";
  double* micros = trips > 0 ? malloc(sizeof(double) * (size_t)trips) : NULL;
  if (micros == NULL) return 2;
  const int failed = strcmp(form, "seqpacket") == 0 ? socket_round_trips(micros, trips)
                     : strcmp(form, "spin") == 0    ? spin_round_trips(micros, trips)
                                                    : futex_round_trips(micros, trips);
  if (failed != 0) return 3;
  printf("RESULT %s.handoff_median_us %.6g\n", key, bench_percentile(micros, trips, 50));
  printf("RESULT %s.handoff_p99_us %.6g\n", key, bench_percentile(micros, trips, 99));
  printf("RESULT %s.handoff_max_us %.6g\n", key, micros[trips - 1]);
  free(micros);
  return 0;
}
