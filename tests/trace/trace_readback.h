#pragma once

// Reads a trace back the way its users' tools read it: sigrok-cli (the library under PulseView)
// decodes every bit's changes, each channel found by the name sigrok gives it, and GTKWave's
// vcd2fst, which refuses a malformed file, converts it; fst2vcd prints the converted file back,
// from which the times of the changes and the wires' hierarchy are taken.
#include <QByteArray>
#include <QFile>
#include <QHash>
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

// The wire of `port`'s `direction` ("input" or "output") for `bit` as sigrok names its channel:
// the port is in the name, as sigrok drops the scopes.
inline QString Channel(int port, const char* direction, int bit) {
  return u"FGPIO%1_%2[%3]"_s.arg(port).arg(QLatin1StringView(direction)).arg(bit);
}

// Every wire as fst2vcd lists it, scope path and name: GTKWave joins the 32 wires of a port's
// input or output, alike but for the index after a space, into one bus `FGPIO2_output[31:0]`.
inline QStringList GtkwaveWires() {
  QStringList wires{u"VORLIK.led"_s};
  for (int port = 0; port < kPorts; ++port)
    for (const char* direction : {"input", "output"})
      for (int bit = 31; bit >= 0; --bit)
        wires << u"VORLIK.FGPIO%1.FGPIO%1_%2 [%3]"_s.arg(port)
                     .arg(QLatin1StringView(direction))
                     .arg(bit);
  wires << u"VORLIK.restart"_s;
  return wires;
}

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
  QStringList scopes;
  QStringList wires;
  for (const QByteArray& line : back.out.split('\n')) {
    if (line.startsWith("$enddefinitions")) body = true;
    if (!body) {
      // "$scope module NAME $end", "$var wire 1 ID NAME [BIT] $end", "$upscope $end"
      const QList<QByteArray> words = line.simplified().split(' ');
      if (words.size() >= 3 && words[0] == "$scope") scopes << QString::fromUtf8(words[2]);
      if (words[0] == "$upscope" && !scopes.isEmpty()) scopes.removeLast();
      if (words.size() >= 6 && words[0] == "$var")
        wires << scopes.join(u'.') + u'.' +
                     QString::fromUtf8(words.mid(4, words.size() - 5).join(' '));
      continue;
    }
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
  if (wires != GtkwaveWires())
    decoded.error += u"GTKWave's wires are not the ports' buses: "_s + wires.join(u", "_s);
}

// sigrok-cli's VCD input, idle stretches folded to one sample each, as CSV: one column a bit.
inline void ReadWithSigrok(const QString& path, Decoded& decoded) {
  const Run run =
      RunTool(u"sigrok-cli"_s, {u"-I"_s, u"vcd:compress=1"_s, u"-i"_s, path, u"-O"_s, u"csv"_s});
  if (!run.ok) {
    decoded.error += u"sigrok-cli: "_s + QString::fromUtf8(run.err);
    return;
  }
  // "; Channels (321/321): led, FGPIO0_input[31], ...": each bit's column, found by its name.
  QHash<QString, int> column;
  int rows = 0;
  for (const QByteArray& line : run.out.split('\n')) {
    if (line.startsWith("; Channels")) {
      const QList<QByteArray> names = line.mid(line.indexOf(':') + 1).split(',');
      for (int i = 0; i < names.size(); ++i)
        column.insert(QString::fromUtf8(names[i].trimmed()), i);
      QStringList missing;
      for (const QString& name : {u"led"_s, u"restart"_s})
        if (!column.contains(name)) missing << name;
      for (int port = 0; port < kPorts; ++port)
        for (const char* direction : {"input", "output"})
          for (int bit = 0; bit < 32; ++bit)
            if (!column.contains(Channel(port, direction, bit)))
              missing << Channel(port, direction, bit);
      if (!missing.isEmpty() || column.size() != kColumns) {
        decoded.error += u"sigrok-cli names the channels "_s + QString::fromUtf8(line) +
                         u", without "_s + missing.join(u", "_s);
        return;
      }
    }
    if (line.isEmpty() || line.startsWith(';') || line.startsWith("logic")) continue;
    const QList<QByteArray> cells = line.split(',');
    if (cells.size() != kColumns || column.isEmpty()) continue;
    ++rows;
    const auto bit = [&](const QString& name) {
      return cells[column.value(name)].trimmed() == "1";
    };
    Fold(decoded.led, bit(u"led"_s) ? 1 : 0);
    Fold(decoded.restart, bit(u"restart"_s) ? 1 : 0);
    for (int port = 0; port < kPorts; ++port) {
      std::uint32_t input = 0;
      std::uint32_t output = 0;
      for (int b = 31; b >= 0; --b) {
        input = input << 1 | (bit(Channel(port, "input", b)) ? 1u : 0u);
        output = output << 1 | (bit(Channel(port, "output", b)) ? 1u : 0u);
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
