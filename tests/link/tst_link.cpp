// The client link against real child processes: framing of what a client writes, the order of
// log updates and line events, writing to the client, and stopping it with all it started.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/dos_command.h"
#include "client_ends.h"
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
  // Keeps a line event as "entire x" or "start x", and returns it.
  const std::string& LineEvent(std::string_view line, TOutputType type) {
    return events.emplace_back((type == otEntireLine ? "entire " : "start ") + std::string(line));
  }
  void Attach(TDosCommand& link) {
    link.OutputLines = this;
    link.AddLineListener(
        [this](TDosCommand*, std::string_view line, TOutputType type) { LineEvent(line, type); });
  }
  std::vector<std::string> lines;
  std::vector<std::string> events;
};

using Events = std::vector<std::string>;

// Runs the event loop until `done` holds or five seconds have passed; true if it holds. Unlike
// QTRY_* it looks again after every event rather than every 50 ms, which many short waits notice.
bool WaitFor(const std::function<bool()>& done) {
  const QDeadlineTimer deadline(5000);
  QTimer wake;  // so that a quiet loop still looks at the deadline
  wake.start(10);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Gone for good: neither running nor a zombie. The link reaps its client, and what the client left
// behind is handed to this process (the link makes it a subreaper) and reaped by the link too.
bool Gone(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

bool Running(qint64 pid) {
  QFile stat(u"/proc/%1/stat"_s.arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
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
  void clientEndsMidLine_data();
  void clientEndsMidLine();
  void lineSplitAcrossReads();
  void crOfOneReadAndLfOfTheNext();
  void writesLinesInOrderWithCrLf();
  void writesALineAtOnceWhenNothingIsQueued();
  void aLineAfterQueuedOnesKeepsItsPlace_data();
  void aLineAfterQueuedOnesKeepsItsPlace();
  void endingTheLinkEndsTheWholeGroup_data();
  void endingTheLinkEndsTheWholeGroup();
  void nothingIsDeliveredAfterStop();
  void stopIsHarmlessWhenNotRunning();
  void stopFromInsideTheLineEvent_data();
  void stopFromInsideTheLineEvent();
  void runAgainAfterAStopMidLine_data();
  void runAgainAfterAStopMidLine();
  void restartFromInsideTheLineEvent_data();
  void restartFromInsideTheLineEvent();
  void clientThatCannotStart_data();
  void clientThatCannotStart();
  void sendsAfterTheClientEndedGoNowhere();
  void everyListenerHearsEveryEvent();
  void aChildSetUpHandsDescriptorsAndEnvironment();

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
  QTest::addColumn<Events>("events");

  QTest::newRow("CR LF and LF in one burst")
      << QByteArray("0:$1\r\n1:$2\n")
      << Events{"add 0:$1", "entire 0:$1", "add 1:$2", "entire 1:$2"};
  QTest::newRow("lone CR ends a line")
      << QByteArray("a\rb\r") << Events{"add a", "entire a", "add b", "entire b"};
  QTest::newRow("NUL dropped, control bytes kept") << QByteArray(
                                                          "0:\0$\0"
                                                          "1\x1b\n",
                                                          8)
                                                   << Events{"add 0:$1\x1b", "entire 0:$1\x1b"};
  QTest::newRow("empty lines") << QByteArray("\n\r\n\n")
                               << Events{"add ", "entire ", "add ", "entire ", "add ", "entire "};
}

void tst_Link::framing() {
  QFETCH(QByteArray, output);
  QFETCH(Events, events);

  TDosCommand link;
  Recorder recorder;
  recorder.Attach(link);
  Start(link, ClientScript().Write(output.toStdString()));
  QTRY_VERIFY(!link.IsRunning());
  QCOMPARE(recorder.events, events);
}

// However the client ends, by a signal or an exit of its own, an unfinished last line is
// delivered once, complete, and replaces the start that was shown of it.
void tst_Link::clientEndsMidLine_data() {
  QTest::addColumn<QByteArray>("first");
  QTest::addColumn<QByteArray>("rest");  // written once the link has shown `first` and answered
  QTest::addColumn<int>("signal");       // 0: exits with `code`
  QTest::addColumn<int>("code");
  QTest::addColumn<std::vector<std::string>>("log");
  // All of them when the client ends right after `first`; otherwise where the reads fall decides
  // the updates in between, and only the last event is fixed.
  QTest::addColumn<Events>("events");

  for (const ClientEndKind& end : kClientEndKinds)
    QTest::addRow("%s after the start was shown", end.name)
        << QByteArray("ok\n2:$") << QByteArray("8") << end.signal << end.code
        << std::vector<std::string>{"ok", "2:$8"} << Events{"entire 2:$8"};
  QTest::newRow("exit 0 right after writing")
      << QByteArray("3:$4") << QByteArray() << 0 << 0 << std::vector<std::string>{"3:$4"}
      << Events{"add 3:$4", "start 3:$4", "replace 3:$4", "entire 3:$4"};
  QTest::newRow("SIGSEGV right after writing")
      << QByteArray("ok\n2:$") << QByteArray() << SIGSEGV << 0
      << std::vector<std::string>{"ok", "2:$"}
      << Events{"add ok", "entire ok", "add 2:$", "start 2:$", "replace 2:$", "entire 2:$"};
  QTest::newRow("SIGABRT right after writing")
      << QByteArray("x") << QByteArray() << SIGABRT << 0 << std::vector<std::string>{"x"}
      << Events{"add x", "start x", "replace x", "entire x"};
}

void tst_Link::clientEndsMidLine() {
  QFETCH(QByteArray, first);
  QFETCH(QByteArray, rest);
  QFETCH(int, signal);
  QFETCH(int, code);
  QFETCH(std::vector<std::string>, log);
  QFETCH(Events, events);

  ClientScript script;
  script.Write(first.toStdString());
  if (!rest.isEmpty()) script.WaitForInput().Write(rest.toStdString());
  EndAs(script, signal, code);
  TDosCommand link;
  Recorder recorder;
  recorder.Attach(link);
  Start(link, script);
  if (!rest.isEmpty()) {
    const std::vector<std::string> shown{"ok", "2:$"};
    WaitFor([&] { return recorder.lines == shown; });
    QCOMPARE(recorder.lines, shown);
    link.SendLine("go", true);
  }
  QVERIFY(WaitFor([&] { return !link.IsRunning(); }));
  QCOMPARE(recorder.lines, log);
  std::vector<std::string> complete;
  for (const std::string& event : recorder.events)
    if (event.starts_with("entire ")) complete.push_back(event.substr(7));
  QCOMPARE(complete, log);
  if (rest.isEmpty())
    QCOMPARE(recorder.events, events);
  else
    QCOMPARE(recorder.events.back(), events.back());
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
  // The client reads nothing until told, so the pipe fills.
  const QString go = dir_.filePath(u"go"_s);
  QFile::remove(go);  // the rows share the folder
  Start(link, ClientScript().WaitForFile(go.toStdString()).EchoToFile(received.toStdString()));
  QByteArray expected;
  for (int i = 0; i < lines; ++i) {
    const std::string line = "2:$" + QByteArray::number(i, 16).rightJustified(8, '0').toStdString();
    link.SendLine(line, true);
    expected += QByteArray::fromStdString(line) + "\r\n";
  }
  QCOMPARE(link.QueuedInput() > 0, queued);
  // The client wakes and empties the pipe, while the event loop does not run: there is room in
  // the pipe, and still a queue before the new line.
  QVERIFY(QFile(go).open(QIODevice::WriteOnly));
  const qint64 inPipe = expected.size() - qint64(link.QueuedInput());
  QElapsedTimer drained;
  drained.start();
  while (FileBytes(received).size() < inPipe && drained.elapsed() < 30000) QThread::msleep(5);
  QCOMPARE(FileBytes(received).size(), inPipe);
  link.SendLine("0:$80000001", true);
  expected += "0:$80000001\r\n";
  QCOMPARE(link.QueuedInput() > 0, queued);
  QTRY_COMPARE_WITH_TIMEOUT(FileBytes(received).size(), expected.size(), 10000);
  QCOMPARE(FileBytes(received), expected);
  QCOMPARE(link.QueuedInput(), 0);
  link.Stop();
}

// Whatever the client did, ending the link ends its whole process group, also what an ended
// client left running, and reaps all of it: no zombie is left behind either.
void tst_Link::endingTheLinkEndsTheWholeGroup_data() {
  QTest::addColumn<QString>("client");
  QTest::addColumn<QString>("ending");  // how the link is ended
  QTest::newRow("runs, Stop") << u"runs"_s << u"Stop"_s;
  QTest::newRow("ignores SIGTERM, Stop") << u"ignores SIGTERM"_s << u"Stop"_s;
  QTest::newRow("stopped by SIGSTOP, Stop") << u"stopped by SIGSTOP"_s << u"Stop"_s;
  QTest::newRow("ignores SIGTERM, link destroyed") << u"ignores SIGTERM"_s << u"destroyed"_s;
  QTest::newRow("ended with exit 0, Stop") << u"exit 0"_s << u"Stop"_s;
  QTest::newRow("ended with exit 5, Stop") << u"exit 5"_s << u"Stop"_s;
  QTest::newRow("crashed, Stop") << u"SIGSEGV"_s << u"Stop"_s;
  QTest::newRow("ended, Stop twice") << u"exit 0"_s << u"Stop twice"_s;
  QTest::newRow("ended, the next client started") << u"exit 0"_s << u"Run again"_s;
}

void tst_Link::endingTheLinkEndsTheWholeGroup() {
  QFETCH(QString, client);
  QFETCH(QString, ending);
  // A file of each row's own, so no row reads the pid an earlier one left.
  const QString pidFile =
      dir_.filePath(u"grandchild-%1"_s.arg(QString::fromLatin1(QTest::currentDataTag())));
  ClientScript script;
  if (client == u"ignores SIGTERM"_s) script.IgnoreSigterm();
  script.Grandchild(pidFile.toStdString(), 600).Write("ready\n");
  if (client == u"stopped by SIGSTOP"_s) script.StopSelf();
  const bool ends = client.startsWith(u"exit"_s) || client == u"SIGSEGV"_s;
  if (client == u"SIGSEGV"_s)
    script.Crash(SIGSEGV);
  else if (ends)
    script.Exit(client.mid(5).toInt());
  else
    script.SleepForever();

  auto link = std::make_unique<TDosCommand>();
  Recorder recorder;
  recorder.Attach(*link);
  bool ended = false;
  link->AddTerminatedListener([&](TDosCommand*, const TClientEnd&) { ended = true; });
  Start(*link, script);
  const qint64 clientPid = link->ProcessId();
  WaitFor([&] { return !recorder.lines.empty(); });
  QCOMPARE(recorder.lines, std::vector<std::string>{"ready"});
  // The grandchild's pid is written before the client's line.
  const qint64 grandchild = ReadPid(pidFile);
  QVERIFY(grandchild > 0);
  // A failed check must not leave the sleeper for its ten minutes.
  const auto cleanup = qScopeGuard([&] {
    if (QTest::currentTestFailed()) ::kill(static_cast<pid_t>(grandchild), SIGKILL);
  });
  if (ends) {
    QVERIFY(WaitFor([&] { return ended; }));
    QVERIFY(!link->IsRunning());
    // The client is gone; what it left runs on until the link is ended.
    QTest::qWait(50);
    QVERIFY(Running(grandchild));
  }

  if (ending == u"destroyed"_s) {
    link.reset();
  } else if (ending == u"Run again"_s) {
    qputenv("VORLIK_SCRIPT", QByteArray::fromStdString(ClientScript().SleepForever().Text()));
    link->Run();
    QVERIFY(link->IsRunning());
  } else {
    link->Stop();
    QVERIFY(!link->IsRunning());
  }
  QVERIFY(Gone(clientPid));
  QVERIFY(Gone(grandchild));
  if (ending == u"Stop twice"_s) link->Stop();
  if (ending == u"Run again"_s) {
    const qint64 next = link->ProcessId();
    link->Stop();
    QVERIFY(Gone(next));
  }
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
  link.AddLineListener([&](TDosCommand* sender, std::string_view line, TOutputType type) {
    if (recorder.LineEvent(line, type) == stopAt.toStdString()) {
      ++stops;
      sender->Stop();
    }
  });
  bool terminated = false;
  link.AddTerminatedListener([&](TDosCommand*, const TClientEnd&) { terminated = true; });
  ClientScript script;
  script.Write(output.toStdString());
  if (!exits) script.SleepForever();
  Start(link, script);
  const qint64 pid = link.ProcessId();
  QTRY_COMPARE(stops, 1);
  QVERIFY(!link.IsRunning());
  QVERIFY(Gone(pid));
  QTest::qWait(100);
  QCOMPARE(recorder.events, events);
  QVERIFY2(!terminated, "the end of a client that was stopped was reported");
  // The link is usable as ever: stopping again does nothing, a send goes nowhere.
  link.Stop();
  link.SendLine("late", true);
}

// A handler that restarts the link gets nothing more of the old client: not the rest of its read,
// not its end; the new client's output comes whole, from its first byte.
void tst_Link::restartFromInsideTheLineEvent_data() {
  QTest::addColumn<QByteArray>("output");
  QTest::addColumn<bool>("exits");
  QTest::addColumn<QString>("restartAt");  // the first such event restarts the link
  QTest::addColumn<Events>("events");

  QTest::newRow("first of three lines in one read")
      << QByteArray("a\nb\nc\n") << false << u"entire a"_s
      << Events{"add a", "entire a", "add a", "entire a", "add b", "entire b", "add c", "entire c"};
  QTest::newRow("an unfinished start") << QByteArray("a\npar") << false << u"start par"_s
                                       << Events{"add a", "entire a", "add par", "start par",
                                                 "add a", "entire a", "add par", "start par"};
  QTest::newRow("the unfinished line completed at the client's end")
      << QByteArray("x") << true << u"entire x"_s
      << Events{"add x",   "start x",   "replace x", "entire x",  "add x",
                "start x", "replace x", "entire x",  "terminated"};
}

void tst_Link::restartFromInsideTheLineEvent() {
  QFETCH(QByteArray, output);
  QFETCH(bool, exits);
  QFETCH(QString, restartAt);
  QFETCH(Events, events);

  TDosCommand link;
  Recorder recorder;
  link.OutputLines = &recorder;
  int restarts = 0;
  link.AddLineListener([&](TDosCommand* sender, std::string_view line, TOutputType type) {
    if (recorder.LineEvent(line, type) == restartAt.toStdString() && restarts++ == 0)
      sender->Restart();
  });
  link.AddTerminatedListener(
      [&](TDosCommand*, const TClientEnd&) { recorder.events.push_back("terminated"); });
  ClientScript script;
  script.Write(output.toStdString());
  if (!exits) script.SleepForever();
  Start(link, script);
  const qint64 first = link.ProcessId();
  QVERIFY(WaitFor([&] { return recorder.events.size() >= events.size(); }));
  QTest::qWait(100);
  QCOMPARE(recorder.events, events);
  QVERIFY(first > 0);
  QVERIFY(Gone(first));
  link.Stop();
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

// Many listeners, in the order added; once one has restarted the link, the later ones do not get
// that line (it is the old client's), and each hears the old client's end and the new one's lines.
void tst_Link::everyListenerHearsEveryEvent() {
  TDosCommand link;
  std::vector<std::string> heard;
  int restarts = 0;
  for (const std::string name : {"a", "b", "c"}) {
    link.AddLineListener([&, name](TDosCommand* sender, std::string_view line, TOutputType type) {
      if (type != otEntireLine) return;
      heard.push_back(name + " " + std::string(line));
      if (name == "b" && line == "restart" && restarts++ == 0) sender->Restart();
    });
    link.AddTerminatedListener([&, name](TDosCommand*, const TClientEnd& end) {
      heard.push_back(name + " end " + std::to_string(end.code));
    });
  }
  Start(link, ClientScript().Write("up\nrestart\n").Exit(4));
  QVERIFY(WaitFor([&] { return heard.size() >= 14; }));
  QCOMPARE(heard, (std::vector<std::string>{"a up", "b up", "c up", "a restart", "b restart",
                                            "a up", "b up", "c up", "a restart", "b restart",
                                            "c restart", "a end 4", "b end 4", "c end 4"}));
}

// What a set-up hands the client: a descriptor kept across the exec (the client writes to it) and
// its environment changed, a variable of ours removed, one of its own set, for every start.
void tst_Link::aChildSetUpHandsDescriptorsAndEnvironment() {
  int pipe[2];
  // Not blocking: a descriptor the client did not get must fail the test, not hang it.
  QVERIFY(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) == 0);
  class Setup : public TChildSetup {
   public:
    explicit Setup(int fd) : fd_(fd) {}
    TChildExtras Prepare() override {
      ++prepared;
      return {{fd_}, {{u"LINK_TEST_FD"_s, QString::number(fd_)}}, {u"LINK_TEST_OURS"_s}, {}};
    }
    void Started() override { ++started; }
    void Released() override { ++released; }
    int prepared = 0, started = 0, released = 0;

   private:
    int fd_;
  } setup(pipe[1]);
  const QString client = dir_.filePath(u"setup-client"_s);
  QFile file(client);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(
      "#!/bin/sh\necho \"fd=$LINK_TEST_FD ours=[$LINK_TEST_OURS]\"\n"
      "echo through >&$LINK_TEST_FD\nexec sleep 60\n");
  file.close();
  QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
  qputenv("LINK_TEST_OURS", "not for the client");
  TDosCommand link;
  Recorder recorder;
  recorder.Attach(link);
  link.AddChildSetup(&setup);
  link.CommandLine = client;
  link.Run();
  QVERIFY(link.IsRunning());
  QVERIFY(WaitFor([&] { return !recorder.lines.empty(); }));
  qunsetenv("LINK_TEST_OURS");
  QCOMPARE(recorder.lines, std::vector<std::string>{"fd=" + std::to_string(pipe[1]) + " ours=[]"});
  char through[16] = {};
  ssize_t got = 0;
  QVERIFY(WaitFor([&] { return (got = ::read(pipe[0], through, sizeof through)) > 0; }));
  QCOMPARE(got, ssize_t(8));
  QCOMPARE(QByteArray(through), QByteArray("through\n"));
  QCOMPARE(setup.prepared, 1);
  QCOMPARE(setup.started, 1);
  link.Restart();
  QCOMPARE(setup.released, 1);
  QCOMPARE(setup.prepared, 2);
  link.Stop();
  QCOMPARE(setup.released, 2);
  ::close(pipe[0]);
  ::close(pipe[1]);
}

QTEST_GUILESS_MAIN(tst_Link)
#include "tst_link.moc"
