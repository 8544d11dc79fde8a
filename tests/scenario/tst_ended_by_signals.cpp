// vorlik-run and the window ended by signals as they come in use: GNU timeout (which signals the
// program and then its whole process group), a second Ctrl+C while the first is being served, a
// burst of different signals, signals to the program's process group. However many come, in
// whatever order, the run ends as one signal ends it: the JUnit report parses, the log holds every
// line the program had read, each trace ends on its end stamp, vorlik-run prints its summary, and
// nothing the program started is left running, whatever left the client's process group.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>
#include <vector>

#include "process_check.h"

using namespace Qt::StringLiterals;

namespace {

const QString kRun = QStringLiteral(VORLIK_RUN);
const QString kWindow = QStringLiteral(WINDOW_PROGRAM);
const QString kTickFirmware = QStringLiteral(TICK_FIRMWARE);

constexpr int kLines = 40;  // log lines (and as many port words) each client writes
constexpr int kJobs = 4;    // vorlik-run's scenarios, all at once

enum class Program { Run, Window };

// How the signals reach the program.
enum class Sender {
  TimeRunsOut,  // timeout's own timer fires (the test sends it the SIGALRM the timer would)
  Program,      // to the program itself, one after another
  Group,        // to the program's process group
};

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    qFatal("cannot write %s", qPrintable(path));
}

QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The client, a shell script: kLines lines naming it and as many port words, then (in real time)
// it waits for the scenario's input word, which proves the program has read every line before.
// Then it leaves two sleepers behind, one in its process group and one in a session of its own,
// and writes the pid files, its own last, which the test waits for. In simulated time it becomes
// the kit's tick firmware instead of waiting, as simulated time needs. A pid file is written
// beside and renamed, so that it is never read half written.
QString Client(const QString& folder) {
  const QString path = folder + u"/fw.sh"_s;
  Write(path, R"(#!/bin/sh
pid_file() { echo "$2" >"$DIR/.$1.$$" && mv "$DIR/.$1.$$" "$DIR/$1.$$"; }
pid_file started $$
i=1
while [ $i -le $LINES ]; do
  echo "line $i of $$"
  printf '0:$%08X\n' $i
  i=$((i + 1))
done
echo "all written"
[ -n "$BECOME" ] || read -r word
sleep 300 </dev/null >/dev/null 2>&1 &
pid_file ingroup $!
perl -MPOSIX -e 'POSIX::setsid(); exec "sleep", "300"' </dev/null >/dev/null 2>&1 &
pid_file setsid $!
pid_file client $$
exec ${BECOME:-sleep 300}
)");
  QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
  return path;
}

QString Scenario(const QString& folder, const QString& name, bool simulated) {
  const QString path = folder + u'/' + name + u".yaml"_s;
  const QByteArray steps =
      simulated ? "  - wait-log: {text: all written}\n  - delay: 600s\n"
                : "  - wait-log: {text: all written}\n  - set-input: {port: 1, word: 1}\n"
                  "  - delay: 600s\n";
  Write(path, "name: " + name.toUtf8() + "\nversion: 1\nsteps:\n" + steps);
  return path;
}

// The pids the clients wrote into `folder` with that kind ("client", "ingroup", "setsid").
std::vector<qint64> Pids(const QString& folder, const QString& kind) {
  std::vector<qint64> pids;
  for (const QString& name : QDir(folder).entryList({kind + u".*"_s}, QDir::Files))
    if (const qint64 pid = ReadPid(folder + u'/' + name); pid > 0) pids.push_back(pid);
  return pids;
}

// Ends, when the test does, whatever the clients in `folder` left running, should the program
// under test have failed to.
struct EndLeftovers {
  QString folder;
  ~EndLeftovers() {
    for (const QString& kind : {u"started"_s, u"ingroup"_s, u"setsid"_s})
      for (const qint64 pid : Pids(folder, kind))
        if (!ProcessGone(pid)) ::kill(pid_t(pid), SIGKILL);
  }
};

// Whether `signal` waits to be taken by `pid`, sent to it or to its whole process.
bool Pending(qint64 pid, int signal) {
  const QByteArray status = Read(u"/proc/%1/status"_s.arg(pid));
  for (const QByteArray& line : status.split('\n'))
    if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) {
      bool ok = false;
      const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
      if (ok && (mask >> (signal - 1) & 1)) return true;
    }
  return false;
}

// Waits until `pid` has taken `signal` (its handler has it), or is gone.
void WaitTaken(qint64 pid, int signal) {
  QDeadlineTimer patience(30'000);
  while (Pending(pid, signal) && !patience.hasExpired()) QThread::usleep(200);
}

// The lines of the log file that say `text`, with or without the scenario's "[name] ".
bool HasLine(const QList<QByteArray>& lines, const QByteArray& text) {
  for (const QByteArray& line : lines)
    if (line == text || line.endsWith(QByteArray("] " + text))) return true;
  return false;
}

// What is wrong with a trace file: it must end on its end stamp, the last thing Close writes.
QString TraceFault(const QString& path) {
  const QByteArray text = Read(path);
  if (!text.contains("$enddefinitions")) return path + u": no header"_s;
  if (!text.endsWith('\n')) return path + u": cut inside a record"_s;
  const QByteArray last = text.chopped(1).mid(text.chopped(1).lastIndexOf('\n') + 1);
  bool number = false;
  if (!last.startsWith('#') || (last.mid(1).toLongLong(&number), !number))
    return path + u": ends on "_s + QString::fromUtf8(last) + u", not on its end stamp"_s;
  return {};
}

}  // namespace

Q_DECLARE_METATYPE(Program)
Q_DECLARE_METATYPE(Sender)

class tst_EndedBySignals : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void endsWhole_data();
  void endsWhole();
  void signalsBeforeTheRun();
};

void tst_EndedBySignals::endsWhole_data() {
  QTest::addColumn<Program>("program");
  QTest::addColumn<Sender>("sender");
  QTest::addColumn<QList<int>>("sent");
  QTest::addColumn<bool>("simulated");
  QTest::addColumn<bool>("eachTaken");  // the next signal only once the one before is taken
  for (const Program program : {Program::Run, Program::Window}) {
    const char* name = program == Program::Run ? "vorlik-run" : "window";
    const auto row = [name](const char* what) -> QTestData& {
      return QTest::addRow("%s: %s", name, what);
    };
    row("timeout's time runs out (SIGTERM to it, then to its group)")
        << program << Sender::TimeRunsOut << QList<int>{SIGTERM} << false << false;
    if (program == Program::Run)
      row("timeout's time runs out, in simulated time")
          << program << Sender::TimeRunsOut << QList<int>{SIGTERM} << true << false;
    row("Ctrl+C, and again while it stops")
        << program << Sender::Program << QList<int>{SIGINT, SIGINT} << false << true;
    row("SIGTERM, SIGINT and SIGHUP at once")
        << program << Sender::Program << QList<int>{SIGTERM, SIGINT, SIGHUP} << false << false;
    row("SIGTERM to its group, and again while it stops")
        << program << Sender::Group << QList<int>{SIGTERM, SIGTERM} << false << true;
    row("SIGHUP to its group, then SIGTERM and SIGINT")
        << program << Sender::Group << QList<int>{SIGHUP, SIGTERM, SIGINT} << false << true;
  }
}

void tst_EndedBySignals::endsWhole() {
  QFETCH(Program, program);
  QFETCH(Sender, sender);
  QFETCH(QList<int>, sent);
  QFETCH(bool, simulated);
  QFETCH(bool, eachTaken);
  QTemporaryDir dir, runtime;
  QVERIFY(dir.isValid() && runtime.isValid());
  const QString folder = dir.path();
  const EndLeftovers leftovers{folder};
  const QString report = folder + u"/j.xml"_s, log = folder + u"/l.log"_s,
                trace = folder + u"/t.vcd"_s;

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"DIR"_s, folder);
  environment.insert(u"LINES"_s, QString::number(kLines));
  // The tick firmware spends a tick's length of real time on each tick: simulated time passes no
  // faster than real time, and the scenario runs until it is stopped.
  if (simulated) {
    environment.insert(u"BECOME"_s, kTickFirmware);
    environment.insert(u"VORLIK_TICK_US"_s, u"50000"_s);
    environment.insert(u"VORLIK_TICK_WORK_US"_s, u"50000"_s);
    environment.insert(u"VORLIK_REPORT_EVERY"_s, u"1"_s);
  }
  QStringList arguments{u"--client"_s, Client(folder), u"--log-file"_s, log, u"--trace"_s, trace};
  int clients = 1;
  QString programPath = kRun;
  if (program == Program::Run) {
    clients = kJobs;
    arguments << u"--jobs"_s << QString::number(kJobs) << u"--junit"_s << report;
    if (simulated) arguments << u"--virtual-time"_s;
    for (int i = 1; i <= kJobs; ++i) arguments << Scenario(folder, u"s%1"_s.arg(i), simulated);
  } else {
    programPath = kWindow;
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    arguments << u"--scenario"_s << Scenario(folder, u"s"_s, false);
  }

  QProcess process;
  process.setProcessEnvironment(environment);
  if (sender == Sender::TimeRunsOut) {
    // Its own timer never fires before the test's SIGALRM does.
    process.start(u"timeout"_s,
                  QStringList{u"--preserve-status"_s, u"3600"_s, programPath} + arguments);
  } else {
    // A process group of its own, as a shell's job has: the group is the program alone, its
    // clients being in groups of their own.
    if (sender == Sender::Group) process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(programPath, arguments);
  }
  QVERIFY(process.waitForStarted(-1));
  const qint64 first = process.processId();

  // Every client has written its lines, the program has read them, and the sleepers are there.
  QDeadlineTimer patience(120'000);
  QByteArray out;
  const auto ready = [&] {
    out += process.readAllStandardOutput();
    if (int(Pids(folder, u"client"_s).size()) < clients) return false;
    // In simulated time the client does not wait for the input: the step lines tell.
    return !simulated || out.count("step 1 (line") >= clients;
  };
  while (!ready() && process.state() == QProcess::Running && !patience.hasExpired())
    process.waitForReadyRead(20);
  QVERIFY2(process.state() == QProcess::Running,
           qPrintable(QString::fromLocal8Bit(out + process.readAllStandardError())));
  QVERIFY2(ready(), "the clients did not start their sleepers");

  if (sender == Sender::TimeRunsOut) {
    ::kill(pid_t(first), SIGALRM);
  } else {
    for (const int signal : sent) {
      ::kill(sender == Sender::Group ? -pid_t(first) : pid_t(first), signal);
      if (eachTaken) WaitTaken(first, signal);
    }
  }
  QVERIFY(process.waitForFinished(120'000));
  out += process.readAllStandardOutput();
  const QString said = QString::fromLocal8Bit(out) + u"--- stderr\n"_s +
                       QString::fromLocal8Bit(process.readAllStandardError());

  // Nothing the program started is left, however it left the client's group.
  std::vector<qint64> started = Pids(folder, u"client"_s);
  for (const QString& kind : {u"ingroup"_s, u"setsid"_s})
    for (const qint64 pid : Pids(folder, kind)) started.push_back(pid);
  QDeadlineTimer grace(10'000);
  const auto left = [&started] {
    return std::count_if(started.begin(), started.end(),
                         [](qint64 pid) { return !ProcessGone(pid); });
  };
  while (left() > 0 && !grace.hasExpired()) QThread::msleep(10);
  const auto running = left();
  QCOMPARE(int(started.size()), 3 * clients);
  QVERIFY2(
      running == 0,
      qPrintable(u"%1 of %2 processes left running\n"_s.arg(running).arg(started.size()) + said));

  // Ended as one signal ends it: vorlik-run with 130, the window with 128 and the signal it took.
  QVERIFY2(process.exitStatus() == QProcess::NormalExit, qPrintable(said));
  if (program == Program::Run) {
    QVERIFY2(process.exitCode() == 130, qPrintable(said));
    QVERIFY2(said.contains(u"vorlik-run: 0 of %1 scenario(s) passed"_s.arg(kJobs)),
             qPrintable(said));
  } else {
    const int taken = process.exitCode() - 128;
    QVERIFY2(sent.contains(taken), qPrintable(said));
  }

  // The report: well-formed XML, each scenario interrupted.
  if (program == Program::Run) {
    QProcess lint;
    lint.start(u"xmllint"_s, {u"--noout"_s, report});
    QVERIFY(lint.waitForFinished(-1));
    QVERIFY2(lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0,
             qPrintable(QString::fromLocal8Bit(lint.readAllStandardError() + Read(report))));
    QCOMPARE(Read(report).count("type=\"interrupted\""), kJobs);
  }

  // The log: every line of every client, whole.
  const QByteArray logText = Read(log);
  QVERIFY2(logText.endsWith('\n'),
           qPrintable(u"the log ends inside a line: "_s + QString::fromUtf8(logText.right(80))));
  const QList<QByteArray> lines = logText.split('\n');
  for (const qint64 pid : Pids(folder, u"client"_s))
    for (int i = 1; i <= kLines; ++i) {
      const QByteArray line = "line " + QByteArray::number(i) + " of " + QByteArray::number(pid);
      QVERIFY2(HasLine(lines, line), qPrintable(u"the log lacks "_s + QString::fromUtf8(line)));
    }

  // The traces: each ends on its end stamp.
  QStringList traces{trace};
  if (program == Program::Run) {
    traces.clear();
    for (int i = 1; i <= kJobs; ++i) traces << folder + u"/t-%1.vcd"_s.arg(i);
  }
  for (const QString& path : traces) {
    const QString fault = TraceFault(path);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
  }
}

// Signals that come while vorlik-run reads its scenario files, before anything runs (the second
// file is a FIFO, held open by the test until the signals are sent): the run ends as interrupted,
// with its report and its summary, and starts no client.
void tst_EndedBySignals::signalsBeforeTheRun() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString folder = dir.path(), report = folder + u"/j.xml"_s;
  const EndLeftovers leftovers{folder};
  const QString fifo = folder + u"/s2.yaml"_s;
  QVERIFY(::mkfifo(qPrintable(fifo), 0600) == 0);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"DIR"_s, folder);
  environment.insert(u"LINES"_s, QString::number(kLines));
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(kRun, {u"--client"_s, Client(folder), u"--junit"_s, report, u"--log-file"_s,
                       folder + u"/l.log"_s, u"--trace"_s, folder + u"/t.vcd"_s,
                       Scenario(folder, u"s1"_s, false), fifo});
  QVERIFY(process.waitForStarted(-1));
  // The FIFO opens for writing once vorlik-run has opened it to read.
  int writer = -1;
  QDeadlineTimer patience(60'000);
  while (writer < 0 && process.state() == QProcess::Running && !patience.hasExpired()) {
    writer = ::open(qPrintable(fifo), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) QThread::usleep(200);
  }
  QVERIFY2(writer >= 0, "vorlik-run did not read its second scenario file");
  ::kill(pid_t(process.processId()), SIGTERM);
  ::kill(pid_t(process.processId()), SIGINT);
  QThread::msleep(50);
  const QByteArray text = "name: s2\nversion: 1\nsteps:\n  - delay: 1ms\n";
  // A vorlik-run that the signals ended leaves no reader: the write fails instead of ending the
  // test.
  const auto onPipe = ::signal(SIGPIPE, SIG_IGN);
  [[maybe_unused]] const ssize_t written = ::write(writer, text.constData(), size_t(text.size()));
  ::signal(SIGPIPE, onPipe);
  ::close(writer);
  QVERIFY(process.waitForFinished(120'000));
  const QString said = QString::fromLocal8Bit(process.readAllStandardOutput()) + u"--- stderr\n"_s +
                       QString::fromLocal8Bit(process.readAllStandardError());
  QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 130,
           qPrintable(said));
  QVERIFY2(said.contains(u"vorlik-run: 0 of 2 scenario(s) passed"_s), qPrintable(said));
  QProcess lint;
  lint.start(u"xmllint"_s, {u"--noout"_s, report});
  QVERIFY(lint.waitForFinished(-1));
  QVERIFY2(lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0,
           qPrintable(QString::fromLocal8Bit(lint.readAllStandardError() + Read(report))));
  QCOMPARE(Read(report).count("<skipped"), 2);
  QVERIFY2(Pids(folder, u"started"_s).empty(), qPrintable(said));
}

QTEST_GUILESS_MAIN(tst_EndedBySignals)
#include "tst_ended_by_signals.moc"
