/*
 * Brennix.exe, the stand-in client: behaves like simple board firmware so that the front-end has
 * something to talk to. Its behaviour is described in docs/stand-in-client.md.
 */
#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <stdio.h>

#include "vorlik_client.h"

#define BLINK_HALF_PERIOD_MS 500
#define LED_PORT 1

/* What each port shows; all zero at start, which lights the LED. */
static uint32_t outputs[VORLIK_PORT_COUNT];

/* The blinker owns the LED bit of the LED port; an input word never changes it. */
static uint32_t with_led_bit(uint32_t word, int led_bit_set) {
  return led_bit_set ? (word | VORLIK_LED_MASK) : (word & ~VORLIK_LED_MASK);
}

static int say(const char* text) { return puts(text) < 0 || fflush(stdout) != 0 ? -1 : 0; }

/* The front-end's log view shows the text as it is, so control bytes are made visible. */
static int say_ignored(const vorlik_reader* reader) {
  char shown[VORLIK_LINE_MAX];
  for (size_t i = 0; i < reader->length; ++i) {
    const unsigned char c = (unsigned char)reader->line[i];
    shown[i] = c < 0x20 || c == 0x7F ? '?' : (char)c;
  }
  shown[reader->length] = '\0';
  const int written =
      printf("ignored: %s%s\n", shown, reader->overlong ? "... (line too long)" : "");
  return written < 0 || fflush(stdout) != 0 ? -1 : 0;
}

static int take_input(int port, uint32_t word) {
  outputs[port] =
      port == LED_PORT ? with_led_bit(word, (outputs[port] & VORLIK_LED_MASK) != 0) : word;
  if (printf("received FGPIO%d input $%08X\n", port, (unsigned)word) < 0 || fflush(stdout) != 0) {
    return -1;
  }
  return vorlik_report_output(port, outputs[port]);
}

int main(void) {
  /* Without a reader the writes fail and the program ends, instead of being killed mid-line. */
  signal(SIGPIPE, SIG_IGN);
  vorlik_client_init();

  if (say("Brennix stand-in firmware 1.0 for the VORLIK board") != 0) return 1;
  for (int port = 0; port < VORLIK_PORT_COUNT; ++port) {
    if (vorlik_report_output(port, outputs[port]) != 0) return 1;
  }

  vorlik_reader reader;
  vorlik_reader_init(&reader);
  uint64_t next_blink = vorlik_now_ms() + BLINK_HALF_PERIOD_MS;
  for (;;) {
    uint64_t now = vorlik_now_ms();
    if (now >= next_blink) {
      const int led_bit_set = (outputs[LED_PORT] & VORLIK_LED_MASK) == 0;
      outputs[LED_PORT] = with_led_bit(outputs[LED_PORT], led_bit_set);
      if (vorlik_report_output(LED_PORT, outputs[LED_PORT]) != 0) return 1;
      next_blink += BLINK_HALF_PERIOD_MS;
      /* After a stall (a stopped process, a slow machine) blink on from now rather than catch up.
       */
      if (next_blink <= now) next_blink = now + BLINK_HALF_PERIOD_MS;
    }

    if (vorlik_wait_input(&reader, (int)(next_blink - now)) < 0) return 1;
    /* One line per round, so a flood of input cannot hold up the blinker. */
    int port = 0;
    uint32_t word = 0;
    int result = 0;
    switch (vorlik_poll_input(&reader, &port, &word)) {
      case VORLIK_NOTHING:
        break;
      case VORLIK_PORT_INPUT:
        result = take_input(port, word);
        break;
      case VORLIK_OTHER_LINE:
        result = say_ignored(&reader);
        break;
      case VORLIK_END_OF_INPUT:
        say("input closed, stopping");
        return 0;
    }
    if (result != 0) return 1;
  }
}
