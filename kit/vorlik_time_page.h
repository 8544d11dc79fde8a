/*
 * The time channel between a scenario runner and the kit: its records, its shared page, and every
 * step either side takes on the page, in the one order that makes the handoff right. The kit
 * (kit/vorlik_time.c), vorlik-run (client/time_channel.cpp) and the wake-up benchmark
 * (bench/time_wakeup.c) all take their steps from here; tests/model/time_handoff.pml models the
 * same steps under the same labels (C1 .. C7 for the client, R1 .. R7 for the runner), and the
 * suite checks the model with SPIN. Change a step here and there together.
 *
 * Plain C11 with GCC's atomic built-ins, so that C and C++ include the same text. Not part of the
 * installed kit.
 *
 * The channel is a private SOCK_SEQPACKET pair; the client inherits one end, its number in the
 * environment variable below. Every message is one 16-byte record in host byte order:
 * { uint32 kind; uint32 reserved (0); uint64 value }.
 *
 *   HELLO  client -> runner, first: value is the channel the kit speaks (RECORDS_ONLY or
 *          WITH_PAGE).
 *   PAGE   runner -> client, the answer to HELLO WITH_PAGE: value WITH_PAGE with a memory file
 *          (SCM_RIGHTS) holding the page, or RECORDS_ONLY and no file when there is none to give.
 *   WAIT   client -> runner: the client sleeps until `value` (ns since it started; NO_DEADLINE:
 *          until input). With the page: only the bell of a WAIT written on the page.
 *   WAKE   runner -> client: the client's time is now `value`. With the page: only the bell of a
 *          WAKE written on the page.
 *
 * Turns. The page's `turn` counts the handoffs: even while the client runs, odd while it waits.
 * The client posts the WAIT of turn T+1 (its deadline, then the turn); the runner answers with the
 * WAKE of turn T+2 (the time, then the turn). Each side writes `turn` only when it is its move,
 * so the value alone says whose move it is, and it never wraps (64 bits).
 *
 * Bells. A side that is about to sleep writes, into its own bell word, the turn it sleeps for;
 * the other side, having written that turn, claims the bell (compare-and-swap from that very turn
 * to 0) and, when it wins, sends the record that wakes the sleeper. Before it sleeps the sleeper
 * looks at `turn` once more and, when its turn came meanwhile, tries to claim its own bell back:
 * exactly one of the two wins, so exactly one record is sent, or none. A bell holds the turn it is
 * for, never a bare flag, so it cannot be taken for the next turn's: a bell left over from an
 * earlier turn matches no claim.
 *
 * Every access is sequentially consistent: a bell written and the turn read after it, against
 * the turn written and the bell claimed after it, never both miss. The words a side reads after
 * it has seen the turn (deadline, now, runner_looks) are read with atomic loads too.
 *
 * The rules for using the steps, each of which the model shows to be needed:
 * - A new page starts with runner_bell at 1, the first WAIT's turn: the runner sleeps for it.
 * - The runner takes a WAIT it sees on the page (R6) only while its own bell is off: after a WAKE
 *   posted with looks and before R7, or once R7 has given the bell back to it. With the bell on,
 *   the client's record rings for that WAIT, and a WAIT taken twice is one answered twice.
 * - After a WAKE posted with looks the runner ends its look with R7 before it sleeps anywhere.
 * - Once vorlik_page_client_sleeps has said 1 the kit receives the WAKE record, even when it sees
 *   the WAKE on the page meanwhile: the record is on its way, and left unread it would be taken
 *   for the next turn's.
 */
#ifndef VORLIK_TIME_PAGE_H
#define VORLIK_TIME_PAGE_H

#include <stdint.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <sched.h>

/* Names the descriptor of the runner's channel in the client's environment. */
#define VORLIK_TIME_FD_VARIABLE "VORLIK_TIME_FD"
/* The process (vorlik-run) that the client lets attach to it, with its children, where Yama's
   ptrace_scope is 1. */
#define VORLIK_PTRACER_VARIABLE "VORLIK_PTRACER"

enum { VORLIK_TIME_RECORD_SIZE = 16 };
enum { VORLIK_TIME_HELLO = 1, VORLIK_TIME_WAIT = 2, VORLIK_TIME_WAKE = 3, VORLIK_TIME_PAGE = 4 };
/* The channels a kit speaks, as HELLO and PAGE say them. 2 was a page whose bells were bare
   flags, which could ring for a turn already answered; nobody speaks it any more. */
enum { VORLIK_TIME_RECORDS_ONLY = 1, VORLIK_TIME_WITH_PAGE = 3 };
#define VORLIK_TIME_NO_DEADLINE UINT64_MAX

/* The memory file's size; the page sits at its start. */
enum { VORLIK_TIME_PAGE_BYTES = 4096 };

/* What `runner_looks` says after a WAKE: whether the runner looks for the next WAIT itself for a
   while, so that the kit's own look for the WAKE after it is worth its spin. ALWAYS is a knob for
   tests: both sides look every time, however late the answers come. */
enum { VORLIK_LOOKS_NOT = 0, VORLIK_LOOKS = 1, VORLIK_LOOKS_ALWAYS = 2 };

typedef struct {
  uint64_t turn;        /* odd: the client waits (its deadline written); even: it runs */
  uint64_t runner_bell; /* the WAIT turn the runner sleeps for (its record rings); 0: none */
  uint64_t client_bell; /* the WAKE turn the client sleeps for (its record rings); 0: none */
  uint64_t deadline;    /* the posted WAIT's deadline */
  uint64_t now;         /* the posted WAKE's time */
  uint32_t runner_looks;
  uint32_t reserved;
} vorlik_time_page;

/* A step of the handoff, by its label; a test build of the kit defines it to stretch the
   moments between the steps. */
#ifndef VORLIK_TIME_STEP
#define VORLIK_TIME_STEP(label) ((void)0)
#endif

static inline uint64_t vorlik_page_load(const uint64_t* word) {
  return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}
static inline void vorlik_page_store(uint64_t* word, uint64_t value) {
  __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}
/* Takes a bell that is set for `turn`; any other value (none, another turn's) stays. */
static inline int vorlik_page_claim(uint64_t* bell, uint64_t turn) {
  uint64_t expected = turn;
  return __atomic_compare_exchange_n(bell, &expected, 0, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

/* ---- The client's steps (the kit) --------------------------------------------------------- */

/* C1-C3: posts the WAIT of turn `waiting` (odd) with its deadline. Returns 1 when the runner
   sleeps for it: then its bell must ring (a WAIT record). */
static inline int vorlik_page_post_wait(vorlik_time_page* page, uint64_t waiting,
                                        uint64_t deadline) {
  VORLIK_TIME_STEP(C1);
  vorlik_page_store(&page->deadline, deadline);
  VORLIK_TIME_STEP(C2);
  vorlik_page_store(&page->turn, waiting);
  VORLIK_TIME_STEP(C3);
  return vorlik_page_claim(&page->runner_bell, waiting);
}

/* C4: whether the WAKE of turn `woken` is on the page (looked at while the kit spins). */
static inline int vorlik_page_woken(const vorlik_time_page* page, uint64_t woken) {
  VORLIK_TIME_STEP(C4);
  return vorlik_page_load(&page->turn) == woken;
}

/* C5-C7: the kit is about to sleep for the WAKE of turn `woken`. Returns 1 when it must sleep for
   the WAKE record, 0 when the WAKE came meanwhile and no record follows. */
static inline int vorlik_page_client_sleeps(vorlik_time_page* page, uint64_t woken) {
  VORLIK_TIME_STEP(C5);
  vorlik_page_store(&page->client_bell, woken);
  VORLIK_TIME_STEP(C6);
  if (vorlik_page_load(&page->turn) != woken) return 1; /* the runner will ring */
  VORLIK_TIME_STEP(C7);
  /* The WAKE came just now: lost the claim, the runner has rung (its record is on the way). */
  return !vorlik_page_claim(&page->client_bell, woken);
}

/* ---- The runner's steps (vorlik-run) ------------------------------------------------------ */

/* R1-R5: posts the WAKE of turn `woken` (even) at time `now`. With `looks` other than NOT the
   runner looks for the next WAIT itself and wants no bell for it. Returns 1 when the client
   sleeps for this WAKE: then its bell must ring (a WAKE record). */
static inline int vorlik_page_post_wake(vorlik_time_page* page, uint64_t woken, uint64_t now,
                                        uint32_t looks) {
  VORLIK_TIME_STEP(R1);
  __atomic_store_n(&page->runner_looks, looks, __ATOMIC_SEQ_CST);
  /* The bell for the next WAIT is set before the client can post it. */
  VORLIK_TIME_STEP(R2);
  vorlik_page_store(&page->runner_bell, looks != VORLIK_LOOKS_NOT ? 0 : woken + 1);
  VORLIK_TIME_STEP(R3);
  vorlik_page_store(&page->now, now);
  VORLIK_TIME_STEP(R4);
  vorlik_page_store(&page->turn, woken);
  VORLIK_TIME_STEP(R5);
  return vorlik_page_claim(&page->client_bell, woken);
}

/* R6: whether the WAIT of turn `waiting` is on the page (looked at while the runner looks). */
static inline int vorlik_page_waits(const vorlik_time_page* page, uint64_t waiting) {
  VORLIK_TIME_STEP(R6);
  return vorlik_page_load(&page->turn) == waiting;
}

/* R7: the runner stops looking for the WAIT of turn `waiting` and sleeps. Returns 1 when that
   WAIT came meanwhile and its bell was the runner's to take back: then the runner takes the WAIT
   itself and no record follows; 0 when the client's record will ring. */
static inline int vorlik_page_runner_sleeps(vorlik_time_page* page, uint64_t waiting) {
  VORLIK_TIME_STEP(R7);
  vorlik_page_store(&page->runner_bell, waiting);
  return vorlik_page_load(&page->turn) == waiting && vorlik_page_claim(&page->runner_bell, waiting);
}

/* ---- Spinning ----------------------------------------------------------------------------- */

/*
 * Each side looks for the other's answer for up to SPIN_NS of real time before it sleeps: the
 * answer usually comes within that, and one that finds its side awake is handed over without a
 * system call and without waking a sleeping process on another core (two such wake-ups make a
 * blocking round trip as dear as a pipe's). After YIELD_AFTER_NS a look yields the processor:
 * the other side may be waiting for this very one. An answer later than SPIN_NS (a loaded
 * machine, where a spinning process loses its processor and its place before the sleepers; a
 * side with other work), or a look that lost its processor for more than PREEMPTED_NS on the
 * way, makes the next looks be skipped: one after the first such answer, twice as many after
 * each next one in a row, up to MOST_SKIPPED. So on a machine with more to run than processors
 * both sides sleep as they would without the page.
 */
enum {
  VORLIK_SPIN_NS = 50000,
  VORLIK_YIELD_AFTER_NS = 20000,
  VORLIK_PREEMPTED_NS = 20000,
  VORLIK_MOST_SKIPPED = 1024
};

typedef struct {
  uint32_t to_skip;
  uint32_t next_skip;
} vorlik_spin;

#define VORLIK_SPIN_INIT \
  { 0, 1 }

/* How long the next look may spin, in ns: 0 while looks are being skipped. */
static inline uint64_t vorlik_spin_budget(vorlik_spin* spin, int always) {
  if (always) return VORLIK_SPIN_NS;
  if (spin->to_skip == 0) return VORLIK_SPIN_NS;
  --spin->to_skip;
  return 0;
}

/* After a look of `budget_ns`, the answer came `answered_ns` after the look began (or never in
   time: UINT64_MAX, also for a look that lost its processor). A look that was skipped tells
   nothing. */
static inline void vorlik_spin_adapt(vorlik_spin* spin, uint64_t budget_ns, uint64_t answered_ns) {
  if (budget_ns == 0) return;
  if (answered_ns <= VORLIK_SPIN_NS) {
    spin->next_skip = 1;
    return;
  }
  const uint32_t most = VORLIK_MOST_SKIPPED;
  spin->to_skip = spin->next_skip;
  spin->next_skip = spin->next_skip * 2 > most ? most : spin->next_skip * 2;
}

/* A moment of a look that has spun for `spun_ns` so far. */
static inline void vorlik_spin_moment(uint64_t spun_ns) {
  if (spun_ns >= VORLIK_YIELD_AFTER_NS) {
    sched_yield();
    return;
  }
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

#endif /* VORLIK_TIME_PAGE_H */
