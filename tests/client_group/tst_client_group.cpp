// What a client leaves behind in its process group ends with the link, and so with the window,
// also when the client itself has ended long before.
#include <signal.h>

#include <QtTest>

#include "app/VORLIK1.h"
#include "client/dos_command.h"
#include "client_script.h"

using namespace Qt::StringLiterals;

namespace {

// Gives 0 when the file cannot be opened or holds no number, so callers check for a pid above 0.
qint64 ReadPid(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return file.readAll().trimmed().toLongLong();
}

// Gone for good: not running and not a zombie (the front-end reaps what it adopted).
bool Gone(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// In /proc/<pid>/stat the state letter follows the command name in parentheses, two bytes after
// the last ')', since the name may itself contain ')'. A zombie ('Z'), or a pid with no stat file,
// counts as not running.
bool Running(qint64 pid) {
  QFile stat(u"/proc/%1/stat"_s.arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

// The offscreen platform says so whenever a window is resized; that is noise here.
QtMessageHandler previousHandler = nullptr;
// Every other message goes on to the handler that was installed before.
void DropPlatformNoise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (!message.startsWith(u"This plugin does not support"_s))
    previousHandler(type, context, message);
}

}  // namespace

class tst_ClientGroup : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { previousHandler = qInstallMessageHandler(DropPlatformNoise); }
  // Unset after each test, so a script set by one test is not left for the next.
  void cleanup() { qunsetenv("VORLIK_SCRIPT"); }
  void stopEndsWhatAnEndedClientLeft_data();
  void stopEndsWhatAnEndedClientLeft();
  void closingTheWindowEndsWhatTheClientLeft();
  void aNewClientEndsWhatTheLastOneLeft();

 private:
  QTemporaryDir dir_;
};

// end is the script text that runs after the grandchild is started; stopTwice calls Stop a second
// time once the group is gone, to check that it still returns.
void tst_ClientGroup::stopEndsWhatAnEndedClientLeft_data() {
  QTest::addColumn<std::string>("end");
  QTest::addColumn<bool>("stopTwice");
  QTest::newRow("exit 0") << ClientScript().Exit(0).Text() << false;
  QTest::newRow("exit 5") << ClientScript().Exit(5).Text() << false;
  QTest::newRow("crash") << ClientScript().Crash(SIGSEGV).Text() << false;
  QTest::newRow("stopped twice") << ClientScript().Exit(0).Text() << true;
}

// Each row writes its own pid file, named by its data tag, so no row reads a pid left by another.
// The client has ended before Stop, yet its grandchild must still be running 50 ms later and must
// be gone for good once Stop returns, which means ended and reaped by then, or Gone would still
// see a zombie.
void tst_ClientGroup::stopEndsWhatAnEndedClientLeft() {
  QFETCH(std::string, end);
  QFETCH(bool, stopTwice);
  const QString pidFile =
      dir_.filePath(u"grandchild-%1"_s.arg(QString::fromLatin1(QTest::currentDataTag())));
  ClientScript script;
  script.Grandchild(pidFile.toStdString(), 600).Write("ready\n");
  qputenv("VORLIK_SCRIPT", QByteArray::fromStdString(script.Text() + end));

  TDosCommand link;
  bool ended = false;
  link.OnTerminated = [&](TDosCommand*, const TClientEnd&) { ended = true; };
  link.CommandLine = QStringLiteral(SCRIPTED_CLIENT);
  link.Run();
  QTRY_VERIFY(ended);
  QVERIFY(!link.IsRunning());
  const qint64 grandchild = ReadPid(pidFile);
  QVERIFY(grandchild > 0);
  // The client is gone, what it left runs on until the link is stopped.
  QTest::qWait(50);
  QVERIFY(Running(grandchild));
  link.Stop();
  QVERIFY(Gone(grandchild));
  if (stopTwice) link.Stop();
}

void tst_ClientGroup::closingTheWindowEndsWhatTheClientLeft() {
  const QString pidFile = dir_.filePath(u"window-grandchild"_s);
  qputenv("VORLIK_SCRIPT",
          QByteArray::fromStdString(
              ClientScript().Grandchild(pidFile.toStdString(), 600).Write("bye\n").Exit(0).Text()));
  struct EndWatcher : TPortWatcher {
    bool ended = false;
    void ClientEnded(const TClientEnd&) override { ended = true; }
  } watcher;
  auto form = std::make_unique<TForm1>(QStringLiteral(SCRIPTED_CLIENT),
                                       std::vector<TPortWatcher*>{&watcher});
  form->show();
  QTRY_VERIFY(watcher.ended);
  const qint64 grandchild = ReadPid(pidFile);
  QVERIFY(grandchild > 0);
  QVERIFY(Running(grandchild));
  // Closing the window must end the grandchild before close returns, with no Stop called by the
  // test.
  QVERIFY(form->close());
  QVERIFY(Gone(grandchild));
}

// A second Run on the same link must end what the first client left behind; the new client sleeps
// forever, so IsRunning shows that it was started.
void tst_ClientGroup::aNewClientEndsWhatTheLastOneLeft() {
  const QString pidFile = dir_.filePath(u"first-grandchild"_s);
  qputenv("VORLIK_SCRIPT",
          QByteArray::fromStdString(
              ClientScript().Grandchild(pidFile.toStdString(), 600).Exit(0).Text()));
  TDosCommand link;
  int ends = 0;
  link.OnTerminated = [&](TDosCommand*, const TClientEnd&) { ++ends; };
  link.CommandLine = QStringLiteral(SCRIPTED_CLIENT);
  link.Run();
  QTRY_COMPARE(ends, 1);
  const qint64 grandchild = ReadPid(pidFile);
  QVERIFY(Running(grandchild));
  qputenv("VORLIK_SCRIPT", QByteArray::fromStdString(ClientScript().SleepForever().Text()));
  link.Run();
  QVERIFY(link.IsRunning());
  QVERIFY(Gone(grandchild));
}

// QTEST_MAIN makes the application object that the TForm1 window needs.
QTEST_MAIN(tst_ClientGroup)
#include "tst_client_group.moc"
