/*
 * A test firmware on the kit for fuzz runs: it copies each input word onto the output word of
 * the same port and exits 0 when its input closes. Built twice: as it should be, and with
 * PLANTED_BUGS, where two faults hide behind inputs in a certain order and time:
 *
 * - port 2: the low four bits taking 0x5, then 0xA, then 0xF, each within a second of the one
 *   before (other words may come between), end it with abort();
 * - port 3: bit 0 pulsed high for less than 5 ms, twice within 100 ms, makes port 4 report
 *   $00000BAD, where it should stay 0.
 */
#include <inttypes.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "vorlik_client.h"

#ifndef PLANTED_BUGS
#define PLANTED_BUGS 0
#endif

static const uint64_t kStageWindowUs = 1000000;
static const uint64_t kPulseUs = 5000;
static const uint64_t kPulsePairUs = 100000;

static int stage = 0;
static uint64_t stage_at = 0;
static uint32_t port3 = 0;
static uint64_t rose_at = 0;
static uint64_t last_pulse_at = 0;
static int pulses = 0;

static void sequence(uint32_t word, uint64_t now) {
  static const uint32_t kSteps[] = {0x5, 0xA, 0xF};
  if (stage > 0 && now - stage_at > kStageWindowUs) stage = 0;
  if ((word & 0xF) != kSteps[stage]) return;
  stage_at = now;
  if (++stage == 3 && PLANTED_BUGS) abort();
  if (stage == 3) stage = 0;
}

static int pulse(uint32_t word, uint64_t now) {
  const int was = (int)(port3 & 1u), is = (int)(word & 1u);
  port3 = word;
  if (!was && is) rose_at = now;
  if (!(was && !is) || now - rose_at >= kPulseUs) return 0;
  pulses = (pulses > 0 && now - last_pulse_at <= kPulsePairUs) ? pulses + 1 : 1;
  last_pulse_at = now;
  if (pulses >= 2 && PLANTED_BUGS) return vorlik_report_output(4, 0xBAD);
  return 0;
}

int main(void) {
  signal(SIGPIPE, SIG_IGN);
  vorlik_client_init();
  printf("planted firmware ready\n");
  for (int port = 0; port < 5; ++port)
    if (vorlik_report_output(port, 0) != 0) return 1;
  vorlik_reader reader;
  vorlik_reader_init(&reader);
  for (;;) {
    if (vorlik_wait_input_us(&reader, 1000000) < 0) return 1;
    for (;;) {
      int port = 0;
      uint32_t word = 0;
      const vorlik_status status = vorlik_poll_input(&reader, &port, &word);
      if (status == VORLIK_NOTHING) break;
      if (status == VORLIK_END_OF_INPUT) return 0;
      if (status != VORLIK_PORT_INPUT) continue;
      const uint64_t now = vorlik_now_us();
      if (port != 4 && vorlik_report_output(port, word) != 0) return 1;
      if (port == 2) sequence(word, now);
      if (port == 3 && pulse(word, now) != 0) return 1;
    }
  }
}
