// vorlik-run in simulated time, with real processes: the stand-in and a fast-tick firmware on the
// kit keep time with the runner; the same run gives the same bytes however loaded the machine is;
// clients that break the rules fail with what they did, and nothing of theirs is left running.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <QtTest>
#include <memory>
#include <vector>

#include "scenario/headless_board.h"
#include "window_scenario/session_recorder.h"

using namespace Qt::StringLiterals;

namespace {

const QString kRun = QStringLiteral(VORLIK_RUN);
const QString kBin = QStringLiteral(CLIENT_BIN);  // Brennix.exe and the vt_ clients

struct Result {
  int exitCode = -1;
  QString out;
};

Result Run(const QStringList& arguments, const QProcessEnvironment& environment = {}) {
  QProcess run;
  if (!environment.isEmpty()) run.setProcessEnvironment(environment);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start(kRun, arguments);
  // Only a bound on a hang (a run killed here fails its exit code): every run here ends by itself.
  if (!run.waitForFinished(60000)) {
    run.kill();
    run.waitForFinished();
  }
  Result result;
  result.exitCode = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
  result.out = QString::fromLocal8Bit(run.readAll());
  return result;
}

QString Describe(const Result& r) { return u"exit %1\n%2"_s.arg(r.exitCode).arg(r.out); }

QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing: ") + path.toUtf8();
}

// The processes whose program is `path` (a copy of a client made for one test alone).
std::vector<pid_t> ProcessesOf(const QString& path) {
  std::vector<pid_t> found;
  const QByteArray wanted = QFile::encodeName(QFileInfo(path).canonicalFilePath());
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = pid_t(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    char exe[4096];
    const QByteArray link = QByteArray("/proc/") + entry->d_name + "/exe";
    const ssize_t n = ::readlink(link.constData(), exe, sizeof exe - 1);
    if (n > 0 && QByteArray(exe, n) == wanted) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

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
  QString Scenario(const QString& name, const QByteArray& head, const QByteArray& steps) {
    return File(name + u".yaml"_s,
                "name: " + name.toUtf8() + "\nversion: 1\n" + head + "steps:\n" + steps);
  }
  // A copy of a client of our own: what runs of it is ours alone to look for.
  QString Copy(const QString& program) {
    const QString path = Path(QFileInfo(program).fileName());
    QFile::remove(path);
    if (!QFile::copy(program, path)) qFatal("cannot copy %s", qPrintable(program));
    QFile(path).setPermissions(QFile(program).permissions());
    return path;
  }
  // A client that execs `program` with `arguments` (vorlik-run passes none).
  QString Wrapper(const QString& name, const QString& program, const QString& arguments) {
    const QString path =
        File(name, "#!/bin/sh\nexec '" + program.toUtf8() + "' " + arguments.toUtf8() + "\n");
    QFile(path).setPermissions(QFile(path).permissions() | QFileDevice::ExeOwner);
    return path;
  }

 private:
  QTemporaryDir dir_;
};

// A busy loop on every core while it lives: the machine as loaded as CI's can be.
class Load {
 public:
  Load() {
    for (int i = 0; i < QThread::idealThreadCount(); ++i) {
      auto& p = busy_.emplace_back(std::make_unique<QProcess>());
      p->start(u"/bin/sh"_s, {u"-c"_s, u"while :; do :; done"_s});
      p->waitForStarted();
    }
  }
  ~Load() {
    for (auto& p : busy_) {
      p->kill();
      p->waitForFinished();
    }
  }

 private:
  std::vector<std::unique_ptr<QProcess>> busy_;
};

// The tick firmware counts 1 ms ticks and reports every 100th on port 0; an input is answered in
// the slice it arrives in, naming the tick. Each wait and each input lands on an exact tick.
const QByteArray kTickSteps =
    "  - wait-output: {port: 0, word: 0x64, timeout: 100ms}\n"
    "  - delay: 2500us\n"
    "  - set-input: {port: 2, word: 7}\n"
    "  - wait-log: {text: \"input 2:$00000007 at tick 102\", timeout: 1us}\n"
    "  - wait-output: {port: 2, word: 7, timeout: 1us}\n"
    "  - wait-output: {port: 0, word: 0x3E8, timeout: 898ms}\n"
    "  - delay: 60s\n"
    "  - set-input: {port: 3, word: 0xFF}\n"
    "  - wait-log: {regex: \"^input 3:\\\\$000000FF at tick 61000$\", timeout: 1ms}\n"
    "  - delay: 1500us\n"
    "  - close-input: {}\n"
    "  - wait-log: {text: \"input closed at tick 61001\", timeout: 1us}\n"
    "  - expect-exit: {code: 0, timeout: 1us}\n";

}  // namespace

class tst_VirtualTime : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void scenariosPassInSimulatedTime();
  void theFileOrTheOptionChooses_data();
  void theFileOrTheOptionChooses();
  void sameBytesEveryRun();
  void aTraceEndsAtTheScenariosEnd();
  void faults_data();
  void faults();
  void aSlowTickGivesTheSameRun();
  void aClientThatTicksOnStillLetsTheRunEnd_data();
  void aClientThatTicksOnStillLetsTheRunEnd();
  void aRestartedClientCountsFromItsStart();
  void inputHeldForAGoneClient_data();
  void inputHeldForAGoneClient();
  void aRecordingReplaysWithItsDelays();
  void noChannelInRealTime();
};

void tst_VirtualTime::scenariosPassInSimulatedTime() {
  Workspace w;
  const QString tick = w.Scenario(u"tick"_s, {}, kTickSteps);
  const QString junit = w.Path(u"report.xml"_s);
  // A minute and a second of the tick firmware, a second of the stand-in's blinking.
  const Result r = Run({u"--virtual-time"_s, u"--jobs"_s, u"2"_s, u"--junit"_s, junit,
                        u"--client"_s, kBin + u"/vt_tick_firmware"_s, tick});
  QVERIFY2(r.exitCode == 0, qPrintable(Describe(r)));
  QVERIFY2(r.out.contains(u"[tick] step 1 (line 4) ok   wait-output port 0 word $00000064 within "
                          "100ms (100.0 ms simulated)"_s),
           qPrintable(r.out));
  QVERIFY2(r.out.contains(u"(line 10) ok   delay 60s (60000.0 ms simulated)"_s), qPrintable(r.out));
  QVERIFY2(r.out.contains(u"[tick] PASSED 13 steps in 61.002 s simulated ("_s), qPrintable(r.out));
  const QByteArray report = Read(junit);
  QVERIFY2(report.contains("<property name=\"simulated-time\" value=\"61.002\"/>"),
           report.constData());

  const Result blink =
      Run({u"--virtual-time"_s, u"--client"_s, kBin + u"/Brennix.exe"_s,
           QStringLiteral(EXAMPLES "/blink.yaml"), QStringLiteral(EXAMPLES "/echo.yaml")});
  QVERIFY2(blink.exitCode == 0, qPrintable(Describe(blink)));
  QVERIFY2(blink.out.contains(u"[blink] PASSED 7 steps in 1.000 s simulated"_s),
           qPrintable(blink.out));
  QVERIFY2(blink.out.contains(u"wait-led off within 1s (500.0 ms simulated)"_s),
           qPrintable(blink.out));
}

void tst_VirtualTime::theFileOrTheOptionChooses_data() {
  QTest::addColumn<QByteArray>("head");
  QTest::addColumn<bool>("option");
  QTest::addColumn<bool>("simulated");
  QTest::newRow("time: virtual") << QByteArray("time: virtual\n") << false << true;
  QTest::newRow("the option over time: real") << QByteArray("time: real\n") << true << true;
  QTest::newRow("the option over no time") << QByteArray() << true << true;
  QTest::newRow("time: real") << QByteArray("time: real\n") << false << false;
  QTest::newRow("no time, no option") << QByteArray() << false << false;
}

void tst_VirtualTime::theFileOrTheOptionChooses() {
  QFETCH(QByteArray, head);
  QFETCH(bool, option);
  QFETCH(bool, simulated);
  Workspace w;
  const QString file = w.Scenario(u"s"_s, head, "  - wait-output: {port: 0, word: 0x64}\n");
  QStringList arguments{u"--client"_s, kBin + u"/vt_tick_firmware"_s, file};
  if (option) arguments.prepend(u"--virtual-time"_s);
  const Result r = Run(arguments);
  QVERIFY2(r.exitCode == 0, qPrintable(Describe(r)));
  // Simulated time is exact: the 100th tick comes at 100 ms, not a moment later.
  QCOMPARE(r.out.contains(u"(100.0 ms simulated)"_s), simulated);
  QCOMPARE(r.out.contains(u" s simulated ("_s), simulated);
}

void tst_VirtualTime::sameBytesEveryRun() {
  Workspace w;
  const QString tick =
      w.Scenario(u"tick"_s, "client: " + kBin.toUtf8() + "/vt_tick_firmware\n", kTickSteps);
  const QString blink =
      w.Scenario(u"blink"_s, "client: " + kBin.toUtf8() + "/Brennix.exe\n",
                 Read(QStringLiteral(EXAMPLES "/blink.yaml"))
                     .mid(Read(QStringLiteral(EXAMPLES "/blink.yaml")).indexOf("steps:\n") + 7));
  const QString echo =
      w.Scenario(u"echo"_s, "client: " + kBin.toUtf8() + "/Brennix.exe\n",
                 Read(QStringLiteral(EXAMPLES "/echo.yaml"))
                     .mid(Read(QStringLiteral(EXAMPLES "/echo.yaml")).indexOf("steps:\n") + 7));
  const QStringList files{tick, blink, echo, tick, echo, blink};
  // What a run leaves: its trace files, its log file and its step lines (the summary's real time
  // is left out; parallel jobs print their step lines as they come, so those are compared as a
  // set).
  auto play = [&](const QString& tag, int jobs) {
    const Result r =
        Run(QStringList{u"--virtual-time"_s, u"--jobs"_s, QString::number(jobs), u"--trace"_s,
                        w.Path(tag + u".vcd"_s), u"--log-file"_s, w.Path(tag + u".log"_s)} +
            files);
    if (r.exitCode != 0) qWarning("%s", qPrintable(Describe(r)));
    QByteArray bytes = "exit " + QByteArray::number(r.exitCode) + "\n";
    QStringList steps;
    for (const QString& line : r.out.split(u'\n'))
      if (line.contains(u"] step "_s)) steps << line;
    if (jobs > 1) steps.sort();
    bytes += steps.join(u'\n').toUtf8() + '\n';
    bytes += "--- log\n" + Read(w.Path(tag + u".log"_s));
    for (int i = 1; i <= int(files.size()); ++i)
      bytes +=
          "--- trace " + QByteArray::number(i) + "\n" + Read(w.Path(tag + u"-%1.vcd"_s.arg(i)));
    return bytes;
  };
  const QByteArray first = play(u"first"_s, 1);
  QVERIFY2(first.startsWith("exit 0\n"), first.left(2000).constData());
  QVERIFY(first.contains("#61000000000\n"));  // the tick trace's last word, a minute on
  QCOMPARE(play(u"second"_s, 1), first);
  const QByteArray parallel = play(u"parallel"_s, 8);
  {
    const Load load;
    QCOMPARE(play(u"loaded"_s, 8), parallel);
  }
  // The same files as one job at a time, but for the order of the step lines.
  QCOMPARE(parallel.mid(parallel.indexOf("--- log")), first.mid(first.indexOf("--- log")));
}

// The stand-in's last word comes at 2 s; the scenario goes on to 2.25 s, and so must its trace,
// or a viewer shows the last level ending early.
void tst_VirtualTime::aTraceEndsAtTheScenariosEnd() {
  Workspace w;
  const QString file =
      w.Scenario(u"end"_s, "client: " + kBin.toUtf8() + "/Brennix.exe\n",
                 "  - wait-log: {text: \"Brennix stand-in firmware 1.0 for the VORLIK board\"}\n"
                 "  - delay: 2250ms\n");
  const Result r = Run({u"--virtual-time"_s, u"--trace"_s, w.Path(u"end.vcd"_s), file});
  QVERIFY2(r.exitCode == 0, qPrintable(Describe(r)));
  const QByteArray trace = Read(w.Path(u"end.vcd"_s));
  const qsizetype last = trace.lastIndexOf("\n#");
  QVERIFY2(last >= 0, trace.constData());
  const qint64 end = trace.mid(last + 2, trace.indexOf('\n', last + 2) - last - 2).toLongLong();
  QVERIFY2(end >= 2250000000 && end <= 2250000001, trace.mid(last).constData());
}

void tst_VirtualTime::faults_data() {
  QTest::addColumn<QString>("client");     // in CLIENT_BIN, or an absolute path
  QTest::addColumn<QString>("arguments");  // given through a wrapper
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("message");

  const QString notKit =
      u"the client does not keep time with the kit: it sent nothing on its "
      "time channel in 3 s"_s;
  QTest::newRow("cat") << u"/bin/cat"_s << QString() << QStringList() << 3 << notKit;
  QTest::newRow("a firmware that sleeps by other means")
      << u"/bin/sleep"_s << u"60"_s << QStringList() << 3 << notKit;
  QTest::newRow("a client that never waits")
      << u"vt_busy_client"_s << QString() << QStringList{u"--timeout"_s, u"2s"_s} << 42
      << u"the run's time of 2s ran out (real time): simulated time stood at 0.000 ms because the "
         "client never waited"_s;
  QTest::newRow("garbage: an unknown kind")
      << u"vt_garbage_client"_s << u"kind"_s << QStringList() << 1
      << u"wait-log: the client wrote garbage on its time channel at 1.000 ms: a record of "
         "unknown kind 99"_s;
  QTest::newRow("garbage: a short record")
      << u"vt_garbage_client"_s << u"short"_s << QStringList() << 1
      << u"garbage on its time channel at 1.000 ms: a record of 8 bytes, not 16"_s;
  QTest::newRow("garbage: a long record")
      << u"vt_garbage_client"_s << u"long"_s << QStringList() << 1
      << u"garbage on its time channel at 1.000 ms: a record of 24 bytes, not 16"_s;
  QTest::newRow("garbage: the reserved field")
      << u"vt_garbage_client"_s << u"reserved"_s << QStringList() << 1
      << u"garbage on its time channel at 1.000 ms: a record whose reserved field is 1"_s;
  QTest::newRow("garbage: a second greeting")
      << u"vt_garbage_client"_s << u"hello"_s << QStringList() << 1
      << u"garbage on its time channel at 1.000 ms: a second greeting (HELLO 1)"_s;
  QTest::newRow("a closed channel")
      << u"vt_closing_client"_s << QString() << QStringList() << 1
      << u"the client closed its time channel at 1.000 ms and runs on"_s;
  QTest::newRow("a crash mid-slice") << u"vt_crashing_client"_s << QString() << QStringList() << 1
                                     << u"wait-log: client ended with signal 6, SIGABRT"_s;
}

void tst_VirtualTime::faults() {
  QFETCH(QString, client);
  QFETCH(QString, arguments);
  QFETCH(QStringList, options);
  QFETCH(int, exitCode);
  QFETCH(QString, message);
  Workspace w;
  const QString program = w.Copy(client.startsWith(u'/') ? client : kBin + u'/' + client);
  const QString run = arguments.isEmpty() ? program : w.Wrapper(u"client.sh"_s, program, arguments);
  const QString file =
      w.Scenario(u"s"_s, {}, "  - wait-log: {text: never, timeout: 3600s}\n  - delay: 1s\n");
  const Result r =
      Run(QStringList{u"--virtual-time"_s, u"--client"_s, run} + options + QStringList{file});
  QVERIFY2(r.exitCode == exitCode, qPrintable(Describe(r)));
  QVERIFY2(r.out.contains(message), qPrintable(Describe(r)));
  // Told by the run itself, not by the hang bound, and nothing of the client's left running.
  QVERIFY(ProcessesOf(program).empty());
}

// A client whose every tick takes longer in real time than the runner looks for its next WAIT (and
// than the kit looks for the WAKE after its bell): each side falls back to sleeping, woken by the
// other's record, and the run is the same to the byte.
void tst_VirtualTime::aSlowTickGivesTheSameRun() {
  Workspace w;
  const QString file = w.Scenario(u"slow"_s, {},
                                  "  - wait-output: {port: 0, word: 0x64, timeout: 100ms}\n"
                                  "  - set-input: {port: 2, word: 7}\n"
                                  "  - wait-log: {text: \"input 2:$00000007 at tick 100\"}\n"
                                  "  - wait-output: {port: 0, word: 0xC8, timeout: 100ms}\n"
                                  "  - close-input: {}\n"
                                  "  - expect-exit: {code: 0, timeout: 1us}\n");
  auto play = [&](const QString& tag, const QString& workUs) -> QByteArray {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"VORLIK_TICK_WORK_US"_s, workUs);
    const Result r =
        Run({u"--virtual-time"_s, u"--timeout"_s, u"30s"_s, u"--log-file"_s,
             w.Path(tag + u".log"_s), u"--client"_s, kBin + u"/vt_tick_firmware"_s, file},
            environment);
    QByteArray bytes = "exit " + QByteArray::number(r.exitCode) + "\n";
    for (const QString& line : r.out.split(u'\n'))
      if (line.contains(u"] step "_s)) bytes += line.toUtf8() + '\n';
    return bytes + Read(w.Path(tag + u".log"_s));
  };
  const QByteArray quick = play(u"quick"_s, u"0"_s);
  QVERIFY2(quick.startsWith("exit 0\n"), quick.constData());
  QVERIFY2(quick.contains("input closed at tick 200\n"), quick.constData());
  // 200 us a tick: four times what either side spins for.
  QCOMPARE(play(u"slow"_s, u"200"_s), quick);
}

// A client that ticks and never gives the scenario what it waits for is served one WAIT after
// another without the event loop between them, but only for so long: the run's real --timeout
// and a SIGTERM still end it.
void tst_VirtualTime::aClientThatTicksOnStillLetsTheRunEnd_data() {
  QTest::addColumn<bool>("terminate");
  QTest::addColumn<int>("exitCode");
  QTest::newRow("--timeout") << false << 42;
  QTest::newRow("SIGTERM") << true << 130;
}

void tst_VirtualTime::aClientThatTicksOnStillLetsTheRunEnd() {
  QFETCH(bool, terminate);
  QFETCH(int, exitCode);
  Workspace w;
  const QString program = w.Copy(kBin + u"/vt_tick_firmware"_s);
  // Eighty thousand seconds of 1 ms ticks: hours of real time.
  const QString file = w.Scenario(u"s"_s, {}, "  - wait-log: {text: never, timeout: 80000s}\n");
  QStringList arguments{u"--virtual-time"_s, u"--client"_s, program, file};
  if (!terminate) arguments = QStringList{u"--timeout"_s, u"1s"_s} + arguments;
  QProcess run;
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start(kRun, arguments);
  QVERIFY(run.waitForStarted(-1));
  if (terminate) {
    // Ticking by then (its first lines are long out), whatever the machine's load.
    while (ProcessesOf(program).empty() && run.state() == QProcess::Running) QTest::qWait(10);
    QTest::qWait(300);
    QVERIFY2(run.state() == QProcess::Running, run.readAll().constData());
    ::kill(pid_t(run.processId()), SIGTERM);
  }
  // Only a bound on a hang.
  if (!run.waitForFinished(60000)) {
    run.kill();
    run.waitForFinished();
    QFAIL("vorlik-run did not end");
  }
  const QString out = QString::fromLocal8Bit(run.readAll());
  QCOMPARE(run.exitStatus(), QProcess::NormalExit);
  QVERIFY2(run.exitCode() == exitCode, qPrintable(out));
  if (!terminate)
    QVERIFY2(out.contains(u"the run's time of 1s ran out (real time)"_s), qPrintable(out));
  QVERIFY(ProcessesOf(program).empty());
}

void tst_VirtualTime::aRestartedClientCountsFromItsStart() {
  Workspace w;
  // The scenario's time goes on across the restart; the new client's clock starts at 0 and its
  // ticks come every millisecond from there, with the INPUT row's word in its first slice.
  const QString file =
      w.Scenario(u"restart"_s, {},
                 "  - delay: 50ms\n"
                 "  - set-input: {port: 2, word: 7}\n"
                 "  - restart-client: {}\n"
                 "  - wait-log: {text: \"input 2:$00000007 at tick 0\", timeout: 1us}\n"
                 "  - wait-output: {port: 0, word: 0x64, timeout: 100ms}\n");
  const Result r = Run({u"--virtual-time"_s, u"--client"_s, kBin + u"/vt_tick_firmware"_s, file});
  QVERIFY2(r.exitCode == 0, qPrintable(Describe(r)));
  QVERIFY2(r.out.contains(u"(line 8) ok   wait-output port 0 word $00000064 within 100ms "
                          "(100.0 ms simulated)"_s),
           qPrintable(r.out));
  QVERIFY2(r.out.contains(u"PASSED 5 steps in 0.150 s simulated"_s), qPrintable(r.out));
}

void tst_VirtualTime::inputHeldForAGoneClient_data() {
  QTest::addColumn<QByteArray>("steps");
  QTest::addColumn<QByteArray>("inputLines");  // the client's answers to its input, in order
  // Held while the old client runs its slice, dropped with it: the new client is sent the INPUT
  // row's word at its start, once.
  QTest::newRow("held at a restart") << QByteArray(
                                            "  - delay: 50ms\n"
                                            "  - set-input: {port: 2, word: 7}\n"
                                            "  - restart-client: {}\n"
                                            "  - delay: 20ms\n")
                                     << QByteArray("input 2:$00000007 at tick 0\n");
  QTest::newRow("two held at a restart") << QByteArray(
                                                "  - delay: 50ms\n"
                                                "  - set-input: {port: 2, word: 7}\n"
                                                "  - set-input: {port: 2, word: 9}\n"
                                                "  - restart-client: {}\n"
                                                "  - delay: 20ms\n")
                                         << QByteArray("input 2:$00000009 at tick 0\n");
  // The end of input held with it goes too: the new client's input stays open.
  QTest::newRow("held with the end of input at a restart")
      << QByteArray(
             "  - delay: 50ms\n"
             "  - set-input: {port: 3, word: 1}\n"
             "  - close-input: {}\n"
             "  - restart-client: {}\n"
             "  - delay: 20ms\n"
             "  - set-input: {port: 3, word: 2}\n"
             "  - delay: 20ms\n")
      << QByteArray("input 3:$00000001 at tick 0\ninput 3:$00000002 at tick 20\n");
  // Set while no client runs (it ended): goes nowhere then, and to the new client at its start.
  QTest::newRow("set while the client is gone") << QByteArray(
                                                       "  - close-input: {}\n"
                                                       "  - expect-exit: {code: 0, timeout: 1s}\n"
                                                       "  - set-input: {port: 4, word: 3}\n"
                                                       "  - restart-client: {}\n"
                                                       "  - delay: 20ms\n")
                                                << QByteArray("input 4:$00000003 at tick 0\n");
}

void tst_VirtualTime::inputHeldForAGoneClient() {
  QFETCH(QByteArray, steps);
  QFETCH(QByteArray, inputLines);
  Workspace w;
  const QString file = w.Scenario(u"held"_s, {}, steps);
  const QString log = w.Path(u"held.log"_s);
  const Result r = Run({u"--virtual-time"_s, u"--client"_s, kBin + u"/vt_tick_firmware"_s,
                        u"--log-file"_s, log, file});
  QVERIFY2(r.exitCode == 0, qPrintable(Describe(r)));
  QByteArray answers;
  for (const QByteArray& line : Read(log).split('\n'))
    if (line.startsWith("input ") && !line.startsWith("input closed")) answers += line + '\n';
  QCOMPARE(answers, inputLines);
}

void tst_VirtualTime::aRecordingReplaysWithItsDelays() {
  Workspace w;
  // A session recorded in real time on the board, as the window records it: two clicks, some
  // hundreds of milliseconds apart, on a firmware that reports nothing by itself.
  const QString client = w.Wrapper(u"quiet.sh"_s, kBin + u"/vt_tick_firmware"_s, u"1000 0"_s);
  const QString recording = w.Path(u"session.yaml"_s);
  {
    scenario::HeadlessBoard board(client);
    SessionRecorder recorder(recording, client);
    board.AddObserver(&recorder);
    board.Start();
    QTest::qWait(150);
    board.SetInput(2, 0x5);
    QTest::qWait(250);
    board.SetInput(3, 0x40000);
    QTest::qWait(100);
    QCOMPARE(recorder.Write(), QString());
    board.Stop();
  }
  const QByteArray text = Read(recording);
  qint64 delayMs = 0;
  const QRegularExpression delay(u"delay: (\\d+)ms"_s);
  for (auto m = delay.globalMatch(QString::fromUtf8(text)); m.hasNext();)
    delayMs += m.next().captured(1).toLongLong();
  // The scenario's time starts at the first click; the 250 ms to the second are kept.
  QVERIFY2(delayMs >= 250, text.constData());

  const Result r = Run({u"--virtual-time"_s, recording});
  QVERIFY2(r.exitCode == 0, qPrintable(Describe(r) + u"\n"_s + QString::fromUtf8(text)));
  // Its delays kept to the microsecond, and nothing more.
  QVERIFY2(r.out.contains(u"in %1 s simulated"_s.arg(double(delayMs) / 1000, 0, 'f', 3)),
           qPrintable(r.out + u"\n"_s + QString::fromUtf8(text)));
}

void tst_VirtualTime::noChannelInRealTime() {
  Workspace w;
  // A client that shows what it was given; vorlik-run's own environment names a descriptor too.
  const QString client = w.File(u"show.sh"_s, "#!/bin/sh\necho \"fd=[$VORLIK_TIME_FD]\"\n");
  QFile(client).setPermissions(QFile(client).permissions() | QFileDevice::ExeOwner);
  const QString file = w.Scenario(u"s"_s, {}, "  - wait-log: {regex: \"^fd=\"}\n");
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"VORLIK_TIME_FD"_s, u"0"_s);
  const Result real = Run({u"--client"_s, client, file}, environment);
  QVERIFY2(real.exitCode == 0, qPrintable(Describe(real)));
  QVERIFY2(real.out.contains(u"wait-log regex"_s), qPrintable(real.out));
  const Result shown =
      Run({u"--client"_s, client, u"--log-file"_s, w.Path(u"real.log"_s), file}, environment);
  QCOMPARE(Read(w.Path(u"real.log"_s)), QByteArray("fd=[]\n"));
  const Result simulated =
      Run({u"--virtual-time"_s, u"--client"_s, client, u"--log-file"_s, w.Path(u"sim.log"_s), file},
          environment);
  const QByteArray log = Read(w.Path(u"sim.log"_s));
  QVERIFY2(log.startsWith("fd=[") && log != "fd=[]\n" && log != "fd=[0]\n", log.constData());
}

QTEST_GUILESS_MAIN(tst_VirtualTime)
#include "tst_virtual_time.moc"
