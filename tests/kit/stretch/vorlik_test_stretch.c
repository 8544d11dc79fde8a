/*
 * The stretch between the handoff's steps in the test build of the kit: about one step in eight
 * is held for a moment (a yield, a busy wait or a sleep of a few to a few hundred microseconds),
 * so that the rare orders of the two sides' steps, one side overtaking the other between two of
 * its own, come up in every run rather than once in a million.
 *
 * The choices come from a xorshift generator seeded with VORLIK_STRETCH_SEED (a number; a fixed
 * seed without it), so a run that fails can be played again with the same choices.
 */
#define _POSIX_C_SOURCE 200809L

#include "vorlik_test_stretch.h"

#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

enum { kOneIn = 8, kLongestUs = 300 };

static uint64_t state = 0;

static uint64_t next_random(void) {
  if (state == 0) {
    const char* seed = getenv("VORLIK_STRETCH_SEED");
    state = seed != NULL ? strtoull(seed, NULL, 10) : 0;
    /* Spreads small seeds over the word; xorshift must never start from 0. */
    state = (state + 1) * 0x9E3779B97F4A7C15u;
    if (state == 0) state = 1;
  }
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

static uint64_t monotonic_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

void vorlik_test_stretch(const char* label) {
  (void)label;
  const uint64_t draw = next_random();
  if (draw % kOneIn != 0) return;
  /* Few microseconds more often than many: most races are lost by a hair. */
  const uint64_t us = 1 + (draw >> 8) % ((draw >> 20) % 2 == 0 ? 20 : kLongestUs);
  switch ((draw >> 4) % 3) {
    case 0:
      sched_yield();
      break;
    case 1: {
      const uint64_t until = monotonic_ns() + us * 1000;
      while (monotonic_ns() < until) {
      }
      break;
    }
    default: {
      const struct timespec pause = {0, (long)(us * 1000)};
      nanosleep(&pause, NULL);
      break;
    }
  }
}
