// The fuzz runs' pieces without a client: the random numbers, the plans they draw, the scenario a
// plan plays as, the text it is written as, and the shrinking of a failing plan.
#include <QTest>
#include <bit>

#include "fuzz/plan.h"
#include "fuzz/random.h"
#include "fuzz/scenario_text.h"
#include "fuzz/shrink.h"
#include "scenario/fuzz_section.h"
#include "scenario/loader.h"
#include "scenario/step_text.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using scenario::Duration;

namespace {

scenario::Scenario Load(const QByteArray& text) {
  const scenario::LoadResult loaded = scenario::ParseScenario(text, u"t.yaml"_s);
  if (!loaded.scenario) qFatal("%s", qPrintable(loaded.error));
  return *loaded.scenario;
}

const QByteArray kFuzzFile =
    "name: t\nversion: 1\n"
    "fuzz:\n"
    "  length: 10s\n"
    "  inputs: [{port: 2, bits: [0, 1, 2, 3], gap: 5ms..500ms}]\n"
    "  glitch: {port: 3, bits: [0, 7], width: 10us..2ms, every: 100ms..1s}\n"
    "  always:\n"
    "    - expect-output: {port: 4, word: 0}\n"
    "  exit-code: 3\n"
    "steps:\n"
    "  - set-input: {port: 2, word: 0xF0}\n"
    "  - wait-log: {text: ready}\n";

// Fails when the plan, played on port 2's low bits, gives 0x5, 0xA and 0xF in that order.
bool HasSequence(const fuzz::Plan& plan) {
  const gpio::PortWord wanted[] = {0x5, 0xA, 0xF};
  std::size_t next = 0;
  for (const fuzz::Event& e : plan.events)
    if (next < 3 && e.port == 2 && !e.flip && e.value == wanted[next]) ++next;
  return next == 3;
}

bool Round(Duration d) {
  const auto us = d.count();
  for (std::int64_t decade = 1000; decade <= 100'000'000; decade *= 10)
    for (const std::int64_t step : {1, 2, 5})
      if (us == decade * step) return true;
  return us == 0 || us % 1000 == 0;
}

}  // namespace

class TestFuzzPlan : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The generator is xoshiro256** seeded through splitmix64, as published: a seed draws the same
  // numbers everywhere, and a change to it (which would change every campaign's runs) shows here.
  void randomNumbersAreTheReferenceOnes() {
    fuzz::Random random(0);
    QCOMPARE(random.Next(), 0x99EC5F36CB75F2B4ull);
    QCOMPARE(random.Next(), 0xBF6E1F784956452Aull);
    QCOMPARE(random.Next(), 0x1A5F849D4933E6E0ull);
    QCOMPARE(fuzz::RunSeed(0x5EED, 3), 0xE70A21F8213885EDull);
  }

  void plansAreDrawnFromTheSection_data() {
    QTest::addColumn<quint64>("seed");
    for (const quint64 seed : {0ull, 1ull, 0x5EEDull, ~0ull})
      QTest::addRow("seed %llx", seed) << seed;
  }
  void plansAreDrawnFromTheSection() {
    QFETCH(quint64, seed);
    const scenario::Scenario s = Load(kFuzzFile);
    const fuzz::Plan plan = fuzz::DrawPlan(*s.fuzz, seed);
    QCOMPARE(fuzz::DrawPlan(*s.fuzz, seed), plan);
    QVERIFY(fuzz::DrawPlan(*s.fuzz, seed + 1) != plan);
    Duration total = plan.tail;
    int glitchEdges = 0, inputs = 0;
    for (const fuzz::Event& e : plan.events) {
      total += e.gap;
      QVERIFY(e.gap >= Duration::zero());
      if (e.flip) {
        ++glitchEdges;
        QCOMPARE(e.port, 3);
        QVERIFY(e.mask == 0x1 || e.mask == 0x80);
      } else {
        ++inputs;
        QCOMPARE(e.port, 2);
        QCOMPARE(e.mask, 0xFu);
        QCOMPARE(e.value & ~e.mask, 0u);
      }
    }
    QCOMPARE(total, Duration(10s));
    QCOMPARE(glitchEdges % 2, 0);
    // 10 s of gaps of 5..500 ms and of 100 ms..1 s, each end included.
    QVERIFY(inputs >= 20 && inputs <= 2000);
    QVERIFY(glitchEdges >= 2 * 9 && glitchEdges <= 2 * 100);
  }

  // The set-up first; then each input after its gap with the checks after the gap; then the
  // checks at the end, the input closed and the exit code expected. The words keep the set-up's
  // bits and take the plan's under its mask, a glitch's edge flipping its bit.
  void aPlanPlaysAsAPlainScenario() {
    const scenario::Scenario s = Load(kFuzzFile);
    fuzz::Plan plan;
    plan.events = {{20ms, 2, 0xF, 0x5, false}, {0ms, 3, 0x80, 0, true}, {1ms, 3, 0x80, 0, true}};
    plan.tail = 7ms;
    const fuzz::PlayableRun run = fuzz::BuildRun(s, plan);
    QVERIFY(!run.scenario.fuzz);
    QStringList steps;
    for (const scenario::Step& step : run.scenario.steps) steps << scenario::DescribeStep(step);
    QCOMPARE(
        steps,
        (QStringList{u"set-input port 2 word $000000F0"_s, u"wait-log text \"ready\" within 5s"_s,
                     u"delay 20ms"_s, u"expect-output port 4 word $00000000"_s,
                     u"set-input port 2 word $000000F5"_s, u"set-input port 3 word $00000080"_s,
                     u"delay 1ms"_s, u"expect-output port 4 word $00000000"_s,
                     u"set-input port 3 word $00000000"_s, u"delay 7ms"_s,
                     u"expect-output port 4 word $00000000"_s, u"close-input"_s,
                     u"expect-exit code 3 within 5s"_s}));
    QCOMPARE(run.origins.size(), run.scenario.steps.size());
    QCOMPARE(run.origins[3].kind, fuzz::StepOrigin::Check);
    QCOMPARE(run.origins[12].kind, fuzz::StepOrigin::End);
  }

  // What is written reads back as the same steps.
  void theWrittenScenarioReadsBackTheSame_data() {
    QTest::addColumn<QByteArray>("steps");
    QTest::newRow("inputs") << QByteArray(
        "  - set-input: {port: 2, word: 0x0000000F}\n  - set-input: {port: 1, bit: 4, value: 1}\n"
        "  - delay: 1250us\n  - delay: 3s\n");
    QTest::newRow("waits") << QByteArray(
        "  - wait-output: {port: 1, bit: 18, value: 0, timeout: 2s}\n"
        "  - wait-output: {port: 0, word: 0x12, mask: 0xFF}\n  - wait-led: {state: on}\n"
        "  - expect-led: off\n  - expect-output: {port: 4, word: 0}\n");
    QTest::newRow("texts") << QByteArray(
        "  - wait-log: {text: \"a \\\"quoted\\\" back\\\\slash\\ttab\"}\n"
        "  - wait-log: {regex: \"^x[0-9]+ é$\", timeout: 250ms}\n");
    QTest::newRow("the client") << QByteArray(
        "  - close-input: {}\n  - expect-exit: {signal: 6}\n  - restart-client: {}\n"
        "  - expect-exit: {code: 3, timeout: 1s}\n");
  }
  void theWrittenScenarioReadsBackTheSame() {
    QFETCH(QByteArray, steps);
    const scenario::Scenario s = Load("name: t\nversion: 1\nclient: /bin/fw\nsteps:\n" + steps);
    const scenario::Scenario back = Load(fuzz::ScenarioText(s));
    QCOMPARE(back.name, s.name);
    QCOMPARE(back.client, s.client);
    QCOMPARE(back.steps.size(), s.steps.size());
    for (std::size_t i = 0; i < s.steps.size(); ++i)
      QCOMPARE(scenario::DescribeStep(back.steps[i]), scenario::DescribeStep(s.steps[i]));
  }

  // A long failing plan shrinks to the three events that make it fail, with round gaps, and no
  // single change of what is left still fails.
  void aFailureShrinksToItsCause_data() {
    QTest::addColumn<quint64>("seed");
    for (const quint64 seed : {1ull, 2ull, 3ull, 4ull, 5ull})
      QTest::addRow("seed %llu", seed) << seed;
  }
  void aFailureShrinksToItsCause() {
    QFETCH(quint64, seed);
    const scenario::Scenario s = Load(
        "name: t\nversion: 1\nfuzz:\n  length: 60s\n"
        "  inputs: [{port: 2, bits: [0, 1, 2, 3], gap: 5ms..500ms}]\nsteps: []\n");
    fuzz::Plan plan = fuzz::DrawPlan(*s.fuzz, seed);
    QVERIFY(HasSequence(plan));
    QVERIFY(plan.events.size() >= 100);
    int played = 0;
    const std::function<bool(const fuzz::Plan&)> fails = [&played](const fuzz::Plan& p) {
      ++played;
      return HasSequence(p);
    };
    const fuzz::ShrinkResult shrunk = fuzz::Shrink(plan, fails, 2000);
    QCOMPARE(shrunk.runs, played);
    QCOMPARE(shrunk.plan.events.size(), std::size_t(3));
    QCOMPARE(shrunk.plan.events[0].value, 0x5u);
    QCOMPARE(shrunk.plan.events[1].value, 0xAu);
    QCOMPARE(shrunk.plan.events[2].value, 0xFu);
    for (const fuzz::Event& e : shrunk.plan.events) QCOMPARE(e.gap, Duration(1ms));
    QCOMPARE(shrunk.plan.tail, Duration::zero());
    qInfo("%zu inputs shrunk to 3 in %d runs", plan.events.size(), shrunk.runs);
  }

  // A gap the failure needs stays as long as it must, cut to a round span.
  void aNeededGapStaysRound() {
    fuzz::Plan plan;
    plan.events = {{123'456us, 0, 1, 1, false}, {987'654us, 0, 1, 0, false}};
    plan.tail = 55'555us;
    const std::function<bool(const fuzz::Plan&)> fails = [](const fuzz::Plan& p) {
      return p.events.size() == 2 && p.events[0].value == 1 && p.events[1].gap >= 300ms;
    };
    const fuzz::ShrinkResult shrunk = fuzz::Shrink(plan, fails, 2000);
    QCOMPARE(shrunk.plan.events.size(), std::size_t(2));
    QCOMPARE(shrunk.plan.events[1].gap, Duration(500ms));
    QVERIFY(Round(shrunk.plan.events[0].gap));
    QCOMPARE(shrunk.plan.tail, Duration::zero());
  }
};

QTEST_GUILESS_MAIN(TestFuzzPlan)
#include "tst_fuzz_plan.moc"
