// vorlik-run in simulated time on a busy machine, with real processes: twenty thousand 1 ms ticks
// of the tick firmware (a thousand where a handoff takes milliseconds), played with the machine
// idle, with half its processors busy and with more busy loops than processors; with the time
// channel's spinning left to adapt, forced on and forced off; on the kit as built and on a kit
// that stretches the moments between the handoff's steps; one scenario at a time and three at
// once, beside a neighbour that floods its time channel or its output. Every run passes and leaves
// the same log, trace and step lines, byte for byte: neither the load nor the knobs may change
// what simulated time gives.
#include <QtTest>
#include <map>
#include <vector>

#include "machine_load.h"

using namespace Qt::StringLiterals;
using machine_load::Level;

namespace {

const QString kRun = QStringLiteral(VORLIK_RUN);
const QString kTick = QStringLiteral(TICK_FIRMWARE);
const QString kTickStretched = QStringLiteral(TICK_FIRMWARE_STRETCHED);
const QString kGarbageClient = QStringLiteral(GARBAGE_CLIENT);
const QString kBusyClient = QStringLiteral(BUSY_CLIENT);

// Runs of each row: a race that a run meets now and then is met in some row.
constexpr int kRuns = 3;
// The tick scenarios beside each other in a row of several.
constexpr int kAtOnce = 3;
// A neighbour that fails at once is played again and again, so that one is there most of the
// time.
constexpr int kHostileNeighbours = 20;
// The line flood's scenario ends at this line: hundreds of thousands of lines beside the ticks.
constexpr int kFloodLines = 400000;

// The ticks of most rows: twenty seconds of 1 ms ticks.
constexpr int kTicks = 20000;
// Among twice as many busy loops as processors, with spinning forced on (every look spins its
// 50 us, yields, and waits behind the busy loops for its processor) or with three stretched kits
// at once, a handoff takes milliseconds: those rows play a second of ticks.
constexpr int kShortTicks = 1000;

// `ticks` 1 ms ticks (a multiple of 200), the tick firmware reporting every 100th on port 0, with
// inputs answered in the slice they arrive in: every wait and every input lands on an exact tick,
// so a handoff that loses or doubles one fails a step.
QByteArray TickSteps(int ticks) {
  const QByteArray half = QByteArray::number(ticks / 2);
  return "  - wait-output: {port: 0, word: 0x64, timeout: 100ms}\n"
         "  - delay: 2500us\n"
         "  - set-input: {port: 2, word: 7}\n"
         "  - wait-log: {text: \"input 2:$00000007 at tick 102\", timeout: 1us}\n"
         "  - wait-output: {port: 2, word: 7, timeout: 1us}\n"
         "  - wait-output: {port: 0, word: " +
         half + ", timeout: " + QByteArray::number(ticks / 2 * 1000 - 102500) +
         "us}\n"
         "  - delay: " +
         half +
         "ms\n"
         "  - set-input: {port: 3, word: 0xFF}\n"
         "  - wait-log: {regex: \"^input 3:\\\\$000000FF at tick " +
         QByteArray::number(ticks) +
         "$\", timeout: 1ms}\n"
         "  - delay: 1500us\n"
         "  - close-input: {}\n"
         "  - wait-log: {text: \"input closed at tick " +
         QByteArray::number(ticks + 1) +
         "\", timeout: 1us}\n"
         "  - expect-exit: {code: 0, timeout: 1us}\n";
}
const QString kTickPassed = u"[tick] PASSED 13 steps in "_s;

// Only a bound on a hang: vorlik-run's own --timeout ends a scenario that cannot finish.
constexpr int kScenarioTimeoutS = 60;

enum class Neighbour { None, HelloFlood, LineFlood };
enum class Firmware { AsBuilt, Stretched };

struct Result {
  int exitCode = -1;
  QString out;
  double realSeconds = 0;
};

QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing: ") + path.toUtf8();
}

// The end of what vorlik-run said, for a failure's message.
QString Describe(const Result& r, const QString& what) {
  return u"%1: exit %2 after %3 s\n%4"_s.arg(what)
      .arg(r.exitCode)
      .arg(r.realSeconds, 0, 'f', 1)
      .arg(r.out.right(4000));
}

// What the tick scenarios of a run leave, to be compared across runs and rows: each one's trace,
// its lines in the log file (without the scenario's prefix that several scenarios give them), and
// the step lines vorlik-run printed for it (sorted: scenarios at once print theirs as they come).
struct Bytes {
  QList<QByteArray> traces;
  QByteArray log;
  QStringList steps;
};

// A run's bytes, or what went wrong in it.
struct Outcome {
  QString error;
  Bytes bytes;
};

class Workspace {
 public:
  Workspace() { QVERIFY(dir_.isValid()); }
  QString Path(const QString& name) const { return dir_.filePath(name); }

  QString File(const QString& name, const QByteArray& text) {
    QFile file(Path(name));
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(Path(name)));
    file.write(text);
    return Path(name);
  }
  QString Scenario(const QString& name, const QString& client, const QByteArray& steps) {
    return File(name + u".yaml"_s, "name: " + name.toUtf8() + "\nversion: 1\nclient: " +
                                       client.toUtf8() + "\nsteps:\n" + steps);
  }
  // A client that execs `program` with `argument` (vorlik-run passes none).
  QString Wrapper(const QString& name, const QString& program, const QString& argument) {
    const QString path =
        File(name, "#!/bin/sh\nexec '" + program.toUtf8() + "' " + argument.toUtf8() + "\n");
    QFile(path).setPermissions(QFile(path).permissions() | QFileDevice::ExeOwner);
    return path;
  }

 private:
  QTemporaryDir dir_;
};

Result Run(const QStringList& arguments, const QProcessEnvironment& environment) {
  QProcess run;
  run.setProcessEnvironment(environment);
  run.setProcessChannelMode(QProcess::MergedChannels);
  QElapsedTimer clock;
  clock.start();
  run.start(kRun, arguments);
  if (!run.waitForFinished((kScenarioTimeoutS + 60) * 1000)) {
    run.kill();
    run.waitForFinished(-1);
  }
  Result result;
  result.realSeconds = double(clock.nsecsElapsed()) / 1e9;
  result.exitCode = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
  result.out = QString::fromLocal8Bit(run.readAll());
  return result;
}

QProcessEnvironment Environment(const QString& spin, quint64 seed) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(u"VORLIK_TIME_SPIN"_s);
  if (!spin.isEmpty()) environment.insert(u"VORLIK_TIME_SPIN"_s, spin);
  environment.insert(u"VORLIK_STRETCH_SEED"_s, QString::number(seed));
  return environment;
}

// The lines of `log` that begin with `prefix`, without it.
QByteArray LinesOf(const QByteArray& log, const QByteArray& prefix) {
  QByteArray kept;
  for (const QByteArray& line : log.split('\n'))
    if (line.startsWith(prefix)) kept += line.mid(prefix.size()) + '\n';
  return kept;
}

// A row: the machine's load, the spinning knob (VORLIK_TIME_SPIN; empty: not set), the kit, the
// ticks of its scenario, how many play at once and the neighbour beside them.
struct Row {
  Level level;
  QString spin;
  Firmware firmware;
  int ticks;
  int scenarios;
  Neighbour neighbour;
};

}  // namespace

Q_DECLARE_METATYPE(Row)

class tst_VirtualTimeLoad : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void cleanup();
  // One function a load, so that each stays well within Qt Test's five minutes.
  void idleMachine_data() { AddRows(Level::Idle, u"idle"_s); }
  void idleMachine() { PlayRow(); }
  void halfTheCoresBusy_data() { AddRows(Level::HalfTheCores, u"half the cores busy"_s); }
  void halfTheCoresBusy() { PlayRow(); }
  void overSubscribed_data() { AddRows(Level::OverSubscribed, u"over-subscribed"_s); }
  void overSubscribed() { PlayRow(); }
  void besideHostileNeighbours_data();
  void besideHostileNeighbours() { PlayRow(); }

 private:
  static void AddRows(Level level, const QString& loadName);
  void PlayRow();
  // Plays the row's tick scenarios (and the neighbour's after them) once, and checks what every
  // scenario must give: the tick scenarios' bytes, or what went wrong.
  static Outcome Play(Workspace& w, const QString& tag, const Row& row,
                      const QProcessEnvironment& environment);

  // What each length of the scenario gives played alone.
  std::map<int, Bytes> alone_;
};

Outcome tst_VirtualTimeLoad::Play(Workspace& w, const QString& tag, const Row& row,
                                  const QProcessEnvironment& environment) {
  const QString tick =
      w.Scenario(u"tick"_s, row.firmware == Firmware::Stretched ? kTickStretched : kTick,
                 TickSteps(row.ticks));
  QStringList files;
  for (int i = 0; i < row.scenarios; ++i) files << tick;
  if (row.neighbour == Neighbour::HelloFlood) {
    const QString file =
        w.Scenario(u"hellos"_s, w.Wrapper(u"hellos.sh"_s, kGarbageClient, u"hellos"_s),
                   "  - wait-log: {text: never, timeout: 1s}\n");
    for (int i = 0; i < kHostileNeighbours; ++i) files << file;
  } else if (row.neighbour == Neighbour::LineFlood) {
    files << w.Scenario(u"lines"_s, w.Wrapper(u"lines.sh"_s, kBusyClient, u"lines"_s),
                        "  - wait-log: {regex: \"^flood " + QByteArray::number(kFloodLines - 1) +
                            ": \", timeout: 3600s}\n");
  }
  const QString log = w.Path(tag + u".log"_s);
  const QString trace = w.Path(tag + u".vcd"_s);
  const int jobs = row.scenarios + (row.neighbour != Neighbour::None ? 1 : 0);
  const QStringList arguments = QStringList{u"--virtual-time"_s,
                                            u"--jobs"_s,
                                            QString::number(jobs),
                                            u"--timeout"_s,
                                            u"%1s"_s.arg(kScenarioTimeoutS),
                                            u"--log-file"_s,
                                            log,
                                            u"--trace"_s,
                                            trace} +
                                files;
  const Result r = Run(arguments, environment);
  qInfo("%s: %.1f s real", qPrintable(tag), r.realSeconds);

  const auto fail = [&](const QString& why) {
    return Outcome{Describe(r, tag + u": "_s + why), {}};
  };
  // With several scenarios the exit code is the first failed one's, in the order given: the
  // neighbour's, after the ticks.
  const int expectedExit = row.neighbour == Neighbour::HelloFlood ? 1 : 0;
  if (r.exitCode != expectedExit) return fail(u"exit code %1 expected"_s.arg(expectedExit));
  if (r.out.count(kTickPassed) != row.scenarios) return fail(u"a tick scenario did not pass"_s);
  if (row.neighbour == Neighbour::HelloFlood &&
      r.out.count(QRegularExpression(u"\\[hellos\\] FAILED .*garbage"_s)) != kHostileNeighbours)
    return fail(u"every HELLO flood must fail for its garbage"_s);
  if (row.neighbour == Neighbour::LineFlood && !r.out.contains(u"[lines] PASSED 1 step"_s))
    return fail(u"the line flood's scenario must pass"_s);

  Bytes bytes;
  const QByteArray logged = Read(log);
  bytes.log = files.size() == 1 ? logged : LinesOf(logged, "[tick] ");
  if (row.neighbour == Neighbour::LineFlood &&
      LinesOf(logged, "[lines] flood ").count('\n') != kFloodLines)
    return fail(u"the line flood's lines must all be in the log file"_s);
  for (const QString& line : r.out.split(u'\n'))
    if (line.startsWith(u"[tick] step "_s)) bytes.steps << line;
  bytes.steps.sort();
  for (int i = 1; i <= row.scenarios; ++i)
    bytes.traces << Read(files.size() == 1 ? trace : w.Path(tag + u"-%1.vcd"_s.arg(i)));
  // The line flood's log is tens of megabytes: gone before the next run writes its own.
  QFile::remove(log);
  return {QString(), bytes};
}

void tst_VirtualTimeLoad::initTestCase() {
  // The bytes every row must give: each scenario alone on the machine as it is, the kit as built.
  Workspace w;
  for (const int ticks : {kTicks, kShortTicks}) {
    const Row row{Level::Idle, QString(), Firmware::AsBuilt, ticks, 1, Neighbour::None};
    const Outcome alone = Play(w, u"alone-%1"_s.arg(ticks), row, Environment({}, 0));
    QVERIFY2(alone.error.isEmpty(), qPrintable(alone.error));
    const Bytes& bytes = alone_[ticks] = alone.bytes;
    QVERIFY2(bytes.log.startsWith("tick firmware: tick 1000 us, report every 100\n"),
             bytes.log.left(500).constData());
    const QByteArray closed = "input closed at tick " + QByteArray::number(ticks + 1) + '\n';
    QVERIFY(bytes.log.endsWith(closed));
    // The trace's last word: the last tick's report, at its time.
    const QByteArray lastWord = "\n#" + QByteArray::number(ticks) + "000000\n";
    QVERIFY(bytes.traces.value(0).contains(lastWord));
    QCOMPARE(bytes.steps.size(), 13);
  }
}

void tst_VirtualTimeLoad::cleanup() {
  // Whatever a row did, none of its busy loops outlives it.
  const QList<qint64> left = machine_load::Leftovers();
  QVERIFY2(left.isEmpty(), qPrintable(u"stress-ng processes left running: %1"_s.arg(left.size())));
}

void tst_VirtualTimeLoad::AddRows(Level level, const QString& loadName) {
  QTest::addColumn<Row>("row");
  const std::pair<QString, QString> spins[] = {{QString(), u"adaptive"_s},
                                               {u"always"_s, u"spinning always"_s},
                                               {u"never"_s, u"spinning never"_s}};
  for (const auto& [spin, spinName] : spins) {
    const int ticks = level == Level::OverSubscribed && spin == u"always"_s ? kShortTicks : kTicks;
    for (const Firmware firmware : {Firmware::AsBuilt, Firmware::Stretched}) {
      const QString kit = firmware == Firmware::Stretched ? u", stretched kit"_s : QString();
      QTest::newRow(qPrintable(loadName + u", "_s + spinName + kit))
          << Row{level, spin, firmware, ticks, 1, Neighbour::None};
    }
  }
  QTest::newRow(qPrintable(loadName + u", three at once"_s))
      << Row{level, QString(), Firmware::AsBuilt, kTicks, kAtOnce, Neighbour::None};
  if (level == Level::OverSubscribed) {
    QTest::newRow(qPrintable(loadName + u", three at once, stretched kit"_s))
        << Row{level, QString(), Firmware::Stretched, kShortTicks, kAtOnce, Neighbour::None};
  }
}

// Three scenarios beside a client that floods its channel with HELLOs (each such neighbour fails
// at once for its garbage, and the next starts) or its output with lines (it passes), on the
// machine as it is and on one with more busy loops than processors.
void tst_VirtualTimeLoad::besideHostileNeighbours_data() {
  QTest::addColumn<Row>("row");
  for (const auto& [level, loadName] : {std::pair{Level::Idle, u"idle"_s},
                                        std::pair{Level::OverSubscribed, u"over-subscribed"_s}}) {
    QTest::newRow(qPrintable(loadName + u", three beside a HELLO flood"_s))
        << Row{level, QString(), Firmware::AsBuilt, kTicks, kAtOnce, Neighbour::HelloFlood};
    QTest::newRow(qPrintable(loadName + u", three beside a line flood"_s))
        << Row{level, QString(), Firmware::AsBuilt, kTicks, kAtOnce, Neighbour::LineFlood};
  }
}

void tst_VirtualTimeLoad::PlayRow() {
  QFETCH(Row, row);
  Workspace w;
  // Each run its own stretches, told with a failure so that it can be played again.
  const quint64 seedBase = qHash(QByteArray(QTest::currentDataTag()), 0) % 1000000 * 100;
  std::vector<Outcome> runs;
  {
    machine_load::Load load(row.level);
    QVERIFY2(load.Error().isEmpty(), qPrintable(load.Error()));
    for (int run = 0; run < kRuns; ++run) {
      const quint64 seed = seedBase + run;
      runs.push_back(
          Play(w, u"run%1-seed%2"_s.arg(run).arg(seed), row, Environment(row.spin, seed)));
    }
  }
  // The machine is quiet again before anything is compared.
  QVERIFY(machine_load::Leftovers().isEmpty());
  const Bytes& alone = alone_.at(row.ticks);
  QStringList steps;
  for (int i = 0; i < row.scenarios; ++i) steps += alone.steps;
  steps.sort();
  for (const Outcome& run : runs) {
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.bytes.log, alone.log.repeated(row.scenarios));
    QCOMPARE(run.bytes.steps, steps);
    for (const QByteArray& trace : run.bytes.traces) QCOMPARE(trace, alone.traces.value(0));
  }
}

QTEST_GUILESS_MAIN(tst_VirtualTimeLoad)
#include "tst_virtual_time_load.moc"
