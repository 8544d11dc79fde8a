#include "fuzz/shrink.h"

#include <algorithm>
#include <bit>
#include <set>
#include <string>

namespace fuzz {
namespace {

using scenario::Duration;

class Shrinker {
 public:
  Shrinker(Plan plan, const std::function<bool(const Plan&)>& fails, int maxRuns)
      : best_(std::move(plan)), fails_(fails), maxRuns_(maxRuns) {
    tried_.insert(PlanKey(best_));
  }

  ShrinkResult Run() {
    for (bool changed = true; changed && !Spent();) {
      const std::string before = PlanKey(best_);
      DropTail();
      DropRuns();
      SimplifyValues();
      ShortenGaps();
      changed = PlanKey(best_) != before;
    }
    return {best_, runs_};
  }

 private:
  bool Spent() const { return runs_ >= maxRuns_; }

  // Plays `candidate` unless it was played before; keeps it when it still fails.
  bool Try(const Plan& candidate) {
    if (Spent() || !tried_.insert(PlanKey(candidate)).second) return false;
    ++runs_;
    if (!fails_(candidate)) return false;
    best_ = candidate;
    return true;
  }

  // The plan without events [from, from + count): their time goes to what follows, so every
  // other event keeps its moment.
  static Plan Without(const Plan& plan, std::size_t from, std::size_t count) {
    Plan out = plan;
    Duration time{};
    for (std::size_t i = from; i < from + count; ++i) time += plan.events[i].gap;
    out.events.erase(out.events.begin() + std::ptrdiff_t(from),
                     out.events.begin() + std::ptrdiff_t(from + count));
    if (from < out.events.size())
      out.events[from].gap += time;
    else
      out.tail += time;
    return out;
  }

  // The shortest start of the plan that still fails, by halving: the events after the failure's
  // cause go in a handful of runs.
  void DropTail() {
    std::size_t lo = 0, hi = best_.events.size();  // hi events fail
    while (lo < hi && !Spent()) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (Try(Without(best_, mid, best_.events.size() - mid)))
        hi = mid;
      else
        lo = mid + 1;
    }
  }

  // From each place, the longest run of events that can go: doubled while it can, then halved
  // back; a single event is the shortest tried.
  void DropRuns() {
    for (std::size_t i = 0; i < best_.events.size() && !Spent();) {
      std::size_t good = 0;
      std::size_t size = 1;
      const Plan start = best_;
      while (i + size <= start.events.size() && Try(Without(start, i, size))) {
        good = size;
        size *= 2;
      }
      if (good == 0) {
        ++i;
        continue;
      }
      std::size_t bad = std::min(size, start.events.size() - i + 1);
      while (bad - good > 1 && !Spent()) {
        const std::size_t mid = good + (bad - good) / 2;
        if (Try(Without(start, i, mid)))
          good = mid;
        else
          bad = mid;
      }
      best_ = Without(start, i, good);
    }
  }

  void SimplifyValues() {
    for (std::size_t i = 0; i < best_.events.size() && !Spent(); ++i) {
      Plan candidate = best_;
      Event& e = candidate.events[i];
      if (e.flip) {
        // A glitch's edge as a plain setting of the bit to 0.
        e.flip = false;
        e.value = 0;
        Try(candidate);
        continue;
      }
      if (e.value == 0) continue;
      e.value = 0;
      if (Try(candidate)) continue;
      // One set bit fewer, the highest first, while that still fails.
      for (int bit = 31; bit >= 0 && !Spent(); --bit) {
        const gpio::PortWord b = gpio::PortWord{1} << bit;
        if (!(best_.events[i].value & b) || std::popcount(best_.events[i].value) == 1) continue;
        Plan fewer = best_;
        fewer.events[i].value &= ~b;
        Try(fewer);
      }
    }
  }

  // The round spans shorter than `gap`, shortest first: 1, 2 and 5 times a power of ten from 1 ms,
  // and `gap` cut down to whole seconds, 100 ms, 10 ms and 1 ms; 0 too where allowed.
  static std::vector<Duration> RoundBelow(Duration gap, bool zero) {
    std::vector<Duration> spans;
    if (zero) spans.push_back(Duration::zero());
    for (std::int64_t decade = 1000; decade <= std::int64_t{100} * 1000 * 1000; decade *= 10)
      for (const std::int64_t step : {1, 2, 5}) spans.push_back(Duration(decade * step));
    for (const std::int64_t unit : {1000000, 100000, 10000, 1000})
      spans.push_back(Duration(gap.count() / unit * unit));
    std::sort(spans.begin(), spans.end());
    spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
    std::erase_if(spans,
                  [gap, zero](Duration d) { return d >= gap || (d == Duration::zero() && !zero); });
    return spans;
  }

  // The shortest round span that still fails, by halving the list of them.
  void Shorten(const std::function<Duration&(Plan&)>& gapOf, bool zero) {
    const std::vector<Duration> spans = RoundBelow(gapOf(best_), zero);
    std::size_t lo = 0, hi = spans.size();  // hi: the gap as it is
    while (lo < hi && !Spent()) {
      const std::size_t mid = lo + (hi - lo) / 2;
      Plan candidate = best_;
      gapOf(candidate) = spans[mid];
      if (Try(candidate))
        hi = mid;
      else
        lo = mid + 1;
    }
  }

  void ShortenGaps() {
    for (std::size_t i = 0; i < best_.events.size() && !Spent(); ++i)
      Shorten([i](Plan& p) -> Duration& { return p.events[i].gap; }, false);
    Shorten([](Plan& p) -> Duration& { return p.tail; }, true);
  }

  Plan best_;
  const std::function<bool(const Plan&)>& fails_;
  int maxRuns_;
  int runs_ = 0;
  std::set<std::string> tried_;
};

}  // namespace

ShrinkResult Shrink(Plan failing, const std::function<bool(const Plan&)>& fails, int maxRuns) {
  return Shrinker(std::move(failing), fails, maxRuns).Run();
}

}  // namespace fuzz
