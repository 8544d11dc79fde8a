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
    QCOMPARE(s.steps.size(), std::size_t(11));
    // The scenario's time starts at the first click.
    const auto input = [&](std::size_t i) { return std::get<scenario::SetInputStep>(s.steps[i]); };
    QCOMPARE(input(0).port, 2);
    QCOMPARE(input(0).word, 0x80000000u);
    QCOMPARE(input(0).mask, ~gpio::PortWord{0});  // the whole word, as the click sent it
    QCOMPARE(std::get<scenario::DelayStep>(s.steps[1]).duration, scenario::Duration(250ms));
    QCOMPARE(input(2).port, 1);
    QCOMPARE(input(2).word, 0x00040000u);
    QCOMPARE(input(3).port, 2);
    QCOMPARE(input(3).word, 0x80000001u);
    // The last words, waited for in the order they came, then checked together.
    const auto wait = [&](std::size_t i) { return std::get<scenario::WaitOutputStep>(s.steps[i]); };
    QCOMPARE(wait(4).match, (scenario::WordMatch{4, 0}));
    QCOMPARE(wait(5).match, (scenario::WordMatch{2, 0x80000001}));
    QCOMPARE(wait(6).match, (scenario::WordMatch{1, 0x00040000}));
    const auto expect = [&](std::size_t i) {
      return std::get<scenario::ExpectOutputStep>(s.steps[i]);
    };
    QCOMPARE(expect(7).match, (scenario::WordMatch{1, 0x00040000}));
    QCOMPARE(expect(8).match, (scenario::WordMatch{2, 0x80000001}));
    QCOMPARE(expect(9).match, (scenario::WordMatch{4, 0}));
    QCOMPARE(std::get<scenario::ExpectLedStep>(s.steps[10]).lit, false);
  }

  // The time before the first event (reading the board, opening the view menu) is no part of the
  // scenario, whatever that event is; the time between events is.
  void theClockStartsAtTheFirstEvent_data() {
    QTest::addColumn<QString>("first");  // the first event's step
    QTest::newRow("a click") << u"set-input port 2 word $00000001"_s;
    QTest::newRow("a restart") << u"restart-client"_s;
    QTest::newRow("the client's end") << u"expect-exit code 3 within 5s"_s;
  }
  void theClockStartsAtTheFirstEvent() {
    QFETCH(QString, first);
    Recording r;
    r.now = 300ms;
    r.recorder.OutputWord(0, 1);  // the client's words are no step of the scenario's
    r.now = 4700ms;
    if (first.startsWith(u"set-input"_s))
      r.recorder.InputWord(2, 1);
    else if (first == u"restart-client"_s)
      r.recorder.ClientRestarted();
    else
      r.recorder.ClientEnded({false, 3});
    r.now = 4950ms;
    r.recorder.InputWord(1, 4);
    const auto names = [](const scenario::Scenario& s) {
      QStringList out;
      for (const scenario::Step& step : s.steps) out << scenario::DescribeStep(step);
      return out.mid(0, 3);
    };
    const QStringList expected{first, u"delay 250ms"_s, u"set-input port 1 word $00000004"_s};
    QCOMPARE(names(Load(r.recorder, u"/tmp/session.yaml"_s)), expected);
    // The file saved as the session goes starts the same.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"rec.yaml"_s);
    Recording saved(path);
    saved.now = 4700ms;
    saved.recorder.InputWord(2, 1);
    saved.now = 4950ms;
    saved.recorder.InputWord(1, 4);
    QCOMPARE(saved.recorder.SaveProgress(), QString());
    const scenario::LoadResult loaded = scenario::LoadScenarioFile(path);
    QVERIFY2(loaded.scenario, qPrintable(loaded.error));
    QCOMPARE(names(*loaded.scenario),
             (QStringList{u"set-input port 2 word $00000001"_s, u"delay 250ms"_s,
                          u"set-input port 1 word $00000004"_s}));
  }

  // The client as the user gave it: a relative one stays relative, to the recording's folder, as
  // a scenario's client is read, so that the recording and the firmware move together and the
  // replay runs the very program the session ran; an absolute one is cleaned.
  void theClientAsGiven_data() {
    QTest::addColumn<QString>("recording");  // relative to the current folder
    QTest::addColumn<QString>("client");     // as given
    QTest::addColumn<QString>("written");    // in the recording
    QTest::newRow("beside, with ./") << u"session.yaml"_s << u"./Brennix.exe"_s << u"Brennix.exe"_s;
    QTest::newRow("up and down") << u"session.yaml"_s << u"../fw/./bin/../Brennix.exe"_s
                                 << u"../fw/Brennix.exe"_s;
    QTest::newRow("the recording in a folder below")
        << u"out/session.yaml"_s << u"./Brennix.exe"_s << u"../Brennix.exe"_s;
    QTest::newRow("the client in a folder below")
        << u"session.yaml"_s << u"build//bin/Brennix.exe"_s << u"build/bin/Brennix.exe"_s;
    QTest::newRow("absolute, cleaned")
        << u"session.yaml"_s << u"/home/dev/fw/./Brennix.exe"_s << u"/home/dev/fw/Brennix.exe"_s;
    QTest::newRow("absolute with ..")
        << u"out/session.yaml"_s << u"/home/dev/fw/../bin//Brennix.exe"_s
        << u"/home/dev/bin/Brennix.exe"_s;
  }
  void theClientAsGiven() {
    QFETCH(QString, recording);
    QFETCH(QString, client);
    QFETCH(QString, written);
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const QString path = QDir::current().absoluteFilePath(recording);
    const QString ran = QDir::cleanPath(QDir::current().absoluteFilePath(client));
    Recording r(recording, client);
    const QString text = r.recorder.Text();
    QVERIFY(QDir::setCurrent(before));
    QVERIFY2(text.contains(u"\nclient: \"%1\"\n"_s.arg(written)), qPrintable(text));
    // Read back as vorlik-run reads it: the program the session ran.
    const scenario::LoadResult loaded = scenario::ParseScenario(text.toUtf8(), path);
    QVERIFY2(loaded.scenario, qPrintable(loaded.error));
    QCOMPARE(loaded.scenario->client, ran);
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
    QCOMPARE(s.steps.size(), std::size_t(8));
    QCOMPARE(std::get<scenario::SetInputStep>(s.steps[0]).word, 1u);
    const auto& exit = std::get<scenario::ExpectExitStep>(s.steps[1]);
    QCOMPARE(exit.signalled, signalled);
    QCOMPARE(exit.code, code);
    QCOMPARE(std::get<scenario::DelayStep>(s.steps[2]).duration, scenario::Duration(600ms));
    QCOMPARE(std::get<scenario::SetInputStep>(s.steps[3]).word, 3u);
    QCOMPARE(std::get<scenario::SetInputStep>(s.steps[4]).word, 7u);
    QCOMPARE(std::get<scenario::WaitOutputStep>(s.steps[5]).match, (scenario::WordMatch{0, 1}));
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
             (QStringList{u"set-input port 1 word $00000005"_s, u"delay 300ms"_s,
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
    QCOMPARE(steps(), (QStringList{u"set-input port 2 word $00000010"_s}));
    r.now = 500ms;
    r.recorder.ClientRestarted();
    r.now = 650ms;
    r.recorder.InputWord(2, 0x30);
    QCOMPARE(r.recorder.SaveProgress(), QString());
    QCOMPARE(steps(), (QStringList{u"set-input port 2 word $00000010"_s, u"delay 300ms"_s,
                                   u"restart-client"_s, u"delay 150ms"_s,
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
