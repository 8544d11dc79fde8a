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

#ifdef __cplusplus
}
#endif

#endif
