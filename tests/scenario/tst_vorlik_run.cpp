// vorlik-run as a user runs it: a real program with real clients, its exit codes, its reports,
// and that no process it started is left behind.
#include <signal.h>

#include <QXmlStreamReader>
#include <QtTest>
#include <string>

#include "client_script.h"
#include "process_check.h"

using namespace Qt::StringLiterals;

namespace {

const QString kRun = QStringLiteral(VORLIK_RUN);
const QString kScripted = QStringLiteral(SCRIPTED_CLIENT);

struct Result {
  int exitCode = -1;
  QString out;
  QString err;
};

// A folder of scenario files and the clients they name.
class Workspace {
 public:
  Workspace() { QVERIFY(dir_.isValid()); }
  QString Path(const QString& name) const { return dir_.filePath(name); }

  // A client that runs `script` on the scripted client: a shell that execs it, so the pid stays.
  QString Client(const QString& name, const std::string& script) {
    const QString path = Path(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write("#!/bin/sh\nexec '" + kScripted.toUtf8() + "' '" +
               QByteArray::fromStdString(script) + "'\n");
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
  }
  // A scenario file; `client` is written as given (relative to the file, or absolute).
  QString Scenario(const QString& name, const QString& client, const QByteArray& steps) {
    const QString path = Path(name + u".yaml"_s);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write("name: " + name.toUtf8() + "\nversion: 1\n");
    if (!client.isEmpty()) file.write("client: " + client.toUtf8() + "\n");
    file.write("steps:\n" + steps);
    return path;
  }

 private:
  QTemporaryDir dir_;
};

Result Run(const QStringList& arguments, const QString& folder = {}) {
  QProcess run;
  if (!folder.isEmpty()) run.setWorkingDirectory(folder);
  run.start(kRun, arguments);
  run.waitForFinished(-1);
  Result result;
  result.exitCode = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
  result.out = QString::fromLocal8Bit(run.readAllStandardOutput());
  result.err = QString::fromLocal8Bit(run.readAllStandardError());
  return result;
}

QString Describe(const Result& r) {
  return u"exit %1\n--- stdout\n%2--- stderr\n%3"_s.arg(r.exitCode).arg(r.out, r.err);
}

// The test cases of a JUnit report: name -> the element inside (failure, error, skipped or empty)
// with its type attribute and message.
struct Case {
  QString name;
  QString element;
  QString type;
  QString message;
};

std::vector<Case> ReadJUnit(const QString& path, int* tests, int* failures, int* errors) {
  QFile file(path);
  std::vector<Case> cases;
  if (!file.open(QIODevice::ReadOnly)) return cases;
  QXmlStreamReader xml(&file);
  while (xml.readNextStartElement() || !xml.atEnd()) {
    if (xml.isEndElement()) {
      xml.readNext();
      continue;
    }
    if (xml.name() == u"testsuites"_s) {
      *tests = xml.attributes().value(u"tests"_s).toInt();
      *failures = xml.attributes().value(u"failures"_s).toInt();
      *errors = xml.attributes().value(u"errors"_s).toInt();
      continue;
    }
    if (xml.name() == u"testsuite"_s) continue;
    if (xml.name() == u"testcase"_s) {
      Case c;
      c.name = xml.attributes().value(u"name"_s).toString();
      while (xml.readNextStartElement()) {
        c.element = xml.name().toString();
        c.type = xml.attributes().value(u"type"_s).toString();
        c.message = xml.attributes().value(u"message"_s).toString();
        xml.skipCurrentElement();
      }
      cases.push_back(c);
      continue;
    }
    xml.skipCurrentElement();
  }
  if (xml.hasError()) qWarning("JUnit report: %s", qPrintable(xml.errorString()));
  return cases;
}

const QByteArray kPassSteps = "  - wait-log: {text: hello}\n";

}  // namespace

class tst_VorlikRun : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void exitCodes_data();
  void exitCodes();
  void badOptions_data();
  void badOptions();
  void firstNotPassedInOrder_data();
  void firstNotPassedInOrder();
  void junitReport();
  void fiftyScenariosAtOnce();
  void nothingIsLeftBehind_data();
  void nothingIsLeftBehind();
  void interrupted_data();
  void interrupted();
  void logFile();
  void quietAndProgress();
  void clientPaths();
};

void tst_VorlikRun::exitCodes_data() {
  QTest::addColumn<std::string>("script");
  QTest::addColumn<QByteArray>("steps");
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("says");  // in standard output or error

  const std::string hello = ClientScript().Write("hello\n").SleepForever().Text();
  QTest::newRow("passes") << hello << kPassSteps << QStringList{} << 0
                          << u"vorlik-run: 1 of 1 scenario(s) passed"_s;
  QTest::newRow("a step fails")
      << hello
      << QByteArray(
             "  - wait-log: {text: hello}\n  - wait-output: {port: 1, word: 1, timeout: 50ms}\n")
      << QStringList{} << 1
      << u"s: step 2 (%1:6) wait-output: expected port 1 word $00000001 within 50ms; no word "
         "came from port 1"_s;
  QTest::newRow("the client exits early")
      << ClientScript().Exit(5).Text() << kPassSteps << QStringList{} << 1
      << u"s: step 1 (%1:5) wait-log: client ended with code 5"_s;
  QTest::newRow("a file with a fault") << hello << QByteArray("  - delay: 5\n") << QStringList{}
                                       << 2 << u"%1:5:12: delay 5 needs a unit: us, ms or s"_s;
  QTest::newRow("past --timeout") << hello << QByteArray("  - delay: 5s\n")
                                  << QStringList{u"--timeout"_s, u"200ms"_s} << 42
                                  << u"s: step 1 (%1:5) delay ran past its time of 200ms"_s;
}

void tst_VorlikRun::exitCodes() {
  QFETCH(std::string, script);
  QFETCH(QByteArray, steps);
  QFETCH(QStringList, options);
  QFETCH(int, exitCode);
  QFETCH(QString, says);
  Workspace w;
  w.Client(u"fw"_s, script);
  const QString file = w.Scenario(u"s"_s, u"fw"_s, steps);
  const Result r = Run(options + QStringList{file});
  QVERIFY2(r.exitCode == exitCode, qPrintable(Describe(r)));
  QVERIFY2(QString(r.out + r.err).contains(says.contains(u"%1"_s) ? says.arg(file) : says),
           qPrintable(Describe(r)));
}

void tst_VorlikRun::badOptions_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("firstLine");
  QTest::newRow("no scenario") << QStringList{} << 2 << u"vorlik-run: no scenario given"_s;
  QTest::newRow("unknown option") << QStringList{u"--bogus"_s, u"a.yaml"_s} << 2
                                  << u"vorlik-run: Unknown option 'bogus'."_s;
  QTest::newRow("timeout without unit")
      << QStringList{u"--timeout"_s, u"60"_s, u"a.yaml"_s} << 2
      << u"vorlik-run: --timeout must be a duration with a unit, such as 60s or 500ms, not \"60\""_s;
  QTest::newRow("jobs 0") << QStringList{u"--jobs"_s, u"0"_s, u"a.yaml"_s} << 2
                          << u"vorlik-run: --jobs must be a number from 1 to 256, not \"0\""_s;
  QTest::newRow("jobs a word")
      << QStringList{u"--jobs=many"_s, u"a.yaml"_s} << 2
      << u"vorlik-run: --jobs must be a number from 1 to 256, not \"many\""_s;
  QTest::newRow("missing file") << QStringList{u"/nonexistent/a.yaml"_s} << 2
                                << u"/nonexistent/a.yaml:1:1: cannot be read: "_s;
  QTest::newRow("log file cannot be written")
      << QStringList{u"--log-file"_s, u"/nonexistent/log"_s, QStringLiteral(EXAMPLES "/echo.yaml")}
      << 2 << u"vorlik-run: /nonexistent/log: cannot be written: "_s;
  QTest::newRow("help") << QStringList{u"--help"_s} << 0
                        << u"Usage: vorlik-run [options] SCENARIO..."_s;
  QTest::newRow("version") << QStringList{u"--version"_s} << 0
                           << u"vorlik-run " VORLIK_VERSION ""_s;
}

void tst_VorlikRun::badOptions() {
  QFETCH(QStringList, arguments);
  QFETCH(int, exitCode);
  QFETCH(QString, firstLine);
  const Result r = Run(arguments);
  QVERIFY2(r.exitCode == exitCode, qPrintable(Describe(r)));
  const QString& text = exitCode == 0 ? r.out : r.err;
  QVERIFY2(text.startsWith(firstLine), qPrintable(Describe(r)));
}

void tst_VorlikRun::firstNotPassedInOrder_data() {
  // Each scenario is a letter: p passes, f fails a step, n has no client, t runs past --timeout,
  // u cannot be read, s fails a step slowly (after 400 ms).
  QTest::addColumn<QString>("scenarios");
  QTest::addColumn<int>("jobs");
  QTest::addColumn<int>("exitCode");
  QTest::newRow("all pass") << u"ppp"_s << 1 << 0;
  QTest::newRow("fail then no client") << u"pfn"_s << 1 << 1;
  QTest::newRow("no client then fail") << u"pnf"_s << 1 << 3;
  QTest::newRow("timeout first") << u"tf"_s << 1 << 42;
  QTest::newRow("unreadable in the middle") << u"pup f"_s.remove(u' ') << 1 << 2;
  QTest::newRow("order given, not order finished") << u"sn"_s << 2 << 1;
  QTest::newRow("order given with many jobs") << u"ppsfnt"_s << 6 << 1;
}

void tst_VorlikRun::firstNotPassedInOrder() {
  QFETCH(QString, scenarios);
  QFETCH(int, jobs);
  QFETCH(int, exitCode);
  Workspace w;
  w.Client(u"fw"_s, ClientScript().Write("hello\n").SleepForever().Text());
  QStringList files;
  for (qsizetype i = 0; i < scenarios.size(); ++i) {
    const QString name = u"%1%2"_s.arg(scenarios[i]).arg(i);
    switch (scenarios[i].unicode()) {
      case 'p':
        files << w.Scenario(name, u"fw"_s, kPassSteps);
        break;
      case 'f':
        files << w.Scenario(name, u"fw"_s, "  - wait-log: {text: bye, timeout: 10ms}\n");
        break;
      case 's':
        files << w.Scenario(name, u"fw"_s,
                            "  - delay: 400ms\n  - wait-log: {text: bye, timeout: 10ms}\n");
        break;
      case 'n':
        files << w.Scenario(name, u"no-such-client"_s, kPassSteps);
        break;
      case 't':
        files << w.Scenario(name, u"fw"_s, "  - delay: 10s\n");
        break;
      default:
        files << w.Path(u"missing.yaml"_s);
    }
  }
  const Result r =
      Run(QStringList{u"--timeout"_s, u"1s"_s, u"--jobs"_s, QString::number(jobs)} + files);
  QVERIFY2(r.exitCode == exitCode, qPrintable(Describe(r)));
}

void tst_VorlikRun::junitReport() {
  Workspace w;
  w.Client(u"fw"_s, ClientScript().Write("hello\n").SleepForever().Text());
  const QString report = w.Path(u"report.xml"_s);
  const Result r = Run(
      {u"--junit"_s, report, u"--timeout"_s, u"5s"_s, w.Scenario(u"good"_s, u"fw"_s, kPassSteps),
       w.Scenario(u"bad <&>"_s, u"fw"_s, "  - wait-log: {text: hello}\n  - expect-led: off\n"),
       w.Scenario(u"lost"_s, u"nothing-here"_s, kPassSteps), w.Path(u"unreadable.yaml"_s),
       w.Scenario(u"slow"_s, u"fw"_s, "  - delay: 30s\n")});
  QVERIFY2(r.exitCode == 1, qPrintable(Describe(r)));
  int tests = 0, failures = 0, errors = 0;
  const std::vector<Case> cases = ReadJUnit(report, &tests, &failures, &errors);
  QCOMPARE(tests, 5);
  QCOMPARE(failures, 2);
  QCOMPARE(errors, 2);
  QCOMPARE(cases.size(), std::size_t(5));
  QCOMPARE(cases[0].name, u"good"_s);
  QCOMPARE(cases[0].element, QString());
  QCOMPARE(cases[1].name, u"bad <&>"_s);
  QCOMPARE(cases[1].element, u"failure"_s);
  QCOMPARE(cases[1].type, u"step-failed"_s);
  QVERIFY2(cases[1].message.startsWith(u"bad <&>: step 2 ("_s), qPrintable(cases[1].message));
  QVERIFY2(cases[1].message.endsWith(u"expect-led: expected the LED off; it is on"_s),
           qPrintable(cases[1].message));
  QCOMPARE(cases[2].element, u"error"_s);
  QCOMPARE(cases[2].type, u"start-failed"_s);
  QCOMPARE(cases[3].element, u"error"_s);
  QCOMPARE(cases[3].type, u"unreadable"_s);
  QVERIFY(cases[3].message.startsWith(w.Path(u"unreadable.yaml:1:1: cannot be read"_s)));
  QCOMPARE(cases[4].element, u"failure"_s);
  QCOMPARE(cases[4].type, u"timed-out"_s);
}

void tst_VorlikRun::fiftyScenariosAtOnce() {
  // Fifty scenarios, fifty clients at once: every one gets its own result, and no client is left.
  Workspace w;
  constexpr int kCount = 50;
  QStringList files;
  QStringList pidFiles;
  for (int i = 0; i < kCount; ++i) {
    const QString pidFile = w.Path(u"pid%1"_s.arg(i));
    pidFiles << pidFile;
    ClientScript script;
    script.WritePidFile(pidFile.toStdString())
        .Write(u"ready %1\n2:$%2\n"_s.arg(i).arg(i, 0, 16).toStdString());
    // Every seventh client ends early; the others run until stopped.
    if (i % 7 == 3)
      script.Exit(9);
    else
      script.Mirror();
    w.Client(u"fw%1"_s.arg(i), script.Text());
    // Every tenth scenario expects a word its client never sends.
    const int word = i % 10 == 5 ? i + 100 : i;
    files << w.Scenario(u"s%1"_s.arg(i), u"fw%1"_s.arg(i),
                        u"  - wait-log: {text: \"ready %1\"}\n"
                        "  - wait-output: {port: 2, word: %2, timeout: 2s}\n"
                        "  - delay: 100ms\n"
                        "  - set-input: {port: 3, word: %1}\n"
                        "  - wait-output: {port: 3, word: %1, timeout: 10s}\n"_s.arg(i)
                            .arg(word)
                            .toUtf8());
  }
  const QString report = w.Path(u"report.xml"_s);
  const Result r =
      Run(QStringList{u"--jobs"_s, u"50"_s, u"--quiet"_s, u"--junit"_s, report} + files);
  // s3 (its client ended early) is the first in order that did not pass.
  QVERIFY2(r.exitCode == 1, qPrintable(Describe(r)));
  int tests = 0, failures = 0, errors = 0;
  const std::vector<Case> cases = ReadJUnit(report, &tests, &failures, &errors);
  QCOMPARE(cases.size(), std::size_t(kCount));
  for (int i = 0; i < kCount; ++i) {
    const Case& c = cases[std::size_t(i)];
    QCOMPARE(c.name, u"s%1"_s.arg(i));
    if (i % 7 == 3) {
      QCOMPARE(c.element, u"failure"_s);
      QVERIFY2(c.message.endsWith(u"client ended with code 9"_s), qPrintable(c.message));
    } else if (i % 10 == 5) {
      QCOMPARE(c.element, u"failure"_s);
      QVERIFY2(c.message.contains(u"step 2 ("_s), qPrintable(c.message));
      QVERIFY2(c.message.endsWith(u"last word of port 2: $%1"_s.arg(
                   QString::number(i, 16).toUpper().rightJustified(8, u'0'))),
               qPrintable(c.message));
    } else {
      QVERIFY2(c.element.isEmpty(), qPrintable(c.name + u' ' + c.message));
    }
  }
  for (const QString& pidFile : pidFiles) {
    const qint64 pid = ReadPid(pidFile);
    QVERIFY2(pid > 0, qPrintable(pidFile));
    QVERIFY2(ProcessGone(pid), qPrintable(pidFile));
  }
}

void tst_VorlikRun::nothingIsLeftBehind_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QByteArray>("steps");
  QTest::addColumn<int>("exitCode");
  // How the scenario ends does not matter: the client and its child go with it.
  QTest::newRow("passes") << u"child"_s << kPassSteps << 0;
  QTest::newRow("fails") << u"child"_s
                         << QByteArray(kPassSteps + "  - wait-log: {text: no, timeout: 10ms}\n")
                         << 1;
  QTest::newRow("times out") << u"child"_s << QByteArray(kPassSteps + "  - delay: 10s\n") << 42;
  QTest::newRow("client ends, its child lives on")
      << u"child, exit"_s << QByteArray("  - expect-exit: {code: 0}\n") << 0;
  QTest::newRow("ignores TERM") << u"ignore term"_s << kPassSteps << 0;
  QTest::newRow("floods") << u"flood"_s << kPassSteps << 0;
}

void tst_VorlikRun::nothingIsLeftBehind() {
  QFETCH(QString, kind);
  QFETCH(QByteArray, steps);
  QFETCH(int, exitCode);
  Workspace w;
  const QString clientPid = w.Path(u"client.pid"_s);
  const QString childPid = w.Path(u"child.pid"_s);
  ClientScript script;
  if (kind == u"ignore term"_s) script.IgnoreSigterm();
  script.WritePidFile(clientPid.toStdString());
  if (kind != u"flood"_s) script.Grandchild(childPid.toStdString());
  script.Write("hello\n");
  if (kind == u"child, exit"_s)
    script.Exit(0);
  else if (kind == u"flood"_s)
    script.Flood("1:$00040000 flood\n", 1'000'000'000).SleepForever();
  else
    script.SleepForever();
  w.Client(u"fw"_s, script.Text());
  const Result r = Run({u"--timeout"_s, u"500ms"_s, w.Scenario(u"s"_s, u"fw"_s, steps)});
  QVERIFY2(r.exitCode == exitCode, qPrintable(Describe(r)));
  // Every scenario here waits for the client's first line, so the pid files are there.
  QVERIFY(ProcessGone(ReadPid(clientPid)));
  if (kind != u"flood"_s) QVERIFY(ProcessGone(ReadPid(childPid)));
}

void tst_VorlikRun::interrupted_data() {
  QTest::addColumn<int>("signal");
  QTest::newRow("Ctrl+C") << int(SIGINT);
  QTest::newRow("SIGTERM") << int(SIGTERM);
}

void tst_VorlikRun::interrupted() {
  QFETCH(int, signal);
  Workspace w;
  const QString clientPid = w.Path(u"client.pid"_s);
  const QString childPid = w.Path(u"child.pid"_s);
  w.Client(u"fw"_s, ClientScript()
                        .IgnoreSigterm()
                        .Grandchild(childPid.toStdString())
                        .WritePidFile(clientPid.toStdString())
                        .SleepForever()
                        .Text());
  const QString report = w.Path(u"report.xml"_s);
  QProcess run;
  run.start(kRun, {u"--junit"_s, report, w.Scenario(u"first"_s, u"fw"_s, "  - delay: 60s\n"),
                   w.Scenario(u"second"_s, u"fw"_s, kPassSteps)});
  QVERIFY(run.waitForStarted(-1));
  while (ReadPid(clientPid) == 0) QTest::qWait(10);
  ::kill(pid_t(run.processId()), signal);
  QVERIFY(run.waitForFinished(-1));
  QCOMPARE(run.exitStatus(), QProcess::NormalExit);
  QCOMPARE(run.exitCode(), 130);
  QVERIFY(ProcessGone(ReadPid(clientPid)));
  QVERIFY(ProcessGone(ReadPid(childPid)));
  int tests = 0, failures = 0, errors = 0;
  const std::vector<Case> cases = ReadJUnit(report, &tests, &failures, &errors);
  QCOMPARE(cases.size(), std::size_t(2));
  QCOMPARE(cases[0].element, u"error"_s);
  QCOMPARE(cases[0].type, u"interrupted"_s);
  QCOMPARE(cases[1].element, u"skipped"_s);
}

void tst_VorlikRun::logFile() {
  Workspace w;
  w.Client(u"fw"_s, ClientScript().Write("hello\n1:$5\r\nno end").Exit(0).Text());
  const QByteArray steps = "  - expect-exit: {code: 0}\n";
  const QString one = w.Path(u"one.log"_s);
  Result r = Run({u"--log-file"_s, one, w.Scenario(u"a"_s, u"fw"_s, steps)});
  QVERIFY2(r.exitCode == 0, qPrintable(Describe(r)));
  QFile oneFile(one);
  QVERIFY(oneFile.open(QIODevice::ReadOnly));
  QCOMPARE(oneFile.readAll(), QByteArray("hello\n1:$5\nno end\n"));

  // With several scenarios each line says whose it is.
  const QString two = w.Path(u"two.log"_s);
  r = Run({u"--log-file"_s, two, w.Scenario(u"a"_s, u"fw"_s, steps),
           w.Scenario(u"b"_s, u"fw"_s, steps)});
  QVERIFY2(r.exitCode == 0, qPrintable(Describe(r)));
  QFile twoFile(two);
  QVERIFY(twoFile.open(QIODevice::ReadOnly));
  QCOMPARE(twoFile.readAll(),
           QByteArray("[a] hello\n[a] 1:$5\n[a] no end\n[b] hello\n[b] 1:$5\n[b] no end\n"));
}

void tst_VorlikRun::quietAndProgress() {
  Workspace w;
  w.Client(u"fw"_s, ClientScript().Write("hello\n").SleepForever().Text());
  const QString file =
      w.Scenario(u"s"_s, u"fw"_s, "  - wait-log: {text: hello}\n  - expect-led: on\n");
  const Result loud = Run({file});
  QVERIFY2(loud.exitCode == 0, qPrintable(Describe(loud)));
  const QStringList lines = loud.out.split(u'\n', Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), 4);
  QVERIFY2(lines[0].startsWith(u"[s] step 1 (line 5) ok   wait-log text \"hello\" within 5s ("_s),
           qPrintable(lines[0]));
  QVERIFY2(lines[1].startsWith(u"[s] step 2 (line 6) ok   expect-led on ("_s),
           qPrintable(lines[1]));
  QVERIFY2(lines[2].startsWith(u"[s] PASSED 2 steps in "_s), qPrintable(lines[2]));
  QVERIFY2(lines[3].startsWith(u"vorlik-run: 1 of 1 scenario(s) passed in "_s),
           qPrintable(lines[3]));

  const Result quiet = Run({u"--quiet"_s, file});
  QVERIFY2(quiet.exitCode == 0, qPrintable(Describe(quiet)));
  QVERIFY2(!quiet.out.contains(u"] step "_s), qPrintable(quiet.out));
  QVERIFY(quiet.out.contains(u"[s] PASSED 2 steps in "_s));
  QVERIFY(quiet.out.contains(u"1 of 1 scenario(s) passed"_s));
}

void tst_VorlikRun::clientPaths() {
  Workspace w;
  QVERIFY(QDir(w.Path({})).mkpath(u"sub/bin"_s));
  w.Client(u"sub/bin/fw"_s, ClientScript().Write("from sub\n").SleepForever().Text());
  w.Client(u"other"_s, ClientScript().Write("from other\n").SleepForever().Text());
  QVERIFY(QDir(w.Path({})).mkpath(u"sub/scen"_s));
  // The file's client is taken relative to the file, not to the current folder.
  const QString file =
      w.Scenario(u"sub/scen/s"_s, u"../bin/fw"_s, "  - wait-log: {text: from sub}\n");
  Result r = Run({file}, w.Path({}));
  QVERIFY2(r.exitCode == 0, qPrintable(Describe(r)));
  // --client wins over the file's, and is taken relative to the current folder.
  const QString other =
      w.Scenario(u"sub/scen/o"_s, u"../bin/fw"_s, "  - wait-log: {text: from other}\n");
  r = Run({u"--client"_s, u"other"_s, other}, w.Path({}));
  QVERIFY2(r.exitCode == 0, qPrintable(Describe(r)));
  r = Run({u"--client"_s, u"./sub/../other"_s, other}, w.Path({}));
  QVERIFY2(r.exitCode == 0, qPrintable(Describe(r)));
  // A bare name is a file in the current folder too, never looked up in PATH.
  r = Run({u"--client"_s, u"sh"_s, other}, w.Path({}));
  QVERIFY2(r.exitCode == 3, qPrintable(Describe(r)));
  QVERIFY2(r.out.contains(u"the client %1 was not found"_s.arg(w.Path(u"sh"_s))),
           qPrintable(Describe(r)));
}

QTEST_GUILESS_MAIN(tst_VorlikRun)
#include "tst_vorlik_run.moc"
