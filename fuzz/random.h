#pragma once

#include <cstdint>

#include "scenario/fuzz_section.h"

// The fuzz runs' random numbers: xoshiro256** seeded through splitmix64, written out here so that
// a seed draws the same numbers on every machine and with every standard library (the standard
// distributions' output is the library's own choice).
namespace fuzz {

constexpr std::uint64_t SplitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// Each run's seed, from the campaign's seed and the run's index alone: a shard draws the runs the
// whole campaign would, whichever runs it leaves to the others.
constexpr std::uint64_t RunSeed(std::uint64_t campaignSeed, std::uint64_t run) {
  std::uint64_t state = campaignSeed ^ (run * 0xD1B54A32D192ED03u);
  SplitMix64(state);
  return SplitMix64(state);
}

class Random {
 public:
  explicit constexpr Random(std::uint64_t seed) {
    for (std::uint64_t& word : s_) word = SplitMix64(seed);
  }

  constexpr std::uint64_t Next() {
    const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }

  // 0 .. bound-1, each as likely (draws again over the remainder that would favour the low ones).
  constexpr std::uint64_t Below(std::uint64_t bound) {
    if (bound <= 1) return 0;
    const std::uint64_t limit = ~std::uint64_t{0} - (~std::uint64_t{0} % bound);
    std::uint64_t x = Next();
    while (x >= limit) x = Next();
    return x % bound;
  }

  scenario::Duration In(const scenario::DurationRange& range) {
    const auto span = std::uint64_t((range.hi - range.lo).count());
    return range.lo + scenario::Duration(scenario::Duration::rep(Below(span + 1)));
  }

 private:
  static constexpr std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4]{};
};

}  // namespace fuzz
