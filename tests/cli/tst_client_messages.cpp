// The lines told on standard error about the client, from the link's reports.
#include <signal.h>

#include <QTemporaryDir>
#include <QtTest>

#include "app/client_messages.h"

using namespace Qt::StringLiterals;

// Each test calls the message functions or ClientMessages directly, with no client process, so
// every expected line can be compared in full.
class tst_ClientMessages : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void endTexts_data();
  void endTexts();
  void notFoundNamesEverySearchedFolder();
  void givenPathSaysWhyItCannotRun_data();
  void givenPathSaysWhyItCannotRun();
  void cannotStartGivesTheSystemsReason_data();
  void cannotStartGivesTheSystemsReason();
  void watcherPrintsOneLineEach();
  void controlBytesAreShownAsEscapes();
};

// A TClientEnd's first field picks the wording: false reads the number as an exit code, true as a
// signal, which is given by number and then by name.
void tst_ClientMessages::endTexts_data() {
  QTest::addColumn<TClientEnd>("end");
  QTest::addColumn<QString>("text");
  QTest::newRow("exit 0") << TClientEnd{false, 0} << u"the client fw ended with exit code 0"_s;
  QTest::newRow("exit 3") << TClientEnd{false, 3} << u"the client fw ended with exit code 3"_s;
  QTest::newRow("exit 255") << TClientEnd{false, 255}
                            << u"the client fw ended with exit code 255"_s;
  QTest::newRow("SIGSEGV") << TClientEnd{true, SIGSEGV}
                           << u"the client fw was killed by signal 11, Segmentation fault"_s;
  QTest::newRow("SIGABRT") << TClientEnd{true, SIGABRT}
                           << u"the client fw was killed by signal 6, Aborted"_s;
  QTest::newRow("SIGKILL") << TClientEnd{true, SIGKILL}
                           << u"the client fw was killed by signal 9, Killed"_s;
  // 200 is no signal the system names, so the text falls back to "unknown signal" after the
  // number.
  QTest::newRow("no such signal") << TClientEnd{true, 200}
                                  << u"the client fw was killed by signal 200, unknown signal"_s;
}

void tst_ClientMessages::endTexts() {
  QFETCH(TClientEnd, end);
  QFETCH(QString, text);
  QCOMPARE(ClientEndText(u"fw"_s, end), text);
}

// With NotFound and a bare name, the text lists the folders exactly as passed, joined by ", ", so
// the caller decides the search order.
void tst_ClientMessages::notFoundNamesEverySearchedFolder() {
  const TStartFailure failure{TStartFailure::NotFound, {}, {}};
  QCOMPARE(
      StartFailureText(u"Brennix.exe"_s, failure, {u"/opt/vorlik"_s, u"/usr/bin"_s, u"/bin"_s}),
      u"no Brennix.exe found; looked in /opt/vorlik, /usr/bin, /bin"_s);
  // The folders are the link's own search, PATH's absolute entries after the program's folder.
  const QByteArray oldPath = qgetenv("PATH");
  // A relative entry and an empty one sit between the absolute ones, to show that only absolute
  // entries are kept, in PATH's order.
  qputenv("PATH", "/nowhere/a:relative::/nowhere/b");
  // The guard puts PATH back even when the following QCOMPARE fails and returns early, so later
  // tests see the real PATH.
  const auto restore = qScopeGuard([&] { qputenv("PATH", oldPath); });
  QCOMPARE(TDosCommand::SearchFolders(),
           QStringList({QCoreApplication::applicationDirPath(), u"/nowhere/a"_s, u"/nowhere/b"_s}));
}

// Each row leaves something different at the path: nothing, a folder, or an empty file without
// execute permission.
void tst_ClientMessages::givenPathSaysWhyItCannotRun_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("reason");
  QTest::newRow("missing") << u"missing"_s << u"no such file"_s;
  QTest::newRow("folder") << u"folder"_s << u"a folder, not a program"_s;
  QTest::newRow("not executable") << u"plain"_s << u"not executable"_s;
}

void tst_ClientMessages::givenPathSaysWhyItCannotRun() {
  QFETCH(QString, kind);
  QFETCH(QString, reason);
  const QTemporaryDir dir;
  const QString path = dir.filePath(u"fw"_s);
  if (kind == u"folder"_s) QVERIFY(QDir(dir.path()).mkdir(u"fw"_s));
  if (kind == u"plain"_s) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  // The link found nothing runnable at the path; the text says why.
  const TStartFailure failure{TStartFailure::NotFound, {}, {}};
  // The failure carries no path or reason, so the reason has to come from looking at the file
  // itself; the folder list is not used once the name is a path.
  QCOMPARE(StartFailureText(path, failure, {u"/unused"_s}),
           u"cannot start the client "_s + path + u": "_s + reason);
}

void tst_ClientMessages::cannotStartGivesTheSystemsReason_data() {
  QTest::addColumn<QString>("reason");
  QTest::addColumn<QString>("shown");
  // The leading "execvp: " is dropped, so for a reason such as "execvp: Exec format error" only
  // "Exec format error" is shown.
  QTest::newRow("as QProcess words it") << u"execvp: Exec format error"_s << u"Exec format error"_s;
  QTest::newRow("without a call's name")
      << u"Resource temporarily unavailable"_s << u"Resource temporarily unavailable"_s;
}

void tst_ClientMessages::cannotStartGivesTheSystemsReason() {
  QFETCH(QString, reason);
  QFETCH(QString, shown);
  const TStartFailure failure{TStartFailure::CannotStart, u"/opt/fw"_s, reason};
  // The text names the failure's own path, /opt/fw, rather than the name Brennix.exe that was
  // passed in.
  QCOMPARE(StartFailureText(u"Brennix.exe"_s, failure, {}),
           u"cannot start the client /opt/fw: "_s + shown);
}

// Only the end of the client and a failed start produce a line; each line gets the program name
// and ": " in front, once.
void tst_ClientMessages::watcherPrintsOneLineEach() {
  QStringList printed;
  ClientMessages messages(u"PRJ_VORLIK1"_s, u"/opt/fw"_s,
                          [&](const QString& line) { printed << line; });
  TPortWatcher& watcher = messages;
  // What passes in normal use is never told.
  watcher.OutputWord(1, 0xFFFBFFFF);
  watcher.InputWord(2, 1);
  watcher.ClientLine("1:$FFFBFFFF", {});
  QCOMPARE(printed, QStringList());
  watcher.ClientEnded(TClientEnd{true, SIGSEGV});
  watcher.ClientStartFailed(
      TStartFailure{TStartFailure::CannotStart, u"/opt/fw"_s, u"execvp: Permission denied"_s});
  QCOMPARE(
      printed,
      QStringList({u"PRJ_VORLIK1: the client /opt/fw was killed by signal 11, Segmentation fault"_s,
                   u"PRJ_VORLIK1: cannot start the client /opt/fw: Permission denied"_s}));
}

// A path (from the command line, or a scenario's) and the system's reason are quoted on the
// terminal with their control bytes as escapes: a line never retitles or recolours it.
void tst_ClientMessages::controlBytesAreShownAsEscapes() {
  QStringList printed;
  ClientMessages messages(u"PRJ_VORLIK1"_s, u"/opt/fw\x1b]0;t\x07\n"_s,
                          [&](const QString& line) { printed << line; });
  TPortWatcher& watcher = messages;
  watcher.ClientEnded(TClientEnd{false, 3});
  // The failure's path is quoted here, not the one the messages were built with.
  watcher.ClientStartFailed(
      TStartFailure{TStartFailure::CannotStart, u"/opt/\x1b[2Jfw"_s, u"execvp: odd\x9b"_s});
  // ESC, BEL and LF become \x1b, \x07 and \x0a, while printable bytes such as "]0;t" stay as they
  // are; U+009B is shown as its two UTF-8 bytes, \xc2\x9b.
  QCOMPARE(
      printed,
      QStringList({u"PRJ_VORLIK1: the client /opt/fw\\x1b]0;t\\x07\\x0a ended with exit code 3"_s,
                   u"PRJ_VORLIK1: cannot start the client /opt/\\x1b[2Jfw: odd\\xc2\\x9b"_s}));
}

// The test runs with a QCoreApplication and no GUI, which gives SearchFolders an application
// folder to report.
QTEST_GUILESS_MAIN(tst_ClientMessages)
#include "tst_client_messages.moc"
