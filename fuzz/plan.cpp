/*
 * Draws a fuzz run's timed input changes and glitch edges from a seed, turns them into a Plan of
 * events with relative gaps, and expands a Plan into a plain scenario. DrawPlan gives each input
 * and each glitch a Random stream of its own, collects absolute times, sorts them stably and
 * converts them into gaps plus a tail up to the section's length. BuildRun copies the base
 * scenario without its fuzz section, follows the input words through the set-up steps, and appends
 * per event a full-word set-input, with delays and `always` checks and closing steps, recording
 * one StepOrigin per step. PlanKey turns a plan into text for telling plans apart.
 */
#include "fuzz/plan.h"

#include <algorithm>
#include <array>
#include <bit>

#include "fuzz/random.h"

namespace fuzz {
namespace {

using scenario::Duration;

struct Timed {
  Duration at{};
  Event event;
};

// One of the bits under `mask`, each as likely.
gpio::PortWord OneBitOf(gpio::PortWord mask, Random& random) {
  // Picks a rank among the set bits, and the loop returns the bit at that rank: mask 0b1010 with
  // pick 1 skips bit 1 and returns bit 3. A mask of 0 gives Below(0) = 0, finds no bit and returns
  // 0.
  auto pick = int(random.Below(std::uint64_t(std::popcount(mask))));
  for (int bit = 0; bit < 32; ++bit) {
    if (!(mask & (gpio::PortWord{1} << bit))) continue;
    if (pick-- == 0) return gpio::PortWord{1} << bit;
  }
  return 0;
}

}  // namespace

Plan DrawPlan(const scenario::FuzzSection& section, std::uint64_t seed) {
  // Each input and each glitch draws from its own stream: a section that gains a glitch keeps the
  // inputs its runs had.
  std::vector<Timed> timed;
  // Advanced once per input, then once per glitch, so each stream's seed depends only on the run's
  // seed and the entry's place.
  std::uint64_t streams = seed;
  for (const scenario::FuzzInput& input : section.inputs) {
    Random random(SplitMix64(streams));
    for (Duration at = random.In(input.gap); at < section.length; at += random.In(input.gap))
      timed.push_back(
          {at, {{}, input.port, input.mask, gpio::PortWord(random.Next()) & input.mask, false}});
  }
  for (const scenario::FuzzGlitch& glitch : section.glitches) {
    Random random(SplitMix64(streams));
    for (Duration at = random.In(glitch.every); at < section.length;
         at += random.In(glitch.every)) {
      const gpio::PortWord bit = OneBitOf(glitch.mask, random);
      // The closing edge is clipped to the section's length so it stays inside the run. Both edges
      // flip the same bit, making a pulse.
      const Duration end = std::min(at + random.In(glitch.width), section.length);
      timed.push_back({at, {{}, glitch.port, bit, 0, true}});
      timed.push_back({end, {{}, glitch.port, bit, 0, true}});
    }
  }
  // Equal times keep their push order: inputs in section order, then glitches.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const Timed& a, const Timed& b) { return a.at < b.at; });
  Plan plan;
  Duration last{};
  for (Timed& t : timed) {
    t.event.gap = t.at - last;
    last = t.at;
    plan.events.push_back(t.event);
  }
  // With no events the tail is the whole length.
  plan.tail = section.length - last;
  return plan;
}

PlayableRun BuildRun(const scenario::Scenario& base, const Plan& plan) {
  PlayableRun run;
  run.scenario = base;
  run.scenario.fuzz.reset();
  const scenario::FuzzSection& section = *base.fuzz;
  // The input words as the set-up leaves them: only set-input steps change them, a restart keeps
  // them.
  std::array<gpio::PortWord, gpio::kPortCount> words{};
  for (std::size_t i = 0; i < base.steps.size(); ++i) {
    if (const auto* s = std::get_if<scenario::SetInputStep>(&base.steps[i]))
      words[std::size_t(s->port)] = (words[std::size_t(s->port)] & ~s->mask) | (s->word & s->mask);
    run.origins.push_back({StepOrigin::SetUp, int(i)});
  }
  auto add = [&run](scenario::Step step, StepOrigin origin) {
    run.scenario.steps.push_back(std::move(step));
    run.origins.push_back(origin);
  };
  // Inputs at one time go together, with no check between them; the end is always checked.
  auto delayAndCheck = [&](Duration gap, bool atEnd) {
    // A zero gap between events adds no delay and no checks, so events at one time are applied
    // back to back.
    if (gap == Duration::zero() && !atEnd) return;
    if (gap != Duration::zero()) add(scenario::DelayStep{section.pos, gap}, {StepOrigin::Drive, 0});
    for (std::size_t i = 0; i < section.always.size(); ++i)
      add(section.always[i], {StepOrigin::Check, int(i)});
  };
  for (const Event& e : plan.events) {
    delayAndCheck(e.gap, false);
    gpio::PortWord& word = words[std::size_t(e.port)];
    // A flip inverts the masked bits of the current word: word 0b0110, mask 0b0010 gives 0b0100.
    word = (word & ~e.mask) | ((e.flip ? ~word : e.value) & e.mask);
    // The whole word goes out with a full mask, so the client always sees the complete word.
    add(scenario::SetInputStep{section.pos, e.port, word, ~gpio::PortWord{0}},
        {StepOrigin::Drive, 0});
  }
  delayAndCheck(plan.tail, true);
  add(scenario::CloseInputStep{section.pos}, {StepOrigin::End, 0});
  scenario::ExpectExitStep exit;
  exit.pos = section.pos;
  exit.code = section.exitCode;
  add(exit, {StepOrigin::End, 0});
  return run;
}

std::string PlanKey(const Plan& plan) {
  // Tail first, then each event's fields, separated by ';' and ','; ",f" marks a flip.
  std::string key = std::to_string(plan.tail.count());
  for (const Event& e : plan.events)
    key += ';' + std::to_string(e.gap.count()) + ',' + std::to_string(e.port) + ',' +
           std::to_string(e.mask) + ',' + std::to_string(e.value) + (e.flip ? ",f" : "");
  return key;
}

}  // namespace fuzz
