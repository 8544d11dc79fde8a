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
  QString message;  // what failed, without the replay command every failure ends with
  QString replay;   // that command (tests/debug checks it)
  QString output;   // <system-out>
  QString file;    // the test case's file attribute
};

std::vector<Case> ReadJUnit(const QString& path, int* tests, int* failures, int* errors) {
  QFile file(path);
  std::vector<Case> cases;
  if (!file.open(QIODevice::ReadOnly)) return cases;
  QXmlStreamReader xml(&file);
  while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
    if (!xml.isStartElement()) continue;
    if (xml.name() == u"testsuites"_s) {
      *tests = xml.attributes().value(u"tests"_s).toInt();
      *failures = xml.attributes().value(u"failures"_s).toInt();
      *errors = xml.attributes().value(u"errors"_s).toInt();
    } else if (xml.name() == u"testcase"_s) {
      Case c;
      c.name = xml.attributes().value(u"name"_s).toString();
      c.file = xml.attributes().value(u"file"_s).toString();
      while (xml.readNextStartElement()) {
        if (xml.name() == u"system-out"_s) {
          c.output = xml.readElementText();
          continue;
        }
        c.element = xml.name().toString();
        c.type = xml.attributes().value(u"type"_s).toString();
        c.message = xml.attributes().value(u"message"_s).toString();
        if (const qsizetype at = c.message.lastIndexOf(u"; replay it with: "_s); at >= 0) {
          c.replay = c.message.mid(at + 18);
          c.message.truncate(at);
        }
        xml.skipCurrentElement();
      }
      cases.push_back(c);
    }
  }
  if (xml.hasError()) qWarning("JUnit report: %s", qPrintable(xml.errorString()));
  return cases;
}

const QByteArray kPassSteps = "  - wait-log: {text: hello}\n";

// A scenario file written whole, for names and texts the Workspace's form cannot hold.
QString WriteFile(const QString& path, const QByteArray& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
    qFatal("cannot write %s", qPrintable(path));
  return path;
}

// The client's bytes as a report or a message shows them: printable ASCII and TAB as they are,
// every other byte as \xNN. Right for bytes that hold no well-formed multi-byte UTF-8.
QString Escaped(const QByteArray& bytes) {
  QString out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\t' || (b >= 0x20 && b < 0x7F))
      out += QChar(char16_t(b));
    else
      out += u"\\x%1"_s.arg(uint(b), 2, 16, QChar(u'0'));
  }
  return out;
}

// xmllint (libxml2-utils) reads the report as any CI server's parser does: an empty text when it
// is well-formed, else what it says.
QString XmlLint(const QString& path) {
  const QString xmllint = QStandardPaths::findExecutable(u"xmllint"_s);
  if (xmllint.isEmpty()) return u"xmllint is not installed (Debian package libxml2-utils)"_s;
  QProcess lint;
  lint.start(xmllint, {u"--noout"_s, path});
  lint.waitForFinished(-1);
  if (lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0) return {};
  return u"xmllint: "_s + QString::fromLocal8Bit(lint.readAllStandardError());
}

// Whether `unshare -rm` may make a mount namespace here (a user namespace when not root).
bool CanUnshare() {
  QProcess probe;
  probe.start(u"unshare"_s, {u"-rm"_s, u"true"_s});
  return probe.waitForFinished(-1) && probe.exitStatus() == QProcess::NormalExit &&
         probe.exitCode() == 0;
}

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
  void junitHoldsAnyBytes_data();
  void junitHoldsAnyBytes();
  void junitBoundsALongOutput();
  void junitCannotBeWritten_data();
  void junitCannotBeWritten();
  void noRawControlBytes_data();
  void noRawControlBytes();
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
                                       << 2 << u"%1:5:12: delay 5 needs a unit: us, ms, s or min"_s;
  QTest::newRow("past --timeout") << hello << QByteArray("  - delay: 5s\n")
                                  << QStringList{u"--timeout"_s, u"200ms"_s} << 42
                                  << u"s: step 1 (%1:5) delay: the run's time of 200ms ran out"_s;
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
  // A --timeout the passing scenarios are far inside however loaded the machine; t's delay of
  // 10 s runs past it.
  const Result r =
      Run(QStringList{u"--timeout"_s, u"5s"_s, u"--jobs"_s, QString::number(jobs)} + files);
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

void tst_VorlikRun::junitHoldsAnyBytes_data() {
  QTest::addColumn<QByteArray>("name");     // the scenario's name as written in YAML
  QTest::addColumn<std::string>("script");  // what the client prints before it waits
  QTest::addColumn<QByteArray>("steps");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("testcase");  // the test case's name in the report
  QTest::addColumn<QString>("message");   // in the failure's message; empty: passed
  QTest::addColumn<QString>("output");    // the client's lines in <system-out>, as shown

  // Time enough for a client slowed by a loaded machine (and the sanitizers) to print its lines,
  // which the failure then quotes.
  const QByteArray fails = "  - wait-log: {text: never, timeout: 3s}\n";
  QByteArray everyByte;
  for (int b = 1; b < 256; ++b)
    if (b != '\n' && b != '\r') everyByte += char(b);
  // The client's NUL bytes never reach a line; every other byte does.
  QTest::newRow("every byte value")
      << QByteArray("s")
      << "first\n" + QByteArray(1, '\0').toStdString() + everyByte.toStdString() + "\n"
      << fails << 1 << u"s"_s << u"last line: \""_s + Escaped(everyByte.left(200)) + u"...\""_s
      << u"first\n"_s + Escaped(everyByte) + u'\n';
  QTest::newRow("invalid UTF-8")
      << QByteArray("s") << std::string("\xff\xfe bad \xc0\xaf \xed\xa0\x80 cut \xe3\x81\n")
      << fails << 1 << u"s"_s
      << u"last line: \"\\xff\\xfe bad \\xc0\\xaf \\xed\\xa0\\x80 cut \\xe3\\x81\""_s
      << u"\\xff\\xfe bad \\xc0\\xaf \\xed\\xa0\\x80 cut \\xe3\\x81\n"_s;
  QTest::newRow("the report's own markup")
      << QByteArray("\"a ]]> <b/> </testcase>\"") << std::string("]]> </failure> <![CDATA[ &amp;\n")
      << fails << 1 << u"a ]]> <b/> </testcase>"_s
      << u"last line: \"]]> </failure> <![CDATA[ &amp;\""_s
      << u"]]> </failure> <![CDATA[ &amp;\n"_s;
  QTest::newRow("a colour on every line")
      << QByteArray("s")
      << std::string("\x1b[32mI (12) boot: ok\x1b[0m\n\x1b[31mE (13) boot: red\x1b[0m\n") << fails
      << 1 << u"s"_s << u"last line: \"E (13) boot: red\""_s
      << u"I (12) boot: ok\nE (13) boot: red\n"_s;
  // The file's path is in the test case's attributes and in the message.
  QTest::newRow("a file named with controls")
      << QByteArray("s") << std::string("hello\n") << fails << 1 << u"s"_s
      << u"last line: \"hello\""_s << u"hello\n"_s;
  // A run whose scenarios all pass writes its report and exits 0, whatever their names hold.
  QTest::newRow("a passing scenario named with controls")
      << QByteArray("\"t\\e]0;title\\a\\0\"") << std::string("hello\n") << kPassSteps << 0
      << u"t\\x1b]0;title\\x07\\x00"_s << QString() << u"hello\n"_s;
}

void tst_VorlikRun::junitHoldsAnyBytes() {
  QFETCH(QByteArray, name);
  QFETCH(std::string, script);
  QFETCH(QByteArray, steps);
  QFETCH(int, exitCode);
  QFETCH(QString, testcase);
  QFETCH(QString, message);
  QFETCH(QString, output);
  Workspace w;
  w.Client(u"fw"_s, ClientScript().Write(script).SleepForever().Text());
  const QString fileName = QTest::currentDataTag() == "a file named with controls"_ba
                               ? u"s\x1b[7m\x01.yaml"_s
                               : u"s.yaml"_s;
  const QString file =
      WriteFile(w.Path(fileName), "name: " + name + "\nversion: 1\nclient: fw\nsteps:\n" + steps);
  const QString report = w.Path(u"report.xml"_s);
  const Result r = Run({u"--junit"_s, report, file});
  QVERIFY2(r.exitCode == exitCode, qPrintable(Describe(r)));
  const QString lint = XmlLint(report);
  QVERIFY2(lint.isEmpty(), qPrintable(lint));
  int tests = 0, failures = 0, errors = 0;
  const std::vector<Case> cases = ReadJUnit(report, &tests, &failures, &errors);
  QCOMPARE(cases.size(), std::size_t(1));
  QCOMPARE(cases[0].name, testcase);
  if (message.isEmpty()) {
    QCOMPARE(cases[0].element, QString());
  } else {
    QCOMPARE(cases[0].element, u"failure"_s);
    QVERIFY2(cases[0].message.contains(message), qPrintable(cases[0].message));
  }
  // Each of the client's lines as the transcript shows it, after its time.
  for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts))
    QVERIFY2(cases[0].output.contains(u" ms] | "_s + line + u'\n'),
             qPrintable(line + u"\n--- in\n"_s + cases[0].output));
  QCOMPARE(cases[0].file, Escaped(file.toUtf8()));
}

void tst_VorlikRun::junitBoundsALongOutput() {
  // A line of 1 MiB among others: the report shows every line, each cut at 4 KiB, and the
  // failure quotes the start of the long line.
  Workspace w;
  constexpr int kLong = 1 << 20;
  w.Client(u"fw"_s, ClientScript()
                        .Write("before\n")
                        .Flood("x", kLong)
                        .Write("\n")
                        .Flood("a line of 20 bytes\n", 100)
                        .Write("\x1b[1mlast\n")
                        .SleepForever()
                        .Text());
  const QString report = w.Path(u"report.xml"_s);
  const Result r = Run({u"--junit"_s, report,
                        w.Scenario(u"s"_s, u"fw"_s,
                                   "  - wait-log: {regex: '^x+$'}\n"
                                   "  - wait-log: {text: never, timeout: 3s}\n")});
  QVERIFY2(r.exitCode == 1, qPrintable(Describe(r)));
  const QString lint = XmlLint(report);
  QVERIFY2(lint.isEmpty(), qPrintable(lint));
  int tests = 0, failures = 0, errors = 0;
  const std::vector<Case> cases = ReadJUnit(report, &tests, &failures, &errors);
  QCOMPARE(cases.size(), std::size_t(1));
  QVERIFY2(cases[0].message.contains(u"last line: \"last\""_s), qPrintable(cases[0].message));
  const QString& out = cases[0].output;
  // The framer cuts the long line into lines of 64 KiB; each is shown cut at 4 KiB.
  QVERIFY2(out.contains(u" ms] | before\n"_s), qPrintable(out.left(300)));
  QCOMPARE(out.count(u" ms] | "_s + QString(4096, u'x') + u"…\n"_s), kLong / 65536);
  QVERIFY(!out.contains(QString(4097, u'x')));
  QCOMPARE(out.count(u" ms] | a line of 20 bytes\n"_s), 100);
  // The colour as the log shows it: no escape.
  QVERIFY2(out.contains(u" ms] | last\n"_s), qPrintable(out.right(300)));
  QVERIFY(!out.contains(u"\\x1b"_s));
}

void tst_VorlikRun::junitCannotBeWritten_data() {
  // `where`: the report's path inside the workspace, or an absolute path; `how`: plain, or the
  // report's folder made read-only or a full 64 KiB disk in a mount namespace of vorlik-run's own.
  QTest::addColumn<QString>("where");
  QTest::addColumn<QString>("how");
  QTest::addColumn<QByteArray>("steps");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("says");  // on standard error; %1 is the report's path
  QTest::addColumn<bool>("clientRan");
  QTest::newRow("missing folder")
      << u"none/report.xml"_s << u"plain"_s << kPassSteps << 2
      << u"vorlik-run: %1: cannot be written: the folder %2 does not exist"_s << false;
  QTest::newRow("a folder") << u"out"_s << u"plain"_s << kPassSteps << 2
                            << u"vorlik-run: --junit %1 cannot be written: it is a folder"_s
                            << false;
  // Renaming a report over a device would replace it (as root, /dev/full itself).
  QTest::newRow("a device")
      << u"/dev/full"_s << u"plain"_s << kPassSteps << 2
      << u"vorlik-run: --junit %1 cannot be written: it is a device, not a regular file"_s << false;
  // A read-only mount refuses root as well, where file modes would not.
  QTest::newRow("read-only folder")
      << u"out/report.xml"_s << u"read-only"_s << kPassSteps << 2
      << u"vorlik-run: %1: cannot be written: Read-only file system"_s << false;
  // The folder takes a new file, but not its bytes: found when the report is written at the end.
  QTest::newRow("full disk, scenarios passed")
      << u"out/report.xml"_s << u"full"_s << kPassSteps << 2
      << u"vorlik-run: %1: cannot be written: No space left on device"_s << true;
  QTest::newRow("full disk, a scenario failed")
      << u"out/report.xml"_s
      << u"full"_s
      // The client has run (its marker is there) before the step that fails, however slowly
      // it starts.
      << QByteArray("  - wait-log: {text: hello}\n  - wait-log: {text: never, timeout: 10ms}\n")
      << 1 << u"vorlik-run: %1: cannot be written: No space left on device"_s << true;
}

void tst_VorlikRun::junitCannotBeWritten() {
  QFETCH(QString, where);
  QFETCH(QString, how);
  QFETCH(QByteArray, steps);
  QFETCH(int, exitCode);
  QFETCH(QString, says);
  QFETCH(bool, clientRan);
  if (how != u"plain"_s && !CanUnshare())
    QSKIP("unshare -rm cannot make a mount namespace here (no user namespaces)");
  Workspace w;
  QVERIFY(QDir(w.Path({})).mkdir(u"out"_s));
  const QString marker = w.Path(u"ran"_s);
  w.Client(u"fw"_s,
           ClientScript().TouchFile(marker.toStdString()).Write("hello\n").SleepForever().Text());
  const QString file = w.Scenario(u"s"_s, u"fw"_s, steps);
  const QString report = QDir::isAbsolutePath(where) ? where : w.Path(where);
  const QStringList run{kRun, u"--junit"_s, report, file};
  Result r;
  if (how == u"plain"_s) {
    r = Run(run.mid(1));
  } else {
    // The report that was there before the run must still be there after it, untouched.
    const QString prepare =
        how == u"read-only"_s
            ? u"mount --bind \"$1\" \"$1\" && printf old > \"$1/report.xml\" && "
              "mount -o remount,bind,ro \"$1\" \"$1\""_s
            : u"mount -t tmpfs -o size=64k tmpfs \"$1\" && printf old > \"$1/report.xml\" && "
              "{ head -c 1048576 /dev/zero > \"$1/fill\" 2>/dev/null; true; }"_s;
    QStringList arguments{u"-rm"_s,
                          u"sh"_s,
                          u"-c"_s,
                          prepare +
                              u" || exit 99; d=$1; shift; \"$@\"; code=$?; "
                              "echo \"old report: $(cat \"$d/report.xml\")\" >&2; "
                              "exit $code"_s,
                          u"sh"_s,
                          w.Path(u"out"_s)};
    arguments += run;
    QProcess unshare;
    unshare.start(u"unshare"_s, arguments);
    unshare.waitForFinished(-1);
    r.exitCode = unshare.exitStatus() == QProcess::NormalExit ? unshare.exitCode() : -1;
    r.out = QString::fromLocal8Bit(unshare.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(unshare.readAllStandardError());
    QVERIFY2(r.exitCode != 99, qPrintable(Describe(r)));
    QVERIFY2(r.err.contains(u"old report: old\n"_s), qPrintable(Describe(r)));
  }
  QVERIFY2(r.exitCode == exitCode, qPrintable(Describe(r)));
  says.replace(u"%1"_s, report).replace(u"%2"_s, QFileInfo(report).absolutePath());
  QVERIFY2(r.err.startsWith(says), qPrintable(Describe(r)));
  QVERIFY2(!r.err.contains(u"Unknown error"_s), qPrintable(Describe(r)));
  // Probed before anything runs: a report that cannot be written starts no client.
  QCOMPARE(QFileInfo::exists(marker), clientRan);
  if (where.startsWith(u"/dev/"_s)) QVERIFY(!QFileInfo(where).isFile());
  // Nothing is left beside the report (the read-only folder keeps the old one; the full disk's
  // mount is gone with its namespace).
  QCOMPARE(QDir(w.Path(u"out"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
           how == u"read-only"_s ? QStringList{u"report.xml"_s} : QStringList());
}

void tst_VorlikRun::noRawControlBytes_data() {
  // The programs' own lines quote the client's text and the scenario's: its control bytes are
  // shown as escapes, so no terminal or CI log is recoloured, retitled or cleared by them.
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<QByteArray>("steps");
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QString>("says");
  // The client's line: a title, a clear and a C1 CSI. The failure quotes it as the log shows it
  // (the escape sequences gone), what is left of it escaped.
  QTest::newRow("the client's last line in a failure")
      << QByteArray("s") << QByteArray("  - wait-log: {text: never, timeout: 200ms}\n")
      << QStringList{} << u"last line: \"\\xc2\\x9b31mred\""_s;
  QTest::newRow("a step's text") << QByteArray("s")
                                 << QByteArray(
                                        "  - wait-log: {text: \"\\e]0;t\\a\", timeout: 10ms}\n")
                                 << QStringList{}
                                 << u"wait-log text \"\\x1b]0;t\\x07\" within 10ms"_s;
  QTest::newRow("the scenario's name")
      << QByteArray("\"\\e]0;n\\a\"") << QByteArray("  - wait-log: {regex: red}\n") << QStringList{}
      << u"[\\x1b]0;n\\x07] PASSED"_s;
  QTest::newRow("a client path") << QByteArray("s") << kPassSteps
                                 << QStringList{u"--client"_s, u"fw\x1b]0;c\x07"_s}
                                 << u"fw\\x1b]0;c\\x07 cannot be started: no such file"_s;
  QTest::newRow("an option's value")
      << QByteArray("s") << kPassSteps << QStringList{u"--jobs"_s, u"\x1b[2J"_s}
      << u"not \"\\x1b[2J\""_s;
}

void tst_VorlikRun::noRawControlBytes() {
  QFETCH(QByteArray, name);
  QFETCH(QByteArray, steps);
  QFETCH(QStringList, options);
  QFETCH(QString, says);
  Workspace w;
  w.Client(u"fw"_s, ClientScript()
                        .Write("\x1b]0;pwned\x07\x1b[2J\xc2\x9b"
                               "31mred\n")
                        .SleepForever()
                        .Text());
  const QString file = WriteFile(w.Path(u"s.yaml"_s),
                                 "name: " + name + "\nversion: 1\nclient: fw\nsteps:\n" + steps);
  QProcess run;
  run.setWorkingDirectory(w.Path({}));
  run.start(kRun, options + QStringList{u"--junit"_s, w.Path(u"r.xml"_s), file});
  run.waitForFinished(-1);
  const QByteArray bytes = run.readAllStandardOutput() + run.readAllStandardError();
  QVERIFY2(QString::fromUtf8(bytes).contains(says), bytes.constData());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    QVERIFY2(b == '\n' || b >= 0x20,
             QByteArray("a control byte " + QByteArray::number(b) + " in:\n" + bytes).constData());
    QVERIFY2(b != 0x7F, bytes.constData());
  }
  QVERIFY2(!bytes.contains("\xc2\x9b"), bytes.constData());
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
  // As long as a step's own wait at most, so that a loaded machine cannot make a passing row run
  // past it; the row that times out has a delay of 10 s.
  const Result r = Run({u"--timeout"_s, u"5s"_s, w.Scenario(u"s"_s, u"fw"_s, steps)});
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
  QVERIFY2(r.out.contains(u"the client %1 cannot be started: no such file"_s.arg(w.Path(u"sh"_s))),
           qPrintable(Describe(r)));
}

QTEST_GUILESS_MAIN(tst_VorlikRun)
#include "tst_vorlik_run.moc"
