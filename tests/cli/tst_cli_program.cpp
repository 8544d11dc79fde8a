// The real program's command line: started as a child process, without a display where it must
// not need one.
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

bool WaitForFile(const QString& path) {
  // No deadline of its own: the test's timeout bounds a hang.
  while (!QFileInfo::exists(path)) QTest::qWait(10);
  return true;
}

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

  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
  environment.insert(
      u"VORLIK_SCRIPT"_s,
      QString::fromStdString(ClientScript().TouchFile(marker.toStdString()).SleepForever().Text()));
  program.setProcessEnvironment(environment);
  program.setWorkingDirectory(folder.path());
  program.start(QStringLiteral(PROGRAM_PATH), {u"--client"_s, given});
  QVERIFY(program.waitForStarted(-1));
  QVERIFY(WaitForFile(marker));
  program.terminate();
  program.waitForFinished(-1);
}

QTEST_GUILESS_MAIN(tst_CliProgram)
#include "tst_cli_program.moc"
