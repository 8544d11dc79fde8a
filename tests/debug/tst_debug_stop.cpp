// vorlik-run stopped for a debugger: a real run, a real firmware on the kit, real gdb, valgrind and
// strace. A stop holds simulated time with the client parked in the kit's wait, and what the run
// writes is the same as without the stop.
#include <signal.h>

#include <QRegularExpression>
#include <QtTest>
#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

const QString kRun = QStringLiteral(VORLIK_RUN);
const QString kFirmware = QStringLiteral(DEBUG_FIRMWARE);

struct Result {
  int exitCode = -1;
  QString out;
  QString err;
};

// Standard input is closed: a stop without a debug command goes on at once.
Result Run(const QStringList& arguments, const QProcessEnvironment& environment = {}) {
  QProcess run;
  if (!environment.isEmpty()) run.setProcessEnvironment(environment);
  run.setStandardInputFile(QProcess::nullDevice());
  run.start(kRun, arguments);
  run.waitForFinished(-1);
  return {run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1,
          QString::fromUtf8(run.readAllStandardOutput()),
          QString::fromUtf8(run.readAllStandardError())};
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The run's step lines and verdicts, without the real time its summary line counts.
QStringList StepLines(const QString& out) {
  QStringList lines;
  static const QRegularExpression real(u"\\([0-9.]+ s real\\)|in [0-9.]+ s$"_s);
  for (QString line : out.split(u'\n', Qt::SkipEmptyParts)) lines << line.remove(real);
  return lines;
}

// The report without the real times in it.
QByteArray JUnitWithoutTimes(const QString& path) {
  QString text = QString::fromUtf8(ReadAll(path));
  text.remove(QRegularExpression(u" (time|timestamp)=\"[^\"]*\""_s));
  return text.toUtf8();
}

class Folder {
 public:
  Folder() { QVERIFY(dir_.isValid()); }
  QString Path(const QString& name) const { return dir_.filePath(name); }
  QString Scenario(const QString& name, const QByteArray& steps) {
    const QString path = Path(name + u".yaml"_s);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write("name: " + name.toUtf8() + "\nversion: 1\nsteps:\n" + steps);
    return path;
  }

 private:
  QTemporaryDir dir_;
};

// Ticks, an input echoed, more ticks; `last` ends it (it may fail).
QByteArray Steps(const QByteArray& last) {
  return "  - wait-log: {text: \"debug firmware ready\"}\n"
         "  - wait-log: {regex: \"^tick 3 \", timeout: 1s}\n"
         "  - set-input: {port: 2, word: 0x00000005}\n"
         "  - wait-output: {port: 2, word: 0x00000005}\n"
         "  - wait-log: {regex: \"^tick 6 \", timeout: 1s}\n" +
         last;
}

const QByteArray kPasses = "  - wait-output: {port: 0, word: 0x00000008, timeout: 1s}\n";
const QByteArray kFails = "  - wait-output: {port: 0, word: 0x000000FF, timeout: 350ms}\n";

}  // namespace

class TestDebugStop : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void StopsAndGoesOnUnchanged_data();
  void StopsAndGoesOnUnchanged();
  void BadStops_data();
  void BadStops();
  void DebuggerKillsTheFirmware();
  void InterruptedAtTheStop();
  void Wrappers_data();
  void Wrappers();
};

void TestDebugStop::StopsAndGoesOnUnchanged_data() {
  QTest::addColumn<QString>("when");
  QTest::addColumn<bool>("fails");
  QTest::addColumn<bool>("gdb");
  QTest::addColumn<QString>("stoppedAt");  // the simulated time the stop says
  QTest::addColumn<int>("step");
  QTest::newRow("a time, gdb") << u"450ms"_s << false << true << u"450.000 ms"_s << 5;
  QTest::newRow("a time, standard input") << u"0.25s"_s << false << false << u"250.000 ms"_s << 2;
  QTest::newRow("a line, gdb") << u"line:^tick 4 at"_s << false << true << u"400.000 ms"_s << 5;
  QTest::newRow("the failure, gdb") << u"failure"_s << true << true << u"950.000 ms"_s << 6;
}

void TestDebugStop::StopsAndGoesOnUnchanged() {
  QFETCH(QString, when);
  QFETCH(bool, fails);
  QFETCH(bool, gdb);
  QFETCH(QString, stoppedAt);
  QFETCH(int, step);
  Folder folder;
  const QString scenario = folder.Scenario(u"ticks"_s, Steps(fails ? kFails : kPasses));
  // Builds the argument list for one run, with each output file named by the tag, so the plain run
  // and the stopped run write side by side in one folder and can be compared file by file.
  const auto outputs = [&](const QString& tag) {
    return QStringList{u"--virtual-time"_s,
                       u"--client"_s,
                       kFirmware,
                       u"--junit"_s,
                       folder.Path(tag + u".xml"_s),
                       u"--trace"_s,
                       folder.Path(tag + u".vcd"_s),
                       u"--log-file"_s,
                       folder.Path(tag + u".log"_s),
                       scenario};
  };
  // The plain run comes first, as the reference that the stopped run must match.
  const Result plain = Run(outputs(u"plain"_s));
  QStringList stopped = outputs(u"stopped"_s);
  stopped << u"--stop-at"_s << when;
  // gdb -batch attaches to the PID put in place of {pid}, prints a backtrace and detaches, so the
  // run goes on after it.
  if (gdb) stopped << u"--debug-command"_s << u"gdb -batch -p {pid} -ex bt"_s;
  const Result held = Run(stopped);

  // kPasses waits for tick 8 at 800 ms and passes; kFails waits for word 0xFF after tick 6 at 600
  // ms and times out 350 ms later, at 950 ms, so the run exits 1.
  QCOMPARE(plain.exitCode, fails ? 1 : 0);
  QCOMPARE(held.exitCode, plain.exitCode);
  // Where it stopped: the time, the step, the client's PID and how to attach.
  static const QRegularExpression said(
      u"\\[ticks\\] stopped at ([0-9.]+ ms) simulated, step ([0-9]+), the client's PID ([0-9]+) "
      "waits; attach with: gdb -p \\3"_s);
  // Steps count from 1: a stop at 250 ms falls in step 2 (waiting for tick 3 at 300 ms), and one
  // at 450 ms falls in step 5 (waiting for tick 6, after the echo).
  const QRegularExpressionMatch m = said.match(held.err);
  QVERIFY2(m.hasMatch(), qPrintable(held.err));
  QCOMPARE(m.captured(1), stoppedAt);
  QCOMPARE(m.captured(2).toInt(), step);
  if (gdb) {
    // gdb attached to the firmware parked in the kit's wait for its WAKE.
    QVERIFY2(held.err.contains(u" wait_simulated ("_s), qPrintable(held.err));
    QVERIFY2(held.err.contains(u"in main"_s), qPrintable(held.err));
  } else {
    // Without a debug command the stop prompts on standard input; Run closes that input, so the
    // run goes on at once.
    QVERIFY2(held.err.contains(u"press Enter"_s), qPrintable(held.err));
  }
  // The rest of the run is what it is without the stop.
  QCOMPARE(StepLines(held.out), StepLines(plain.out));
  // The trace, the log and the report must match byte for byte, apart from the report's real
  // times, which proves the stop did not move simulated time.
  QCOMPARE(ReadAll(folder.Path(u"stopped.vcd"_s)), ReadAll(folder.Path(u"plain.vcd"_s)));
  QCOMPARE(ReadAll(folder.Path(u"stopped.log"_s)), ReadAll(folder.Path(u"plain.log"_s)));
  QCOMPARE(JUnitWithoutTimes(folder.Path(u"stopped.xml"_s)),
           JUnitWithoutTimes(folder.Path(u"plain.xml"_s)));
  if (fails) {
    // The failure ends with the command that replays it to its failing instant.
    const QString replay =
        u"; replay it with: vorlik-run --virtual-time --stop-at failure "
        "--client "_s +
        kFirmware + u' ' + scenario;
    QVERIFY2(plain.out.contains(replay), qPrintable(plain.out));
    // The replay command must also reach the JUnit report, not only the standard output.
    QVERIFY2(ReadAll(folder.Path(u"plain.xml"_s)).contains(replay.toUtf8()),
             ReadAll(folder.Path(u"plain.xml"_s)).constData());
  }
}

void TestDebugStop::BadStops_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<bool>("virtualTime");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("said");
  // The run ends with tick 8 at 800 ms, long before 5 s, so the stop never comes and the run still
  // passes with code 0.
  QTest::newRow("past the end")
      << QStringList{u"--stop-at"_s, u"5s"_s} << true << 0
      << u"[ticks] ended at 800.000 ms simulated before it reached --stop-at 5s"_s;
  QTest::newRow("a line that never comes")
      << QStringList{u"--stop-at"_s, u"line:^no such"_s} << true << 0
      << u"before it reached --stop-at line:^no such"_s;
  // Without --virtual-time the stop is refused with code 2, as a usage error.
  QTest::newRow("real time") << QStringList{u"--stop-at"_s, u"100ms"_s} << false << 2
                             << u"--stop-at needs simulated time"_s;
  QTest::newRow("a debugger that cannot start")
      << QStringList{u"--stop-at"_s, u"100ms"_s, u"--debug-command"_s,
                     u"/nonexistent/gdb -p {pid}"_s}
      << true << 0 << u"cannot start the debug command /nonexistent/gdb"_s;
  // quit 3 makes gdb end with code 3; the run reports it and carries on to pass with code 0.
  QTest::newRow("a debugger that fails")
      << QStringList{u"--stop-at"_s, u"100ms"_s, u"--debug-command"_s,
                     u"gdb -batch -ex \"attach 1{pid}9\" -ex bt -ex \"quit 3\""_s}
      << true << 0 << u"the debug command gdb ended with code 3; the run goes on"_s;
  QTest::newRow("a wrapper that is no program")
      << QStringList{u"--client-wrapper"_s, u"no-such-wrapper --flag"_s} << true << 2
      << u"--client-wrapper no-such-wrapper is not a program"_s;
  // A --stop-at value that is neither a time, a line nor failure is refused with code 2.
  QTest::newRow("a time that is none")
      << QStringList{u"--stop-at"_s, u"soon"_s} << true << 2 << u"--stop-at must be a time"_s;
}

void TestDebugStop::BadStops() {
  QFETCH(QStringList, options);
  QFETCH(bool, virtualTime);
  QFETCH(int, exitCode);
  QFETCH(QString, said);
  Folder folder;
  const QString scenario = folder.Scenario(u"ticks"_s, Steps(kPasses));
  QStringList arguments{u"--client"_s, kFirmware, scenario};
  // Rows that need simulated time put --virtual-time first; the row options go before everything
  // else.
  if (virtualTime) arguments.prepend(u"--virtual-time"_s);
  const Result r = Run(options + arguments);
  QVERIFY2(r.err.contains(said), qPrintable(r.err));
  QCOMPARE(r.exitCode, exitCode);
}

void TestDebugStop::DebuggerKillsTheFirmware() {
  Folder folder;
  const QString scenario = folder.Scenario(u"ticks"_s, Steps(kPasses));
  // gdb kills the parked firmware with SIGKILL, signal 9, at 250 ms, and the run counts the
  // client's end as a failure.
  const Result r = Run({u"--virtual-time"_s, u"--client"_s, kFirmware, u"--stop-at"_s, u"250ms"_s,
                        u"--debug-command"_s, u"gdb -batch -p {pid} -ex kill"_s, scenario});
  QCOMPARE(r.exitCode, 1);
  QVERIFY2(r.out.contains(u"client ended with signal 9"_s), qPrintable(r.out + r.err));
}

void TestDebugStop::InterruptedAtTheStop() {
  Folder folder;
  const QString scenario = folder.Scenario(u"ticks"_s, Steps(kPasses));
  // Standard input stays open: the run holds until the signal.
  QProcess run;
  // waitForReadyRead below watches this channel, so reading standard error lets the loop wait for
  // the prompt.
  run.setReadChannel(QProcess::StandardError);
  run.start(kRun,
            {u"--virtual-time"_s, u"--client"_s, kFirmware, u"--stop-at"_s, u"250ms"_s, scenario});
  QVERIFY(run.waitForStarted(-1));
  QString err;
  // The prompt may arrive in pieces, so standard error is gathered until "press Enter" is in it;
  // the PID is said on the same line.
  while (!err.contains(u"press Enter"_s)) {
    QVERIFY2(run.waitForReadyRead(-1), qPrintable(err));
    err += QString::fromUtf8(run.readAllStandardError());
  }
  const QRegularExpressionMatch pid = QRegularExpression(u"PID ([0-9]+)"_s).match(err);
  QVERIFY(pid.hasMatch());
  const pid_t client = pid.captured(1).toInt();
  // Signal 0 only checks that the process exists: the client is alive while the run is held.
  QCOMPARE(::kill(client, 0), 0);
  ::kill(pid_t(run.processId()), SIGINT);
  QVERIFY(run.waitForFinished(-1));
  // 130 is 128 plus SIGINT's number 2, the usual code for an end by interrupt.
  QCOMPARE(run.exitCode(), 130);
  // The client went with the run, reaped: nothing of it is left.
  QCOMPARE(::kill(client, 0), -1);
  // ESRCH means no such process is left, not even a zombie, so the run reaped its client before it
  // ended.
  QCOMPARE(errno, ESRCH);
}

void TestDebugStop::Wrappers_data() {
  QTest::addColumn<QString>("wrapper");
  QTest::addColumn<bool>("plant");
  QTest::addColumn<bool>("virtualTime");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("said");    // in the run's output
  QTest::addColumn<QString>("traced");  // in trace.txt, when the wrapper writes it
  // valgrind's --error-exitcode=99 turns the read after free into exit code 99, which the run
  // reports and counts as failure.
  QTest::newRow("valgrind finds a use after free, simulated time")
      << u"valgrind -q --error-exitcode=99"_s << true << true << 1
      << u"the client wrapper valgrind ended with code 99"_s << QString();
  QTest::newRow("valgrind finds a use after free, real time")
      << u"valgrind -q --error-exitcode=99"_s << true << false << 1
      << u"the client wrapper valgrind ended with code 99"_s << QString();
  QTest::newRow("valgrind, a clean firmware")
      << u"valgrind -q --error-exitcode=99"_s << false << true << 0 << u"PASSED"_s << QString();
  // TRACE is replaced by a path in the test folder before the run; -f follows the firmware's own
  // exec, so trace.txt holds an execve line.
  QTest::newRow("strace keeps simulated time")
      << u"strace -f -o TRACE"_s << false << true << 0 << u"ms simulated"_s << u"execve("_s;
}

void TestDebugStop::Wrappers() {
  QFETCH(QString, wrapper);
  QFETCH(bool, plant);
  QFETCH(bool, virtualTime);
  QFETCH(int, exitCode);
  QFETCH(QString, said);
  QFETCH(QString, traced);
  Folder folder;
  // The firmware ends its own way, so that the wrapper's verdict comes with its end.
  const QString scenario =
      folder.Scenario(u"wrapped"_s,
                      "  - wait-log: {text: \"debug firmware ready\", timeout: 30s}\n"
                      "  - wait-log: {regex: \"^tick 2 \", timeout: 30s}\n"
                      "  - close-input: {}\n"
                      "  - wait-log: {text: \"bye\", timeout: 30s}\n"
                      "  - expect-exit: {code: 0, timeout: 30s}\n");
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The firmware reads this variable at start and, given 1, reads the freed word before it says it
  // is ready.
  if (plant) environment.insert(u"DEBUG_FIRMWARE_USE_AFTER_FREE"_s, u"1"_s);
#ifdef DEBUG_FIRMWARE_SANITIZED
  // Under an AddressSanitizer build the valgrind rows are skipped; strace still runs with leak
  // checks off.
  if (wrapper.startsWith(u"valgrind"_s))
    QSKIP("valgrind cannot run a program built with AddressSanitizer; the plain build runs it");
  // LeakSanitizer cannot look for leaks in a process under ptrace; the rest of ASan still runs.
  environment.insert(u"ASAN_OPTIONS"_s,
                     environment.value(u"ASAN_OPTIONS"_s) + u":detect_leaks=0"_s);
#endif
  wrapper.replace(u"TRACE"_s, folder.Path(u"trace.txt"_s));
  QStringList arguments{u"--client-wrapper"_s, wrapper, u"--client"_s, kFirmware, scenario};
  if (virtualTime) arguments.prepend(u"--virtual-time"_s);
  const Result r = Run(arguments, environment);
  QVERIFY2(r.out.contains(said), qPrintable(r.out + r.err));
  QCOMPARE(r.exitCode, exitCode);
  // Simulated runs must still say their simulated time while wrapped.
  if (virtualTime) QVERIFY2(r.out.contains(u"ms simulated"_s), qPrintable(r.out));
  if (!traced.isEmpty())
    QVERIFY2(ReadAll(folder.Path(u"trace.txt"_s)).contains(traced.toUtf8()),
             qPrintable(folder.Path(u"trace.txt"_s)));
}

QTEST_GUILESS_MAIN(TestDebugStop)
#include "tst_debug_stop.moc"
