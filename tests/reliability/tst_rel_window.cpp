// The window against clients that end in the middle of a line, resist being ended or leave
// processes behind, flood while the window closes, close their input, or trickle their output a
// byte at a time.
#include <signal.h>
#include <sys/wait.h>

#include <QPointer>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "app/VORLIK1.h"
#include "client_ends.h"
#include "client_script.h"
#include "reliability_support.h"
#include "window_program.h"
#include "window_support.h"

using namespace Qt::StringLiterals;
using namespace reliability;

Q_DECLARE_METATYPE(std::string)

// TForm1 lets its test class see inside; these tests take that name for the same access.
class tst_Window : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();
  void clientEndsMidLine_data();
  void clientEndsMidLine();
  void closingEndsTheClientAndItsGroup_data();
  void closingEndsTheClientAndItsGroup();
  void closingInTheMiddleOfAFlood_data();
  void closingInTheMiddleOfAFlood();
  void clientClosesItsInput();
  void clientClosesItsInputAsProgram();
  void killedFrontEndTakesItsClient_data();
  void killedFrontEndTakesItsClient();
  void trickleShowsTheLinesOfABurst_data();
  void trickleShowsTheLinesOfABurst();

 private:
  static bool ClientRunning(const TForm1& form) {
    return form.ClientCommand && form.ClientCommand->IsRunning();
  }
  static void CheckUsable(TForm1& form);
  QStringList RunToEnd(const ClientScript& script);

  std::unique_ptr<ProgramDisplay> display_;
  std::unique_ptr<QTemporaryDir> scratch_;
};

void tst_Window::initTestCase() {
  FilterOffscreenNoise();
  display_ = std::make_unique<ProgramDisplay>();
  QVERIFY2(display_->Failure().isEmpty(), qPrintable(display_->Failure()));
}

void tst_Window::cleanupTestCase() { display_.reset(); }

void tst_Window::init() {
  QTest::failOnWarning(AnyMessageButOffscreenNoise());
  scratch_ = std::make_unique<QTemporaryDir>();
  QVERIFY(scratch_->isValid());
}

void tst_Window::cleanup() {
  qunsetenv("VORLIK_SCRIPT");
  scratch_.reset();
}

// The window answers clicks and its menu after what the client did.
void tst_Window::CheckUsable(TForm1& form) {
  const QStringList before = LogLines(form);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  if (!form.FGPIO1->isChecked()) form.FGPIO1->trigger();
  QVERIFY(!form.N1->isChecked());
  QCheckBox* const box = PortBox(form, 4, true, 0);
  const bool wasChecked = box->isChecked();
  Click(box);
  QCOMPARE(box->isChecked(), !wasChecked);
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20),
                          form.Image1->mapToGlobal(QPoint(20, 20)));
  QApplication::sendEvent(form.Image1, &event);
  QTRY_VERIFY(form.PopupMenu1->isVisible());
  form.PopupMenu1->hide();
  form.N1->trigger();
  QCOMPARE(form.OuterSize(), QSize(892, 354));
  form.FGPIO1->trigger();
  QCOMPARE(form.OuterSize(), QSize(290, 354));
  QVERIFY(form.LogMemo->isVisible());
  QCOMPARE(LogLines(form), before);
}

// The same ends as the link's table, seen through the window.
void tst_Window::clientEndsMidLine_data() {
  QTest::addColumn<int>("signal");  // 0: exits with `code`
  QTest::addColumn<int>("code");
  for (const ClientEndKind& end : kClientEndKinds)
    QTest::newRow(end.name) << end.signal << end.code;
}

void tst_Window::clientEndsMidLine() {
  QFETCH(int, signal);
  QFETCH(int, code);
  // The start of the line shows first; the click the client waits for lets it finish the word
  // and end without a line end.
  ClientScript script;
  script.Write("hello\n2:$").WaitForInput().Write("8");
  EndAs(script, signal, code);
  std::vector<std::string> complete;
  auto form = OpenWindow(script);
  Tap(*form->ClientCommand, [&](std::string_view line, TOutputType type) {
    if (type == otEntireLine) complete.emplace_back(line);
  });
  form->FGPIO1->trigger();
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  QTRY_COMPARE(LogLines(*form), (QStringList{u"hello"_s, u"2:$"_s}));
  Click(PortBox(*form, 0, true, 31));
  QTRY_VERIFY(!ClientRunning(*form));
  QCOMPARE(LogLines(*form), (QStringList{u"hello"_s, u"2:$8"_s}));
  QCOMPARE(complete, (std::vector<std::string>{"hello", "2:$8"}));
  // Decoded, so delivered as a complete line: port 2 shows the word 8.
  QTRY_VERIFY(PortBox(*form, 2, false, 3)->isChecked());
  CheckUsable(*form);
  QVERIFY(form->close());
}

// Closing the window ends the client at once and everything in its process group, whether the
// client resists or has long ended by itself, and reaps them all; the window stays as it was.
void tst_Window::closingEndsTheClientAndItsGroup_data() {
  QTest::addColumn<bool>("ignoreSigterm");
  QTest::addColumn<bool>("stopSelf");
  QTest::addColumn<bool>("grandchild");
  QTest::addColumn<bool>("endsFirst");  // the client exits before the window closes
  QTest::newRow("ignores SIGTERM") << true << false << false << false;
  QTest::newRow("stopped by SIGSTOP") << false << true << false << false;
  QTest::newRow("grandchild holds the pipe") << false << false << true << false;
  QTest::newRow("all three") << true << true << true << false;
  QTest::newRow("ended by itself, its grandchild runs on") << false << false << true << true;
}

void tst_Window::closingEndsTheClientAndItsGroup() {
  QFETCH(bool, ignoreSigterm);
  QFETCH(bool, stopSelf);
  QFETCH(bool, grandchild);
  QFETCH(bool, endsFirst);
  const QString pidFile = scratch_->filePath(u"client.pid"_s);
  const QString grandchildFile = scratch_->filePath(u"grandchild.pid"_s);
  ClientScript script;
  if (ignoreSigterm) script.IgnoreSigterm();
  script.WritePidFile(pidFile.toStdString());
  if (grandchild) script.Grandchild(grandchildFile.toStdString(), 600);
  script.Write("ready\n");
  if (stopSelf) script.StopSelf();
  if (endsFirst)
    script.Exit(0);
  else
    script.SleepForever();

  auto form = OpenWindow(script);
  form->show();
  QTRY_VERIFY(LogHasLine(*form, u"ready"_s));
  QTRY_VERIFY(ReadPid(pidFile) > 0);
  const qint64 pid = ReadPid(pidFile);
  qint64 grandchildPid = 0;
  if (grandchild) {
    QTRY_VERIFY(ReadPid(grandchildFile) > 0);
    grandchildPid = ReadPid(grandchildFile);
  }
  // A failed check must not leave the sleeper for its ten minutes.
  const auto cleanup = qScopeGuard([&] {
    if (QTest::currentTestFailed() && grandchildPid > 0)
      ::kill(static_cast<pid_t>(grandchildPid), SIGKILL);
  });
  if (stopSelf) QTRY_COMPARE(ReadProcStat(pid).state, 'T');
  if (endsFirst) {
    QTRY_VERIFY(!ClientRunning(*form));
    QTest::qWait(50);
    QVERIFY(!ProcessGone(grandchildPid));
  }

  // How long closing takes is bench/bench_close.cpp's figure; here, what is left when it returns.
  QVERIFY(form->close());
  qInfo("the client right after closing: %s", qPrintable(Remains(pid)));
  QVERIFY(!form->ClientCommand);
  // Ended and reaped before close returns, the client and what it left behind: neither running
  // nor a zombie.
  QCOMPARE(ReadProcStat(pid).state, char{0});
  if (grandchild) QCOMPARE(ReadProcStat(grandchildPid).state, char{0});
  QCOMPARE(LiveMembersOfGroup(pid), QList<qint64>());
  // The log and the panels stay as they were, and a click goes nowhere.
  QCOMPARE(LogLines(*form), QStringList{u"ready"_s});
  form->FGPIO1->trigger();
  Click(PortBox(*form, 0, true, 0));
  QVERIFY(PortBox(*form, 0, true, 0)->isChecked());
}

void tst_Window::closingInTheMiddleOfAFlood_data() {
  QTest::addColumn<std::string>("script");
  QTest::addColumn<int>("before");  // deliveries before the window closes
  QTest::newRow("port lines") << ClientScript().Flood("1:$FFFBFFFF\r\n", 1'000'000'000).Text()
                              << 20000;
  QTest::newRow("random bytes") << ClientScript().FloodRandom(1ULL << 40, 5).Text() << 20000;
  QTest::newRow("no line end") << ClientScript().NoLineEnd(1ULL << 40).Text() << 200;
}

void tst_Window::closingInTheMiddleOfAFlood() {
  QFETCH(std::string, script);
  QFETCH(int, before);
  std::uint64_t handled = 0;
  std::uint64_t handledAfterClose = 0;
  bool closing = false;
  qputenv("VORLIK_SCRIPT", QByteArray::fromStdString(script));
  auto form = std::make_unique<TForm1>();
  Tap(*form->ClientCommand, [&](std::string_view, TOutputType) {
    ++handled;
    if (closing) ++handledAfterClose;
  });
  form->show();
  QTRY_VERIFY_WITH_TIMEOUT(handled > static_cast<std::uint64_t>(before), 30000);
  QVERIFY(ClientRunning(*form));
  const QPointer<QProcess> process = form->ClientCommand->findChild<QProcess*>();
  QVERIFY(process);
  const qint64 pid = form->ClientCommand->ProcessId();

  closing = true;
  QVERIFY(form->close());
  const qsizetype logLines = form->LogMemo->LineCount();
  const QString lastLine = form->LogMemo->LineText(logLines - 1);
  // Once the process object is gone, nothing of the client is left that could deliver a line.
  QTRY_VERIFY(process.isNull());
  QCOMPARE(handledAfterClose, std::uint64_t{0});
  QCOMPARE(form->LogMemo->LineCount(), logLines);
  QCOMPARE(form->LogMemo->LineText(logLines - 1), lastLine);
  QTRY_COMPARE(ReadProcStat(pid).state, char{0});
  qInfo("closed after %llu deliveries; none after", static_cast<unsigned long long>(handled));
  CheckUsable(*form);
}

void tst_Window::clientClosesItsInput() {
  auto form = OpenWindow(ClientScript().CloseStdin().Write("closed\n").SleepForever());
  form->FGPIO1->trigger();
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  QTRY_VERIFY(LogHasLine(*form, u"closed"_s));
  const qint64 pid = form->ClientCommand->ProcessId();
  const QList<QCheckBox*> inputs = InputBoxes(*form);
  QCOMPARE(inputs.size(), 160);
  for (int i = 0; i < 500; ++i) {
    Click(inputs[i % inputs.size()]);
    QCoreApplication::processEvents();
  }
  // Every click went through the window; the client, which no longer reads, runs on.
  QVERIFY(ClientRunning(*form));
  QVERIFY(ReadProcStat(pid).state != 0);
  CheckUsable(*form);
  QVERIFY(form->close());
  QTRY_COMPARE(ReadProcStat(pid).state, char{0});
}

void tst_Window::clientClosesItsInputAsProgram() {
  // A program of its own starts with SIGPIPE at its default, which ends the process: a write to
  // the closed pipe must not raise it.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(
      u"VORLIK_SCRIPT"_s,
      QString::fromStdString(ClientScript().CloseStdin().Write("closed\n").SleepForever().Text()));
  const ProgramRun run = RunAsProgram({u"--wait-line"_s, u"closed"_s, u"--clicks"_s, u"500"_s},
                                      scratch_->path(), *display_, environment);
  qInfo("on %s: exit %d (%s), stderr %lld bytes", qPrintable(display_->Name()), run.code,
        run.status == QProcess::NormalExit ? "normal" : "crashed",
        static_cast<long long>(run.err.size()));
  QVERIFY(run.finished);
  QCOMPARE(run.status, QProcess::NormalExit);
  QCOMPARE(run.code, 0);
  QCOMPARE(run.err, QByteArray());
  QCOMPARE(run.out, QByteArray());
}

// A front-end that dies without closing its window (SIGKILL, the OOM killer) cannot stop its
// client; the client must not live on, even one that never reads the input queued for it.
void tst_Window::killedFrontEndTakesItsClient_data() {
  QTest::addColumn<QString>("client");
  QTest::newRow("never reads") << u"deaf"_s;
  QTest::newRow("never reads, ignores SIGTERM") << u"stubborn"_s;
  QTest::newRow("stopped by SIGSTOP") << u"stopped"_s;
}

void tst_Window::killedFrontEndTakesItsClient() {
  QFETCH(QString, client);
  const QString pidFile = scratch_->filePath(u"client.pid"_s);
  ClientScript script;
  script.WritePidFile(pidFile.toStdString());
  if (client == u"stubborn"_s) script.IgnoreSigterm();
  if (client == u"stopped"_s)
    script.StopSelf();
  else
    script.NeverRead();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"VORLIK_SCRIPT"_s, QString::fromStdString(script.Text()));
  QProcess program;
  // More input than a pipe holds, so that the front-end has lines queued for the client.
  StartAsProgram(program, {u"--clicks"_s, u"8000"_s, u"--hold"_s, u"1"_s}, scratch_->path(),
                 *display_, environment);
  QVERIFY(program.waitForStarted());
  QVERIFY2(WaitUntil(
               [&] {
                 return program.state() != QProcess::Running ||
                        program.readAllStandardOutput().contains("holding");
               },
               120000),
           "the program never got through its clicks");
  QCOMPARE(program.state(), QProcess::Running);
  const qint64 pid = ReadPid(pidFile);
  QVERIFY(pid > 0);
  QVERIFY(!ProcessGone(pid));

  ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
  QVERIFY(program.waitForFinished(10000));
  // Once an in-process link has made this test a subreaper, the orphaned client is handed to us
  // and stays a zombie of ours until reaped: reap it, as init would. It was never our QProcess's.
  QVERIFY2(WaitUntil(
               [pid] {
                 ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
                 return ProcessGone(pid);
               },
               10000),
           qPrintable(u"the client outlived the killed front-end: "_s + Remains(pid)));
}

void tst_Window::trickleShowsTheLinesOfABurst_data() {
  QTest::addColumn<std::string>("output");
  QTest::addColumn<bool>("hasCrLf");  // compared without the empty lines a split CR LF gives
  QTest::newRow("port lines") << std::string("hello\n2:$5\n0:$40000\n3:$1") << false;
  QTest::newRow("lone CRs and NUL") << std::string("a\rb\0c\r\rd\n", 10) << false;
  QTest::newRow("random bytes") << FloodRandomBytes(2048, 11) << true;
}

QStringList tst_Window::RunToEnd(const ClientScript& script) {
  auto form = OpenWindow(script);
  if (!WaitUntil([&] { return !ClientRunning(*form); }, 60000)) return {u"<hangs>"_s};
  return LogLines(*form);
}

void tst_Window::trickleShowsTheLinesOfABurst() {
  QFETCH(std::string, output);
  QFETCH(bool, hasCrLf);
  QStringList burst = RunToEnd(ClientScript().Write(output));
  QStringList trickle = RunToEnd(ClientScript().Trickle(output));
  QVERIFY(!burst.isEmpty());
  qInfo("%lld lines from the burst, %lld from the trickle", static_cast<long long>(burst.size()),
        static_cast<long long>(trickle.size()));
  if (hasCrLf) {
    const qsizetype burstEmpty = burst.removeAll(QString());
    const qsizetype trickleEmpty = trickle.removeAll(QString());
    QVERIFY(trickleEmpty >= burstEmpty);
  }
  QCOMPARE(trickle, burst);
}

int main(int argc, char** argv) {
  if (IsProgramRun(argc, argv)) return RunWindowAsProgram(argc, argv);
  const reliability::SessionRuntimeFolder runtime;
  QApplication application(argc, argv);
  application.setAttribute(Qt::AA_Use96Dpi, true);
  tst_Window test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_rel_window.moc"
