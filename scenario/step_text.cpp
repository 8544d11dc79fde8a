/*
 * Turns steps, port words, durations and client endings into the short texts shown in progress
 * lines and messages. DescribeStep joins the step's name from StepName with details chosen per
 * step kind, built from FormatWord, FormatDuration and the small helpers in the anonymous
 * namespace.
 */
#include "scenario/step_text.h"

#include <string.h>

#include <bit>

#include "scenario/overloaded.h"
#include "text/visible_qstring.h"

using namespace Qt::StringLiterals;

namespace scenario {
namespace {

QString OnOff(bool lit) { return lit ? u"on"_s : u"off"_s; }

QString Within(Duration timeout) { return u" within "_s + FormatDuration(timeout); }

// A mask with exactly one bit set reads as that bit's level: mask $00040000 gives "bit 18 = 1"
// when the word has that bit. Any other mask reads as the whole word, and the mask is shown only
// when it is not all ones.
QString DescribeMatch(const WordMatch& m) {
  QString text = u"port %1 "_s.arg(m.port);
  if (std::popcount(m.mask) == 1) {
    const int bit = std::countr_zero(m.mask);
    return text + u"bit %1 = %2"_s.arg(bit).arg((m.word & m.mask) ? 1 : 0);
  }
  text += u"word "_s + FormatWord(m.word);
  if (m.mask != ~gpio::PortWord{0}) text += u" mask "_s + FormatWord(m.mask);
  return text;
}

}  // namespace

QString FormatWord(gpio::PortWord word) {
  // Upper-case hex after a dollar sign, zero-padded to at least eight digits: 0x4A000 reads
  // "$0004A000".
  return u'$' + QString::number(word, 16).toUpper().rightJustified(8, u'0');
}

QString FormatDuration(Duration duration) {
  const auto us = duration.count();
  // Zero reads "0ms". Anything that is not a whole number of milliseconds stays in microseconds,
  // so 250 gives "250us".
  if (us % 1000 != 0 || us == 0) return us == 0 ? u"0ms"_s : u"%1us"_s.arg(us);
  // Whole seconds read as an integer (2000000 gives "2s"). Other spans of at least a second read
  // as a fraction (1500000 gives "1.5s"). The rest read in milliseconds (500000 gives "500ms").
  if (us % 1000000 == 0) return u"%1s"_s.arg(us / 1000000);
  if (us >= 1000000) return u"%1s"_s.arg(double(us) / 1e6);
  return u"%1ms"_s.arg(us / 1000);
}

QString FormatEnd(const TClientEnd& end) {
  // For a signalled end, `code` holds the signal number.
  if (!end.signalled) return u"code %1"_s.arg(end.code);
  // The number is what expect-exit takes; the name is what a firmware author looks up.
  const char* name = sigabbrev_np(end.code);
  return name ? u"signal %1, SIG%2"_s.arg(end.code).arg(QString::fromLatin1(name))
              : u"signal %1"_s.arg(end.code);
}

// Only exactly one is singular, so zero reads "0 steps".
QString Steps(int count) { return count == 1 ? u"1 step"_s : u"%1 steps"_s.arg(count); }

QString StepName(const Step& step) {
  return std::visit(Overloaded{
                        [](const DelayStep&) -> QString { return u"delay"_s; },
                        [](const SetInputStep&) -> QString { return u"set-input"_s; },
                        [](const WaitOutputStep&) -> QString { return u"wait-output"_s; },
                        [](const ExpectOutputStep&) -> QString { return u"expect-output"_s; },
                        [](const WaitLedStep&) -> QString { return u"wait-led"_s; },
                        [](const ExpectLedStep&) -> QString { return u"expect-led"_s; },
                        [](const WaitLogStep&) -> QString { return u"wait-log"_s; },
                        [](const ExpectExitStep&) -> QString { return u"expect-exit"_s; },
                        [](const CloseInputStep&) -> QString { return u"close-input"_s; },
                        [](const TakeScreenshotStep&) -> QString { return u"take-screenshot"_s; },
                        [](const RestartClientStep&) -> QString { return u"restart-client"_s; },
                        [](const ForbidLogStep&) -> QString { return u"forbid-log"_s; },
                        [](const PressStep&) -> QString { return u"press"_s; },
                    },
                    step);
}

QString DescribeStep(const Step& step) {
  const QString name = StepName(step);
  const QString rest = std::visit(
      Overloaded{
          [](const DelayStep& s) -> QString { return FormatDuration(s.duration); },
          [](const SetInputStep& s) -> QString {
            // A one-bit mask reads as bit and level, as in DescribeMatch. Any other mask reads as
            // the whole word, without the mask.
            if (std::popcount(s.mask) == 1)
              return u"port %1 bit %2 = %3"_s.arg(s.port)
                  .arg(std::countr_zero(s.mask))
                  .arg((s.word & s.mask) ? 1 : 0);
            return u"port %1 word %2"_s.arg(s.port).arg(FormatWord(s.word));
          },
          [](const WaitOutputStep& s) -> QString {
            return DescribeMatch(s.match) + Within(s.timeout);
          },
          [](const ExpectOutputStep& s) -> QString { return DescribeMatch(s.match); },
          [](const WaitLedStep& s) -> QString { return OnOff(s.lit) + Within(s.timeout); },
          [](const ExpectLedStep& s) -> QString { return OnOff(s.lit); },
          [](const WaitLogStep& s) -> QString {
            return DescribeWanted(s.wanted) + Within(s.timeout);
          },
          [](const ForbidLogStep& s) -> QString {
            // Without a span, the forbid lasts to the scenario's end.
            return DescribeWanted(s.wanted) +
                   (s.span ? u" for "_s + FormatDuration(*s.span) : u" to the end"_s);
          },
          [](const PressStep& s) -> QString {
            return u"port %1 bit %2 = %3 for %4"_s.arg(s.port)
                .arg(s.bit)
                .arg(s.level ? 1 : 0)
                .arg(FormatDuration(s.span));
          },
          [](const ExpectExitStep& s) -> QString {
            // The label follows `signalled`, so the same number reads as either an exit code or a
            // signal.
            return (s.signalled ? u"signal %1"_s : u"code %1"_s).arg(s.code) + Within(s.timeout);
          },
          [](const CloseInputStep&) -> QString { return {}; },
          [](const TakeScreenshotStep& s) -> QString { return Visible(s.saveTo); },
          [](const RestartClientStep&) -> QString { return {}; },
      },
      step);
  // Steps with no details (close-input, restart-client) read as their bare name, with no trailing
  // space.
  return rest.isEmpty() ? name : name + u' ' + rest;
}

}  // namespace scenario
