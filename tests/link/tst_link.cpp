// The client link against real child processes: framing of what a client writes, the order of
// log updates and line events, writing to the client, and stopping it with all it started.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <string>
#include <vector>

#include "client/dos_command.h"
#include "client_script.h"

using namespace Qt::StringLiterals;

namespace {

// A log view stand-in that keeps the lines and, in one list, every update and line event in the
// order they happened.
class Recorder : public TOutputLines {
 public:
  void Add(std::string_view line) override {
    lines.emplace_back(line);
    events.push_back("add " + std::string(line));
  }
  void ReplaceLast(std::string_view line) override {
    if (lines.empty())
      lines.emplace_back(line);
    else
      lines.back() = std::string(line);
    events.push_back("replace " + std::string(line));
  }
  void Attach(TDosCommand& link) {
    link.OutputLines = this;
    link.OnNewLine = [this](TDosCommand*, std::string_view line, TOutputType type) {
      events.push_back((type == otEntireLine ? "entire " : "start ") + std::string(line));
    };
  }
  std::vector<std::string> lines;
  std::vector<std::string> events;
};

using Events = std::vector<std::string>;

bool ProcessGone(qint64 pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
  // A zombie that is not ours (a grandchild left to init) is gone as far as we are concerned.
  QFile stat(u"/proc/%1/stat"_s.arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close > 0 && text.mid(close + 2, 1) == "Z";
}

qint64 ReadPid(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return file.readAll().trimmed().toLongLong();
}

}  // namespace

Q_DECLARE_METATYPE(Events)

class tst_Link : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();
  void framing_data();
  void framing();
  void lineSplitAcrossReads();
  void crOfOneReadAndLfOfTheNext();
  void writesLinesInOrderWithCrLf();
  void writesALineAtOnceWhenNothingIsQueued();
  void aLineAfterQueuedOnesKeepsItsPlace_data();
  void aLineAfterQueuedOnesKeepsItsPlace();
  void stopEndsTheWholeProcessGroup_data();
  void stopEndsTheWholeProcessGroup();
  void nothingIsDeliveredAfterStop();
  void stopIsHarmlessWhenNotRunning();
  void stopFromInsideTheLineEvent_data();
  void stopFromInsideTheLineEvent();
  void runAgainAfterAStopMidLine_data();
  void runAgainAfterAStopMidLine();
  void releasingARunningLinkStopsIt();
  void clientThatCannotStart_data();
  void clientThatCannotStart();
  void sendsAfterTheClientEndedGoNowhere();
  void lookupSkipsTheCurrentFolderAndRelativePath();
  void lookupPrefersTheFrontEndsFolder();

 private:
  void Start(TDosCommand& link, const ClientScript& script);
  QTemporaryDir dir_;
};

void tst_Link::init() {
  // Nothing the link does may print on the terminal: QProcess warns when written to while not
  // running, and when destroyed while its process runs.
  QTest::failOnWarning(QRegularExpression(u".*"_s));
  QVERIFY(dir_.isValid());
}

void tst_Link::cleanup() { qunsetenv("VORLIK_SCRIPT"); }

void tst_Link::Start(TDosCommand& link, const ClientScript& script) {
  qputenv("VORLIK_SCRIPT", QByteArray::fromStdString(script.Text()));
  link.CommandLine = QStringLiteral(SCRIPTED_CLIENT);
  link.Run();
  QVERIFY(link.IsRunning());
}

void tst_Link::framing_data() {
  QTest::addColumn<QByteArray>("output");
  QTest::addColumn<int>("exitSignal");  // 0: exit normally after writing
  QTest::addColumn<Events>("events");

  QTest::newRow("CR LF and LF in one burst")
      << QByteArray("0:$1\r\n1:$2\n") << 0
      << Events{"add 0:$1", "entire 0:$1", "add 1:$2", "entire 1:$2"};
  QTest::newRow("lone CR ends a line")
      << QByteArray("a\rb\r") << 0 << Events{"add a", "entire a", "add b", "entire b"};
  QTest::newRow("NUL dropped, control bytes kept")
      << QByteArray(
             "0:\0$\0"
             "1\x1b\n",
             8)
      << 0 << Events{"add 0:$1\x1b", "entire 0:$1\x1b"};
  QTest::newRow("empty lines") << QByteArray("\n\r\n\n") << 0
                               << Events{"add ", "entire ", "add ", "entire ", "add ", "entire "};
  QTest::newRow("unfinished line at exit is delivered once, complete")
      << QByteArray("3:$4") << 0 << Events{"add 3:$4", "start 3:$4", "replace 3:$4", "entire 3:$4"};
  QTest::newRow("unfinished line when the client crashes")
      << QByteArray("ok\n2:$") << SIGSEGV
      << Events{"add ok", "entire ok", "add 2:$", "start 2:$", "replace 2:$", "entire 2:$"};
  QTest::newRow("unfinished line when the client aborts")
      << QByteArray("x") << SIGABRT << Events{"add x", "start x", "replace x", "entire x"};
}

void tst_Link::framing() {
  QFETCH(QByteArray, output);
  QFETCH(int, exitSignal);
  QFETCH(Events, events);

  TDosCommand link;
  Recorder recorder;
  recorder.Attach(link);
  ClientScript script;
  script.Write(output.toStdString());
  if (exitSignal != 0) script.Crash(exitSignal);
  Start(link, script);
  QTRY_VERIFY(!link.IsRunning());
  QCOMPARE(recorder.events, events);
}

void tst_Link::lineSplitAcrossReads() {
  TDosCommand link;
  Recorder recorder;
  recorder.Attach(link);
  Start(link, ClientScript().Write("0:$1").WaitForInput().Write("2\n").SleepForever());
  QTRY_COMPARE(recorder.lines, std::vector<std::string>{"0:$1"});
  link.SendLine("go", true);
  QTRY_COMPARE(recorder.lines, std::vector<std::string>{"0:$12"});
  QCOMPARE(recorder.events, (Events{"add 0:$1", "start 0:$1", "replace 0:$12", "entire 0:$12"}));
  link.Stop();
}

void tst_Link::crOfOneReadAndLfOfTheNext() {
  TDosCommand link;
  Recorder recorder;
  recorder.Attach(link);
  Start(link, ClientScript().Write("0:$1\r").WaitForInput().Write("\n1:$2\n"));
  QTRY_COMPARE(recorder.lines.size(), std::size_t{1});
  link.SendLine("go", true);
  QTRY_VERIFY(!link.IsRunning());
  QCOMPARE(recorder.lines, (std::vector<std::string>{"0:$1", "", "1:$2"}));
}

void tst_Link::writesLinesInOrderWithCrLf() {
  const QString received = dir_.filePath(u"received"_s);
  TDosCommand link;
  Start(link, ClientScript().EchoToFile(received.toStdString()));
  link.SendLine("0:$80000000", true);
  link.SendLine("0:$80000001", true);
  link.SendLine("raw", false);
  link.SendLine("0:$1", true);
  const QByteArray expected = "0:$80000000\r\n0:$80000001\r\nraw0:$1\r\n";
  QTRY_COMPARE(
      [&] {
        QFile file(received);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
      }(),
      expected);
  link.Stop();
}

static QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The line is in the pipe before SendLine returns: the client reads it while the event loop does
// not run at all, as when the window repaints after a click.
void tst_Link::writesALineAtOnceWhenNothingIsQueued() {
  const QString received = dir_.filePath(u"received"_s);
  TDosCommand link;
  Start(link, ClientScript().EchoToFile(received.toStdString()));
  link.SendLine("1:$FFFBFFFF", true);
  QCOMPARE(link.QueuedInput(), 0);
  QElapsedTimer clock;
  clock.start();
  while (FileBytes(received) != "1:$FFFBFFFF\r\n" && clock.elapsed() < 5000) QThread::msleep(5);
  QCOMPARE(FileBytes(received), QByteArray("1:$FFFBFFFF\r\n"));
  link.Stop();
}

// A click while earlier lines wait for a client that is slow to read goes behind them, never
// into the pipe ahead of them.
void tst_Link::aLineAfterQueuedOnesKeepsItsPlace_data() {
  QTest::addColumn<int>("lines");  // sent before the last one
  QTest::addColumn<bool>("queued");
  QTest::newRow("the pipe takes them all") << 3 << false;
  QTest::newRow("the pipe is full") << 40000 << true;
}

void tst_Link::aLineAfterQueuedOnesKeepsItsPlace() {
  QFETCH(int, lines);
  QFETCH(bool, queued);
  const QString received = dir_.filePath(u"received"_s);
  TDosCommand link;
  // The client reads nothing for a while, so the pipe fills.
  Start(link, ClientScript().Pause(300).EchoToFile(received.toStdString()));
  QByteArray expected;
  for (int i = 0; i < lines; ++i) {
    const std::string line = "2:$" + QByteArray::number(i, 16).rightJustified(8, '0').toStdString();
    link.SendLine(line, true);
    expected += QByteArray::fromStdString(line) + "\r\n";
  }
  QCOMPARE(link.QueuedInput() > 0, queued);
  // The client has woken and emptied the pipe meanwhile, while the event loop did not run: there
  // is room in the pipe, and still a queue before the new line.
  QThread::msleep(600);
  link.SendLine("0:$80000001", true);
  expected += "0:$80000001\r\n";
  QCOMPARE(link.QueuedInput() > 0, queued);
  QTRY_COMPARE_WITH_TIMEOUT(FileBytes(received).size(), expected.size(), 10000);
  QCOMPARE(FileBytes(received), expected);
  QCOMPARE(link.QueuedInput(), 0);
  link.Stop();
}

void tst_Link::stopEndsTheWholeProcessGroup_data() {
  QTest::addColumn<bool>("ignoreSigterm");
  QTest::addColumn<bool>("stopSelf");
  QTest::newRow("plain") << false << false;
  QTest::newRow("ignores SIGTERM") << true << false;
  QTest::newRow("stopped by SIGSTOP") << false << true;
}

void tst_Link::stopEndsTheWholeProcessGroup() {
  QFETCH(bool, ignoreSigterm);
  QFETCH(bool, stopSelf);
  const QString grandchildPid = dir_.filePath(u"grandchild"_s);
  ClientScript script;
  if (ignoreSigterm) script.IgnoreSigterm();
  script.Grandchild(grandchildPid.toStdString()).Write("ready\n");
  if (stopSelf) script.StopSelf();
  script.SleepForever();

  TDosCommand link;
  Recorder recorder;
  recorder.Attach(link);
  Start(link, script);
  const qint64 clientPid = link.ProcessId();
  QTRY_COMPARE(recorder.lines, std::vector<std::string>{"ready"});
  QTRY_VERIFY(ReadPid(grandchildPid) > 0);
  const qint64 grandchild = ReadPid(grandchildPid);

  link.Stop();
  QVERIFY(!link.IsRunning());
  QVERIFY(ProcessGone(clientPid));
  QTRY_VERIFY(ProcessGone(grandchild));
}

void tst_Link::nothingIsDeliveredAfterStop() {
  TDosCommand link;
  Recorder recorder;
  recorder.Attach(link);
  Start(link, ClientScript().Flood("1:$FFFBFFFF\r\n", 100'000'000));
  QTRY_VERIFY(recorder.events.size() > 1000);
  link.Stop();
  const std::size_t atStop = recorder.events.size();
  QTest::qWait(100);
  QCOMPARE(recorder.events.size(), atStop);
}

void tst_Link::stopIsHarmlessWhenNotRunning() {
  TDosCommand link;
  link.Stop();
  Start(link, ClientScript().Write("a\n"));
  QTRY_VERIFY(!link.IsRunning());
  link.Stop();
  link.Stop();
  link.SendLine("late", true);
}

// The window's line handler may close the window, and with it stop the link, while the link is
// delivering: the rest of that read, and the client's end, are then not delivered.
void tst_Link::stopFromInsideTheLineEvent_data() {
  QTest::addColumn<QByteArray>("output");
  QTest::addColumn<bool>("exits");      // the client exits after writing, else it sleeps
  QTest::addColumn<QString>("stopAt");  // the event whose handler stops the link
  QTest::addColumn<Events>("events");

  QTest::newRow("first of three lines in one read")
      << QByteArray("a\nb\nc\n") << false << u"entire a"_s << Events{"add a", "entire a"};
  QTest::newRow("middle line of a read") << QByteArray("a\nb\nc\n") << false << u"entire b"_s
                                         << Events{"add a", "entire a", "add b", "entire b"};
  QTest::newRow("an unfinished start") << QByteArray("a\npar") << false << u"start par"_s
                                       << Events{"add a", "entire a", "add par", "start par"};
  QTest::newRow("the unfinished line completed at the client's end")
      << QByteArray("x") << true << u"entire x"_s
      << Events{"add x", "start x", "replace x", "entire x"};
}

void tst_Link::stopFromInsideTheLineEvent() {
  QFETCH(QByteArray, output);
  QFETCH(bool, exits);
  QFETCH(QString, stopAt);
  QFETCH(Events, events);

  TDosCommand link;
  Recorder recorder;
  link.OutputLines = &recorder;
  int stops = 0;
  link.OnNewLine = [&](TDosCommand* sender, std::string_view line, TOutputType type) {
    const std::string event = (type == otEntireLine ? "entire " : "start ") + std::string(line);
    recorder.events.push_back(event);
    if (event == stopAt.toStdString()) {
      ++stops;
      sender->Stop();
    }
  };
  bool terminated = false;
  link.OnTerminated = [&](TDosCommand*, const TClientEnd&) { terminated = true; };
  ClientScript script;
  script.Write(output.toStdString());
  if (!exits) script.SleepForever();
  Start(link, script);
  const qint64 pid = link.ProcessId();
  QTRY_COMPARE(stops, 1);
  QVERIFY(!link.IsRunning());
  QVERIFY(ProcessGone(pid));
  QTest::qWait(100);
  QCOMPARE(recorder.events, events);
  QVERIFY2(!terminated, "the end of a client that was stopped was reported");
  // The link is usable as ever: stopping again does nothing, a send goes nowhere.
  link.Stop();
  link.SendLine("late", true);
}

// A client stopped in the middle of a line leaves nothing behind for the next one: its shown start
// is not replaced and a CR it ended on does not swallow the next client's first LF.
void tst_Link::runAgainAfterAStopMidLine_data() {
  QTest::addColumn<QByteArray>("first");  // the first client's output before it is stopped
  QTest::addColumn<QByteArray>("second");
  QTest::addColumn<Events>("eventsOfTheSecond");
  QTest::addColumn<std::vector<std::string>>("lines");

  QTest::newRow("stopped with an unfinished start shown")
      << QByteArray("half") << QByteArray("new\n") << Events{"add new", "entire new"}
      << std::vector<std::string>{"half", "new"};
  QTest::newRow("stopped after a CR at the end of a read")
      << QByteArray("a\r") << QByteArray("\nb\n") << Events{"add ", "entire ", "add b", "entire b"}
      << std::vector<std::string>{"a", "", "b"};
  QTest::newRow("stopped with an unfinished start, next one unfinished too")
      << QByteArray("half") << QByteArray("more")
      << Events{"add more", "start more", "replace more", "entire more"}
      << std::vector<std::string>{"half", "more"};
}

void tst_Link::runAgainAfterAStopMidLine() {
  QFETCH(QByteArray, first);
  QFETCH(QByteArray, second);
  QFETCH(Events, eventsOfTheSecond);
  QFETCH(std::vector<std::string>, lines);

  TDosCommand link;
  Recorder recorder;
  recorder.Attach(link);
  Start(link, ClientScript().Write(first.toStdString()).SleepForever());
  QTRY_COMPARE(recorder.lines.size(), std::size_t{1});
  QTest::qWait(20);  // nothing more is coming
  link.Stop();
  const std::size_t before = recorder.events.size();

  Start(link, ClientScript().Write(second.toStdString()));
  QTRY_VERIFY(!link.IsRunning());
  QCOMPARE(
      Events(recorder.events.begin() + static_cast<std::ptrdiff_t>(before), recorder.events.end()),
      eventsOfTheSecond);
  QCOMPARE(recorder.lines, lines);
}

void tst_Link::releasingARunningLinkStopsIt() {
  qint64 pid = 0;
  {
    TDosCommand link;
    Start(link, ClientScript().IgnoreSigterm().SleepForever());
    pid = link.ProcessId();
    QVERIFY(pid > 0);
  }
  QVERIFY(ProcessGone(pid));
}

void tst_Link::clientThatCannotStart_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("missing") << u"missing"_s;
  QTest::newRow("not executable") << u"plain"_s;
  QTest::newRow("a folder") << u"folder"_s;
  QTest::newRow("an empty executable file") << u"empty"_s;
}

void tst_Link::clientThatCannotStart() {
  QFETCH(QString, kind);
  const QTemporaryDir dir;
  const QString path = dir.filePath(u"Brennix.exe"_s);
  if (kind == u"plain"_s || kind == u"empty"_s) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    if (kind == u"plain"_s) file.write("#!/bin/sh\necho started\n");
    file.close();
    if (kind == u"empty"_s) QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
  } else if (kind == u"folder"_s) {
    QVERIFY(QDir(dir.path()).mkdir(u"Brennix.exe"_s));
  }
  TDosCommand link;
  Recorder recorder;
  recorder.Attach(link);
  link.CommandLine = path;
  link.Run();
  QTRY_VERIFY(!link.IsRunning());
  link.SendLine("0:$1", true);
  QTest::qWait(20);
  QVERIFY(recorder.events.empty());
}

void tst_Link::sendsAfterTheClientEndedGoNowhere() {
  TDosCommand link;
  Start(link, ClientScript().Exit(3));
  QTRY_VERIFY(!link.IsRunning());
  for (int i = 0; i < 3; ++i) link.SendLine("0:$1", true);
}

void tst_Link::lookupSkipsTheCurrentFolderAndRelativePath() {
  // A program that would leave a marker, planted in the current folder and in a relative PATH
  // entry, under a name found nowhere else.
  const QString marker = dir_.filePath(u"marker"_s);
  const QString name = u"planted-client"_s;
  QVERIFY(QDir(dir_.path()).mkdir(u"rel"_s));
  for (const QString& folder : {dir_.path(), dir_.filePath(u"rel"_s)}) {
    QFile file(folder + u'/' + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n");
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
  }
  const QString oldCwd = QDir::currentPath();
  const QByteArray oldPath = qgetenv("PATH");
  QDir::setCurrent(dir_.path());
  qputenv("PATH", ".::rel:" + oldPath);
  const auto restore = qScopeGuard([&] {
    QDir::setCurrent(oldCwd);
    qputenv("PATH", oldPath);
  });

  QCOMPARE(TDosCommand::FindProgram(name), QString());
  QCOMPARE(TDosCommand::FindProgram(u"rel/"_s + name), QString());
  TDosCommand link;
  link.CommandLine = name;
  link.Run();
  QVERIFY(!link.IsRunning());
  QTest::qWait(50);
  QVERIFY(!QFile::exists(marker));

  // The same program on an absolute PATH entry is found.
  qputenv("PATH", dir_.filePath(u"rel"_s).toUtf8() + ':' + oldPath);
  QCOMPARE(TDosCommand::FindProgram(name), dir_.filePath(u"rel/"_s + name));
}

void tst_Link::lookupPrefersTheFrontEndsFolder() {
  // The scripted client lies beside this test; a same-named program earlier on PATH loses.
  const QString name = QFileInfo(QStringLiteral(SCRIPTED_CLIENT)).fileName();
  QFile other(dir_.filePath(name));
  QVERIFY(other.open(QIODevice::WriteOnly));
  other.close();
  QVERIFY(other.setPermissions(other.permissions() | QFile::ExeOwner));
  const QByteArray oldPath = qgetenv("PATH");
  qputenv("PATH", dir_.path().toUtf8() + ':' + oldPath);
  const auto restore = qScopeGuard([&] { qputenv("PATH", oldPath); });
  QCOMPARE(TDosCommand::FindProgram(name), QCoreApplication::applicationDirPath() + u'/' + name);
}

QTEST_GUILESS_MAIN(tst_Link)
#include "tst_link.moc"
