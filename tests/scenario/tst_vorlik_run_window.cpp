// vorlik-run and its window board module: Qt Widgets and Gui are loaded only for a scenario that
// takes screenshots, the module is found beside the program's own file and nowhere else, and
// without it a screenshot step fails saying why while every other scenario runs.
#include <signal.h>

#include <QtTest>

#include "client_script.h"

using namespace Qt::StringLiterals;

namespace {

// Macro values from outside this file; every use below treats them as paths of programs or shared
// objects, with kStrayModule being a library that is not a window module of this vorlik-run.
const QString kRun = QStringLiteral(VORLIK_RUN);
const QString kModule = QStringLiteral(WINDOW_MODULE);
const QString kScripted = QStringLiteral(SCRIPTED_CLIENT);
const QString kStrayModule = QStringLiteral(STRAY_MODULE);

// The client answers nothing and stays until it is stopped.
QProcessEnvironment SleepingClient() {
  // Starts from the test's own environment so library and plugin lookups stay as they are, then
  // gives the scripted client a script that never answers.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"VORLIK_SCRIPT"_s,
                     QString::fromStdString(ClientScript().SleepForever().Text()));
  // With DISPLAY removed, a screenshot that succeeds cannot have relied on an X display inherited
  // from the test's session.
  environment.remove(u"DISPLAY"_s);
  return environment;
}

QString WriteScenario(const QTemporaryDir& dir, const QString& name, const QByteArray& steps) {
  const QString path = dir.filePath(name + u".yaml"_s);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  file.write("name: " + name.toUtf8() + "\nversion: 1\nsteps:\n" + steps);
  return path;
}

// QFile::copy does not overwrite an existing target, and the owner-execute bit is added so a
// copied program can be started.
bool Copy(const QString& from, const QString& to) {
  return QFile::copy(from, to) &&
         QFile::setPermissions(to, QFile::permissions(from) | QFileDevice::ExeOwner);
}

// The shared objects mapped into the process.
QStringList MappedObjects(qint64 pid) {
  // Each line of the maps file names a mapped file after its first '/', and one object usually
  // appears on several lines, one per mapped segment.
  QFile maps(u"/proc/%1/maps"_s.arg(pid));
  QStringList objects;
  if (!maps.open(QIODevice::ReadOnly)) return objects;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const qsizetype slash = line.indexOf('/');
    // Checks for ".so" anywhere, so versioned names such as libQt6Core.so.6 are kept.
    if (slash < 0 || !line.contains(".so")) continue;
    const QString path = QString::fromLocal8Bit(line.mid(slash));
    if (!objects.contains(path)) objects << path;
  }
  return objects;
}

// A substring test, so "/libQt6Core.so" matches a full path like /usr/lib/libQt6Core.so.6.
bool Maps(const QStringList& objects, const QString& name) {
  return std::any_of(objects.begin(), objects.end(),
                     [&](const QString& path) { return path.contains(name); });
}

}  // namespace

// Each slot starts a real vorlik-run process with a scripted client and judges it only from its
// output, exit code, mapped objects and written files.
class tst_VorlikRunWindow : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void widgetsOnlyForScreenshots_data();
  void widgetsOnlyForScreenshots();
  void moduleBesideTheLinkedProgram();
  void withoutTheModule_data();
  void withoutTheModule();
};

void tst_VorlikRunWindow::widgetsOnlyForScreenshots_data() {
  QTest::addColumn<QByteArray>("firstStep");
  QTest::addColumn<bool>("window");
  QTest::newRow("no screenshot") << QByteArray("  - expect-led: on\n") << false;
  QTest::newRow("take-screenshot") << QByteArray("  - take-screenshot: {save-to: a.png}\n") << true;
}

// Read from the running program while it waits in its second step: what it loaded to start.
void tst_VorlikRunWindow::widgetsOnlyForScreenshots() {
  QFETCH(QByteArray, firstStep);
  QFETCH(bool, window);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QProcess run;
  run.setProcessEnvironment(SleepingClient());
  run.start(kRun, {u"--client"_s, kScripted,
                   WriteScenario(dir, u"waits"_s, firstStep + "  - delay: 60s\n")});
  QVERIFY(run.waitForStarted(-1));
  QByteArray out;
  // Polls in 100 ms slices until step 1 is reported or the process ends early, so a crash does not
  // hang the test.
  while (!out.contains("[waits] step 1 ") && run.state() == QProcess::Running) {
    run.waitForReadyRead(100);
    out += run.readAllStandardOutput();
  }
  QVERIFY2(out.contains("[waits] step 1 (line 4) ok"), out.constData());
  // Taken while the program is still inside the 60 s delay of step 2, so the list shows what
  // starting and step 1 loaded.
  const QStringList objects = MappedObjects(run.processId());
  ::kill(pid_t(run.processId()), SIGTERM);
  QVERIFY(run.waitForFinished(-1));
  // The test expects vorlik-run to exit with 130 after SIGTERM.
  QCOMPARE(run.exitCode(), 130);

  const QString seen = objects.join(u'\n');
  QVERIFY2(Maps(objects, u"/libQt6Core.so"_s), qPrintable(seen));
  // Widgets, Gui and the window board must all be mapped in the screenshot row and none of them in
  // the other.
  QVERIFY2(Maps(objects, u"/libQt6Widgets.so"_s) == window, qPrintable(seen));
  QVERIFY2(Maps(objects, u"/libQt6Gui.so"_s) == window, qPrintable(seen));
  QVERIFY2(Maps(objects, u"/vorlik-window-board.so"_s) == window, qPrintable(seen));
  // a.png is looked for beside the scenario file; the process's working directory was not changed.
  QCOMPARE(QFile::exists(dir.filePath(u"a.png"_s)), window);
}

// As bin/vorlik-run leads into the program folder when installed: the module is beside the file
// the link leads to, not beside the link.
void tst_VorlikRunWindow::moduleBesideTheLinkedProgram() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QVERIFY(QDir(dir.path()).mkpath(u"bin"_s));
  const QString link = dir.filePath(u"bin/vorlik-run"_s);
  // A symbolic link, so the program's own file is kRun while argv[0] points into bin.
  QVERIFY(QFile::link(kRun, link));
  QProcess run;
  run.setProcessEnvironment(SleepingClient());
  run.setWorkingDirectory(dir.path());
  // The temporary bin folder holds no module, so the screenshot only succeeds if the module is
  // looked up beside the link's target.
  run.start(link, {u"--quiet"_s, u"--client"_s, kScripted,
                   WriteScenario(dir, u"shot"_s, "  - take-screenshot: {save-to: shot.png}\n")});
  QVERIFY(run.waitForFinished(-1));
  const QByteArray out = run.readAllStandardOutput();
  QVERIFY2(run.exitCode() == 0, out.constData());
  QVERIFY(QFileInfo(dir.filePath(u"shot.png"_s)).size() > 0);
}

void tst_VorlikRunWindow::withoutTheModule_data() {
  // Where a copy of the real module is put, while the program's own folder has none (or a
  // library that is no window module).
  QTest::addColumn<QString>("plant");
  QTest::addColumn<QString>("reason");
  const QString missing =
      u"(vorlik-run's window board cannot be loaded: %1/vorlik-window-board.so: "
      "cannot open shared object file: No such file or directory)"_s;
  // An empty plant copies nothing anywhere.
  QTest::newRow("missing") << QString() << missing;
  QTest::newRow("one in the current folder") << u"current"_s << missing;
  QTest::newRow("one on LD_LIBRARY_PATH") << u"library path"_s << missing;
  QTest::newRow("a module of another build in its place")
      << u"foreign"_s
      << u"(vorlik-run's window board %1/vorlik-window-board.so is not of this "
         "vorlik-run)"_s;
}

void tst_VorlikRunWindow::withoutTheModule() {
  QFETCH(QString, plant);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QDir root(dir.path());
  QVERIFY(root.mkpath(u"programs"_s) && root.mkpath(u"elsewhere"_s));
  const QString programs = dir.filePath(u"programs"_s);
  const QString elsewhere = dir.filePath(u"elsewhere"_s);
  // The program is copied rather than linked, so the real module beside kRun is not beside this
  // one.
  const QString run = programs + u"/vorlik-run"_s;
  QVERIFY(Copy(kRun, run));
  QProcessEnvironment environment = SleepingClient();
  // "foreign" puts the stray library beside the program, while "current" and "library path" put
  // the real module in elsewhere, which is the working directory and, for the latter, also
  // LD_LIBRARY_PATH.
  if (plant == u"foreign"_s)
    QVERIFY(Copy(kStrayModule, programs + u"/vorlik-window-board.so"_s));
  else if (!plant.isEmpty())
    QVERIFY(Copy(kModule, elsewhere + u"/vorlik-window-board.so"_s));
  if (plant == u"library path"_s) environment.insert(u"LD_LIBRARY_PATH"_s, elsewhere);

  const QString shot =
      WriteScenario(dir, u"shot"_s, "  - expect-led: on\n  - take-screenshot: {save-to: s.png}\n");
  const QString plain = WriteScenario(dir, u"plain"_s, "  - expect-led: on\n");
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(elsewhere);
  process.start(run, {u"--client"_s, kScripted, shot, plain});
  QVERIFY(process.waitForFinished(-1));
  const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
  // 1 because one of the two scenarios fails while the other passes.
  QVERIFY2(process.exitCode() == 1, qPrintable(out));
  const QString failure =
      u"[shot] FAILED shot: step 2 (%1:5) take-screenshot: take-screenshot needs the window: %2 "
      "cannot be drawn without it "_s.arg(shot, dir.filePath(u"s.png"_s)) +
      reason.arg(programs) + u'\n';
  QVERIFY2(out.contains(failure), qPrintable(out + u"--- expected\n"_s + failure));
  QVERIFY2(out.contains(u"[plain] PASSED 1 step"_s), qPrintable(out));
  QVERIFY2(out.contains(u"vorlik-run: 1 of 2 scenario(s) passed"_s), qPrintable(out));
  // The failed step must not leave a partial image behind.
  QVERIFY(!QFile::exists(dir.filePath(u"s.png"_s)));
}

// Runs the tests under a QCoreApplication, so the test process itself loads no GUI.
QTEST_GUILESS_MAIN(tst_VorlikRunWindow)
#include "tst_vorlik_run_window.moc"
