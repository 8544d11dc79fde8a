// The real program's command line: started as a child process, without a display where it must
// not need one.
#include <signal.h>
#include <sys/stat.h>

#include <QtTest>

#include "client_script.h"

using namespace Qt::StringLiterals;

namespace {

struct Run {
  int exitCode = -1;
  QByteArray standardOutput;
  QByteArray standardError;
};

// Starts the program with no display at all: no X server, no Wayland, no platform chosen.
Run RunWithoutDisplay(const QStringList& arguments) {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const QString& name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
    environment.remove(name);
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(PROGRAM_PATH), arguments);
  program.waitForFinished(-1);
  Run run;
  run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
  run.standardOutput = program.readAllStandardOutput();
  run.standardError = program.readAllStandardError();
  return run;
}

// The program on the offscreen platform, as a user starts it from `folder`. A runtime folder of
// its own keeps Qt from remarking on a missing one.
class Window {
 public:
  Window(const QString& program, const QString& folder, const QStringList& arguments,
         const std::string& script, const QString& path = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime_.path());
    environment.insert(u"VORLIK_SCRIPT"_s, QString::fromStdString(script));
    if (!path.isEmpty()) environment.insert(u"PATH"_s, path);
    process_.setProcessEnvironment(environment);
    process_.setWorkingDirectory(folder);
    process_.start(program, arguments);
  }
  ~Window() { Close(); }
  // Waits until the program has told something on standard error or `marker` exists. No deadline
  // of its own: the test's timeout bounds a hang.
  void WaitForWordOr(const QString& marker) {
    while (!told_.contains('\n') && !(!marker.isEmpty() && QFileInfo::exists(marker)) &&
           process_.state() != QProcess::NotRunning) {
      process_.waitForReadyRead(10);
      told_ += process_.readAllStandardError();
    }
  }
  // Closes the program and returns everything it told on standard error.
  QByteArray Close() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      process_.waitForFinished(-1);
    }
    told_ += process_.readAllStandardError();
    return told_;
  }
  QProcess& Process() { return process_; }

 private:
  QTemporaryDir runtime_;
  QProcess process_;
  QByteArray told_;
};

}  // namespace

class tst_CliProgram : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void helpAndVersionNeedNoDisplay_data();
  void helpAndVersionNeedNoDisplay();
  void mistakesExit2_data();
  void mistakesExit2();
  void clientIsTakenFromTheCurrentFolder_data();
  void clientIsTakenFromTheCurrentFolder();
  void messagesOnStandardError_data();
  void messagesOnStandardError();
  void logFileRefusedBeforeTheClientStarts_data();
  void logFileRefusedBeforeTheClientStarts();
  void logFileHoldsTheLinesAsTheyCame();
  void logFileOnAFullDiskFailsTheRun();
  void aScenarioSaysItPlaysInRealTime_data();
  void aScenarioSaysItPlaysInRealTime();
};

void tst_CliProgram::helpAndVersionNeedNoDisplay_data() {
  QTest::addColumn<QString>("option");
  QTest::addColumn<QByteArray>("start");
  QTest::newRow("help") << u"--help"_s << QByteArray("Usage: PRJ_VORLIK1 [options]\n");
  QTest::newRow("version") << u"--version"_s << QByteArray("PRJ_VORLIK1 " VORLIK_VERSION "\n");
}

void tst_CliProgram::helpAndVersionNeedNoDisplay() {
  QFETCH(QString, option);
  QFETCH(QByteArray, start);
  const Run run = RunWithoutDisplay({option});
  QCOMPARE(run.exitCode, 0);
  QVERIFY2(run.standardOutput.startsWith(start), run.standardOutput.constData());
  QCOMPARE(run.standardError, QByteArray());
}

void tst_CliProgram::mistakesExit2_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QByteArray>("firstLine");
  QTest::newRow("unknown option") << QStringList{u"--bogus"_s}
                                  << QByteArray("PRJ_VORLIK1: Unknown option 'bogus'.");
  QTest::newRow("missing value") << QStringList{u"--client"_s}
                                 << QByteArray("PRJ_VORLIK1: Missing value after '--client'.");
  QTest::newRow("scenario with record")
      << QStringList{u"--scenario"_s, u"a.yaml"_s, u"--record"_s, u"b.yaml"_s}
      << QByteArray(
             "PRJ_VORLIK1: --scenario and --record cannot be used together: a session is "
             "either played from a scenario or recorded as one");
}

void tst_CliProgram::mistakesExit2() {
  QFETCH(QStringList, arguments);
  QFETCH(QByteArray, firstLine);
  // Refused before any window: so also without a display.
  const Run run = RunWithoutDisplay(arguments);
  QCOMPARE(run.exitCode, 2);
  QCOMPARE(run.standardOutput, QByteArray());
  QCOMPARE(run.standardError.split('\n').first(), firstLine);
}

void tst_CliProgram::clientIsTakenFromTheCurrentFolder_data() {
  QTest::addColumn<QString>("given");
  QTest::newRow("relative path") << u"sub/fw"_s;
  QTest::newRow("bare name, not looked up in PATH") << u"fw"_s;
  QTest::newRow("dot path") << u"./sub/../fw"_s;
}

void tst_CliProgram::clientIsTakenFromTheCurrentFolder() {
  QFETCH(QString, given);
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  QVERIFY(QDir(folder.path()).mkpath(u"sub"_s));
  const QString client = folder.filePath(given);
  QVERIFY(QFile::copy(QStringLiteral(SCRIPTED_CLIENT_PATH), client));
  const QString marker = folder.filePath(u"ran"_s);

  Window window(QStringLiteral(PROGRAM_PATH), folder.path(), {u"--client"_s, given},
                ClientScript().TouchFile(marker.toStdString()).SleepForever().Text());
  window.WaitForWordOr(marker);
  QVERIFY(QFileInfo::exists(marker));
  QCOMPARE(window.Close(), QByteArray());
}

void tst_CliProgram::messagesOnStandardError_data() {
  QTest::addColumn<QString>("setup");
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<std::string>("script");
  QTest::addColumn<QString>("told");  // %1 stands for the folder the program runs in
  const std::string sleep = ClientScript().SleepForever().Text();
  QTest::newRow("no Brennix.exe beside the program or in PATH")
      << u"alone"_s << QStringList{} << sleep
      << u"PRJ_VORLIK1: no Brennix.exe found; looked in %1/bin, /nowhere/a, /nowhere/b"_s;
  QTest::newRow("the given client is missing")
      << u"none"_s << QStringList{u"--client"_s, u"fw"_s} << sleep
      << u"PRJ_VORLIK1: cannot start the client %1/fw: no such file"_s;
  QTest::newRow("the given client is not executable")
      << u"plain"_s << QStringList{u"--client"_s, u"fw"_s} << sleep
      << u"PRJ_VORLIK1: cannot start the client %1/fw: not executable"_s;
  QTest::newRow("the given client is no program the system runs")
      << u"empty"_s << QStringList{u"--client"_s, u"fw"_s} << sleep
      << u"PRJ_VORLIK1: cannot start the client %1/fw: Exec format error"_s;
  QTest::newRow("the client exits") << u"client"_s << QStringList{u"--client"_s, u"fw"_s}
                                    << ClientScript().Write("bye\n").Exit(3).Text()
                                    << u"PRJ_VORLIK1: the client %1/fw ended with exit code 3"_s;
  QTest::newRow("the client exits with 0")
      << u"client"_s << QStringList{u"--client"_s, u"fw"_s} << ClientScript().Exit(0).Text()
      << u"PRJ_VORLIK1: the client %1/fw ended with exit code 0"_s;
  QTest::newRow("the client crashes")
      << u"client"_s << QStringList{u"--client"_s, u"fw"_s}
      << ClientScript().Write("1:$FFFBFFFF\r\n").Crash(SIGSEGV).Text()
      << u"PRJ_VORLIK1: the client %1/fw was killed by signal 11, Segmentation fault"_s;
  QTest::newRow("Brennix.exe beside the program crashes")
      << u"beside"_s << QStringList{} << ClientScript().Crash(SIGABRT).Text()
      << u"PRJ_VORLIK1: the client Brennix.exe was killed by signal 6, Aborted"_s;
  QTest::newRow("normal use: nothing") << u"beside"_s << QStringList{}
                                       << ClientScript()
                                              .Write("hello\n1:$FFFBFFFF\r\n\xff\xfe not text\n")
                                              .TouchFile("ran")
                                              .SleepForever()
                                              .Text()
                                       << QString();
}

void tst_CliProgram::messagesOnStandardError() {
  QFETCH(QString, setup);
  QFETCH(QStringList, arguments);
  QFETCH(std::string, script);
  QFETCH(QString, told);
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  const QDir dir(folder.path());
  QString program = QStringLiteral(PROGRAM_PATH);
  // A copy of the program in a folder of its own, with or without a Brennix.exe beside it.
  if (setup == u"alone"_s || setup == u"beside"_s) {
    QVERIFY(dir.mkdir(u"bin"_s));
    program = dir.filePath(u"bin/PRJ_VORLIK1"_s);
    QVERIFY(QFile::copy(QStringLiteral(PROGRAM_PATH), program));
    if (setup == u"beside"_s)
      QVERIFY(
          QFile::copy(QStringLiteral(SCRIPTED_CLIENT_PATH), dir.filePath(u"bin/Brennix.exe"_s)));
  }
  const QString client = dir.filePath(u"fw"_s);
  if (setup == u"client"_s) QVERIFY(QFile::copy(QStringLiteral(SCRIPTED_CLIENT_PATH), client));
  if (setup == u"plain"_s || setup == u"empty"_s) {
    QFile file(client);
    QVERIFY(file.open(QIODevice::WriteOnly));
    if (setup == u"empty"_s) QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
  }
  const QString marker = dir.filePath(u"ran"_s);

  Window window(program, folder.path(), arguments, script, u"/nowhere/a:relative::/nowhere/b"_s);
  window.WaitForWordOr(told.isEmpty() ? marker : QString());
  const QByteArray expected =
      told.isEmpty() ? QByteArray() : told.arg(folder.path()).toUtf8() + '\n';
  // The line is told once, and the window goes on: it is still open until closed here.
  QCOMPARE(window.Process().state(), QProcess::Running);
  QCOMPARE(window.Close(), expected);
}

void tst_CliProgram::logFileRefusedBeforeTheClientStarts_data() {
  // The log file's path under a temporary folder that holds a folder and a FIFO, and other options.
  QTest::addColumn<QString>("path");
  QTest::newRow("no such folder") << u"missing/log.txt"_s;
  QTest::newRow("a folder") << u"folder"_s;
  QTest::newRow("a FIFO, which would hold the program in open()") << u"fifo"_s;
  QTest::newRow("the trace's file") << u"same --trace same"_s;
  QTest::newRow("the recording's file, by another name") << u"./same --record same"_s;
}

// Refused before any window and before the client: the client never runs.
void tst_CliProgram::logFileRefusedBeforeTheClientStarts() {
  QFETCH(QString, path);
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));
  QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(u"fifo"_s)).constData(), 0600), 0);
  const QString marker = dir.filePath(u"client-ran"_s);
  const QStringList words = path.split(u' ');
  Window window(QStringLiteral(PROGRAM_PATH), dir.path(),
                QStringList{u"--log-file"_s} + words +
                    QStringList{u"--client"_s, QStringLiteral(SCRIPTED_CLIENT_PATH)},
                ClientScript().TouchFile(marker.toStdString()).SleepForever().Text());
  QVERIFY(window.Process().waitForFinished(30000));
  QCOMPARE(window.Process().exitCode(), 2);
  const QByteArray told = window.Close();
  QVERIFY2(told.startsWith(QByteArray("PRJ_VORLIK1: ")), told.constData());
  QVERIFY2(told.contains(words.last().toUtf8()), told.constData());
  QVERIFY(!QFileInfo::exists(marker));
}

// Every complete line, byte for byte as the client wrote it (colour sequences, port lines, other
// scripts), each ended by LF; the file is complete when the window closes on SIGTERM.
void tst_CliProgram::logFileHoldsTheLinesAsTheyCame() {
  QTemporaryDir dir;
  const QString marker = dir.filePath(u"written"_s);
  const std::string lines =
      "\x1b[0;31mE (35) app: failed\x1b[0m\r\nplain\n\xe6\x97\xa5\xe6\x9c\xac\n0:$1\r\n\n";
  Window window(
      QStringLiteral(PROGRAM_PATH), dir.path(),
      {u"--log-file"_s, u"session.log"_s, u"--client"_s, QStringLiteral(SCRIPTED_CLIENT_PATH)},
      ClientScript()
          .Write(lines)
          .WaitUntilRead()
          .TouchFile(marker.toStdString())
          .SleepForever()
          .Text());
  // The marker comes once the window has read the lines, and so taken them.
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);
  window.Close();
  QCOMPARE(window.Process().exitStatus(), QProcess::NormalExit);
  QCOMPARE(window.Process().exitCode(), 128 + SIGTERM);
  QFile file(dir.filePath(u"session.log"_s));
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(),
           "\x1b[0;31mE (35) app: failed\x1b[0m\nplain\n\xe6\x97\xa5\xe6\x9c\xac\n0:$1\n\n"_ba);
}

// A write that fails is told on standard error and the run fails, the window having gone on.
void tst_CliProgram::logFileOnAFullDiskFailsTheRun() {
  if (!QFileInfo(u"/dev/full"_s).exists()) QSKIP("no /dev/full here");
  QTemporaryDir dir;
  const QString marker = dir.filePath(u"written"_s);
  Window window(
      QStringLiteral(PROGRAM_PATH), dir.path(),
      {u"--log-file"_s, u"/dev/full"_s, u"--client"_s, QStringLiteral(SCRIPTED_CLIENT_PATH)},
      ClientScript()
          .Write("a line\n")
          .WaitUntilRead()
          .TouchFile(marker.toStdString())
          .SleepForever()
          .Text());
  // The marker comes once the window has read the line, and so taken it.
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);
  const QByteArray told = window.Close();
  QCOMPARE(window.Process().exitCode(), 1);
  QVERIFY2(told.contains("/dev/full") && told.contains("No space left on device"),
           told.constData());
}

// The window plays every scenario in real time. A file that asks for simulated time is told so
// at start, on standard error, and in its outcome, passed or failed, so that a check written for
// simulated time that fails here does not fail unexplained; a file in real time is told nothing.
void tst_CliProgram::aScenarioSaysItPlaysInRealTime_data() {
  QTest::addColumn<QByteArray>("time");  // the file's time line
  QTest::addColumn<QByteArray>("step");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QByteArray>("outcome");  // the start of the outcome's line
  const QByteArray passes = "delay: 1ms";
  // Port 4 has not reported the word 1, whenever the step runs.
  const QByteArray fails = "expect-output: {port: 4, word: 1}";
  QTest::newRow("virtual, passed")
      << "time: virtual\n"_ba << passes << 0 << "[sim] PASSED 1 step"_ba;
  QTest::newRow("virtual, failed")
      << "time: virtual\n"_ba << fails << 1 << "[sim] FAILED sim: step 1"_ba;
  QTest::newRow("real") << "time: real\n"_ba << passes << 0 << "[sim] PASSED 1 step"_ba;
  QTest::newRow("real, failed") << "time: real\n"_ba << fails << 1 << "[sim] FAILED sim: step 1"_ba;
  QTest::newRow("no time") << QByteArray() << passes << 0 << "[sim] PASSED 1 step"_ba;
}

void tst_CliProgram::aScenarioSaysItPlaysInRealTime() {
  QFETCH(QByteArray, time);
  QFETCH(QByteArray, step);
  QFETCH(int, exitCode);
  QFETCH(QByteArray, outcome);
  QTemporaryDir dir;
  QFile file(dir.filePath(u"sim.yaml"_s));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("name: sim\nversion: 1\n" + time + "steps:\n  - " + step + "\n");
  file.close();
  Window window(
      QStringLiteral(PROGRAM_PATH), dir.path(),
      {u"--client"_s, QStringLiteral(SCRIPTED_CLIENT_PATH), u"--scenario"_s, u"sim.yaml"_s},
      ClientScript().SleepForever().Text());
  QVERIFY(window.Process().waitForFinished(60000));
  QCOMPARE(window.Process().exitCode(), exitCode);
  const QByteArray out = window.Process().readAllStandardOutput();
  const QByteArray told = window.Close();
  const QByteArray said = "in real time, not in the simulated time its file asks for";
  // The scenario's outcome: the last line before a failure's transcript, whose lines are indented.
  QByteArray last;
  for (const QByteArray& line : out.trimmed().split('\n'))
    if (!line.startsWith("[sim]   ")) last = line;
  QVERIFY2(last.startsWith(outcome), out.constData());
  if (time == "time: virtual\n") {
    QVERIFY2(told.startsWith(QByteArray("PRJ_VORLIK1: [sim] plays " + said)), told.constData());
    QCOMPARE(told.count('\n'), 1);
    const QByteArray played =
        ", played " + said +
        " (that is vorlik-run's; the window plays every scenario in real time)";
    QVERIFY2(last.endsWith(played), last.constData());
  } else {
    QCOMPARE(told, QByteArray());
    QVERIFY2(!out.contains("real time"), out.constData());
  }
}

QTEST_GUILESS_MAIN(tst_CliProgram)
#include "tst_cli_program.moc"
