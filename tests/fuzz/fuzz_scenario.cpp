// Feeds the scenario loader whole files of arbitrary bytes, yaml-cpp's parser included, as a file
// from someone else's repository reaches it, and holds what it gives back to the rules every
// outcome must keep:
// - a file is loaded or refused, never both, never neither, and nothing escapes as an exception
//   (an exception other than the loader's own ends the fuzzer as a crash);
// - a refusal is one message "file:line:column: what", its place inside the file (line 1 up to
//   the file's last line, column from 1);
// - every step of a loaded scenario points at a line of the file, its port is one of the five,
//   its durations are between 0 and a day;
// - the same bytes give the same outcome a second time.
#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <variant>

#include "scenario/loader.h"

namespace {

const QString kPath = QStringLiteral("fuzz/scenario.yaml");

[[noreturn]] void Fail(const char* what, const QString& detail) {
  std::fprintf(stderr, "fuzz_scenario: %s: %s\n", what, detail.toUtf8().constData());
  std::abort();
}

void CheckPlace(scenario::SourcePos pos, qsizetype lines, const char* what) {
  if (pos.line < 1 || pos.line > lines || pos.column < 1)
    Fail(what,
         QStringLiteral("line %1 column %2 of %3 lines").arg(pos.line).arg(pos.column).arg(lines));
}

void CheckDuration(scenario::Duration duration) {
  if (duration.count() < 0 || duration > std::chrono::hours(24))
    Fail("a duration outside 0 to a day", QString::number(duration.count()));
}

void CheckPort(int port) {
  if (port < 0 || port > 4) Fail("a port outside 0-4", QString::number(port));
}

void CheckStep(const scenario::Step& step, qsizetype lines) {
  CheckPlace(scenario::PosOf(step), lines, "a step's place outside the file");
  std::visit(
      [](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, scenario::DelayStep>) CheckDuration(s.duration);
        if constexpr (requires { s.timeout; }) CheckDuration(s.timeout);
        if constexpr (requires { s.port; }) CheckPort(s.port);
        if constexpr (requires { s.match; }) CheckPort(s.match.port);
      },
      step);
}

// What must come out the same from the same bytes.
QString Outcome(const scenario::LoadResult& result) {
  if (!result.scenario) return result.error;
  QString outcome =
      QStringLiteral("loaded %1 %2").arg(result.scenario->name).arg(result.scenario->steps.size());
  for (const scenario::Step& step : result.scenario->steps) {
    const scenario::SourcePos pos = scenario::PosOf(step);
    outcome += QStringLiteral(" %1:%2:%3").arg(step.index()).arg(pos.line).arg(pos.column);
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
  const qsizetype lines = text.count('\n') + 1;
  const scenario::LoadResult result = scenario::ParseScenario(text, kPath);

  if (result.scenario.has_value() == !result.error.isEmpty())
    Fail("loaded and refused at once, or neither", result.error);
  if (result.scenario) {
    for (const scenario::Step& step : result.scenario->steps) CheckStep(step, lines);
  } else {
    static const QRegularExpression form(
        QStringLiteral("^fuzz/scenario\\.yaml:([0-9]+):([0-9]+): ."),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = form.match(result.error);
    if (!m.hasMatch()) Fail("a refusal not of the form file:line:column: what", result.error);
    CheckPlace({m.captured(1).toInt(), m.captured(2).toInt()}, lines,
               "a refusal's place outside the file");
  }
  if (Outcome(scenario::ParseScenario(text, kPath)) != Outcome(result))
    Fail("the same bytes loaded differently", Outcome(result));
  return 0;
}
