// The link against clients that close their input or trickle their output a byte at a time.
#include <signal.h>

#include <QtTest>
#include <string>
#include <vector>

#include "client/dos_command.h"
#include "client_script.h"
#include "reliability_support.h"

using namespace Qt::StringLiterals;
using reliability::ReadProcStat;
using reliability::StartLink;

namespace {

using Lines = std::vector<std::string>;

// Keeps the log as a view would, every complete line in order, and every event.
class Recorder : public TOutputLines {
 public:
  void Add(std::string_view line) override { log.emplace_back(line); }
  void ReplaceLast(std::string_view line) override {
    if (log.empty())
      log.emplace_back(line);
    else
      log.back() = std::string(line);
  }
  void Attach(TDosCommand& link) {
    link.OutputLines = this;
    link.AddLineListener([this](TDosCommand*, std::string_view line, TOutputType type) {
      events.push_back((type == otEntireLine ? "entire " : "start ") + std::string(line));
      if (type == otEntireLine) complete.emplace_back(line);
    });
  }
  Lines log;
  Lines complete;
  Lines events;
};

Lines WithoutEmpty(Lines lines) {
  std::erase(lines, std::string());
  return lines;
}

std::size_t EmptyCount(const Lines& lines) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), std::string()));
}

QString SigpipeDisposition() {
  struct sigaction now {};
  ::sigaction(SIGPIPE, nullptr, &now);
  if (now.sa_handler == SIG_IGN) return u"ignored"_s;
  if (now.sa_handler == SIG_DFL) return u"default (ends the process)"_s;
  return u"caught by a handler (QtTest's, which fails the test)"_s;
}

}  // namespace

Q_DECLARE_METATYPE(std::string)

class tst_RelLink : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();
  void clientClosesItsInput();
  void trickleGivesTheLinesOfABurst_data();
  void trickleGivesTheLinesOfABurst();

 private:
  Lines RunToEnd(const ClientScript& script, Recorder* recorder);
};

void tst_RelLink::init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

void tst_RelLink::cleanup() { qunsetenv("VORLIK_SCRIPT"); }

void tst_RelLink::clientClosesItsInput() {
  TDosCommand link;
  Recorder recorder;
  recorder.Attach(link);
  StartLink(link, ClientScript().CloseStdin().Write("closed\n").SleepForever());
  QTRY_COMPARE(recorder.log, Lines{"closed"});
  const qint64 pid = link.ProcessId();
  // The first line meets a pipe without a reader: the write fails, quietly and without SIGPIPE
  // (which main() left at its default, as a shell starts a program).
  const QString before = SigpipeDisposition();
  link.SendLine("0:$80000000", true);
  const qint64 queuedAtFailure = link.QueuedInput();
  QCOMPARE(queuedAtFailure, 0);
  for (int i = 0; i < 1000; ++i) {
    link.SendLine("0:$80000000", true);
    QCoreApplication::processEvents();
  }
  const qint64 queuedAfter = link.QueuedInput();
  qInfo(
      "SIGPIPE %s before the failed write, %s after it; queued for the client: %lld bytes at "
      "the failed write, %lld after 1000 more lines",
      qPrintable(before), qPrintable(SigpipeDisposition()), queuedAtFailure, queuedAfter);
  // The client runs on, the link with it; what it can no longer read is not kept for it.
  QVERIFY(link.IsRunning());
  QVERIFY(ReadProcStat(pid).state != 0);
  QVERIFY2(queuedAfter <= queuedAtFailure,
           qPrintable(u"%1 bytes queued for a closed input"_s.arg(queuedAfter)));
  link.Stop();
  QVERIFY(reliability::ProcessGone(pid));
}

void tst_RelLink::trickleGivesTheLinesOfABurst_data() {
  QTest::addColumn<std::string>("output");
  QTest::addColumn<bool>("hasCrLf");  // compared without the empty lines a split CR LF gives

  QTest::newRow("port lines with LF") << std::string("0:$1\n1:$FFFBFFFF\n4:$0\nlast") << false;
  QTest::newRow("lone CRs") << std::string("a\rb\r\rc\rd") << false;
  QTest::newRow("NUL inside and between lines") << std::string("\0a\0b\n\0\nc\0", 9) << false;
  QTest::newRow("empty lines") << std::string("\n\n\nx\n\n") << false;
  QTest::newRow("invalid UTF-8") << std::string("\xff\xfe\n\xc3\n\xe2\x82\n\x80 ok\n") << false;
  // A script travels in one environment string, which the system caps at 128 KiB, so a trickled
  // line stays below the line limit (a flood test covers the limit).
  QTest::newRow("a long line") << (std::string(30000, 'L') + "\nend\n") << false;
  QTest::newRow("CR LF") << std::string("0:$1\r\n1:$2\r\n\r\nx\r\n") << true;
  {
    // Every kind of byte the flood generator makes, a mixed 4 KiB.
    QTest::newRow("random bytes") << FloodRandomBytes(4096, 7) << true;
  }
}

Lines tst_RelLink::RunToEnd(const ClientScript& script, Recorder* recorder) {
  TDosCommand link;
  recorder->Attach(link);
  StartLink(link, script);
  if (QTest::currentTestFailed()) return {};
  if (!reliability::WaitUntil([&] { return !link.IsRunning(); }, 60000)) return {"<hangs>"};
  return recorder->complete;
}

void tst_RelLink::trickleGivesTheLinesOfABurst() {
  QFETCH(std::string, output);
  QFETCH(bool, hasCrLf);
  Recorder burst;
  const Lines burstLines = RunToEnd(ClientScript().Write(output), &burst);
  Recorder trickle;
  const Lines trickleLines = RunToEnd(ClientScript().Trickle(output), &trickle);
  QVERIFY(!burstLines.empty());
  if (hasCrLf) {
    QCOMPARE(WithoutEmpty(trickleLines), WithoutEmpty(burstLines));
    QCOMPARE(WithoutEmpty(trickle.log), WithoutEmpty(burst.log));
    QVERIFY(EmptyCount(trickleLines) >= EmptyCount(burstLines));
  } else {
    QCOMPARE(trickleLines, burstLines);
    QCOMPARE(trickle.log, burst.log);
  }
  // The log holds the complete lines and nothing else once the client has ended.
  QCOMPARE(trickle.log, trickleLines);
  qInfo("%zu bytes: %zu lines from the burst, %zu from the trickle (%zu deliveries)", output.size(),
        burstLines.size(), trickleLines.size(), trickle.events.size());
}

int main(int argc, char** argv) {
  // As a program started from a shell has it, whatever the test runner passed down: a write that
  // raised SIGPIPE would end this test.
  ::signal(SIGPIPE, SIG_DFL);
  QCoreApplication application(argc, argv);
  tst_RelLink test;
  return QTest::qExec(&test, argc, argv);
}
#include "tst_rel_link.moc"
