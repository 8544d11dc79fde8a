// The real programs with --trace: PRJ_VORLIK1 and vorlik-run, each with the scripted client.
// A path that cannot be written stops them before the client starts; a disk that fills up stops
// the trace and nothing else; a killed front-end leaves the file as its writer had written it;
// SIGINT, SIGTERM and SIGHUP close the window as the user would, the trace and recording whole.
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "client_script.h"
#include "trace_readback.h"

using namespace Qt::StringLiterals;
using namespace tracetest;

namespace {

const QString kWindow = QStringLiteral(WINDOW_PROGRAM);
const QString kRunner = QStringLiteral(RUNNER_PROGRAM);
const QString kClient = QStringLiteral(SCRIPTED_CLIENT);

// What the offscreen platform says about itself, which is not the program's to say.
QByteArray WithoutPlatformNotes(const QByteArray& text) {
  QByteArray kept;
  for (const QByteArray& line : text.split('\n'))
    if (!line.isEmpty() && !line.startsWith("This plugin does not support") &&
        !line.startsWith("QStandardPaths:"))
      kept += line + '\n';
  return kept;
}

QProcessEnvironment Environment(const ClientScript& script, const QString& runtime) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"VORLIK_SCRIPT"_s, QString::fromStdString(script.Text()));
  environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
  environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
  return environment;
}

// The text of "0:$X\n" lines for `count` words that all differ from the one before.
std::string Words(int port, int count, std::vector<std::uint32_t>* words) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    const std::uint32_t word = std::uint32_t(i) * 0x00010001u;
    words->push_back(word);
    char line[16];
    std::snprintf(line, sizeof line, "%d:$%08X\n", port, word);
    text += line;
  }
  return text;
}

}  // namespace

class tst_TraceProgram : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void unwritablePathStopsBeforeTheClient_data();
  void unwritablePathStopsBeforeTheClient();
  void fullDiskStopsOnlyTheTrace();
  void killedFrontEndKeepsWhatWasWritten();
  void signalClosesTheWindow_data();
  void signalClosesTheWindow();
  void runnerTracesEachScenario();

 private:
  QTemporaryDir dir_;
  QTemporaryDir runtime_;
};

void tst_TraceProgram::initTestCase() {
  QVERIFY(dir_.isValid());
  // Open to the user the no-permission case runs as, so that only the locked folder stops it.
  QFile::setPermissions(dir_.path(), QFile::Permissions(0x7755));
  QVERIFY(QFile::exists(kWindow) && QFile::exists(kRunner) && QFile::exists(kClient));
}

void tst_TraceProgram::unwritablePathStopsBeforeTheClient_data() {
  QTest::addColumn<QString>("program");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("reason");
  const QString missing = dir_.filePath(u"no-such-folder/trace.vcd"_s);
  const QString folder = dir_.path();
  const QString locked = dir_.filePath(u"locked/trace.vcd"_s);
  for (const QString& program : {kWindow, kRunner}) {
    const QString name = QFileInfo(program).fileName();
    QTest::addRow("%s, missing folder", qPrintable(name))
        << program << missing << u"No such file or directory"_s;
    QTest::addRow("%s, a folder", qPrintable(name)) << program << folder << u"it is a folder"_s;
    // A device takes no trace: it could neither be locked for one writer nor cut back to its
    // last whole record.
    QTest::addRow("%s, /dev/full", qPrintable(name))
        << program << u"/dev/full"_s << u"it is a device, not a regular file"_s;
    QTest::addRow("%s, no permission", qPrintable(name))
        << program << locked << u"Permission denied"_s;
  }
}

void tst_TraceProgram::unwritablePathStopsBeforeTheClient() {
  QFETCH(QString, program);
  QFETCH(QString, path);
  QFETCH(QString, reason);
  // A folder the program may read but not write in. Root may write anywhere: the program then runs
  // as nobody, and the marker's folder is open to it, so a client that did run would leave it.
  const QString lockedFolder = dir_.filePath(u"locked"_s);
  QDir().mkpath(lockedFolder);
  QFile::setPermissions(lockedFolder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                          QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
  QTemporaryDir markers;
  QFile::setPermissions(markers.path(), QFile::Permissions(0x7777));
  const QString marker = markers.filePath(u"client-ran"_s);
  const ClientScript script = ClientScript().TouchFile(marker.toStdString()).Exit(0);

  QStringList arguments{u"--trace"_s, path, u"--client"_s, kClient};
  if (program == kRunner) {
    const QString scenario = markers.filePath(u"touch.yaml"_s);
    QFile file(scenario);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("name: touch\nversion: 1\nsteps:\n  - delay: 10ms\n");
    file.close();
    file.setPermissions(QFile::Permissions(0x4444));
    arguments << scenario;
  }
  QProcess process;
  process.setProcessEnvironment(Environment(script, runtime_.path()));
  QFile::setPermissions(runtime_.path(), QFile::Permissions(0x7777));
  const bool asNobody = ::geteuid() == 0 && path.startsWith(lockedFolder);
  if (asNobody)
    process.start(u"setpriv"_s, QStringList{u"--reuid=65534"_s, u"--regid=65534"_s,
                                            u"--clear-groups"_s, program} +
                                    arguments);
  else
    process.start(program, arguments);
  QVERIFY(process.waitForFinished(60000));
  const QByteArray err = WithoutPlatformNotes(process.readAllStandardError());
  QCOMPARE(process.exitStatus(), QProcess::NormalExit);
  QCOMPARE(process.exitCode(), 2);
  // One line, naming the file and the reason.
  QCOMPARE(err.count('\n'), 1);
  QVERIFY2(err.contains(path.toUtf8()) && err.contains(reason.toUtf8()), err.constData());
  QVERIFY2(!QFile::exists(marker), "the client was started");
}

void tst_TraceProgram::fullDiskStopsOnlyTheTrace() {
  // A disk of 256 KiB, the header takes some 11.
  const QString mountPoint = dir_.filePath(u"small-disk"_s);
  QDir().mkpath(mountPoint);
  if (::mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", 0, "size=256k") != 0)
    QSKIP("no small disk of our own here (mounting a tmpfs needs root)");
  struct Unmount {
    QByteArray path;
    ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
  } unmount{mountPoint.toLocal8Bit()};
  const QString path = mountPoint + u"/trace.vcd"_s;
  const QString marker = dir_.filePath(u"flood-written"_s);
  // 20,000 records (some 340 KB) do not fit; then the client goes on, and the window with it.
  std::vector<std::uint32_t> words{0};
  for (int i = 0; i < 10000; ++i) words.insert(words.end(), {1, 2});
  const ClientScript script = ClientScript()
                                  .Flood("2:$00000001\n2:$00000002\n", 10000)
                                  .TouchFile(marker.toStdString())
                                  .WaitForInput();
  QProcess process;
  process.setProcessEnvironment(Environment(script, runtime_.path()));
  process.start(kWindow, {u"--trace"_s, path, u"--client"_s, kClient});
  QVERIFY(process.waitForStarted());
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 30000);
  QByteArray err;
  QElapsedTimer waited;
  waited.start();
  while (!err.contains('\n') && waited.elapsed() < 30000) {
    process.waitForReadyRead(100);
    err += WithoutPlatformNotes(process.readAllStandardError());
  }
  // The window goes on: a second later it still runs, and nothing more was said.
  QTest::qWait(1000);
  QCOMPARE(process.state(), QProcess::Running);
  err += WithoutPlatformNotes(process.readAllStandardError());
  QCOMPARE(err.count('\n'), 1);
  QVERIFY2(err.contains("No space left on device") && err.contains("tracing stopped"),
           err.constData());
  process.terminate();
  QVERIFY(process.waitForFinished(30000));

  // The file ends on a complete record: the tools read it, and it holds the first words exactly.
  // They read a copy off the full disk, where vcd2fst would have no room for its own file.
  const QString copy = dir_.filePath(u"full-disk-copy.vcd"_s);
  QVERIFY(QFile::copy(path, copy));
  const Decoded decoded = ReadTrace(copy);
  QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
  const std::vector<std::uint32_t>& kept = decoded.output[2];
  QVERIFY2(kept.size() > 100 && kept.size() < words.size(),
           qPrintable(QString::number(kept.size())));
  QVERIFY(std::equal(kept.begin(), kept.end(), words.begin()));
}

void tst_TraceProgram::killedFrontEndKeepsWhatWasWritten() {
  const QString path = dir_.filePath(u"killed.vcd"_s);
  const QString copy = dir_.filePath(u"killed-copy.vcd"_s);
  const QString marker = dir_.filePath(u"words-written"_s);
  std::vector<std::uint32_t> words{0};
  const ClientScript script =
      ClientScript().Write(Words(1, 50, &words)).TouchFile(marker.toStdString()).SleepForever();
  QProcess process;
  process.setProcessEnvironment(Environment(script, runtime_.path()));
  process.start(kWindow, {u"--trace"_s, path, u"--client"_s, kClient});
  QVERIFY(process.waitForStarted());
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 30000);
  // The writer writes while the window runs, with no close to make it: every word comes into the
  // file by itself. How soon is bench/bench_trace.cpp's figure ("open").
  const auto holdsEveryWord = [&] {
    QFile::remove(copy);
    if (!QFile::copy(path, copy)) return false;
    Decoded decoded;
    ReadWithGtkwave(copy, decoded);
    return decoded.error.isEmpty() && decoded.times.size() == words.size() - 1;
  };
  const QDeadlineTimer hang(60000);  // a bound on a hang only
  while (!holdsEveryWord()) {
    QVERIFY(process.state() == QProcess::Running);
    QVERIFY2(!hang.hasExpired(), "the trace of the running window never held every word");
    QTest::qWait(50);
  }
  process.kill();
  QVERIFY(process.waitForFinished(30000));

  // No end stamp, so sigrok-cli would not show the last word's value; GTKWave's tools read every
  // time stamp, and the kill took none of them.
  Decoded decoded;
  ReadWithGtkwave(path, decoded);
  QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
  QCOMPARE(decoded.times.size(), words.size() - 1);
}

void tst_TraceProgram::signalClosesTheWindow_data() {
  QTest::addColumn<int>("signal");
  QTest::addColumn<bool>("traced");
  QTest::addColumn<bool>("recorded");
  QTest::newRow("SIGINT, traced") << SIGINT << true << false;
  QTest::newRow("SIGTERM, traced") << SIGTERM << true << false;
  QTest::newRow("SIGHUP, traced") << SIGHUP << true << false;
  QTest::newRow("SIGTERM, recorded") << SIGTERM << false << true;
  QTest::newRow("SIGINT, traced and recorded") << SIGINT << true << true;
  // Without either, the signal closes the window too: the client's children end with it.
  QTest::newRow("SIGTERM, neither") << SIGTERM << false << false;
}

void tst_TraceProgram::signalClosesTheWindow() {
  QFETCH(int, signal);
  QFETCH(bool, traced);
  QFETCH(bool, recorded);
  const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
  const QString path = dir_.filePath(tag + u".vcd"_s);
  const QString recording = dir_.filePath(tag + u".yaml"_s);
  const QString marker = dir_.filePath(tag + u".written"_s);
  std::vector<std::uint32_t> words{0};
  const ClientScript script = ClientScript()
                                  .Write(Words(1, 50, &words))
                                  .WaitUntilRead()
                                  .TouchFile(marker.toStdString())
                                  .SleepForever();
  QStringList arguments{u"--client"_s, kClient};
  if (traced) arguments << u"--trace"_s << path;
  if (recorded) arguments << u"--record"_s << recording;
  QProcess process;
  process.setProcessEnvironment(Environment(script, runtime_.path()));
  process.start(kWindow, arguments);
  QVERIFY(process.waitForStarted());
  // The marker comes once the window has read the words, and so handled them.
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 30000);
  QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signal), 0);
  QVERIFY(process.waitForFinished(30000));
  QCOMPARE(process.exitStatus(), QProcess::NormalExit);
  QCOMPARE(process.exitCode(), 128 + signal);
  if (traced) {
    // Every word, and the end stamp after the last (sigrok-cli shows the last value only then).
    const Decoded decoded = ReadTrace(path);
    QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
    QCOMPARE(decoded.output[1], words);
    QCOMPARE(decoded.times.size(), words.size());
  }
  if (recorded) {
    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("expect-output: {port: 1, word: 0x00320032}"), text.constData());
  }
}

void tst_TraceProgram::runnerTracesEachScenario() {
  const QString scenario = dir_.filePath(u"echo.yaml"_s);
  QFile file(scenario);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(
      "name: traced\nversion: 1\nsteps:\n"
      "  - wait-output: {port: 0, word: 5}\n"
      "  - set-input: {port: 3, word: 0x10}\n"
      "  - wait-output: {port: 1, word: 9}\n");
  file.close();
  const ClientScript script =
      ClientScript().Write("0:$00000005\r\n").WaitForInput().Write("1:$00000009\r\n").Pause(100);
  const QString path = dir_.filePath(u"run.vcd"_s);
  QProcess process;
  process.setProcessEnvironment(Environment(script, runtime_.path()));
  // The same scenario twice: one file each, numbered in order.
  process.start(kRunner,
                {u"--quiet"_s, u"--trace"_s, path, u"--client"_s, kClient, scenario, scenario});
  QVERIFY(process.waitForFinished(60000));
  QVERIFY2(process.exitCode() == 0, process.readAll().constData());
  QVERIFY(!QFile::exists(path));
  for (const QString& each : {dir_.filePath(u"run-1.vcd"_s), dir_.filePath(u"run-2.vcd"_s)}) {
    const Decoded decoded = ReadTrace(each);
    QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
    QCOMPARE(decoded.output[0], FromZero({5}));
    QCOMPARE(decoded.output[1], FromZero({9}));
    QCOMPARE(decoded.input[3], FromZero({0x10}));
    QCOMPARE(decoded.times.size(), 4u);
  }
}

QTEST_GUILESS_MAIN(tst_TraceProgram)
#include "tst_trace_program.moc"
