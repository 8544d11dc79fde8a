// The session recorder on its own: the watcher calls a window makes, the scenario it writes read
// back by the scenario loader, and its file written whole or not at all.
#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>
#include <chrono>

#include "scenario/loader.h"
#include "scenario/step_text.h"
#include "window_scenario/session_recorder.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct Recording {
  std::chrono::milliseconds now{0};
  SessionRecorder recorder;
  explicit Recording(const QString& path = u"/tmp/session.yaml"_s, const QString& client = {})
      : recorder(path, client, [this] { return now; }) {}
};

scenario::Scenario Load(const SessionRecorder& recorder, const QString& path) {
  const scenario::LoadResult loaded = scenario::ParseScenario(recorder.Text().toUtf8(), path);
  if (!loaded.scenario) qFatal("the recording does not load: %s", qPrintable(loaded.error));
  return *loaded.scenario;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

class tst_SessionRecorder : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void clicksWithTheirDelaysThenTheEndState() {
    Recording r;
    r.recorder.OutputWord(4, 0);
    r.recorder.OutputWord(2, 0);
    r.now = 1200ms;
    r.recorder.InputWord(2, 0x80000000);
    r.recorder.OutputWord(2, 0x80000000);
    r.now = 1450ms;
    r.recorder.InputWord(1, 0x00040000);
    // Two clicks within the same millisecond: no delay between them.
    r.recorder.InputWord(2, 0x80000001);
    r.recorder.OutputWord(2, 0x80000001);
    r.recorder.OutputWord(1, 0x00040000);  // the last word: the LED is dark

    const scenario::Scenario s = Load(r.recorder, u"/tmp/session.yaml"_s);
    QCOMPARE(s.name, u"session"_s);
    QVERIFY(s.client.isEmpty());
    QCOMPARE(s.steps.size(), std::size_t(12));
    QCOMPARE(std::get<scenario::DelayStep>(s.steps[0]).duration, scenario::Duration(1200ms));
    const auto input = [&](std::size_t i) { return std::get<scenario::SetInputStep>(s.steps[i]); };
    QCOMPARE(input(1).port, 2);
    QCOMPARE(input(1).word, 0x80000000u);
    QCOMPARE(input(1).mask, ~gpio::PortWord{0});  // the whole word, as the click sent it
    QCOMPARE(std::get<scenario::DelayStep>(s.steps[2]).duration, scenario::Duration(250ms));
    QCOMPARE(input(3).port, 1);
    QCOMPARE(input(3).word, 0x00040000u);
    QCOMPARE(input(4).port, 2);
    QCOMPARE(input(4).word, 0x80000001u);
    // The last words, waited for in the order they came, then checked together.
    const auto wait = [&](std::size_t i) { return std::get<scenario::WaitOutputStep>(s.steps[i]); };
    QCOMPARE(wait(5).match, (scenario::WordMatch{4, 0}));
    QCOMPARE(wait(6).match, (scenario::WordMatch{2, 0x80000001}));
    QCOMPARE(wait(7).match, (scenario::WordMatch{1, 0x00040000}));
    const auto expect = [&](std::size_t i) {
      return std::get<scenario::ExpectOutputStep>(s.steps[i]);
    };
    QCOMPARE(expect(8).match, (scenario::WordMatch{1, 0x00040000}));
    QCOMPARE(expect(9).match, (scenario::WordMatch{2, 0x80000001}));
    QCOMPARE(expect(10).match, (scenario::WordMatch{4, 0}));
    QCOMPARE(std::get<scenario::ExpectLedStep>(s.steps[11]).lit, false);
  }

  void anEmptySessionStillLoads() {
    Recording r;
    const scenario::Scenario s = Load(r.recorder, u"/tmp/session.yaml"_s);
    QCOMPARE(s.steps.size(), std::size_t(1));
    QCOMPARE(std::get<scenario::ExpectLedStep>(s.steps[0]).lit, true);  // lit at start
  }

  void theClientsEnd_data() {
    QTest::addColumn<bool>("signalled");
    QTest::addColumn<int>("code");
    QTest::newRow("crashed") << true << 11;
    QTest::newRow("exited 3") << false << 3;
    QTest::newRow("exited 0") << false << 0;
  }
  void theClientsEnd() {
    QFETCH(bool, signalled);
    QFETCH(int, code);
    Recording r;
    r.now = 300ms;
    r.recorder.InputWord(0, 1);
    r.recorder.OutputWord(0, 1);
    r.recorder.ClientEnded({signalled, code});
    // Clicks after the end reached no client; the replay gets there only once its client has
    // ended too, after the expect-exit, and they set the INPUT rows as they did here.
    r.now = 900ms;
    r.recorder.InputWord(0, 3);
    r.recorder.InputWord(0, 7);
    QVERIFY(r.recorder.Text().contains(u"# 2 click(s) after the client had ended"_s));
    const scenario::Scenario s = Load(r.recorder, u"/tmp/session.yaml"_s);
    QCOMPARE(s.steps.size(), std::size_t(9));
    QCOMPARE(std::get<scenario::SetInputStep>(s.steps[1]).word, 1u);
    const auto& exit = std::get<scenario::ExpectExitStep>(s.steps[2]);
    QCOMPARE(exit.signalled, signalled);
    QCOMPARE(exit.code, code);
    QCOMPARE(std::get<scenario::DelayStep>(s.steps[3]).duration, scenario::Duration(600ms));
    QCOMPARE(std::get<scenario::SetInputStep>(s.steps[4]).word, 3u);
    QCOMPARE(std::get<scenario::SetInputStep>(s.steps[5]).word, 7u);
    QCOMPARE(std::get<scenario::WaitOutputStep>(s.steps[6]).match, (scenario::WordMatch{0, 1}));
  }

  // A restart made by hand is a restart-client step in its place; a client that had ended before
  // it is waited for first, and the clicks in between are counted.
  void restartsInTheirPlace() {
    Recording r;
    r.now = 100ms;
    r.recorder.InputWord(1, 5);
    r.now = 400ms;
    r.recorder.ClientRestarted();
    r.now = 450ms;
    r.recorder.InputWord(1, 4);
    r.recorder.ClientEnded({false, 2});
    r.now = 700ms;
    r.recorder.InputWord(1, 6);
    r.now = 1000ms;
    r.recorder.ClientRestarted();
    QVERIFY(r.recorder.Text().contains(u"# 1 click(s) after the client had ended"_s));
    const scenario::Scenario s = Load(r.recorder, u"/tmp/session.yaml"_s);
    QStringList names;
    for (const scenario::Step& step : s.steps) names << scenario::DescribeStep(step);
    QCOMPARE(names,
             (QStringList{u"delay 100ms"_s, u"set-input port 1 word $00000005"_s, u"delay 300ms"_s,
                          u"restart-client"_s, u"delay 50ms"_s,
                          u"set-input port 1 word $00000004"_s, u"expect-exit code 2 within 5s"_s,
                          u"delay 250ms"_s, u"set-input port 1 word $00000006"_s, u"delay 300ms"_s,
                          u"restart-client"_s, u"expect-led on"_s}));
  }

  // As the session goes, the file is a scenario of the steps so far, appended to; the end
  // replaces it whole with the end checks.
  void savedAsItGoes() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"rec.yaml"_s);
    QVERIFY(WriteFile(path, "an older recording\n"));
    Recording r(path);
    r.recorder.OutputWord(0, 9);
    // Nothing to save yet: the older file stays.
    QCOMPARE(r.recorder.SaveProgress(), QString());
    QCOMPARE(ReadFile(path), QByteArray("an older recording\n"));
    r.now = 200ms;
    r.recorder.InputWord(2, 0x10);
    QCOMPARE(r.recorder.SaveProgress(), QString());
    const auto steps = [&] {
      const scenario::LoadResult loaded = scenario::LoadScenarioFile(path);
      if (!loaded.scenario) qWarning("%s", qPrintable(loaded.error));
      QStringList names;
      if (loaded.scenario)
        for (const scenario::Step& step : loaded.scenario->steps)
          names << scenario::DescribeStep(step);
      return names;
    };
    QCOMPARE(steps(), (QStringList{u"delay 200ms"_s, u"set-input port 2 word $00000010"_s}));
    r.now = 500ms;
    r.recorder.ClientRestarted();
    r.now = 650ms;
    r.recorder.InputWord(2, 0x30);
    QCOMPARE(r.recorder.SaveProgress(), QString());
    QCOMPARE(steps(), (QStringList{u"delay 200ms"_s, u"set-input port 2 word $00000010"_s,
                                   u"delay 300ms"_s, u"restart-client"_s, u"delay 150ms"_s,
                                   u"set-input port 2 word $00000030"_s}));
    // The folder holds the file alone: the one beside it has become it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"rec.yaml"_s});
    QCOMPARE(r.recorder.Write(), QString());
    QCOMPARE(ReadFile(path), r.recorder.Text().toUtf8());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"rec.yaml"_s});
  }

  void namesAndClientPathsReadBackAsWritten() {
    const QString odd = u"/tmp/a \"quoted\" \\ name: [x] #1.yaml"_s;
    const QString client = u"/opt/my firm\"ware/Brennix.exe"_s;
    Recording r(odd, client);
    const scenario::Scenario s = Load(r.recorder, odd);
    QCOMPARE(s.name, u"a \"quoted\" \\ name: [x] #1"_s);
    QCOMPARE(s.client, client);
  }

  // A path may hold any character a file name can: the recording reads back with the very path,
  // whatever YAML would otherwise take for a line break, a comment or the file's end.
  void anyClientPathReadsBack_data() {
    QTest::addColumn<QString>("client");
    QTest::newRow("controls") << u"/opt/fw\t\n\r\x1b[31m\x01/c"_s;
    QTest::newRow("DEL") << u"/opt/fw\x7f"_s;
    QTest::newRow("C1 next line and CSI") << u"/opt/fw\u0085\u009b"_s;
    QTest::newRow("line and paragraph separators") << u"/opt/fw\u2028\u2029"_s;
    QTest::newRow("byte order mark") << u"/opt/\ufefffw"_s;
    QTest::newRow("YAML's own") << u"/opt/\"fw': #x\\n ---"_s;
    QTest::newRow("Japanese") << u"/opt/エミュレータ/fw"_s;
  }

  void anyClientPathReadsBack() {
    QFETCH(QString, client);
    Recording r(u"/tmp/s.yaml"_s, client);
    const scenario::LoadResult loaded =
        scenario::ParseScenario(r.recorder.Text().toUtf8(), u"/tmp/s.yaml"_s);
    QVERIFY2(loaded.scenario, qPrintable(loaded.error + u'\n' + r.recorder.Text()));
    QCOMPARE(loaded.scenario->client, client);
  }

  void writesTheWholeFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"rec.yaml"_s);
    QVERIFY(WriteFile(
        path, "an older recording, longer than the new one will be ......................\n"));
    Recording r(path);
    r.recorder.InputWord(3, 0xFFFFFFFF);
    QCOMPARE(r.recorder.Write(), QString());
    QCOMPARE(ReadFile(path), r.recorder.Text().toUtf8());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"rec.yaml"_s});
  }

  void aFailedWriteLeavesNothing() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"gone"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + u"/rec.yaml"_s;
    Recording r(path);
    QCOMPARE(SessionRecorder::Probe(path), QString());
    // The folder goes while the window is open.
    QVERIFY(QDir(folder).removeRecursively());
    // What went wrong, said once.
    QCOMPARE(r.recorder.Write(), u"cannot record to %1: No such file or directory"_s.arg(path));
    QVERIFY(!QFile::exists(folder));
  }

  void probe_data() {
    QTest::addColumn<QString>("name");   // in a fresh folder
    QTest::addColumn<QString>("error");  // its start; empty: writable
    QTest::newRow("new file") << u"rec.yaml"_s << QString();
    QTest::newRow("existing file") << u"existing.yaml"_s << QString();
    QTest::newRow("folder") << u"sub"_s << u"cannot record to %1: it is a folder"_s;
    QTest::newRow("missing folder") << u"nowhere/rec.yaml"_s << u"cannot record to %1: "_s;
    QTest::newRow("no name") << QString() << u"the recording needs a file name"_s;
  }
  void probe() {
    QFETCH(QString, name);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(u"sub"_s));
    QVERIFY(WriteFile(dir.filePath(u"existing.yaml"_s), "kept\n"));
    const QString path = name.isEmpty() ? QString() : dir.filePath(name);
    const QString got = SessionRecorder::Probe(path);
    if (error.isEmpty())
      QCOMPARE(got, QString());
    else
      QVERIFY2(got.startsWith(error.contains(u"%1"_s) ? error.arg(path) : error), qPrintable(got));
    // The probe leaves the folder as it was.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{u"existing.yaml"_s, u"sub"_s}));
    QCOMPARE(ReadFile(dir.filePath(u"existing.yaml"_s)), QByteArray("kept\n"));
  }

  void probeReadOnly() {
    if (::geteuid() == 0) QSKIP("root may write into a read-only folder");
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"ro"_s);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(!SessionRecorder::Probe(folder + u"/rec.yaml"_s).isEmpty());
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
};

QTEST_GUILESS_MAIN(tst_SessionRecorder)
#include "tst_session_recorder.moc"
