// --log-file as both programs write it, run as a user runs them: every byte the client wrote (its
// NULs too), on the disk while the program runs (a killed program leaves what came), and a failed
// write said once, as it happens, with the exit code the manuals give.
#include <signal.h>

#include <QtTest>
#include <functional>

#include "client_script.h"

using namespace Qt::StringLiterals;

namespace {

const QString kRun = QStringLiteral(VORLIK_RUN);
const QString kWindow = QStringLiteral(WINDOW_PROGRAM);
const QString kScripted = QStringLiteral(SCRIPTED_CLIENT);

// What a wait may take before the test calls it a hang; no figure of speed.
constexpr int kHangMs = 120'000;

// The bytes of a literal, its NULs included.
template <std::size_t N>
QByteArray Bytes(const char (&text)[N]) {
  return QByteArray(text, qsizetype(N - 1));
}

QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Where two byte strings part, for a failure message that 1 MiB of bytes would drown.
QByteArray WhereTheyDiffer(const QByteArray& got, const QByteArray& expected) {
  qsizetype at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return "got " + QByteArray::number(got.size()) + " bytes, expected " +
         QByteArray::number(expected.size()) + "; first difference at byte " +
         QByteArray::number(at) + ": got " + got.mid(at, 16).toHex(' ') + ", expected " +
         expected.mid(at, 16).toHex(' ');
}

// Every byte value but CR, lines ended by LF and the last one too: a log file that keeps the
// client's bytes holds exactly these, however the pipe cuts them into reads (only a CR and its LF
// in two reads would make a line more).
QByteArray RandomLines(qsizetype size, quint32 seed) {
  QRandomGenerator random(seed);
  QByteArray bytes(size, '\0');
  for (char& c : bytes) {
    do c = char(random.bounded(256));
    while (c == '\r');
  }
  bytes.back() = '\n';
  return bytes;
}

// One of the two programs with --log-file, against `client`, from `dir`: the window on the
// offscreen platform, vorlik-run playing one scenario of `steps`.
class Program {
 public:
  Program(const QString& program, const QTemporaryDir& dir, const QString& client,
          const QString& log, const QByteArray& steps, const ClientScript& script = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"VORLIK_SCRIPT"_s, QString::fromStdString(script.Text()));
    QStringList arguments{u"--client"_s, client, u"--log-file"_s, log};
    if (program == kWindow) {
      environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
      environment.insert(u"XDG_RUNTIME_DIR"_s, runtime_.path());
    } else {
      const QString scenario = dir.filePath(u"s.yaml"_s);
      if (!Write(scenario, "name: s\nversion: 1\nsteps:\n" + steps)) qFatal("no scenario");
      arguments = QStringList{u"-q"_s} + arguments + QStringList{scenario};
    }
    process_.setProcessEnvironment(environment);
    process_.setWorkingDirectory(dir.path());
    process_.start(program, arguments);
  }
  ~Program() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(-1);
  }

  // Waits until `done` holds, reading standard error meanwhile; false when the program ended
  // first or the wait looks like a hang.
  bool WaitUntil(const std::function<bool()>& done) {
    QDeadlineTimer hang(kHangMs);
    while (!done()) {
      if (process_.state() == QProcess::NotRunning || hang.hasExpired()) return false;
      process_.waitForReadyRead(20);
      told_ += process_.readAllStandardError();
    }
    return true;
  }
  // Ends the program with `signal` (0: lets it end by itself) and returns its exit code.
  int End(int signal) {
    if (signal != 0 && process_.state() != QProcess::NotRunning)
      ::kill(pid_t(process_.processId()), signal);
    process_.waitForFinished(-1);
    told_ += process_.readAllStandardError();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  const QByteArray& Told() const { return told_; }

 private:
  QTemporaryDir runtime_;
  QProcess process_;
  QByteArray told_;
};

}  // namespace

class tst_LogFile : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void keepsEveryByte_data();
  void keepsEveryByte();
  void followedWhileItRuns_data();
  void followedWhileItRuns();
  void aFailedWriteIsToldOnce_data();
  void aFailedWriteIsToldOnce();
};

void tst_LogFile::keepsEveryByte_data() {
  QTest::addColumn<QString>("program");
  QTest::addColumn<QByteArray>("written");   // by the client, in one go
  QTest::addColumn<QByteArray>("expected");  // in the log file
  const QByteArray random = RandomLines(1 << 20, 37);
  const QByteArray ends = Bytes("a\0b\r\n\0\r\0\n\0\0\nport\0:$1\nend\0");
  const QByteArray endsLogged = Bytes("a\0b\n\0\n\0\n\0\0\nport\0:$1\nend\0\n");
  for (const QString& program : {kRun, kWindow}) {
    const QByteArray name = QFileInfo(program).fileName().toUtf8();
    QTest::addRow("%s, 1 MiB of random bytes", name.constData()) << program << random << random;
    QTest::addRow("%s, NULs beside CR LF, CR and LF, and in an unfinished last line",
                  name.constData())
        << program << ends << endsLogged;
  }
}

// Byte for byte as the client wrote them, NUL included, each line ended by LF.
void tst_LogFile::keepsEveryByte() {
  QFETCH(QString, program);
  QFETCH(QByteArray, written);
  QFETCH(QByteArray, expected);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString data = dir.filePath(u"written"_s), client = dir.filePath(u"fw"_s);
  QVERIFY(Write(data, written));
  QVERIFY(Write(client, "#!/bin/sh\nexec cat '" + data.toUtf8() + "'\n"));
  QVERIFY(QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const QString log = dir.filePath(u"client.log"_s);
  Program run(program, dir, client, log, "  - expect-exit: {code: 0}\n");
  if (program == kWindow) {
    // The window tells the client's end once it has handled every line before it.
    QVERIFY2(run.WaitUntil([&] { return run.Told().contains("ended with exit code 0"); }),
             run.Told().constData());
    QCOMPARE(run.End(SIGTERM), 128 + SIGTERM);
  } else {
    QCOMPARE(run.End(0), 0);
  }
  const QByteArray got = Read(log);
  QVERIFY2(got == expected, WhereTheyDiffer(got, expected).constData());
}

void tst_LogFile::followedWhileItRuns_data() {
  QTest::addColumn<QString>("program");
  QTest::newRow("vorlik-run") << kRun;
  QTest::newRow("PRJ_VORLIK1") << kWindow;
}

// A line is in the file while the client, which wrote it, goes on: `tail -f` shows it, and a
// program killed with SIGKILL, which writes nothing more, leaves it there.
void tst_LogFile::followedWhileItRuns() {
  QFETCH(QString, program);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString log = dir.filePath(u"client.log"_s), pidFile = dir.filePath(u"client.pid"_s);
  const QByteArray line = "the first line, and the client waits\n";
  Program run(
      program, dir, kScripted, log, "  - wait-log: {text: never, timeout: 3600s}\n",
      ClientScript().WritePidFile(pidFile.toStdString()).Write(line.toStdString()).SleepForever());
  const bool shown = run.WaitUntil([&] { return Read(log) == line; });
  run.End(SIGKILL);
  // Nothing ends the client now but the test.
  if (const qint64 client = Read(pidFile).trimmed().toLongLong(); client > 0)
    ::kill(pid_t(client), SIGKILL);
  QVERIFY2(shown,
           QByteArray("the log file holds \"" + Read(log) + "\"; " + run.Told()).constData());
  QCOMPARE(Read(log), line);
}

void tst_LogFile::aFailedWriteIsToldOnce_data() {
  QTest::addColumn<QString>("program");
  QTest::addColumn<int>("floodLines");    // after the first line, before the last
  QTest::addColumn<QByteArray>("steps");  // of vorlik-run's scenario
  QTest::addColumn<bool>("whileItRuns");  // the test waits for the word, then ends the program
  QTest::addColumn<int>("exitCode");
  const QByteArray never = "  - wait-log: {text: never, timeout: 3600s}\n";
  const QByteArray last = "  - wait-log: {text: last}\n";
  // More lines than the file gathers in memory, in several writes: more than one write fails.
  const int flood = 20'000;
  // The window fails the run with 1 (before the signal's code), vorlik-run with 2 when the
  // scenario passed; an interrupted run stays interrupted.
  QTest::newRow("PRJ_VORLIK1, two lines") << kWindow << 0 << QByteArray() << true << 1;
  QTest::newRow("PRJ_VORLIK1, a flood") << kWindow << flood << QByteArray() << true << 1;
  QTest::newRow("vorlik-run, two lines") << kRun << 0 << never << true << 130;
  QTest::newRow("vorlik-run, a flood") << kRun << flood << never << true << 130;
  QTest::newRow("vorlik-run, two lines, the scenario passes") << kRun << 0 << last << false << 2;
  QTest::newRow("vorlik-run, a flood, the scenario passes") << kRun << flood << last << false << 2;
}

// Every failed write to the log file (a device that takes nothing) is said on standard error, one
// line, once however many writes fail after it, and the run fails.
void tst_LogFile::aFailedWriteIsToldOnce() {
  QFETCH(QString, program);
  QFETCH(int, floodLines);
  QFETCH(QByteArray, steps);
  QFETCH(bool, whileItRuns);
  QFETCH(int, exitCode);
  if (!QFileInfo::exists(u"/dev/full"_s)) QSKIP("no /dev/full here");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  ClientScript script;
  script.Write("first\n");
  if (floodLines > 0) script.Flood("a line of the flood\n", std::uint64_t(floodLines));
  Program run(program, dir, kScripted, u"/dev/full"_s, steps,
              script.Write("last\n").SleepForever());
  const QByteArray word = QFileInfo(program).fileName().toUtf8() +
                          ": /dev/full: cannot be written: No space left on device\n";
  if (whileItRuns)
    QVERIFY2(run.WaitUntil([&] { return run.Told().contains(word); }), run.Told().constData());
  QCOMPARE(run.End(whileItRuns ? SIGTERM : 0), exitCode);
  QVERIFY2(run.Told().count(word) == 1, run.Told().constData());
}

QTEST_GUILESS_MAIN(tst_LogFile)
#include "tst_log_file.moc"
