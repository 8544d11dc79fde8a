// Hostile Brennix.exe files beside the front-end, and programs planted where a careless lookup
// would find them. This binary lives in a folder of its own, where each case makes Brennix.exe
// what it needs (or nothing), so the window here never finds a working client.
#include <QtTest>
#include <memory>

#include "app/VORLIK1.h"
#include "reliability_support.h"
#include "window_program.h"
#include "window_support.h"

using namespace Qt::StringLiterals;

namespace {

QString BesideUs() { return QCoreApplication::applicationDirPath() + u"/Brennix.exe"_s; }

void RemoveBesideUs() {
  const QString path = BesideUs();
  const QFileInfo info(path);
  if (info.isSymLink() || info.isFile())
    QFile::remove(path);
  else if (info.isDir())
    QDir(path).removeRecursively();
}

bool WriteFile(const QString& path, const QByteArray& content, QFile::Permissions permissions) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const bool written = file.write(content) == content.size();
  file.close();
  return written && file.setPermissions(permissions);
}

// The PATH entry of a row that stands for the absolute path of the plant's "rel" folder.
constexpr QStringView kAbsoluteEntry = u"<absolute rel>";

constexpr QFile::Permissions kPlain = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
constexpr QFile::Permissions kRunnable =
    kPlain | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

// A shell script that leaves `marker` (or $PLANT_MARKER) behind: proof that it ran.
QByteArray MarkerScript(const QString& marker) {
  return "#!/bin/sh\ntouch \"${PLANT_MARKER:-" + marker.toUtf8() + "}\"\n";
}

// Makes Brennix.exe beside us the given kind of hostile file; "missing" leaves nothing there.
bool MakeBesideUs(const QString& kind, const QString& scratch, const QString& marker) {
  RemoveBesideUs();
  const QString path = BesideUs();
  if (kind == u"missing"_s) return !QFileInfo(path).isSymLink() && !QFileInfo::exists(path);
  if (kind == u"folder"_s) return QDir().mkdir(path);
  if (kind == u"dangling link"_s) return QFile::link(scratch + u"/nowhere"_s, path);
  if (kind == u"not executable"_s) return WriteFile(path, MarkerScript(marker), kPlain);
  if (kind == u"empty"_s) return WriteFile(path, {}, kRunnable);
  if (kind == u"garbage"_s)
    return WriteFile(path,
                     QByteArray("\x7f"
                                "ELF\x02\x01\x01\0garbage\0\xff\xfe",
                                18),
                     kRunnable);
  return false;
}

}  // namespace

// TForm1 lets its test class see inside; these tests take that name for the same access.
class tst_Window : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();
  void hostileClientFile_data();
  void hostileClientFile();
  void hostileClientFileAsProgram_data();
  void hostileClientFileAsProgram();
  void clientLookup_data();
  void clientLookup();
  void plantedClientNeverRunsAsProgram_data();
  void plantedClientNeverRunsAsProgram();

 private:
  static void HostileRows();
  // The PATH cases; `withFound` adds those where the lookup finds a client.
  static void PlantRows(bool withFound);
  // Plants a marker-leaving Brennix.exe in the scratch folder and in its "rel" folder, and gives
  // the PATH to use for the row's `entry`.
  QByteArray Plant(const QString& entry);
  // Makes sure a plant does leave its marker when something does run it.
  void CheckPlantRuns(const QString& plant);
  static void UseWindow(TForm1& form);

  std::unique_ptr<reliability::ProgramDisplay> display_;
  std::unique_ptr<QTemporaryDir> scratch_;
  QString marker_;
  QString oldCwd_;
  QByteArray oldPath_;
};

void tst_Window::initTestCase() {
  reliability::FilterOffscreenNoise();
  display_ = std::make_unique<reliability::ProgramDisplay>();
  QVERIFY2(display_->Failure().isEmpty(), qPrintable(display_->Failure()));
  qInfo("the window as a program runs on %s", qPrintable(display_->Name()));
}

void tst_Window::cleanupTestCase() { display_.reset(); }

void tst_Window::init() {
  // Nothing the front-end does here may print on the terminal.
  QTest::failOnWarning(reliability::AnyMessageButOffscreenNoise());
  scratch_ = std::make_unique<QTemporaryDir>();
  QVERIFY(scratch_->isValid());
  marker_ = scratch_->filePath(u"ran"_s);
  oldCwd_ = QDir::currentPath();
  oldPath_ = qgetenv("PATH");
}

void tst_Window::cleanup() {
  QDir::setCurrent(oldCwd_);
  qputenv("PATH", oldPath_);
  RemoveBesideUs();
  scratch_.reset();
}

void tst_Window::HostileRows() {
  QTest::addColumn<QString>("kind");
  for (const QString& kind : {u"missing"_s, u"not executable"_s, u"folder"_s, u"empty"_s,
                              u"garbage"_s, u"dangling link"_s})
    QTest::newRow(kind.toUtf8().constData()) << kind;
}

// Clicks boxes and works the menu; the window must answer as with a client.
void tst_Window::UseWindow(TForm1& form) {
  const QList<QCheckBox*> inputs = reliability::InputBoxes(form);
  QVERIFY(inputs.size() == 160);
  for (int i = 0; i < 5; ++i) reliability::Click(inputs[i * 33]);
  QVERIFY(inputs[0]->isChecked());
  form.N1->trigger();
  QCOMPARE(form.OuterSize(), QSize(892, 354));
  QVERIFY(form.LogMemo->isVisible());
  form.FGPIO1->trigger();
  QCOMPARE(form.OuterSize(), QSize(290, 354));
}

void tst_Window::hostileClientFile_data() { HostileRows(); }

void tst_Window::hostileClientFile() {
  QFETCH(QString, kind);
  QVERIFY(MakeBesideUs(kind, scratch_->path(), marker_));
  auto form = std::make_unique<TForm1>();
  form->FGPIO1->trigger();
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  // A file that only fails when started ends the link a moment later.
  QTRY_VERIFY(!form->ClientCommand->IsRunning());
  QCOMPARE(form->LogMemo->LineCount(), 0);
  UseWindow(*form);
  if (QTest::currentTestFailed()) return;
  QCOMPARE(form->LogMemo->LineCount(), 0);
  QVERIFY(!form->ClientCommand->IsRunning());
  QVERIFY(!QFile::exists(marker_));
  QVERIFY(form->close());
}

void tst_Window::hostileClientFileAsProgram_data() { HostileRows(); }

void tst_Window::hostileClientFileAsProgram() {
  QFETCH(QString, kind);
  QVERIFY(MakeBesideUs(kind, scratch_->path(), marker_));
  const reliability::ProgramRun run =
      reliability::RunAsProgram({u"--clicks"_s, u"5"_s}, scratch_->path(), *display_,
                                QProcessEnvironment::systemEnvironment());
  QVERIFY(run.finished);
  QCOMPARE(run.status, QProcess::NormalExit);
  QCOMPARE(run.code, 0);
  QCOMPARE(run.err, QByteArray());
  QCOMPARE(run.out, QByteArray());
  QVERIFY(!QFile::exists(marker_));
}

void tst_Window::PlantRows(bool withFound) {
  QTest::addColumn<QString>("entry");  // where the plant is reachable from PATH
  QTest::addColumn<bool>("beside");    // a Brennix.exe of its own beside the front-end too
  QTest::addColumn<QString>("found");  // which one the lookup gives: none, "beside" or "path"
  QTest::newRow("dot in PATH") << u"."_s << false << QString();
  QTest::newRow("empty entry first") << u""_s << false << QString();
  QTest::newRow("empty entry in the middle") << u"/nonexistent-folder:"_s << false << QString();
  QTest::newRow("relative entry") << u"rel"_s << false << QString();
  QTest::newRow("dot-slash relative entry") << u"./rel"_s << false << QString();
  if (!withFound) return;
  QTest::newRow("absolute entry") << kAbsoluteEntry.toString() << false << u"path"_s;
  QTest::newRow("beside the front-end, before an absolute entry")
      << kAbsoluteEntry.toString() << true << u"beside"_s;
}

QByteArray tst_Window::Plant(const QString& entry) {
  const QDir scratch(scratch_->path());
  if (!scratch.mkpath(u"rel"_s)) return {};
  for (const QString& folder : {scratch_->path(), scratch_->filePath(u"rel"_s)})
    if (!WriteFile(folder + u"/Brennix.exe"_s, MarkerScript(marker_), kRunnable)) return {};
  const QString resolved = entry == kAbsoluteEntry ? scratch_->filePath(u"rel"_s) : entry;
  return resolved.toUtf8() + ':' + oldPath_;
}

void tst_Window::CheckPlantRuns(const QString& plant) {
  const QString control = scratch_->filePath(u"control"_s);
  QProcess run;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"PLANT_MARKER"_s, control);
  run.setProcessEnvironment(environment);
  run.start(plant, {});
  QVERIFY(run.waitForFinished());
  QCOMPARE(run.exitCode(), 0);
  QVERIFY(QFile::exists(control));
}

void tst_Window::clientLookup_data() { PlantRows(true); }

// The lookup takes Brennix.exe from beside the front-end first, then from PATH's absolute entries
// only: never from the current folder, an empty entry or a relative one, nor a relative path.
void tst_Window::clientLookup() {
  QFETCH(QString, entry);
  QFETCH(bool, beside);
  QFETCH(QString, found);
  RemoveBesideUs();
  const QString besideMarker = scratch_->filePath(u"beside-ran"_s);
  if (beside) QVERIFY(WriteFile(BesideUs(), MarkerScript(besideMarker), kRunnable));
  const QByteArray path = Plant(entry);
  QVERIFY(!path.isEmpty());
  QVERIFY(QDir::setCurrent(scratch_->path()));
  qputenv("PATH", path);

  const QString wanted = found == u"beside"_s ? BesideUs()
                         : found == u"path"_s ? scratch_->filePath(u"rel/Brennix.exe"_s)
                                              : QString();
  QCOMPARE(TDosCommand::FindProgram(u"Brennix.exe"_s), wanted);
  QCOMPARE(TDosCommand::FindProgram(u"rel/Brennix.exe"_s), QString());
  auto form = std::make_unique<TForm1>();
  // Nothing found: nothing was started at all. Found: that program runs, and no other.
  if (found.isEmpty()) QVERIFY(!form->ClientCommand->IsRunning());
  form->FGPIO1->trigger();
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  if (!found.isEmpty()) {
    QTRY_VERIFY(QFile::exists(found == u"beside"_s ? besideMarker : marker_));
    QTRY_VERIFY(!form->ClientCommand->IsRunning());
  }
  UseWindow(*form);
  if (QTest::currentTestFailed()) return;
  if (found.isEmpty()) {
    // The plant that is reachable from this PATH entry leaves its marker when run; it has not.
    const QString reachable = entry.endsWith(u"rel"_s) ? scratch_->filePath(u"rel/Brennix.exe"_s)
                                                       : scratch_->filePath(u"Brennix.exe"_s);
    CheckPlantRuns(reachable);
    if (QTest::currentTestFailed()) return;
  }
  QCOMPARE(QFile::exists(marker_), found == u"path"_s);
  QCOMPARE(QFile::exists(besideMarker), found == u"beside"_s);
  QCOMPARE(form->LogMemo->LineCount(), 0);
  QVERIFY(form->close());
}

void tst_Window::plantedClientNeverRunsAsProgram_data() { PlantRows(false); }

void tst_Window::plantedClientNeverRunsAsProgram() {
  QFETCH(QString, entry);
  RemoveBesideUs();
  const QByteArray path = Plant(entry);
  QVERIFY(!path.isEmpty());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"PATH"_s, QString::fromUtf8(path));
  const reliability::ProgramRun run =
      reliability::RunAsProgram({u"--clicks"_s, u"5"_s}, scratch_->path(), *display_, environment);
  QVERIFY(run.finished);
  QCOMPARE(run.status, QProcess::NormalExit);
  QCOMPARE(run.code, 0);
  QCOMPARE(run.err, QByteArray());
  QCOMPARE(run.out, QByteArray());
  CheckPlantRuns(scratch_->filePath(u"Brennix.exe"_s));
  if (QTest::currentTestFailed()) return;
  QVERIFY(!QFile::exists(marker_));
}

int main(int argc, char** argv) {
  if (reliability::IsProgramRun(argc, argv)) return reliability::RunWindowAsProgram(argc, argv);
  const reliability::SessionRuntimeFolder runtime;
  QApplication application(argc, argv);
  application.setAttribute(Qt::AA_Use96Dpi, true);
  tst_Window test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_rel_lookup.moc"
