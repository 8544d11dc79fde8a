/*
 * Tests the scripted client both as data and as a running process. First, scripts built from
 * ClientScript's chained steps are turned into text, parsed back and compared step by step. Then
 * they are run through QProcess, with the text either in VORLIK_SCRIPT or as the only argument.
 * Start, ReadAtLeast and RunToEnd share one launch setup. RunToEnd writes all input and closes
 * stdin before it waits, so a waiting script still ends. The interactive tests read part of the
 * output, act on the live process, and only then close or signal it.
 */
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "client_script.h"

using namespace std::string_literals;

namespace {

// Builds from the pointer and the length, so NUL bytes inside the string are kept; a conversion
// from a C string would stop at the first NUL.
QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

std::string AllBytes() {
  std::string bytes;
  // Holds each of the 256 byte values once, in order, so a byte's index equals its value.
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  // Returns a marker instead of an empty array, so a missing file also fails a comparison with
  // expected empty contents.
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  return file.readAll();
}

// Started as the front-end starts it: no arguments, the script in the environment, stdout and
// stderr in one channel.
void Start(QProcess& process, const ClientScript& script) {
  // Copies the test's own environment, so PATH and the rest stay, and adds only the script.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("VORLIK_SCRIPT"), QString::fromStdString(script.Text()));
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  // The argument list is empty, so the client must take its script from the environment.
  process.start(QStringLiteral(SCRIPTED_CLIENT_PATH), {});
}

// Reads until at least `size` bytes have come, or the output ends.
QByteArray ReadAtLeast(QProcess& process, qsizetype size) {
  QByteArray got;
  while (got.size() < size) {
    // A timeout of -1 waits without limit. The loop breaks only when nothing is buffered and no
    // more data can come, so the result may be shorter than size.
    if (process.bytesAvailable() == 0 && !process.waitForReadyRead(-1)) break;
    // Takes everything buffered, so the result can be longer than size. Callers compare the whole
    // result, which also checks that nothing beyond it had arrived by then.
    got += process.readAll();
  }
  return got;
}

// Holds what RunToEnd gathers. exitCode stays -1 when the process never started.
struct Outcome {
  QByteArray output;
  int exitCode = -1;
  QProcess::ExitStatus exitStatus = QProcess::NormalExit;
};

Outcome RunToEnd(const ClientScript& script, const QByteArray& input = {}) {
  QProcess process;
  Start(process, script);
  Outcome outcome;
  // On a failed start the output stays empty and exitCode stays -1, which fails every comparison
  // the tests make.
  if (!process.waitForStarted(-1)) return outcome;
  // All input is written before stdin is closed. The close lets a script that waits for input, or
  // echoes until end of input, reach its end, so waitForFinished returns.
  process.write(input);
  process.closeWriteChannel();
  process.waitForFinished(-1);
  // Read after the process has ended, so one readAll takes the whole output.
  outcome.output = process.readAll();
  outcome.exitCode = process.exitCode();
  outcome.exitStatus = process.exitStatus();
  return outcome;
}

}  // namespace

class TestClientScript : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Uses every step kind with edge values: an empty write, NUL, CR, LF and 0xFF bytes, a path with
  // a space and raw bytes, the largest 64-bit seed, and exit code 255. The text form must carry
  // any byte and any count.
  void roundTripKeepsEveryStep() {
    const std::string all = AllBytes();
    ClientScript script;
    script.Write(all)
        .Write("")
        .Write(std::string("\0\r\n\xff", 4))
        .Flood("line\r\n", 12345)
        .FloodRandom(1000000, UINT64_MAX)
        .NoLineEnd(70000)
        .Trickle(all, 100)
        .Pause(250)
        .WaitForInput()
        .EchoToFile("/tmp/with space/\xff\r\n")
        .Mirror()
        .Echo("f", true)
        .Echo({}, false)
        .Exit(255)
        .Crash(SIGSEGV)
        .IgnoreSigterm()
        .StopSelf()
        .Grandchild("pid file", 7)
        .WritePidFile("p")
        .CloseStdin()
        .NeverRead()
        .SleepForever()
        .TouchFile("marker")
        .WaitUntilRead();
    // The script is never run here; the round trip is checked on text and steps alone.
    const std::string text = script.Text();
    // Safe for an environment variable and a command line.
    for (const char c : text) QVERIFY(c == '\n' || (c >= 0x20 && c < 0x7f));

    std::string error;
    // error receives the reason when parsing fails, so QVERIFY2 can print it.
    const auto parsed = ParseClientScript(text, &error);
    QVERIFY2(parsed.has_value(), error.c_str());
    QCOMPARE(parsed->size(), script.Steps().size());
    // Compares one index at a time, so a dropped or reordered step is caught as well as a changed
    // field.
    for (std::size_t i = 0; i < parsed->size(); ++i) QVERIFY((*parsed)[i] == script.Steps()[i]);
    // Checks the first step's payload directly, independent of how step equality is defined.
    QCOMPARE((*parsed)[0].data, all);
  }

  void parserSkipsCommentsAndRejectsMalformedRows() {
    // A comment row, an empty row and a CRLF row end are all accepted. The hex payload 410d0a
    // becomes "A\r\n", and exit's code is held in count.
    const auto steps = ParseClientScript("# a comment\n\nwrite 410d0a\r\nexit 3");
    QVERIFY(steps.has_value());
    QCOMPARE(steps->size(), std::size_t(2));
    QCOMPARE((*steps)[0].data, std::string("A\r\n"));
    QCOMPARE((*steps)[1].count, std::uint64_t(3));

    // Each bad row follows a valid first row, so the error must name row 2; rows are counted from
    // 1 and past the good one.
    for (const char* bad : {"bogus", "write", "write 4", "write 4g", "write 41 42", "exit x",
                            "exit -1", "pause 99999999999999999999", "echo - 2", "write  41"}) {
      std::string error;
      QVERIFY2(!ParseClientScript(std::string("write 41\n") + bad, &error), bad);
      QVERIFY2(error.starts_with("row 2: "), error.c_str());
    }
  }

  void floodGeneratorIsReproducibleAndBiased() {
    const std::string bytes = FloodRandomBytes(80000, 42);
    QCOMPARE(bytes, FloodRandomBytes(80000, 42));
    QVERIFY(bytes != FloodRandomBytes(80000, 43));
    // Seed 0 yields the same bytes as seed 1.
    QCOMPARE(FloodRandomBytes(100, 0), FloodRandomBytes(100, 1));
    std::size_t cr = 0, lf = 0, nul = 0, high = 0;
    for (const char c : bytes) {
      cr += c == '\r';
      lf += c == '\n';
      nul += c == '\0';
      // Counts by unsigned value, since a signed char would make 0x80 and above negative.
      high += static_cast<unsigned char>(c) >= 0x80;
    }
    // Each kind is an eighth of a long stream: well above a twentieth.
    for (const std::size_t count : {cr, lf, nul, high}) QVERIFY(count > bytes.size() / 20);
  }

  void writesExactlyTheScriptedBytes() {
    const std::string all = AllBytes();
    const Outcome outcome = RunToEnd(
        ClientScript().Write(all).Write("").Pause(1).Trickle("t\r\n\0"s, 100).Write("end"));
    QCOMPARE(outcome.output, Bytes(all + "t\r\n\0end"s));
    QCOMPARE(outcome.exitStatus, QProcess::NormalExit);
    QCOMPARE(outcome.exitCode, 0);
  }

  void floodsMatchTheirGenerators() {
    const Outcome outcome = RunToEnd(ClientScript()
                                         .Flood("0:$1\r\n", 30000)
                                         .FloodRandom(200001, 7)
                                         .NoLineEnd(70001)
                                         .Flood("", 5)
                                         .Flood("x", 0));
    // Flood with an empty pattern or a count of 0 writes nothing, so the expected bytes end after
    // NoLineEnd.
    QByteArray expected = QByteArray("0:$1\r\n").repeated(30000);
    expected += Bytes(FloodRandomBytes(200001, 7));
    expected += Bytes(NoLineEndBytes(70001));
    // QCOMPARE on the sizes reports both lengths; the full comparison uses QVERIFY, which prints
    // no contents.
    QCOMPARE(outcome.output.size(), expected.size());
    QVERIFY(outcome.output == expected);
    QCOMPARE(NoLineEndBytes(70001).find_first_of("\r\n"s), std::string::npos);
  }

  void acceptsTheScriptAsArgument() {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The script text is the single command-line argument; Start is not used here.
    process.start(QStringLiteral(SCRIPTED_CLIENT_PATH),
                  {QString::fromStdString(ClientScript().Write("arg\n").Exit(4).Text())});
    QVERIFY(process.waitForFinished(-1));
    QCOMPARE(process.readAll(), QByteArray("arg\n"));
    QCOMPARE(process.exitCode(), 4);
  }

  void rejectsABadScript() {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A row with one hex digit, which the parser rejects, so the client exits with
    // kClientBadScript.
    process.start(QStringLiteral(SCRIPTED_CLIENT_PATH), {QStringLiteral("write 4")});
    QVERIFY(process.waitForFinished(-1));
    QVERIFY(process.readAll().contains("bad script"));
    QCOMPARE(process.exitCode(), kClientBadScript);
  }

  void waitsForOneInputLineThenGoesOn() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("rest"));
    QProcess process;
    Start(process, ClientScript()
                       .Write("a\n")
                       .WaitForInput()
                       .Write("b\n")
                       .EchoToFile(file.toStdString())
                       .Exit(3));
    // The client has written its line and is blocked in WaitForInput, so it must still be running.
    QCOMPARE(ReadAtLeast(process, 2), QByteArray("a\n"));
    QCOMPARE(process.state(), QProcess::Running);
    // One write: the line that ends the wait and the bytes after it arrive together.
    process.write("first\r\nsecond\r\nno end");
    // The wait consumes only up to the first CRLF. The rest of the same write stays for
    // EchoToFile.
    QCOMPARE(ReadAtLeast(process, 2), QByteArray("b\n"));
    // Closing stdin ends EchoToFile's reading, so the client can write the file and exit.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(-1));
    QCOMPARE(process.exitCode(), 3);
    QCOMPARE(ReadFile(file), QByteArray("second\r\nno end"));
  }

  void echoRecordsEveryByteAndMirrorsPortLines() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("stdin"));
    // The last port line has no line end: it is still something the front-end sent.
    const QByteArray input =
        Bytes("hello\r\n2:$80000001\r\n0:$ff\r\n\0\xff\r\nx:$1\r\n1:$123456789\r\n3:$a"s);
    const QByteArray mirror("2:$80000001\r\n0:$000000FF\r\n3:$0000000A\r\n");
    const Outcome outcome =
        RunToEnd(ClientScript().Echo(file.toStdString(), true).Write("after\n"), input);
    QCOMPARE(ReadFile(file), input);
    QCOMPARE(outcome.output, mirror + "after\n");

    const Outcome mirrored = RunToEnd(ClientScript().Mirror(), input);
    QCOMPARE(mirrored.output, mirror);
  }

  void closedStdinEndsTheWait() {
    // The test keeps its end open: only the client's own close can end the wait.
    QProcess process;
    // CloseStdin comes before WaitForInput, so the wait sees end of input. Mirror then writes
    // nothing, and the output is exactly "went on".
    Start(process, ClientScript().CloseStdin().WaitForInput().Mirror().Write("went on\n"));
    QCOMPARE(ReadAtLeast(process, 8), QByteArray("went on\n"));
    QVERIFY(process.waitForFinished(-1));
    QCOMPARE(process.exitCode(), 0);
  }

  void exitCodeEndsTheScript() {
    // Steps after Exit never run.
    const Outcome outcome = RunToEnd(ClientScript().Write("x").Exit(3).Write("never"));
    QCOMPARE(outcome.output, QByteArray("x"));
    QCOMPARE(outcome.exitStatus, QProcess::NormalExit);
    QCOMPARE(outcome.exitCode, 3);
  }

  void crashEndsBySignal_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGSEGV") << SIGSEGV;
    QTest::newRow("SIGABRT") << SIGABRT;
  }

  void crashEndsBySignal() {
    QFETCH(int, signal);
    // Output written before the crash must arrive, and nothing after it.
    const Outcome outcome = RunToEnd(ClientScript().Write("before\n").Crash(signal).Write("after"));
    QCOMPARE(outcome.output, QByteArray("before\n"));
    QCOMPARE(outcome.exitStatus, QProcess::CrashExit);
    // On a crash, QProcess reports the signal number as the exit code.
    QCOMPARE(outcome.exitCode, signal);
  }

  void filesNamePidAndProveTheRun() {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    const QString marker = dir.filePath(QStringLiteral("marker"));
    QProcess process;
    Start(process, ClientScript()
                       .WritePidFile(pidFile.toStdString())
                       .TouchFile(marker.toStdString())
                       .Write("ok\n")
                       .WaitForInput());
    QCOMPARE(ReadAtLeast(process, 3), QByteArray("ok\n"));
    // The file must hold the client's own pid in decimal and a newline.
    QCOMPARE(ReadFile(pidFile), QByteArray::number(process.processId()) + '\n');
    QVERIFY(QFile::exists(marker));
    // The script ends in WaitForInput, so closing stdin lets it finish.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(-1));
  }

  void grandchildOutlivesTheClient() {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("grandchild"));
    QProcess process;
    Start(process, ClientScript().Grandchild(pidFile.toStdString()).Write("done\n"));
    QVERIFY(process.waitForFinished(-1));
    QCOMPARE(process.exitCode(), 0);
    bool ok = false;
    // trimmed drops the line end; toInt clears ok on a non-number, which the next check rejects.
    const pid_t grandchild = ReadFile(pidFile).trimmed().toInt(&ok);
    QVERIFY(ok && grandchild > 0);
    // Signal 0 only tests that the pid exists. The grandchild is killed before QVERIFY, because a
    // failing QVERIFY returns and would leave it running.
    const bool alive = ::kill(grandchild, 0) == 0;
    ::kill(grandchild, SIGKILL);
    QVERIFY(alive);
    QCOMPARE(process.readAll(), QByteArray("done\n"));
  }

  void ignoredSigtermLeavesOnlyKill() {
    QProcess process;
    Start(process, ClientScript().IgnoreSigterm().Write("ready\n").SleepForever());
    QCOMPARE(ReadAtLeast(process, 6), QByteArray("ready\n"));
    // A fatal SIGTERM would decide the exit when sent, whatever follows it.
    process.terminate();
    // SIGKILL right after SIGTERM: if SIGTERM were not ignored, it would end the client and the
    // exit code would be SIGTERM.
    process.kill();
    QVERIFY(process.waitForFinished(-1));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(process.exitCode(), SIGKILL);
  }

  void stopSelfWaitsForContinue() {
    QProcess process;
    Start(process, ClientScript().Write("a\n").StopSelf().Write("b\n"));
    QCOMPARE(ReadAtLeast(process, 2), QByteArray("a\n"));
    siginfo_t info{};
    // waitid with WSTOPPED blocks until the client has stopped, read on its pid directly beside
    // QProcess.
    QCOMPARE(::waitid(P_PID, id_t(process.processId()), &info, WSTOPPED), 0);
    QCOMPARE(info.si_code, CLD_STOPPED);
    QCOMPARE(info.si_status, SIGSTOP);
    ::kill(pid_t(process.processId()), SIGCONT);
    QCOMPARE(ReadAtLeast(process, 2), QByteArray("b\n"));
    QVERIFY(process.waitForFinished(-1));
    QCOMPARE(process.exitCode(), 0);
  }
};

QTEST_GUILESS_MAIN(TestClientScript)
#include "tst_client_script.moc"
