/*
 * The flood's lines, shared by the client that writes them and the benchmarks that check what the
 * front-end made of them. Plain C so that the client stays a small C program.
 */
#ifndef VORLIK_BENCH_LINES_H
#define VORLIK_BENCH_LINES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* "p:$XXXXXXXX\r\n" */
enum { kBenchLineLength = 13, kBenchPortCount = 5, kBenchLedBit = 18 };

static inline int bench_port_of_line(long i) { return (int)(i % kBenchPortCount); }

/* Line i's word: i itself with bits 18 and up moved one place left, and bit 18 set on odd i, so
   every line differs from every other and each port's bit 18 (and so the LED) flips each time
   that port is written. */
static inline uint32_t bench_word_of_line(long i) {
  const uint32_t n = (uint32_t)i;
  const uint32_t low = n & ((UINT32_C(1) << kBenchLedBit) - 1);
  const uint32_t high = (n >> kBenchLedBit) << (kBenchLedBit + 1);
  return high | low | ((n & 1u) << kBenchLedBit);
}

/* Writes line i, terminator included, to out[0 .. kBenchLineLength). */
static inline void bench_format_line(long i, char* out) {
  static const char digits[] = "0123456789ABCDEF";
  uint32_t word = bench_word_of_line(i);
  out[0] = (char)('0' + bench_port_of_line(i));
  out[1] = ':';
  out[2] = '$';
  for (int k = 10; k >= 3; --k) {
    out[k] = digits[word & 0xF];
    word >>= 4;
  }
  out[11] = '\r';
  out[12] = '\n';
}

/* ---- The coloured flood: ESP-IDF's log as it prints with colours on --------------------------
   Line i is "\033[0;32mI (1234) wifi: ...\033[0m\r\n" and its like: mostly information, some
   warnings, a few errors and debug lines, the levels mixed as in a real log. A debug line has no
   colour of its own: ESP-IDF writes only the reset at its end. Every tenth line is a port word, as
   the plain flood writes them, so that the panels change all the time too. */
enum { kBenchColourLineMax = 96, kBenchPortEvery = 10 };

/* The plain flood's line that line i repeats (a port word), or -1 for a log line. */
static inline long bench_colour_port_index(long i) {
  return i % kBenchPortEvery == kBenchPortEvery - 1 ? i / kBenchPortEvery : -1;
}

/* How many of lines [0, count) are port words. */
static inline long bench_colour_port_count(long count) { return count / kBenchPortEvery; }

static inline char* bench_put(char* out, const char* text) {
  while (*text) *out++ = *text++;
  return out;
}

static inline char* bench_put_decimal(char* out, unsigned long value) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

/* Writes coloured line i, terminator included, to out (room for kBenchColourLineMax bytes);
   returns its length. Digits are made by hand: the client must never be what limits a reader. */
static inline int bench_format_colour_line(long i, char* out) {
  const long port = bench_colour_port_index(i);
  if (port >= 0) {
    bench_format_line(port, out);
    return kBenchLineLength;
  }
  static const char* const tags[] = {"wifi", "app", "sensor", "main", "i2c"};
  /* Of every 40 lines: one error, two warnings, three debug lines, the rest information. */
  static const char kLevels[41] = "IIIWIIDIIIIIIIIIDIIIIEIIIIIWIIIIIIIIDIII";
  static const char* const starts[] = {"\033[0;31mE (", "\033[0;33mW (", "D (", "\033[0;32mI ("};
  static const char* const texts[] = {": read failed, error ", ": retry in 100 ms, attempt ",
                                      ": state ", ": tick "};
  const char level = kLevels[i % 40];
  const int k = level == 'E' ? 0 : level == 'W' ? 1 : level == 'D' ? 2 : 3;
  char* p = bench_put(out, starts[k]);
  p = bench_put_decimal(p, 1000 + (unsigned long)i / 8); /* ms since boot: several lines a ms */
  p = bench_put(p, ") ");
  p = bench_put(p, tags[(i / 3) % 5]);
  p = bench_put(p, texts[k]);
  p = bench_put_decimal(p, (unsigned long)i);
  p = bench_put(p, "\033[0m\r\n");
  return (int)(p - out);
}

#ifdef __cplusplus
}
#endif

#endif
