// A red run says why: failures made on purpose with real clients, in vorlik-run and in the
// window's scenario player, end with the client's last lines as shown among the inputs and steps,
// on the console and in a JUnit report that xmllint parses; and --log-file - keeps the log and
// the run's lines apart whatever standard output is.
#include <signal.h>

#include <QtTest>
#include <string>

#include "client_script.h"

using namespace Qt::StringLiterals;

namespace {

// The three program paths come from macros set outside this file; every client the tests write
// execs the scripted client, and each case runs vorlik-run, and some also the window program.
const QString kRun = QStringLiteral(VORLIK_RUN);
const QString kWindow = QStringLiteral(WINDOW_PROGRAM);
const QString kScripted = QStringLiteral(SCRIPTED_CLIENT);

// exitCode stays -1 when the program did not exit normally, for instance when a signal killed it,
// so a check for 0 or 1 fails in that case too.
struct Result {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

// Runs the program to its end with no time limit, in `folder`, so relative paths such as a
// scenario's "client: fw" or "boards/lamp/boot.yaml" resolve there. The offscreen platform lets
// the window program run without a display. Output is read only after the process has finished, so
// all of it comes from what QProcess buffered.
Result Run(const QString& program, const QStringList& arguments, const QString& folder) {
  QProcess run;
  run.setWorkingDirectory(folder);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
  run.setProcessEnvironment(environment);
  run.start(program, arguments);
  run.waitForFinished(-1);
  Result r;
  r.exitCode = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
  r.out = run.readAllStandardOutput();
  r.err = run.readAllStandardError();
  return r;
}

// Builds the text a failed check prints, with the exit code and both streams under their own
// headings.
QString Describe(const Result& r) {
  return u"exit %1\n--- stdout\n%2--- stderr\n%3"_s.arg(r.exitCode)
      .arg(QString::fromUtf8(r.out), QString::fromUtf8(r.err));
}

// qFatal aborts the whole test binary, not only the current test function, when the file cannot be
// opened.
void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  file.write(bytes);
}

// A client that runs `script` on the scripted client: a shell that execs it, so the pid stays.
void WriteClient(const QString& path, const std::string& script) {
  // The shell execs the scripted client, so the pid vorlik-run started becomes the scripted
  // client's own, and its exit code or signal is what the program sees.
  Write(path, "#!/bin/sh\nexec '" + kScripted.toUtf8() + "' '" + QByteArray::fromStdString(script) +
                  "'\n");
  // The owner's execute bit lets vorlik-run start the file directly as a program.
  QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
}

// Returns an empty string when the report parses, and a reason otherwise. A missing xmllint is
// reported as a failure with a hint, not skipped.
QString XmlLint(const QString& path) {
  const QString xmllint = QStandardPaths::findExecutable(u"xmllint"_s);
  if (xmllint.isEmpty()) return u"xmllint is not installed (Debian package libxml2-utils)"_s;
  QProcess lint;
  lint.start(xmllint, {u"--noout"_s, path});
  lint.waitForFinished(-1);
  if (lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0) return {};
  return u"xmllint: "_s + QString::fromLocal8Bit(lint.readAllStandardError());
}

// The text of every element `name` in the report, and the attribute `attribute` of each.
QStringList Elements(const QString& path, const QString& name, const QString& attribute = {}) {
  // Collects, for each start element called `name`, either its text including any child elements
  // or the value of `attribute`. An unreadable file gives an empty list. A parse error makes
  // atEnd() true, so only what was found before the error is returned.
  QFile file(path);
  QStringList found;
  if (!file.open(QIODevice::ReadOnly)) return found;
  QXmlStreamReader xml(&file);
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement() || xml.name() != name) continue;
    found << (attribute.isEmpty() ? xml.readElementText(QXmlStreamReader::IncludeChildElements)
                                  : xml.attributes().value(attribute).toString());
  }
  return found;
}

}  // namespace

// Each _data slot feeds the test slot of the same name, row by row, through QFETCH.
class tst_FailureTranscript : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void failureShowsWhy_data();
  void failureShowsWhy();
  void transcriptLinesOption_data();
  void transcriptLinesOption();
  void junitNamesAsViewersRead();
  void logFileOnStandardOutput_data();
  void logFileOnStandardOutput();
};

// Each row gives a client script, the steps after a four-line header, and the texts that must
// appear. In the first row, Flood repeats two words 10 times, so 20 port words appear folded into
// one "…" line. Setting bit 0 on port 2 gives the input word 1, shown as "> 2:$00000001".
void tst_FailureTranscript::failureShowsWhy_data() {
  QTest::addColumn<std::string>("script");
  QTest::addColumn<QByteArray>("steps");
  QTest::addColumn<QStringList>("shown");  // each on the console and in the report's failure

  // The client answers the input with a coloured line that nearly matches, among a blinking LED's
  // port words: the message names that line, the transcript shows it without its colours, the
  // words folded, the input and the steps.
  QTest::newRow("a wait-log's near miss among port words")
      << ClientScript()
             .Write("boot\n")
             .WaitForInput()
             .Flood("1:$00040000\n1:$00000000\n", 10)
             .Write("\x1b[0;32mI (5) app: Lampe firmware 0.6 starting\x1b[0m\n")
             .Flood("1:$00000000\n1:$00040000\n", 10)
             .SleepForever()
             .Text()
      << QByteArray(
             "  - wait-log: boot\n"
             "  - set-input: {port: 2, bit: 0, value: 1}\n"
             "  - wait-log: {regex: '^I \\(\\d+\\) app: Lampe firmware 0\\.3 starting$', "
             "timeout: 1s}\n")
      << QStringList{
             u"last line: \"1:$00040000\"; nearest line: \"I (5) app: Lampe firmware 0.6 "
             "starting\" (2 edits from the pattern's literal text)"_s,
             u"| boot"_s,
             u"* step 1 (line 5) ok   wait-log text \"boot\""_s,
             u"> 2:$00000001"_s,
             u"| … 20 port words, last 1:$00000000"_s,
             u"| I (5) app: Lampe firmware 0.6 starting"_s,
             u"| … 20 port words, last 1:$00040000"_s,
             u"* step 3 (line 7) FAIL wait-log regex"_s};
  // SIGSEGV is signal 11 on Linux, so the expected text names both the number and the name.
  QTest::newRow("a crash by its signal's name")
      << ClientScript().Write("E (7) boot: stack overflow\n").Crash(SIGSEGV).Text()
      << QByteArray("  - wait-log: {contains: ready, timeout: 30s}\n")
      << QStringList{u"wait-log: client ended with signal 11, SIGSEGV"_s,
                     u"| E (7) boot: stack overflow"_s,
                     u"* the client ended with signal 11, SIGSEGV"_s};
  // The client exits with code 3 before "ready" comes, so the wait-log fails because the client
  // ended.
  QTest::newRow("an exit by its code")
      << ClientScript().Write("bye\n").Exit(3).Text()
      << QByteArray("  - wait-log: {text: ready, timeout: 30s}\n")
      << QStringList{u"wait-log: client ended with code 3"_s, u"| bye"_s,
                     u"* the client ended with code 3"_s};
  // forbid-log watches beside the steps: the error line fails the run though ready came after.
  QTest::newRow("a forbidden line")
      << ClientScript().Write("boot\nE (9) wifi: lost\nready\n").SleepForever().Text()
      << QByteArray(
             "  - forbid-log: {regex: '^E \\('}\n"
             "  - wait-log: {text: never, timeout: 30s}\n")
      << QStringList{
             u"s.yaml:5) forbid-log: the client wrote \"E (9) wifi: lost\", which is "
             "forbidden (regex \"^E \\(\")"_s,
             u"| E (9) wifi: lost"_s, u"* step 1 (line 5) ok   forbid-log"_s};
  // A press holds the bit for its time: the client sees both words, the transcript both inputs
  // among the client's answers.
  QTest::newRow("a press, then a wait in vain")
      << ClientScript()
             .WaitForInput()
             .Write("pressed\n")
             .WaitForInput()
             .Write("released\n")
             .SleepForever()
             .Text()
      << QByteArray(
             "  - press: {port: 0, bit: 3, for: 50ms}\n"
             "  - wait-log: released\n"
             "  - wait-log: {text: never, timeout: 100ms}\n")
      << QStringList{u"> 0:$00000008"_s,
                     u"| pressed"_s,
                     u"> 0:$00000000"_s,
                     u"* step 1 (line 5) ok   press port 0 bit 3 = 1 for 50ms"_s,
                     u"| released"_s,
                     u"wait-log: expected text \"never\" within 100ms; no line came in the time"_s};
}

void tst_FailureTranscript::failureShowsWhy() {
  QFETCH(std::string, script);
  QFETCH(QByteArray, steps);
  QFETCH(QStringList, shown);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  WriteClient(dir.filePath(u"fw"_s), script);
  const QString file = dir.filePath(u"s.yaml"_s);
  Write(file, "name: s\nversion: 1\nclient: fw\nsteps:\n" + steps);
  const QString report = dir.filePath(u"report.xml"_s);

  // vorlik-run: on the console, and in the report.
  const Result run = Run(kRun, {u"--junit"_s, report, file}, dir.path());
  // A failed scenario makes vorlik-run exit with 1. A crash of vorlik-run itself gives -1 and
  // fails here.
  QVERIFY2(run.exitCode == 1, qPrintable(Describe(run)));
  // The client's colour codes must be stripped from the console output as well as from the report.
  QVERIFY2(!run.out.contains('\x1b'), qPrintable(Describe(run)));
  const QString out = QString::fromUtf8(run.out);
  QVERIFY2(out.contains(u"[s]   what happened last (time since the client started):"_s),
           qPrintable(out));
  for (const QString& text : shown)
    QVERIFY2(out.contains(text), qPrintable(u"not shown: "_s + text + u"\n"_s + out));
  const QString lint = XmlLint(report);
  QVERIFY2(lint.isEmpty(), qPrintable(lint));
  QFile xml(report);
  QVERIFY(xml.open(QIODevice::ReadOnly));
  QVERIFY(!xml.readAll().contains('\x1b'));
  // Exactly one <failure> element is expected, holding the message and the transcript.
  const QStringList failures = Elements(report, u"failure"_s);
  QCOMPARE(failures.size(), 1);
  for (const QString& text : shown)
    QVERIFY2(failures[0].contains(text),
             qPrintable(u"not in the failure: "_s + text + u"\n"_s + failures[0]));
  // The whole run's end in <system-out>: the steps, the lines, the end.
  const QStringList systemOut = Elements(report, u"system-out"_s);
  QCOMPARE(systemOut.size(), 1);
  // Only transcript lines, which start with "| ", "> " or "* ", must also be in <system-out>. The
  // failure message itself is checked only in <failure> and on the console.
  for (const QString& text : shown)
    if (text.startsWith(u"| "_s) || text.startsWith(u"> "_s) || text.startsWith(u"* "_s))
      QVERIFY2(systemOut[0].contains(text),
               qPrintable(u"not in system-out: "_s + text + u"\n"_s + systemOut[0]));

  // The window's player says the same on its console.
  const Result window =
      Run(kWindow, {u"--client"_s, dir.filePath(u"fw"_s), u"--scenario"_s, file}, dir.path());
  // The window gets the client through --client as well as from the scenario file, and must also
  // exit with 1 and show the same texts.
  QVERIFY2(window.exitCode == 1, qPrintable(Describe(window)));
  const QString windowOut = QString::fromUtf8(window.out);
  QVERIFY2(!window.out.contains('\x1b'), qPrintable(windowOut));
  for (const QString& text : shown)
    QVERIFY2(windowOut.contains(text),
             qPrintable(u"not shown by the window: "_s + text + u"\n"_s + windowOut));
}

void tst_FailureTranscript::transcriptLinesOption_data() {
  QTest::addColumn<QStringList>("option");
  QTest::addColumn<QStringList>("shown");
  QTest::addColumn<QStringList>("notShown");
  QTest::newRow("default: the last 20")
      << QStringList{}
      << QStringList{u"| line 30"_s, u"| line 11"_s, u"(10 earlier lines of the client left out)"_s}
      << QStringList{u"| line 10\n"_s};
  QTest::newRow("3") << QStringList{u"--transcript-lines"_s, u"3"_s}
                     << QStringList{u"| line 30"_s, u"| line 28"_s} << QStringList{u"| line 27"_s};
  QTest::newRow("0: none") << QStringList{u"--transcript-lines"_s, u"0"_s} << QStringList{}
                           << QStringList{u"what happened last"_s, u"| line"_s};
}

void tst_FailureTranscript::transcriptLinesOption() {
  QFETCH(QStringList, option);
  QFETCH(QStringList, shown);
  QFETCH(QStringList, notShown);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\n";
  // Exit(0) ends the client before "never" comes, so the wait-log fails and the transcript is
  // printed.
  WriteClient(dir.filePath(u"fw"_s), ClientScript().Write(lines).Exit(0).Text());
  const QString file = dir.filePath(u"s.yaml"_s);
  Write(file, "name: s\nversion: 1\nclient: fw\nsteps:\n  - wait-log: {text: never}\n");
  const Result run = Run(kRun, option + QStringList{file}, dir.path());
  QVERIFY2(run.exitCode == 1, qPrintable(Describe(run)));
  const QString out = QString::fromUtf8(run.out);
  for (const QString& text : shown) QVERIFY2(out.contains(text), qPrintable(text + u"\n"_s + out));
  for (const QString& text : notShown)
    QVERIFY2(!out.contains(text), qPrintable(text + u"\n"_s + out));
}

// classname from the file's path, the suite from the folder or the option, the XML whole
// whatever the client wrote (a line of 10 KiB is cut at 4 KiB).
void tst_FailureTranscript::junitNamesAsViewersRead() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QVERIFY(QDir(dir.path()).mkpath(u"boards/lamp"_s));
  // The first line holds a CDATA end, a closing tag, markup characters, a control byte and a byte
  // that is not valid UTF-8. The second line has 10240 characters, so it is cut.
  WriteClient(dir.filePath(u"fw"_s),
              ClientScript()
                  .Write("]]> </system-out> <x a=\"&\" \x01\xff\n" + std::string(10240, 'y') + "\n")
                  .SleepForever()
                  .Text());
  const QString file = dir.filePath(u"boards/lamp/boot.yaml"_s);
  Write(file,
        "name: boot\nversion: 1\nclient: ../../fw\nsteps:\n"
        "  - wait-log: {contains: yyy}\n  - wait-log: {text: never, timeout: 100ms}\n");
  // Both passes write the same report path. The second pass overwrites the first and adds a suite
  // name.
  for (const bool named : {false, true}) {
    const QString report = dir.filePath(u"r.xml"_s);
    QStringList arguments{u"--junit"_s, report};
    if (named) arguments << u"--junit-suite"_s << u"lamp board"_s;
    const Result run = Run(kRun, arguments + QStringList{u"boards/lamp/boot.yaml"_s}, dir.path());
    QVERIFY2(run.exitCode == 1, qPrintable(Describe(run)));
    const QString lint = XmlLint(report);
    QVERIFY2(lint.isEmpty(), qPrintable(lint));
    // The relative path boards/lamp/boot.yaml turns into boards.lamp.boot: slashes become dots and
    // the extension is dropped.
    QCOMPARE(Elements(report, u"testcase"_s, u"classname"_s), QStringList{u"boards.lamp.boot"_s});
    // Without --junit-suite, the suite takes the name of the scenario's folder, lamp.
    const QString suite = named ? u"lamp board"_s : u"lamp"_s;
    QCOMPARE(Elements(report, u"testsuite"_s, u"name"_s), QStringList{suite});
    const QStringList systemOut = Elements(report, u"system-out"_s);
    QCOMPARE(systemOut.size(), 1);
    // The control byte and the invalid byte come out as the literal text \x01 and \xff, and the
    // markup characters as text, so the report still parses.
    QVERIFY2(systemOut[0].contains(u"| ]]> </system-out> <x a=\"&\" \\x01\\xff\n"_s),
             qPrintable(systemOut[0]));
    // The long line keeps its first 4096 characters followed by an ellipsis, and the next check
    // confirms that no run of 4097 remains.
    QVERIFY2(systemOut[0].contains(u"| "_s + QString(4096, u'y') + u"…\n"_s),
             qPrintable(systemOut[0].left(300)));
    QVERIFY(!systemOut[0].contains(QString(4097, u'y')));
  }
}

// "-" and /dev/stdout are each tried with standard output going to a pipe and to a file.
void tst_FailureTranscript::logFileOnStandardOutput_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("toFile");
  QTest::newRow("- to a pipe") << u"-"_s << false;
  QTest::newRow("- to a file") << u"-"_s << true;
  QTest::newRow("/dev/stdout to a pipe") << u"/dev/stdout"_s << false;
  QTest::newRow("/dev/stdout to a file") << u"/dev/stdout"_s << true;
}

// The log alone on standard output, the step lines on standard error; a file standard output
// goes to keeps what was there.
void tst_FailureTranscript::logFileOnStandardOutput() {
  QFETCH(QString, path);
  QFETCH(bool, toFile);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  WriteClient(dir.filePath(u"fw"_s), ClientScript().Write("one\ntwo\n").SleepForever().Text());
  const QString file = dir.filePath(u"s.yaml"_s);
  Write(file, "name: s\nversion: 1\nclient: fw\nsteps:\n  - wait-log: two\n");
  QProcess run;
  run.setWorkingDirectory(dir.path());
  const QString outFile = dir.filePath(u"out.txt"_s);
  // The file already holds "before" and is opened for appending, so the comparison below shows
  // whether vorlik-run kept it or truncated it.
  if (toFile) {
    Write(outFile, "before\n");
    run.setStandardOutputFile(outFile, QIODevice::Append);
  }
  run.start(kRun, {u"--log-file"_s, path, file});
  QVERIFY(run.waitForFinished(-1));
  const QByteArray err = run.readAllStandardError();
  QByteArray out = run.readAllStandardOutput();
  // When standard output goes to a file, QProcess has nothing to read, so the text comes from the
  // file instead.
  if (toFile) {
    QFile f(outFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    out = f.readAll();
  }
  // The scenario passes, so the exit code is 0.
  QVERIFY2(run.exitCode() == 0, err.constData());
  // The exact comparison requires the client's log lines alone on standard output, with none of
  // the run's own lines among them.
  QCOMPARE(out, toFile ? "before\none\ntwo\n"_ba : "one\ntwo\n"_ba);
  QVERIFY2(err.contains("[s] step 1 (line 5) ok   wait-log text \"two\""), err.constData());
  QVERIFY2(err.contains("[s] PASSED 1 step in "), err.constData());
}

// A GUI-less main is enough here because the window program always runs as a separate process.
QTEST_GUILESS_MAIN(tst_FailureTranscript)
#include "tst_failure_transcript.moc"
