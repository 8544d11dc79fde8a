#pragma once

// Reads a trace back the way its users' tools read it: sigrok-cli (the library under PulseView)
// decodes every bit's changes, and GTKWave's vcd2fst, which refuses a malformed file, converts it;
// fst2vcd prints the converted file back, from which the times of the changes are taken.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

namespace tracetest {

using namespace Qt::StringLiterals;

constexpr int kPorts = 5;
// led, then per port input[31..0] and output[31..0], then restart
constexpr int kColumns = 2 + kPorts * 64;

// What the file says, each signal's values in order with repeats folded: a value is listed once
// per change, starting with the start state.
struct Decoded {
  QString error;  // empty when every tool read the file
  std::array<std::vector<std::uint32_t>, kPorts> output;
  std::array<std::vector<std::uint32_t>, kPorts> input;
  std::vector<int> led;
  std::vector<int> restart;         // its levels: every change is a restart of the client
  std::vector<std::int64_t> times;  // every time stamp after 0, the end stamp included
  int unknownStretches = 0;         // time stamps at which every signal becomes x
};

struct Run {
  bool ok = false;
  QByteArray out;
  QByteArray err;
};

inline Run RunTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  Run run;
  if (!process.waitForStarted(30000)) {
    run.err = "cannot start " + program.toUtf8();
    return run;
  }
  process.closeWriteChannel();
  // Large traces take a while; this bounds a hang only.
  process.waitForFinished(600000);
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  return run;
}

template <class T>
void Fold(std::vector<T>& values, T value) {
  if (values.empty() || values.back() != value) values.push_back(value);
}

// vcd2fst into `fst` (beside the trace), then fst2vcd back: the times, and the all-x stretches.
inline void ReadWithGtkwave(const QString& path, Decoded& decoded, bool keepFst = false) {
  const QString fst = path + u".fst"_s;
  const Run convert = RunTool(u"vcd2fst"_s, {path, fst});
  if (!convert.ok || !convert.err.isEmpty()) {
    // vcd2fst prints what it refuses and exits 0 all the same for some faults.
    decoded.error += u"vcd2fst: "_s + QString::fromUtf8(convert.err);
    return;
  }
  const Run back = RunTool(u"fst2vcd"_s, {fst});
  if (!keepFst) QFile::remove(fst);
  if (!back.ok) {
    decoded.error += u"fst2vcd: "_s + QString::fromUtf8(back.err);
    return;
  }
  int unknowns = 0;
  bool body = false;
  for (const QByteArray& line : back.out.split('\n')) {
    if (line.startsWith("$enddefinitions")) body = true;
    if (!body) continue;
    if (line.startsWith('#')) {
      if (unknowns == kColumns) ++decoded.unknownStretches;
      unknowns = 0;
      const std::int64_t time = line.mid(1).toLongLong();
      if (time > 0) decoded.times.push_back(time);
    } else if (line.startsWith('x')) {
      ++unknowns;
    }
  }
  if (unknowns == kColumns) ++decoded.unknownStretches;
}

// sigrok-cli's VCD input, idle stretches folded to one sample each, as CSV: one column a bit.
inline void ReadWithSigrok(const QString& path, Decoded& decoded) {
  const Run run =
      RunTool(u"sigrok-cli"_s, {u"-I"_s, u"vcd:compress=1"_s, u"-i"_s, path, u"-O"_s, u"csv"_s});
  if (!run.ok) {
    decoded.error += u"sigrok-cli: "_s + QString::fromUtf8(run.err);
    return;
  }
  int rows = 0;
  for (const QByteArray& line : run.out.split('\n')) {
    if (line.isEmpty() || line.startsWith(';') || line.startsWith("logic")) continue;
    const QList<QByteArray> cells = line.split(',');
    if (cells.size() != kColumns) continue;
    ++rows;
    Fold(decoded.led, cells[0] == "1" ? 1 : 0);
    Fold(decoded.restart, cells[kColumns - 1].trimmed() == "1" ? 1 : 0);
    for (int port = 0; port < kPorts; ++port) {
      std::uint32_t input = 0;
      std::uint32_t output = 0;
      for (int bit = 31; bit >= 0; --bit) {
        input = input << 1 | (cells[1 + port * 64 + (31 - bit)] == "1" ? 1u : 0u);
        output = output << 1 | (cells[1 + port * 64 + 32 + (31 - bit)] == "1" ? 1u : 0u);
      }
      Fold(decoded.input[port], input);
      Fold(decoded.output[port], output);
    }
  }
  if (rows == 0) decoded.error += u"sigrok-cli gave no samples: "_s + QString::fromUtf8(run.err);
}

inline Decoded ReadTrace(const QString& path) {
  Decoded decoded;
  ReadWithGtkwave(path, decoded);
  ReadWithSigrok(path, decoded);
  return decoded;
}

// A start of 0 followed by `words` with repeats folded, as the file lists a signal.
inline std::vector<std::uint32_t> FromZero(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint32_t> sequence{0};
  for (const std::uint32_t word : words) Fold(sequence, word);
  return sequence;
}

}  // namespace tracetest
