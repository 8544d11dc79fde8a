// vorlik-run and the window program against what a careless setup or a hostile client does to
// them: a disk that fills up, outputs that are not files or collide, signals, runaway patterns,
// children that escape. Every output holds what it says, whole, or the program says why and ends
// with a code that is not 0; a file that was there before is never replaced by a worse one.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>
#include <string>
#include <vector>

#include "client_script.h"
#include "memory_bound.h"

using namespace Qt::StringLiterals;

namespace {

const QString kRun = QStringLiteral(VORLIK_RUN);
const QString kScripted = QStringLiteral(SCRIPTED_CLIENT);
const QString kBrennix = QStringLiteral(BRENNIX);
const QString kWindow = QStringLiteral(WINDOW_PROGRAM);

struct Result {
  int exitCode = -1;
  QString out;
  QString err;
};

QString Describe(const Result& r) {
  return u"exit %1\n--- stdout\n%2--- stderr\n%3"_s.arg(r.exitCode).arg(r.out, r.err);
}

Result Finish(QProcess& process) {
  process.waitForFinished(-1);
  Result result;
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
  result.err = QString::fromLocal8Bit(process.readAllStandardError());
  return result;
}

QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    qFatal("cannot write %s", qPrintable(path));
}

QString Scenario(const QTemporaryDir& dir, const QString& name, const QByteArray& steps) {
  const QString path = dir.filePath(name + u".yaml"_s);
  Write(path, "name: " + name.toUtf8() + "\nversion: 1\nsteps:\n" + steps);
  return path;
}

// The scripted client with `script`, for every scenario of the run.
QProcessEnvironment ClientEnvironment(const ClientScript& script) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"VORLIK_SCRIPT"_s, QString::fromStdString(script.Text()));
  return environment;
}

// How RunOnSmallDisk runs its program.
struct OnDisk {
  QString program = kRun;
  bool full = true;  // filled to the last byte before the program starts
  int signal = 0;    // when not 0, sent 300 ms after `marker` is there
  QString marker{};
};

// Runs vorlik-run (or `how.program`) with a small disk mounted at `disk`: a 64 KiB tmpfs in a
// mount namespace of its own, holding copies of the files in `seed` and, unless told otherwise,
// filled up to the last byte. What the disk holds afterwards is copied to `after`. Root (CI) makes
// the namespace directly; anyone else through a user namespace.
Result RunOnSmallDisk(const QString& disk, const QString& seed, const QString& after,
                      const QStringList& arguments, const QProcessEnvironment& environment,
                      const OnDisk& how = {}) {
  const QString script =
      uR"(set -e
mount -t tmpfs -o size=64k tmpfs "$DISK"
cp -a "$SEED/." "$DISK/"
[ "$FULL" = 0 ] || dd if=/dev/zero of="$DISK/fill" bs=4096 2>/dev/null || true
set +e
if [ "$SIGNAL" = 0 ]; then
  "$@"
  code=$?
else
  "$@" &
  pid=$!
  i=0
  while [ ! -e "$MARKER" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
  sleep 0.3
  kill -"$SIGNAL" $pid
  wait $pid
  code=$?
fi
rm -f "$DISK/fill"
cp -a "$DISK/." "$AFTER/"
exit $code
)"_s;
  QProcessEnvironment env = environment;
  env.insert(u"DISK"_s, disk);
  env.insert(u"SEED"_s, seed);
  env.insert(u"AFTER"_s, after);
  env.insert(u"FULL"_s, how.full ? u"1"_s : u"0"_s);
  env.insert(u"SIGNAL"_s, QString::number(how.signal));
  env.insert(u"MARKER"_s, how.marker);
  QProcess process;
  process.setProcessEnvironment(env);
  const QStringList unshare = ::geteuid() == 0 ? QStringList{u"-m"_s} : QStringList{u"-rm"_s};
  process.start(u"unshare"_s,
                unshare + QStringList{u"sh"_s, u"-c"_s, script, u"sh"_s, how.program} + arguments);
  return Finish(process);
}

// The folders RunOnSmallDisk takes, in a temporary folder of their own, and a runtime folder for
// the window program.
struct SmallDisk {
  QTemporaryDir dir;
  QString disk = dir.filePath(u"disk"_s), seed = dir.filePath(u"seed"_s),
          after = dir.filePath(u"after"_s), runtime = dir.filePath(u"runtime"_s);
  bool Made() const {
    return dir.isValid() && QDir().mkpath(disk) && QDir().mkpath(seed) && QDir().mkpath(after) &&
           QDir().mkpath(runtime) &&
           QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // What the disk held when the program had ended.
  QStringList Left() const {
    return QDir(after).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }
};

bool CanMountTmpfs(const QString& at);

// In a test: `small` made, or the test skipped where no tmpfs can be mounted.
#define MAKE_SMALL_DISK(small)      \
  QVERIFY((small).Made());          \
  if (!CanMountTmpfs((small).disk)) \
  QSKIP("no tmpfs can be mounted here (needs root or user namespaces)")

bool CanMountTmpfs(const QString& at) {
  QProcess process;
  const QStringList unshare = ::geteuid() == 0 ? QStringList{u"-m"_s} : QStringList{u"-rm"_s};
  process.start(u"unshare"_s, unshare + QStringList{u"mount"_s, u"-t"_s, u"tmpfs"_s, u"-o"_s,
                                                    u"size=64k"_s, u"tmpfs"_s, at});
  return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
}

// A client (a shell script) that leaves behind, each writing its pid to a file named after the
// client's pid in `folder`: a child in a session of its own (setsid), one in a process group of
// its own (setpgid(0, 0)), and one of those that ends at once and is a zombie for whoever adopts
// it. Then it says hello and sleeps.
QString EscapingClient(const QString& folder) {
  const QString path = folder + u"/escaping.sh"_s;
  Write(path,
        "#!/bin/sh\n"
        "perl -MPOSIX -e 'POSIX::setsid(); exec \"sleep\", \"300\"' </dev/null >/dev/null 2>&1 &\n"
        "echo $! > \"" +
            folder.toUtf8() +
            "/setsid.$$\"\n"
            "perl -e 'setpgrp(0, 0); exec \"sleep\", \"300\"' </dev/null >/dev/null 2>&1 &\n"
            "echo $! > \"" +
            folder.toUtf8() +
            "/setpgid.$$\"\n"
            "perl -e 'setpgrp(0, 0); exit 0' </dev/null >/dev/null 2>&1 &\n"
            "echo hello\n"
            "exec sleep 300\n");
  QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
  return path;
}

// The pids in the files EscapingClient wrote.
std::vector<qint64> EscapedPids(const QString& folder) {
  std::vector<qint64> pids;
  for (const QString& name : QDir(folder).entryList({u"setsid.*"_s, u"setpgid.*"_s}, QDir::Files))
    pids.push_back(Read(folder + u'/' + name).trimmed().toLongLong());
  return pids;
}

bool Gone(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

// Ends what a test left running, should the program under test have failed to.
void EndAll(const std::vector<qint64>& pids) {
  for (const qint64 pid : pids)
    if (pid > 0) ::kill(pid_t(pid), SIGKILL);
}

// The zombies among `parent`'s children.
int Zombies(qint64 parent) {
  int zombies = 0;
  for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
    const QByteArray stat = Read(u"/proc/"_s + entry + u"/stat"_s);
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) continue;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() > 1 && fields[0] == "Z" && fields[1].toLongLong() == parent) ++zombies;
  }
  return zombies;
}

// `environment` for the window program on the offscreen platform, its runtime folder `runtime`.
QProcessEnvironment WindowEnvironment(QProcessEnvironment environment, const QString& runtime) {
  environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
  environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
  return environment;
}

// What the offscreen platform says about itself, which is not the program's to say.
QString WithoutPlatformNotes(const QString& text) {
  QString kept;
  for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
    if (!line.startsWith(u"This plugin does not support"_s) &&
        !line.startsWith(u"QStandardPaths:"_s))
      kept += line + u'\n';
  return kept;
}

// The lines "PORT:$WORD" of `count` words on `port`, each unlike the one before, ending with
// 0x00010001 * count.
std::string Words(int port, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i)
    text +=
        std::to_string(port) + ":$" +
        QString::number(std::uint32_t(i) * 0x00010001u, 16).rightJustified(8, u'0').toStdString() +
        "\n";
  return text;
}

// Runs vorlik-run with its output dropped; its peak resident memory in KiB, and its exit code in
// `exitCode` when given (-1 when it did not exit by itself).
long PeakKiB(const QStringList& arguments, int* exitCode = nullptr) {
  std::vector<std::string> words{kRun.toStdString()};
  for (const QString& a : arguments) words.push_back(a.toStdString());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return -1;
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return usage.ru_maxrss;
}

}  // namespace

class tst_VorlikRunHostile : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void fullDisk_data();
  void fullDisk();
  void collidingPaths_data();
  void collidingPaths();
  void windowCollidingPaths_data();
  void windowCollidingPaths();
  void clientProgramIsAnInput_data();
  void clientProgramIsAnInput();
  void recordingEndedBySignal_data();
  void recordingEndedBySignal();
  void traceCutByFullDisk_data();
  void traceCutByFullDisk();
  void oneTraceFileForTwoPrograms();
  void runawayPattern_data();
  void runawayPattern();
  void loadedScenarioStaysSmall();
  void escapedChildrenEnd();
  void windowEndsEscapedChildren_data();
  void windowEndsEscapedChildren();
  void closedOutputPipe();
  void traceMemoryGrowsWithUse_data();
  void traceMemoryGrowsWithUse();
  void backToBackRestartsFreeWhatTheyTook_data();
  void backToBackRestartsFreeWhatTheyTook();
  void moreTracesThanDescriptors();
  void traceStopsAtItsLimit();
};

void tst_VorlikRunHostile::fullDisk_data() {
  QTest::addColumn<QString>("output");  // the file asked for, on the full disk
  QTest::addColumn<QString>("option");  // how it is asked for; empty: by the scenario
  QTest::addColumn<QByteArray>("steps");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("message");  // on standard error, or in the step's failure
  const QByteArray hello = "  - wait-log: {text: hello}\n  - delay: 200ms\n";
  // The scenarios pass: only the output fails, and that alone must make the run fail. The client
  // writes 120 KB of lines, more than the disk could ever take.
  QTest::newRow("junit report") << u"report.xml"_s << u"--junit"_s << hello << 2
                                << u"report.xml: cannot be written: No space left on device"_s;
  QTest::newRow("log file") << u"run.log"_s << u"--log-file"_s << hello << 2
                            << u"run.log: cannot be written: No space left on device"_s;
  QTest::newRow("log file on /dev/full")
      << u"/dev/full"_s << u"--log-file"_s << hello << 2
      << u"/dev/full: cannot be written: No space left on device"_s;
  QTest::newRow("screenshot") << u"shot.png"_s << QString()
                              << QByteArray(hello + "  - take-screenshot: {save-to: @}\n") << 1
                              << u"shot.png: cannot be written: No space left on device"_s;
}

void tst_VorlikRunHostile::fullDisk() {
  QFETCH(QString, output);
  QFETCH(QString, option);
  QFETCH(QByteArray, steps);
  QFETCH(int, exitCode);
  QFETCH(QString, message);
  const SmallDisk small;
  MAKE_SMALL_DISK(small);
  const QTemporaryDir& dir = small.dir;
  const QString &disk = small.disk, &seed = small.seed, &after = small.after;

  // A good file from an earlier run is there, and must still be there afterwards.
  const bool onDisk = !output.startsWith(u'/');
  const QByteArray earlier = "what an earlier run wrote\n";
  if (onDisk) Write(seed + u'/' + output, earlier);
  const QString target = onDisk ? disk + u'/' + output : output;
  steps.replace('@', target.toUtf8());
  QStringList arguments{u"--client"_s, kScripted};
  if (!option.isEmpty()) arguments << option << target;
  arguments << Scenario(dir, u"s"_s, steps);
  const Result r =
      RunOnSmallDisk(disk, seed, after, arguments,
                     ClientEnvironment(ClientScript().Flood("hello\n", 20'000).SleepForever()));
  qInfo("%s: exit %d; %s", qPrintable(output), r.exitCode, qPrintable(r.err.trimmed()));
  QVERIFY2(r.exitCode == exitCode, qPrintable(Describe(r)));
  QVERIFY2(QString(r.err + r.out).contains(message), qPrintable(Describe(r)));
  if (!onDisk) return;
  // The earlier file is untouched (the log file is written as it goes, so it starts empty) and
  // nothing half-written is left beside it.
  if (option != u"--log-file"_s) QCOMPARE(Read(after + u'/' + output), earlier);
  QCOMPARE(small.Left(), QStringList{output});
}

void tst_VorlikRunHostile::collidingPaths_data() {
  QTest::addColumn<QStringList>("arguments");  // "@/" is the test's folder, s.yaml its scenario
  QTest::addColumn<QByteArray>("steps");       // of s.yaml
  QTest::addColumn<QString>("message");        // standard error, all of it
  const QByteArray pass = "  - delay: 1ms\n";
  QTest::newRow("--junit is the scenario")
      << QStringList{u"--junit"_s, u"@/s.yaml"_s, u"@/s.yaml"_s} << pass
      << u"vorlik-run: --junit @/s.yaml is the scenario file @/s.yaml: it would be overwritten"_s;
  QTest::newRow("--log-file is a scenario, another way")
      << QStringList{u"--log-file"_s, u"@/sub/../s.yaml"_s, u"@/t.yaml"_s, u"@/s.yaml"_s} << pass
      << u"vorlik-run: --log-file @/sub/../s.yaml is the scenario file @/s.yaml: it would be overwritten"_s;
  QTest::newRow("--trace is the scenario")
      << QStringList{u"--trace"_s, u"@/s.yaml"_s, u"@/s.yaml"_s} << pass
      << u"vorlik-run: --trace @/s.yaml is the scenario file @/s.yaml: it would be overwritten"_s;
  QTest::newRow("--junit and --log-file on one file")
      << QStringList{u"--junit"_s, u"@/out"_s, u"--log-file"_s, u"@/./out"_s, u"@/s.yaml"_s} << pass
      << u"vorlik-run: --junit and --log-file name one file, @/./out: one would destroy the other"_s;
  QTest::newRow("--log-file a FIFO")
      << QStringList{u"--log-file"_s, u"@/fifo"_s, u"@/s.yaml"_s} << pass
      << u"vorlik-run: --log-file @/fifo cannot be written: it is a FIFO, not a regular file"_s;
  QTest::newRow("--trace a FIFO")
      << QStringList{u"--trace"_s, u"@/fifo"_s, u"@/s.yaml"_s} << pass
      << u"vorlik-run: --trace @/fifo cannot be written: it is a FIFO, not a regular file"_s;
  QTest::newRow("--trace a device")
      << QStringList{u"--trace"_s, u"/dev/null"_s, u"@/s.yaml"_s} << pass
      << u"vorlik-run: --trace /dev/null cannot be written: it is a device, not a regular file"_s;
  QTest::newRow("--junit a folder")
      << QStringList{u"--junit"_s, u"@/sub"_s, u"@/s.yaml"_s} << pass
      << u"vorlik-run: --junit @/sub cannot be written: it is a folder"_s;
  QTest::newRow("compare-with a FIFO")
      << QStringList{u"@/s.yaml"_s}
      << QByteArray("  - take-screenshot: {save-to: shot.png, compare-with: fifo}\n")
      << u"@/s.yaml:4:56: compare-with @/fifo cannot be read: it is a FIFO, not a regular file"_s;
  QTest::newRow("compare-with a folder")
      << QStringList{u"@/s.yaml"_s}
      << QByteArray("  - take-screenshot: {save-to: shot.png, compare-with: sub}\n")
      << u"@/s.yaml:4:56: compare-with @/sub cannot be read: it is a folder"_s;
}

// Refused before anything runs, at once (a FIFO never holds vorlik-run in open()), with every
// file as it was.
void tst_VorlikRunHostile::collidingPaths() {
  QFETCH(QStringList, arguments);
  QFETCH(QByteArray, steps);
  QFETCH(QString, message);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString scenario = Scenario(dir, u"s"_s, steps);
  Scenario(dir, u"t"_s, "  - delay: 1ms\n");
  QVERIFY(QDir(dir.path()).mkdir(u"sub"_s));
  QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(u"fifo"_s)).constData(), 0600) == 0);
  const QByteArray before = Read(scenario);
  for (QString& argument : arguments) argument.replace(u"@"_s, dir.path());
  QProcess run;
  run.setProcessEnvironment(ClientEnvironment(ClientScript().SleepForever()));
  run.start(kRun, QStringList{u"--client"_s, kScripted} + arguments);
  if (!run.waitForFinished(20'000)) {
    run.kill();
    QFAIL("vorlik-run is held and does not end");
  }
  const Result r = Finish(run);
  QVERIFY2(r.exitCode == 2, qPrintable(Describe(r)));
  QCOMPARE(r.err, QString(message).replace(u"@"_s, dir.path()) + u'\n');
  QVERIFY2(!r.out.contains(u"step"_s), qPrintable(r.out));
  QCOMPARE(Read(scenario), before);
  QVERIFY(!QFile::exists(dir.filePath(u"out"_s)));
}

void tst_VorlikRunHostile::windowCollidingPaths_data() {
  QTest::addColumn<QStringList>("arguments");  // "@/" is the test's folder, s.yaml its scenario
  QTest::addColumn<QString>("message");        // standard error, all of it
  QTest::newRow("--trace is the scenario")
      << QStringList{u"--scenario"_s, u"@/s.yaml"_s, u"--trace"_s, u"@/s.yaml"_s}
      << u"--trace @/s.yaml is the scenario file @/s.yaml: it would be overwritten"_s;
  QTest::newRow("--log-file is the scenario, another way")
      << QStringList{u"--scenario"_s, u"@/s.yaml"_s, u"--log-file"_s, u"@/sub/../s.yaml"_s}
      << u"--log-file @/sub/../s.yaml is the scenario file @/s.yaml: it would be overwritten"_s;
  QTest::newRow("--record is the scenario")
      << QStringList{u"--scenario"_s, u"@/s.yaml"_s, u"--record"_s, u"@/s.yaml"_s}
      << u"--scenario and --record cannot be used together: a session is either played from a "
         "scenario or recorded as one"_s;
  QTest::newRow("--trace and --record on one file")
      << QStringList{u"--trace"_s, u"@/out"_s, u"--record"_s, u"@/./out"_s}
      << u"--record and --trace name one file, @/out: one would destroy the other"_s;
  QTest::newRow("--trace and --record on one file not there yet")
      << QStringList{u"--trace"_s, u"@/new"_s, u"--record"_s, u"@/sub/../new"_s}
      << u"--record and --trace name one file, @/new: one would destroy the other"_s;
  QTest::newRow("--trace and --log-file on one file")
      << QStringList{u"--trace"_s, u"@/out"_s, u"--log-file"_s, u"@/out"_s}
      << u"--trace and --log-file name one file, @/out: one would destroy the other"_s;
  QTest::newRow("--record and --log-file on one file")
      << QStringList{u"--log-file"_s, u"@/out"_s, u"--record"_s, u"@/out"_s}
      << u"--record and --log-file name one file, @/out: one would destroy the other"_s;
  for (const QString& option : {u"--record"_s, u"--trace"_s}) {
    QTest::addRow("%s a folder", qPrintable(option))
        << QStringList{option, u"@/sub"_s}
        << option + u" @/sub cannot be written: it is a folder"_s;
    QTest::addRow("%s a FIFO", qPrintable(option))
        << QStringList{option, u"@/fifo"_s}
        << option + u" @/fifo cannot be written: it is a FIFO, not a regular file"_s;
    QTest::addRow("%s a device", qPrintable(option))
        << QStringList{option, u"/dev/null"_s}
        << option + u" /dev/null cannot be written: it is a device, not a regular file"_s;
  }
}

// The window program's outputs: refused before its client starts, at once (a FIFO never holds it
// in open()), with exit code 2, the two options named, and every file as it was.
void tst_VorlikRunHostile::windowCollidingPaths() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, message);
  QTemporaryDir dir, runtime;
  QVERIFY(dir.isValid() && runtime.isValid());
  const QString scenario = Scenario(dir, u"s"_s, "  - delay: 1ms\n");
  const QByteArray before = Read(scenario), earlier = "what an earlier run wrote\n";
  Write(dir.filePath(u"out"_s), earlier);
  QVERIFY(QDir(dir.path()).mkdir(u"sub"_s));
  QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(u"fifo"_s)).constData(), 0600) == 0);
  const QStringList files = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  const QString marker = dir.filePath(u"client-ran"_s);
  for (QString& argument : arguments) argument.replace(u"@"_s, dir.path());
  QProcess window;
  window.setProcessEnvironment(WindowEnvironment(
      ClientEnvironment(ClientScript().TouchFile(marker.toStdString()).SleepForever()),
      runtime.path()));
  window.start(kWindow, QStringList{u"--client"_s, kScripted} + arguments);
  if (!window.waitForFinished(20'000)) {
    window.kill();
    QFAIL("the window program is held and does not end");
  }
  const Result r = Finish(window);
  QVERIFY2(r.exitCode == 2, qPrintable(Describe(r)));
  QCOMPARE(WithoutPlatformNotes(r.err),
           u"PRJ_VORLIK1: "_s + QString(message).replace(u"@"_s, dir.path()) + u'\n');
  QVERIFY2(!QFile::exists(marker), "the client was started");
  QCOMPARE(Read(scenario), before);
  QCOMPARE(Read(dir.filePath(u"out"_s)), earlier);
  QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), files);
}

void tst_VorlikRunHostile::clientProgramIsAnInput_data() {
  QTest::addColumn<QString>("program");  // the real one; a copy of it where the client is looked up
  QTest::addColumn<QString>("found");    // how the client is chosen
  QTest::addColumn<QString>("option");
  QTest::addColumn<QString>("path");    // the output's, as given from the test's folder "@"
  QTest::addColumn<QString>("client");  // the client's program, as the message names it
  const QString run = u"vorlik-run"_s, window = u"PRJ_VORLIK1"_s;
  QTest::newRow("vorlik-run --client") << run << u"named"_s << u"--trace"_s << u"fw"_s << u"@/fw"_s;
  QTest::newRow("vorlik-run, the scenario's client")
      << run << u"the scenario's"_s << u"--junit"_s << u"./fw"_s << u"@/fw"_s;
  QTest::newRow("vorlik-run, Brennix.exe beside it")
      << run << u"beside"_s << u"--log-file"_s << u"bin/Brennix.exe"_s << u"@/bin/Brennix.exe"_s;
  QTest::newRow("vorlik-run, Brennix.exe in PATH")
      << run << u"in PATH"_s << u"--trace"_s << u"path/Brennix.exe"_s << u"@/path/Brennix.exe"_s;
  QTest::newRow("PRJ_VORLIK1 --client")
      << window << u"named"_s << u"--trace"_s << u"fw"_s << u"@/fw"_s;
  QTest::newRow("PRJ_VORLIK1, the scenario's client")
      << window << u"the scenario's"_s << u"--log-file"_s << u"sub/../fw"_s << u"@/fw"_s;
  QTest::newRow("PRJ_VORLIK1, Brennix.exe beside it")
      << window << u"beside"_s << u"--record"_s << u"bin/Brennix.exe"_s << u"@/bin/Brennix.exe"_s;
  QTest::newRow("PRJ_VORLIK1, Brennix.exe in PATH")
      << window << u"in PATH"_s << u"--log-file"_s << u"path/Brennix.exe"_s
      << u"@/path/Brennix.exe"_s;
}

// The client's program is an input as the scenario is: an output on it would overwrite the user's
// build (and then fail to start it). Refused by both programs before anything is opened, however
// the client is chosen, the client never started and its file as it was.
void tst_VorlikRunHostile::clientProgramIsAnInput() {
  QFETCH(QString, program);
  QFETCH(QString, found);
  QFETCH(QString, option);
  QFETCH(QString, path);
  QFETCH(QString, client);
  QTemporaryDir dir, runtime;
  QVERIFY(dir.isValid() && runtime.isValid());
  const QDir at(dir.path());
  QVERIFY(at.mkdir(u"sub"_s) && at.mkdir(u"bin"_s) && at.mkdir(u"path"_s));
  // The client, a copy of the scripted one, where this row's program finds it.
  const QString clientFile = QString(client).replace(u"@"_s, dir.path());
  QVERIFY(QFile::copy(kScripted, clientFile));
  const QByteArray clientBytes = Read(clientFile);
  // Where Brennix.exe is looked up, the program is a copy: the one in the build has the stand-in
  // beside it.
  const bool lookedUp = found == u"beside"_s || found == u"in PATH"_s;
  const QString real = program == u"vorlik-run"_s ? kRun : kWindow;
  QString started = real;
  if (lookedUp) {
    started = dir.filePath((found == u"beside"_s ? u"bin/"_s : u"sub/"_s) + program);
    QVERIFY(QFile::copy(real, started));
  }
  QStringList arguments{option, path};
  if (found == u"named"_s) arguments << u"--client"_s << u"./fw"_s;
  const QString scenario = Scenario(dir, u"s"_s, "  - delay: 1ms\n");
  if (found == u"the scenario's"_s)
    Write(scenario, "name: s\nversion: 1\nclient: fw\nsteps:\n  - delay: 1ms\n");
  if (program == u"vorlik-run"_s)
    arguments << u"s.yaml"_s;
  else if (found == u"the scenario's"_s)
    arguments << u"--scenario"_s << u"s.yaml"_s;
  const QString marker = dir.filePath(u"client-ran"_s);
  QProcessEnvironment environment =
      ClientEnvironment(ClientScript().TouchFile(marker.toStdString()).SleepForever());
  if (found == u"in PATH"_s)
    environment.insert(u"PATH"_s, dir.filePath(u"path"_s) + u':' + environment.value(u"PATH"_s));
  QProcess process;
  process.setProcessEnvironment(WindowEnvironment(environment, runtime.path()));
  process.setWorkingDirectory(dir.path());
  process.start(started, arguments);
  if (!process.waitForFinished(20'000)) {
    process.kill();
    QFAIL("the program is held and does not end");
  }
  const Result r = Finish(process);
  QVERIFY2(r.exitCode == 2, qPrintable(Describe(r)));
  QCOMPARE(WithoutPlatformNotes(r.err),
           u"%1: %2 %3 is the client's program %4: it would be overwritten\n"_s.arg(
               program, option, path, clientFile));
  QVERIFY2(!QFile::exists(marker), "the client was started");
  QCOMPARE(Read(clientFile), clientBytes);
}

void tst_VorlikRunHostile::recordingEndedBySignal_data() {
  QTest::addColumn<int>("signal");
  QTest::addColumn<bool>("full");  // the disk is full when the window starts
  QTest::newRow("SIGTERM") << int(SIGTERM) << false;
  QTest::newRow("SIGHUP (the terminal closed)") << int(SIGHUP) << false;
  QTest::newRow("SIGINT") << int(SIGINT) << false;
  QTest::newRow("SIGTERM, full disk") << int(SIGTERM) << true;
  QTest::newRow("SIGHUP, full disk") << int(SIGHUP) << true;
  QTest::newRow("SIGINT, full disk") << int(SIGINT) << true;
}

// A recording session ended by a signal, as a service manager or a closed terminal ends it: the
// recording holds the session whole and replays in vorlik-run, and the exit code is 128 + the
// signal. On a full disk the recording that was there stays as it was, and the exit code says the
// session was not recorded.
void tst_VorlikRunHostile::recordingEndedBySignal() {
  QFETCH(int, signal);
  QFETCH(bool, full);
  const SmallDisk small;
  MAKE_SMALL_DISK(small);
  const QByteArray earlier = "what an earlier run wrote\n";
  Write(small.seed + u"/rec.yaml"_s, earlier);
  const QString marker = small.dir.filePath(u"words-written"_s),
                pidFile = small.dir.filePath(u"client.pid"_s);
  const ClientScript script = ClientScript()
                                  .WritePidFile(pidFile.toStdString())
                                  .Write(Words(1, 50))
                                  .TouchFile(marker.toStdString())
                                  .SleepForever();
  const QString recording = small.disk + u"/rec.yaml"_s;
  OnDisk how;
  how.program = kWindow;
  how.full = full;
  how.signal = signal;
  how.marker = marker;
  QElapsedTimer clock;
  clock.start();
  const Result r = RunOnSmallDisk(small.disk, small.seed, small.after,
                                  {u"--client"_s, kScripted, u"--record"_s, recording},
                                  WindowEnvironment(ClientEnvironment(script), small.runtime), how);
  const QByteArray kept = Read(small.after + u"/rec.yaml"_s);
  qInfo("recording of %lld bytes, exit %d, %lld ms in all", qsizetype(kept.size()), r.exitCode,
        clock.elapsed());
  QVERIFY2(QFile::exists(marker), qPrintable(Describe(r)));
  // The client ended with the window.
  const qint64 client = Read(pidFile).trimmed().toLongLong();
  const bool clientLeft = !Gone(client);
  EndAll({client});
  QVERIFY2(!clientLeft, "the client was left running");
  // Nothing half-written beside it.
  QCOMPARE(small.Left(), QStringList{u"rec.yaml"_s});
  if (full) {
    QVERIFY2(r.exitCode == 1, qPrintable(Describe(r)));
    QCOMPARE(WithoutPlatformNotes(r.err),
             u"PRJ_VORLIK1: cannot record to %1: No space left on device\n"_s.arg(recording));
    QCOMPARE(kept, earlier);
    return;
  }
  QVERIFY2(r.exitCode == 128 + signal, qPrintable(Describe(r)));
  QVERIFY2(kept.contains("expect-output: {port: 1, word: 0x00320032}"), kept.constData());
  // The recording replays: the same client, the same words, every check passes.
  const QString copy = small.dir.filePath(u"rec.yaml"_s);
  Write(copy, kept);
  QProcess replay;
  replay.setProcessEnvironment(ClientEnvironment(script));
  replay.start(kRun, {u"-q"_s, copy});
  const Result played = Finish(replay);
  QVERIFY2(played.exitCode == 0, qPrintable(Describe(played) + QString::fromUtf8(kept)));
}

void tst_VorlikRunHostile::traceCutByFullDisk_data() {
  QTest::addColumn<QString>("program");
  QTest::addColumn<int>("exitCode");
  QTest::newRow("vorlik-run") << kRun << 2;
  QTest::newRow("PRJ_VORLIK1") << kWindow << 1;
}

// A trace that a full disk cuts short says so at once, keeps its whole records and its end, and
// fails the run when it ends, though the scenario passed: it holds less than the run traced.
void tst_VorlikRunHostile::traceCutByFullDisk() {
  QFETCH(QString, program);
  QFETCH(int, exitCode);
  const SmallDisk small;
  MAKE_SMALL_DISK(small);
  const QString trace = small.disk + u"/t.vcd"_s;
  const QString scenario =
      Scenario(small.dir, u"flood"_s, "  - wait-log: {text: done, timeout: 60s}\n");
  QStringList arguments{u"--client"_s, kScripted, u"--trace"_s, trace};
  if (program == kWindow)
    arguments << u"--scenario"_s << scenario;
  else
    arguments << u"-q"_s << scenario;
  // 20,000 words, some 340 KB of trace: the header fits on the disk, they do not.
  const ClientScript script =
      ClientScript().Flood("1:$00000001\n1:$00000000\n", 10'000).Write("done\n").SleepForever();
  OnDisk how;
  how.program = program;
  how.full = false;
  const Result r = RunOnSmallDisk(small.disk, small.seed, small.after, arguments,
                                  WindowEnvironment(ClientEnvironment(script), small.runtime), how);
  const QByteArray vcd = Read(small.after + u"/t.vcd"_s);
  qInfo("%s: exit %d, trace of %lld bytes", qPrintable(QFileInfo(program).fileName()), r.exitCode,
        qsizetype(vcd.size()));
  QVERIFY2(r.exitCode == exitCode, qPrintable(Describe(r)));
  QVERIFY2(r.out.contains(u"PASSED"_s), qPrintable(Describe(r)));
  QVERIFY2(r.err.contains(u"%1: trace %2: No space left on device; tracing stopped, the file ends "
                          "at "_s.arg(QFileInfo(program).fileName(), trace)),
           qPrintable(Describe(r)));
  QVERIFY(vcd.contains("$enddefinitions"));
  QVERIFY(vcd.endsWith('\n'));
}

// Two programs tracing to one file would interleave their writes: the second is refused, and the
// first one's trace is whole.
void tst_VorlikRunHostile::oneTraceFileForTwoPrograms() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString trace = dir.filePath(u"run.vcd"_s);
  const QProcessEnvironment environment =
      ClientEnvironment(ClientScript().Write("1:$00000001\n").SleepForever());
  QProcess first;
  first.setProcessEnvironment(environment);
  first.start(kRun,
              {u"--client"_s, kScripted, u"--trace"_s, trace,
               Scenario(dir, u"long"_s, "  - wait-output: {port: 1, word: 1}\n  - delay: 2s\n")});
  QVERIFY(first.waitForStarted(-1));
  // The first has its file once its step has started.
  QVERIFY(first.waitForReadyRead(10'000));
  QProcess second;
  second.setProcessEnvironment(environment);
  second.start(kRun, {u"--client"_s, kScripted, u"--trace"_s, trace,
                      Scenario(dir, u"short"_s, "  - delay: 1ms\n")});
  const Result r = Finish(second);
  QVERIFY2(r.exitCode == 2, qPrintable(Describe(r)));
  QCOMPARE(r.err,
           u"vorlik-run: cannot write the trace %1: another program is writing its trace to "
           "it\n"_s.arg(trace));
  const Result longRun = Finish(first);
  QVERIFY2(longRun.exitCode == 0, qPrintable(Describe(longRun)));
  const QByteArray vcd = Read(trace);
  QCOMPARE(vcd.count("$enddefinitions"), 1);
  QVERIFY2(vcd.contains("vorlik-run"), vcd.constData());
}

void tst_VorlikRunHostile::runawayPattern_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<bool>("terminate");  // SIGTERM once the client's lines come
  QTest::addColumn<int>("exitCode");
  QTest::newRow("--timeout") << QStringList{u"--timeout"_s, u"1s"_s} << false << 42;
  QTest::newRow("SIGTERM") << QStringList{} << true << 130;
  // The other scenario's wait of 1 s ends by its own timer while the pattern's lines are matched.
  QTest::newRow("--jobs 2") << QStringList{u"--jobs"_s, u"2"_s, u"--timeout"_s, u"3s"_s} << false
                            << 42;
}

// A pattern that backtracks without end on the client's lines, as "(a+)+$" does in a
// backtracking engine on "aaa...ab": every line costs time in its length, not exponential time,
// so timeouts, signals and the other jobs are served when they are due.
void tst_VorlikRunHostile::runawayPattern() {
  QFETCH(QStringList, arguments);
  QFETCH(bool, terminate);
  QFETCH(int, exitCode);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const std::string line = std::string(28, 'a') + "b\n";
  QProcess run;
  run.setProcessEnvironment(
      ClientEnvironment(ClientScript().Write("up\n").Flood(line, 2'000).SleepForever()));
  arguments << u"--client"_s << kScripted
            << Scenario(dir, u"pattern"_s,
                        "  - wait-log: {text: up}\n"
                        "  - wait-log: {regex: \"(a+)+$\", timeout: 60s}\n");
  const bool jobs = arguments.contains(u"--jobs"_s);
  if (jobs) arguments << Scenario(dir, u"other"_s, "  - wait-log: {text: never, timeout: 1s}\n");
  QElapsedTimer clock;
  clock.start();
  run.start(kRun, arguments);
  QVERIFY(run.waitForStarted(-1));
  if (terminate) {
    while (!run.readAllStandardOutput().contains("wait-log text \"up\"") &&
           run.state() == QProcess::Running)
      run.waitForReadyRead(100);
    // The pattern's lines are being matched by now.
    QThread::msleep(500);
    ::kill(pid_t(run.processId()), SIGTERM);
  }
  // A bound on a hang, not a timing: a backtracking engine takes some 35 s over these lines.
  const bool ended = run.waitForFinished(20'000);
  const qint64 ms = clock.elapsed();
  if (!ended) run.kill();
  const Result r = Finish(run);
  qInfo("ended after %lld ms with %d", ms, r.exitCode);
  QVERIFY2(ended, "vorlik-run was held by the pattern");
  QVERIFY2(r.exitCode == exitCode, qPrintable(Describe(r)));
  if (jobs) {
    static const QRegularExpression other(
        u"\\[other\\] step 1 \\(line 4\\) FAIL wait-log text \"never\" within 1s \\(([0-9.]+) ms\\)"_s);
    const QRegularExpressionMatch m = other.match(r.out);
    QVERIFY2(m.hasMatch(), qPrintable(Describe(r)));
    // How soon after its second it ended is bench/bench_scenario.cpp's figure ("pattern").
    qInfo("the other scenario's 1 s wait ended after %s ms", qPrintable(m.captured(1)));
  }
}

// A scenario in memory is a small multiple of its file: the patterns are kept as their text and
// made when their step runs.
void tst_VorlikRunHostile::loadedScenarioStaysSmall() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QByteArray steps;
  for (int i = 0; steps.size() < (3 << 20); ++i)
    steps += "  - wait-log: {regex: \"^v[0-9]+ line " + QByteArray::number(i) +
             " (ok|fail)$\", timeout: 1s}\n";
  // The client is not there: the file is read whole, then the scenario ends at once.
  const QString file = dir.filePath(u"big.yaml"_s);
  Write(file, "name: big\nversion: 1\nclient: /nonexistent\nsteps:\n" + steps);
  const long empty = PeakKiB({Scenario(dir, u"empty"_s, "  - delay: 1ms\n")});
  const long big = PeakKiB({file});
  const long fileKiB = long(QFileInfo(file).size() / 1024);
  qInfo("peak %ld KiB for a file of %ld KiB (%ld KiB for one step)", big, fileKiB, empty);
  QVERIFY(empty > 0 && big > 0);
  VERIFY_MEMORY(big - empty < 10 * fileKiB, "the scenario takes more than 10 times its file");
}

// What escapes the client's process group, by setsid() or setpgid(0, 0), ends with the scenario,
// and what ends of it by itself is reaped, not left a zombie.
void tst_VorlikRunHostile::escapedChildrenEnd() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString client = EscapingClient(dir.path());
  QStringList arguments{u"--client"_s, client};
  for (int i = 0; i < 5; ++i)
    arguments << Scenario(dir, u"s%1"_s.arg(i), "  - wait-log: {text: hello}\n  - delay: 100ms\n");
  // The last one waits long enough for the zombies to be counted.
  arguments << Scenario(dir, u"last"_s, "  - wait-log: {text: hello}\n  - delay: 1500ms\n");
  QProcess run;
  run.start(kRun, arguments);
  QVERIFY(run.waitForStarted(-1));
  while (!run.readAllStandardOutput().contains("[last] step 1") && run.state() == QProcess::Running)
    run.waitForReadyRead(100);
  QThread::msleep(300);
  const int zombies = Zombies(run.processId());
  const Result r = Finish(run);
  const std::vector<qint64> pids = EscapedPids(dir.path());
  int left = 0;
  for (const qint64 pid : pids) left += Gone(pid) ? 0 : 1;
  EndAll(pids);
  qInfo("%d of %zu escaped children left running, %d zombies under vorlik-run", left, pids.size(),
        zombies);
  QVERIFY2(r.exitCode == 0, qPrintable(Describe(r)));
  QCOMPARE(pids.size(), std::size_t(12));
  QCOMPARE(left, 0);
  QCOMPARE(zombies, 0);
}

void tst_VorlikRunHostile::windowEndsEscapedChildren_data() {
  QTest::addColumn<int>("signal");  // 0: the scenario ends and closes the window
  QTest::newRow("SIGTERM") << int(SIGTERM);
  QTest::newRow("SIGHUP (the terminal closed)") << int(SIGHUP);
  QTest::newRow("SIGINT") << int(SIGINT);
  QTest::newRow("closed by its scenario") << 0;
}

// The window, started without a trace or a recording, ends what its client started however it
// is ended.
void tst_VorlikRunHostile::windowEndsEscapedChildren() {
  QFETCH(int, signal);
  QTemporaryDir dir, runtime;
  QVERIFY(dir.isValid() && runtime.isValid());
  const QString client = EscapingClient(dir.path());
  QProcess window;
  window.setProcessEnvironment(
      WindowEnvironment(QProcessEnvironment::systemEnvironment(), runtime.path()));
  QStringList arguments{u"--client"_s, client};
  if (!signal)
    arguments << u"--scenario"_s
              << Scenario(dir, u"s"_s, "  - wait-log: {text: hello}\n  - delay: 200ms\n");
  window.start(kWindow, arguments);
  QVERIFY(window.waitForStarted(-1));
  while (EscapedPids(dir.path()).size() < 2 && window.state() == QProcess::Running)
    QThread::msleep(10);
  if (signal) {
    QThread::msleep(200);
    ::kill(pid_t(window.processId()), signal);
  }
  const Result r = Finish(window);
  const std::vector<qint64> pids = EscapedPids(dir.path());
  int left = 0;
  for (const qint64 pid : pids) left += Gone(pid) ? 0 : 1;
  EndAll(pids);
  qInfo("%d of %zu escaped children left running", left, pids.size());
  QVERIFY2(r.exitCode == (signal ? 128 + signal : 0), qPrintable(Describe(r)));
  QCOMPARE(pids.size(), std::size_t(2));
  QCOMPARE(left, 0);
}

// vorlik-run ... | head -1: the reader goes, the run stops as if interrupted, the report is
// written and the clients end with everything they started.
void tst_VorlikRunHostile::closedOutputPipe() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString client = EscapingClient(dir.path());
  const QString report = dir.filePath(u"report.xml"_s);
  QProcess shell;
  shell.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
  shell.start(
      u"sh"_s,
      {u"-c"_s, u"\"$@\" | head -n 1; exit \"${PIPESTATUS:-0}\""_s, u"sh"_s, kRun, u"--client"_s,
       client, u"--junit"_s, report,
       Scenario(dir, u"first"_s, "  - wait-log: {text: hello}\n  - delay: 300ms\n  - delay: 60s\n"),
       Scenario(dir, u"second"_s, "  - wait-log: {text: hello}\n  - delay: 60s\n")});
  // The shell ends when vorlik-run does.
  const bool ended = shell.waitForFinished(30'000);
  if (!ended) shell.kill();
  const Result r = Finish(shell);
  QThread::msleep(100);
  const std::vector<qint64> pids = EscapedPids(dir.path());
  int left = 0;
  for (const qint64 pid : pids) left += Gone(pid) ? 0 : 1;
  EndAll(pids);
  qInfo("%d of %zu escaped children left running; report of %lld bytes", left, pids.size(),
        QFileInfo(report).size());
  QVERIFY2(ended, "vorlik-run did not stop when its output was closed");
  QVERIFY2(r.out.count(u'\n') == 1, qPrintable(Describe(r)));
  QVERIFY2(r.err.contains(u"vorlik-run: standard output was closed; the run stops"_s),
           qPrintable(Describe(r)));
  QVERIFY(!pids.empty());
  QCOMPARE(left, 0);
  const QByteArray xml = Read(report);
  // The first is stopped as it runs (its second line found the pipe closed), the second never ran.
  QVERIFY2(xml.contains("type=\"interrupted\"") && xml.contains("<skipped"), xml.constData());
}

void tst_VorlikRunHostile::traceMemoryGrowsWithUse_data() {
  QTest::addColumn<int>("words");         // distinct words each client writes at once
  QTest::addColumn<QString>("delay");     // how long each scenario runs on once it has them all
  QTest::addColumn<long>("perTraceKiB");  // what a trace may add to the run's peak, at most
  // Each queue used to take a 2 MiB page for a word or two.
  QTest::newRow("a word or two") << 1 << u"300ms"_s << 512L;
  // Each queue used to keep the memory of the most it ever held, up to the whole queue (16 MiB):
  // 32 such scenarios took 541 MB for traces of 350 KB each.
  QTest::newRow("a burst of 20,000 words") << 20'000 << u"1500ms"_s << 1024L;
}

// A trace's queue holds memory as it is used, and gives a burst's memory back once it is written:
// 32 scenarios at once, each tracing what its client writes, cost little more than the same run
// untraced.
void tst_VorlikRunHostile::traceMemoryGrowsWithUse() {
  QFETCH(int, words);
  QFETCH(QString, delay);
  QFETCH(long, perTraceKiB);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const std::string lines = Words(1, words);
  // The word of the last line, which each scenario waits for.
  const QByteArray last = lines.substr(lines.rfind('$') + 1, 8).c_str();
  // The lines are more than a script in the environment may hold: the client reads them from a
  // file.
  const QString file = dir.filePath(u"words.txt"_s);
  Write(file, QByteArray::fromStdString(lines));
  const QString client = dir.filePath(u"client.sh"_s);
  Write(client, "#!/bin/sh\ncat '" + file.toUtf8() + "'\nexec sleep 300\n");
  QFile::setPermissions(client, QFile::permissions(client) | QFileDevice::ExeOwner);
  QStringList arguments{u"--client"_s, client, u"--jobs"_s, u"32"_s};
  for (int i = 0; i < 32; ++i)
    arguments << Scenario(dir, u"j%1"_s.arg(i),
                          "  - wait-output: {port: 1, word: 0x" + last +
                              ", timeout: 60s}\n  - delay: " + delay.toUtf8() + "\n");
  const long plain = PeakKiB(arguments);
  const long traced = PeakKiB(arguments + QStringList{u"--trace"_s, dir.filePath(u"t.vcd"_s)});
  qInfo("32 scenarios at once: peak %ld KiB untraced, %ld KiB traced", plain, traced);
  QVERIFY(plain > 0 && traced > 0);
  VERIFY_MEMORY(traced - plain < 32 * perTraceKiB,
                qPrintable(u"each trace holds more than %1 KiB"_s.arg(perTraceKiB)));
  // Every trace holds its words: the last one is the one waited for.
  const QByteArray vcd = Read(dir.filePath(u"t-32.vcd"_s));
  QVERIFY2(vcd.contains("$enddefinitions") && vcd.count('#') >= words + 1,
           vcd.right(200).constData());
}

void tst_VorlikRunHostile::backToBackRestartsFreeWhatTheyTook_data() {
  QTest::addColumn<QStringList>("options");
  QTest::newRow("real time") << QStringList();
  QTest::newRow("simulated time") << QStringList{u"--virtual-time"_s};
}

// Restarts one after the other, with no turn of the event loop between them, free what each
// took: every old client's process object (its buffers, its notifiers, in simulated time its
// environment) went only when the loop came round again: 1,500 restarts kept 9 MB in real time
// and 29 MB in simulated time.
void tst_VorlikRunHostile::backToBackRestartsFreeWhatTheyTook() {
  QFETCH(QStringList, options);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  constexpr int kRestarts = 1500;
  // The last client runs: its first line is there after all the restarts.
  const QByteArray last =
      "  - wait-log: {text: Brennix stand-in firmware 1.0 for the VORLIK board}\n";
  QByteArray steps;
  for (int i = 0; i < kRestarts; ++i) steps += "  - restart-client: {}\n";
  const QStringList arguments = options + QStringList{u"-q"_s, u"--client"_s, kBrennix};
  int oneCode = -1, manyCode = -1;
  const long one =
      PeakKiB(arguments + QStringList{Scenario(dir, u"one"_s, "  - restart-client: {}\n" + last)},
              &oneCode);
  const long many =
      PeakKiB(arguments + QStringList{Scenario(dir, u"many"_s, steps + last)}, &manyCode);
  qInfo("peak %ld KiB after one restart, %ld KiB after %d back to back", one, many, kRestarts);
  QCOMPARE(oneCode, 0);
  QCOMPARE(manyCode, 0);
  // What is left is the scenario's steps and the file they came from.
  VERIFY_MEMORY(many - one < 3 * 1024, "back-to-back restarts kept more than 3 MiB");
}

// More scenarios with --trace than vorlik-run may have files open: each trace is opened as its
// scenario starts, so every one runs and every file holds its words, not just a header.
void tst_VorlikRunHostile::moreTracesThanDescriptors() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QStringList arguments{
      u"--nofile=64:64"_s, kRun,   u"-q"_s,      u"--client"_s,           kScripted,
      u"--jobs"_s,         u"8"_s, u"--trace"_s, dir.filePath(u"t.vcd"_s)};
  constexpr int kScenarios = 100;
  for (int i = 0; i < kScenarios; ++i)
    arguments << Scenario(dir, u"s%1"_s.arg(i), "  - wait-output: {port: 1, word: 0x40000}\n");
  QProcess run;
  run.setProcessEnvironment(
      ClientEnvironment(ClientScript().Write("1:$00040000\n").SleepForever()));
  run.start(u"prlimit"_s, arguments);
  const Result r = Finish(run);
  QVERIFY2(r.exitCode == 0, qPrintable(Describe(r)));
  int whole = 0;
  for (int i = 1; i <= kScenarios; ++i) {
    const QByteArray vcd = Read(dir.filePath(u"t-%1.vcd"_s.arg(i)));
    // The header, the word at its time and the end stamp.
    whole += vcd.contains("$enddefinitions") && vcd.count('#') >= 2 ? 1 : 0;
  }
  qInfo("%d of %d traces hold their words, with 64 descriptors", whole, kScenarios);
  QCOMPARE(whole, kScenarios);
}

// A flooding client fills a disk with a trace in seconds: the trace stops at its limit, whole, and
// says so; the scenario goes on as before.
void tst_VorlikRunHostile::traceStopsAtItsLimit() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString trace = dir.filePath(u"flood.vcd"_s);
  QProcess run;
  run.setProcessEnvironment(ClientEnvironment(
      ClientScript().Flood("1:$00000001\n1:$00000000\n", 200'000).Write("done\n").SleepForever()));
  run.start(kRun, {u"-q"_s, u"--client"_s, kScripted, u"--trace-limit"_s, u"64K"_s, u"--trace"_s,
                   trace, Scenario(dir, u"flood"_s, "  - wait-log: {text: done, timeout: 60s}\n")});
  const Result r = Finish(run);
  const qint64 size = QFileInfo(trace).size();
  qInfo("trace of %lld bytes for 400,000 words, limit 65536", size);
  QVERIFY2(r.exitCode == 0, qPrintable(Describe(r)));
  QVERIFY2(r.err.contains(u"vorlik-run: trace %1: it has reached its limit of 65536 bytes; tracing "
                          "stopped, the file ends at "_s.arg(trace)),
           qPrintable(Describe(r)));
  QVERIFY(size > 0 && size <= 65536 + 64);
  // Whole: the header, whole records and the end stamp.
  const QByteArray vcd = Read(trace);
  QVERIFY(vcd.contains("$enddefinitions"));
  QVERIFY(vcd.endsWith('\n'));
}

QTEST_GUILESS_MAIN(tst_VorlikRunHostile)
#include "tst_vorlik_run_hostile.moc"
