/* What the plain C benchmarks share: a clock and the percentiles of a set of samples. */
#ifndef BENCH_STATS_H
#define BENCH_STATS_H

#include <stdint.h>
#include <stdlib.h>
#include <time.h>

static inline int64_t bench_now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static inline int bench_compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* Sorts the samples, then returns the p-th percentile (nearest rank). */
static inline double bench_percentile(double* samples, int count, double p) {
  qsort(samples, (size_t)count, sizeof(double), bench_compare);
  int rank = (int)(p / 100.0 * count + 0.999999);
  if (rank < 1) rank = 1;
  if (rank > count) rank = count;
  return samples[rank - 1];
}

#endif /* BENCH_STATS_H */
