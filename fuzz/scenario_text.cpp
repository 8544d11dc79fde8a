/*
 * Writes a plain scenario back out as YAML text: the name, a fixed version, an optional client and
 * the time mode, then each step as a one-line flow entry under `steps:`. Small helpers format
 * durations, word matches, LED states and log matchers. StepText dispatches on the step's type
 * through std::visit with one Overloaded lambda per alternative, so a new step type needs its own
 * lambda here before this compiles. Fields that are empty or at their plain value, such as a full
 * mask, an unset span or an empty compare-with, are left out of the text.
 */
#include "fuzz/scenario_text.h"

#include <bit>

#include "scenario/overloaded.h"
#include "scenario/yaml_scalars.h"

using namespace Qt::StringLiterals;

namespace fuzz {
namespace {

using scenario::Overloaded;

// Exact: milliseconds when it is whole ones, else microseconds.
QString Span(scenario::Duration d) {
  // The count is in microseconds: 3000 gives "3ms", 2500 gives "2500us", 0 gives "0ms".
  const auto us = d.count();
  return us % 1000 == 0 ? u"%1ms"_s.arg(us / 1000) : u"%1us"_s.arg(us);
}

QString Match(const scenario::WordMatch& m) {
  // A single-bit mask is written as its bit number and 0 or 1: mask 0x10 with word 0x10 gives
  // "bit: 4, value: 1".
  if (std::popcount(m.mask) == 1)
    return u"port: %1, bit: %2, value: %3"_s.arg(m.port)
        .arg(std::countr_zero(m.mask))
        .arg((m.word & m.mask) ? 1 : 0);
  QString text = u"port: %1, word: %2"_s.arg(m.port).arg(scenario::YamlWord(m.word));
  // The mask is written only when it is not the full word.
  if (m.mask != ~gpio::PortWord{0}) text += u", mask: "_s + scenario::YamlWord(m.mask);
  return text;
}

QString OnOff(bool on) { return on ? u"on"_s : u"off"_s; }

QString Wanted(const scenario::LineWanted& wanted) {
  switch (wanted.kind) {
    case scenario::LineWanted::Whole:
      return u"text: "_s + scenario::YamlQuoted(wanted.text);
    case scenario::LineWanted::Contains:
      return u"contains: "_s + scenario::YamlQuoted(wanted.text);
    case scenario::LineWanted::Regex:
      return u"regex: "_s + scenario::YamlQuoted(wanted.text);
  }
  // Reached only for a kind outside the enum's three values.
  return {};
}

QString StepText(const scenario::Step& step) {
  using namespace scenario;
  return std::visit(
      Overloaded{
          [](const DelayStep& s) -> QString { return u"delay: "_s + Span(s.duration); },
          [](const SetInputStep& s) -> QString {
            // BuildRun's steps always carry the full mask and take this word form; other masks are
            // written as their lowest set bit and that bit's value.
            if (s.mask == ~gpio::PortWord{0})
              return u"set-input: {port: %1, word: %2}"_s.arg(s.port).arg(
                  scenario::YamlWord(s.word));
            return u"set-input: {port: %1, bit: %2, value: %3}"_s.arg(s.port)
                .arg(std::countr_zero(s.mask))
                .arg((s.word & s.mask) ? 1 : 0);
          },
          [](const WaitOutputStep& s) -> QString {
            return u"wait-output: {%1, timeout: %2}"_s.arg(Match(s.match), Span(s.timeout));
          },
          [](const ExpectOutputStep& s) -> QString {
            return u"expect-output: {%1}"_s.arg(Match(s.match));
          },
          [](const WaitLedStep& s) -> QString {
            return u"wait-led: {state: %1, timeout: %2}"_s.arg(OnOff(s.lit), Span(s.timeout));
          },
          [](const ExpectLedStep& s) -> QString { return u"expect-led: "_s + OnOff(s.lit); },
          [](const WaitLogStep& s) -> QString {
            return u"wait-log: {%1, timeout: %2}"_s.arg(Wanted(s.wanted), Span(s.timeout));
          },
          [](const ForbidLogStep& s) -> QString {
            QString text = u"forbid-log: {"_s + Wanted(s.wanted);
            // The span is written only when it is set.
            if (s.span) text += u", for: "_s + Span(*s.span);
            return text + u'}';
          },
          [](const PressStep& s) -> QString {
            return u"press: {port: %1, bit: %2, level: %3, for: %4}"_s.arg(s.port)
                .arg(s.bit)
                .arg(s.level ? 1 : 0)
                .arg(Span(s.span));
          },
          [](const ExpectExitStep& s) -> QString {
            // The key says whether the expected number is an exit code or a signal.
            return u"expect-exit: {%1: %2, timeout: %3}"_s.arg(
                s.signalled ? u"signal"_s : u"code"_s, QString::number(s.code), Span(s.timeout));
          },
          [](const CloseInputStep&) -> QString { return u"close-input: {}"_s; },
          [](const TakeScreenshotStep& s) -> QString {
            QString text = u"take-screenshot: {save-to: "_s + scenario::YamlQuoted(s.saveTo);
            // Written only when a comparison file is named.
            if (!s.compareWith.isEmpty())
              text += u", compare-with: "_s + scenario::YamlQuoted(s.compareWith);
            return text + u", tolerance: %1}"_s.arg(s.tolerance);
          },
          [](const RestartClientStep&) -> QString { return u"restart-client: {}"_s; },
      },
      step);
}

}  // namespace

QByteArray ScenarioText(const scenario::Scenario& scenario) {
  QString text = u"name: "_s + scenario::YamlQuoted(scenario.name) + u"\nversion: 1\n"_s;
  if (!scenario.client.isEmpty())
    text += u"client: "_s + scenario::YamlQuoted(scenario.client) + u'\n';
  // Only virtual time is written; any other mode is left out.
  if (scenario.time == scenario::TimeMode::Virtual) text += u"time: virtual\n"_s;
  text += u"steps:\n"_s;
  for (const scenario::Step& step : scenario.steps) text += u"  - "_s + StepText(step) + u'\n';
  return text.toUtf8();
}

}  // namespace fuzz
