// The runner playing steps against the headless board with real clients: the scripted test client
// and the stand-in firmware.
#include <signal.h>

#include <QtTest>
#include <string>
#include <vector>

#include "client_script.h"
#include "process_check.h"
#include "scenario/headless_board.h"
#include "scenario/loader.h"
#include "scenario/runner.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using scenario::Outcome;

namespace {

const QString kScripted = QStringLiteral(SCRIPTED_CLIENT);
const QString kBrennix = QStringLiteral(BRENNIX);

// One scenario played to its end against a fresh client; the board stays for checks after it.
struct Play {
  // The script goes into the environment before the board is built, so the client started from
  // that board can see it. An empty script still sets the variable, replacing whatever the
  // previous test left there.
  explicit Play(const QByteArray& steps, const std::string& script = {},
                const QString& program = kScripted, scenario::Duration timeout = {}) {
    qputenv("VORLIK_SCRIPT", QByteArray::fromStdString(script));
    scenario::LoadResult loaded =
        scenario::ParseScenario("name: t\nversion: 1\nsteps:\n" + steps, u"s.yaml"_s);
    // The step text is fixed test data, so a parse error stops the whole test binary instead of
    // failing a single row.
    if (!loaded.scenario) qFatal("%s", qPrintable(loaded.error));
    // The board is declared before the runner, so the runner, which holds a reference to the
    // board, is destroyed first. The board outlives the run so tests can still query or stop it.
    board = std::make_unique<scenario::HeadlessBoard>(program);
    runner = std::make_unique<scenario::Runner>(std::move(*loaded.scenario), *board);
    runner->scenarioTimeout = timeout;
    // Both lambdas capture this, so a Play must stay where it was built; every test keeps it as a
    // local. Tests may replace OnStepDone afterwards to act between steps.
    runner->OnStepDone = [this](const scenario::StepReport& r) { reports.push_back(r); };
    // outcome is stored before finished is set, so a Wait that sees finished also sees the full
    // outcome.
    runner->OnFinished = [this](const Outcome& o) {
      outcome = o;
      finished = true;
    };
    // Start returns without playing the scenario to its end; abort relies on finished still being
    // false right after construction.
    runner->Start();
  }
  // The runner never blocks; the test waits on the event loop. No deadline of its own: the test's
  // timeout bounds a hang.
  Play& Wait() {
    while (!finished) QTest::qWait(1);
    return *this;
  }

  // Kept after the run so tests can read InputWord and ClientPid, add observers, or call Stop to
  // end leftover processes.
  std::unique_ptr<scenario::HeadlessBoard> board;
  std::unique_ptr<scenario::Runner> runner;
  // Filled by OnStepDone in the order the runner reports steps.
  std::vector<scenario::StepReport> reports;
  Outcome outcome;
  // Becomes true only in OnFinished; Wait loops on it.
  bool finished = false;
};

// A file that cannot be opened yet reads as empty, so QTRY_COMPARE keeps retrying until the client
// has written it.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Needed so Outcome::Kind can serve as a QTest data column in outcomes_data.
Q_DECLARE_METATYPE(Outcome::Kind)

class tst_ScenarioRunner : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void outcomes_data();
  void outcomes();
  void waitSeesEveryWordOfABurst();
  void setInputSendsTheLineOfAClick();
  void waitLogCountsOnlyLinesAfterThePreviousStep_data();
  void waitLogCountsOnlyLinesAfterThePreviousStep();
  void findsALineInAFlood();
  void stepsAreReportedInOrder();
  void scenarioTimeout();
  void abort();
  void clientThatCannotStart_data();
  void clientThatCannotStart();
  void leftoverChildIsEndedWithTheBoard();
  void clientThatIgnoresTermIsEnded();
  void standInClient();
  void restartClient();
  void restartAfterTheClientEnded();
};

// What each kind of step makes of what the client does: the outcome and the exact message.
void tst_ScenarioRunner::outcomes_data() {
  QTest::addColumn<QByteArray>("steps");
  QTest::addColumn<std::string>("script");
  QTest::addColumn<Outcome::Kind>("kind");
  QTest::addColumn<QString>("message");

  // The client writes the text and then stays alive, so no exit can end a wait early or add an
  // exit message.
  const auto sleeping = [](const std::string& text) {
    return ClientScript().Write(text).SleepForever().Text();
  };
  // A port line reads "port:$hex"; here "1:$00040000" on port 1 matches word 0x40000, and the CR
  // LF ending is accepted.
  QTest::newRow("wait-output passes")
      << QByteArray("  - wait-output: {port: 1, word: 0x40000, timeout: 2s}\n")
      << sleeping("1:$00040000\r\n") << Outcome::Passed << u"t passed"_s;
  // Only the masked bits are compared: $FFFFFF0F & 0x0F = 0x0F, which equals the word, so the step
  // passes.
  QTest::newRow("wait-output under a mask")
      << QByteArray("  - wait-output: {port: 3, word: 0x0F, mask: 0x0F}\n")
      << sleeping("3:$FFFFFF0F\n") << Outcome::Passed << u"t passed"_s;
  // A bit step checks a single bit; bit 31 of $80000000 is 1.
  QTest::newRow("wait-output bit") << QByteArray("  - wait-output: {port: 0, bit: 31, value: 1}\n")
                                   << sleeping("0:$80000000\n") << Outcome::Passed << u"t passed"_s;
  // A step meant to time out on the client's lines comes after one that waits for them (its bound
  // only for a hang): a loaded machine that starts the client late changes nothing.
  QTest::newRow("wait-output times out with the last word")
      << QByteArray(
             "  - wait-output: {port: 2, word: 7, timeout: 30s}\n"
             "  - wait-output: {port: 1, word: 6, timeout: 100ms}\n")
      << sleeping("1:$00000005\n2:$7\n") << Outcome::Failed
      << u"t: step 2 (s.yaml:5) wait-output: expected port 1 word $00000006 within 100ms; last "
         "word of port 1: $00000005"_s;
  // Step 1 makes sure the client has printed before step 2 times out, so the message is about port
  // 4 having no word, not about silence.
  QTest::newRow("wait-output with no word of that port")
      << QByteArray(
             "  - wait-output: {port: 1, word: 0, timeout: 30s}\n"
             "  - wait-output: {port: 4, word: 0, timeout: 50ms}\n")
      << sleeping("1:$0\n") << Outcome::Failed
      << u"t: step 2 (s.yaml:5) wait-output: expected port 4 word $00000000 within 50ms; no word "
         "came from port 4"_s;
  // "$G0" is not hex, so the line counts for wait-log but is not taken as a word, and port 1 still
  // has none.
  QTest::newRow("a port line with a bad value is no word")
      << QByteArray(
             "  - wait-log: {text: \"1:$G0\", timeout: 30s}\n"
             "  - wait-output: {port: 1, word: 0, timeout: 50ms}\n")
      << sleeping("1:$G0\n") << Outcome::Failed
      << u"t: step 2 (s.yaml:5) wait-output: expected port 1 word $00000000 within 50ms; no word "
         "came from port 1"_s;
  // An exit during a wait fails that step and reports the exit code.
  QTest::newRow("client ends during a wait")
      << QByteArray("  - wait-output: {port: 1, word: 1}\n")
      << ClientScript().Write("1:$0\n").Exit(3).Text() << Outcome::Failed
      << u"t: step 1 (s.yaml:4) wait-output: client ended with code 3"_s;
  // A crash is reported with both the signal number and its name.
  QTest::newRow("client crashes during a wait")
      << QByteArray("  - wait-log: {text: never}\n") << ClientScript().Crash(SIGSEGV).Text()
      << Outcome::Failed
      << u"t: step 1 (s.yaml:4) wait-log: client ended with signal 11, SIGSEGV"_s;
  // The 200ms delay lets the client end before step 2 starts; a wait that begins after the end
  // fails at once with the exit code.
  QTest::newRow("client ended before the wait")
      << QByteArray("  - delay: 200ms\n  - wait-led: off\n") << ClientScript().Exit(4).Text()
      << Outcome::Failed << u"t: step 2 (s.yaml:5) wait-led: client ended with code 4"_s;
  // A word already received when the client ended still satisfies a later wait.
  QTest::newRow("a word that came before the client ended still counts")
      << QByteArray("  - delay: 200ms\n  - wait-output: {port: 2, word: 9}\n")
      << ClientScript().Write("2:$9\n").Exit(4).Text() << Outcome::Passed << u"t passed"_s;
  // expect-output looks only at the current state; waiting for "go" first ensures the earlier
  // "2:$1" line has been taken in, since lines are handled in order.
  QTest::newRow("expect-output passes")
      << QByteArray("  - wait-log: {text: go}\n  - expect-output: {port: 2, bit: 0, value: 1}\n")
      << sleeping("2:$1\ngo\n") << Outcome::Passed << u"t passed"_s;
  // No timeout applies here: the mismatch fails straight away and names the last word of the port.
  QTest::newRow("expect-output fails at once")
      << QByteArray("  - wait-log: {text: go}\n  - expect-output: {port: 2, word: 2}\n")
      << sleeping("2:$1\ngo\n") << Outcome::Failed
      << u"t: step 2 (s.yaml:5) expect-output: expected port 2 word $00000002; last word of port "
         "2: $00000001"_s;
  // The LED reads on before any word has arrived.
  QTest::newRow("the LED is lit at start")
      << QByteArray("  - expect-led: on\n") << sleeping("") << Outcome::Passed << u"t passed"_s;
  QTest::newRow("expect-led fails")
      << QByteArray("  - expect-led: off\n") << sleeping("") << Outcome::Failed
      << u"t: step 1 (s.yaml:4) expect-led: expected the LED off; it is on"_s;
  // The first wait passes once a word has turned the LED off. The final expect-led passes because
  // the last word, from port 3, leaves it on, whatever port 1 last held.
  QTest::newRow("the LED follows the last word of any port")
      << QByteArray(
             "  - wait-led: {state: off, timeout: 2s}\n  - wait-led: on\n"
             "  - wait-log: {text: end}\n  - expect-led: on\n")
      << sleeping("1:$00040000\n4:$0\n1:$FFFFFFFF\n3:$FFFBFFFF\nend\n") << Outcome::Passed
      << u"t passed"_s;
  // The message says only that the LED stayed on; no word is named.
  QTest::newRow("wait-led times out")
      << QByteArray(
             "  - wait-output: {port: 1, word: 0, timeout: 30s}\n"
             "  - wait-led: {state: off, timeout: 50ms}\n")
      << sleeping("1:$0\n") << Outcome::Failed
      << u"t: step 2 (s.yaml:5) wait-led: expected off within 50ms; the LED stayed on"_s;
  // Text has to match a whole line once CR LF is stripped: "ready" and "ready 12" do not count,
  // and the third line does.
  QTest::newRow("wait-log text") << QByteArray("  - wait-log: {text: \"ready 1\"}\n")
                                 << sleeping("ready\r\nready 12\nready 1\r\n") << Outcome::Passed
                                 << u"t passed"_s;
  // The regex is anchored, so "v1.x" fails and "v1.2" matches.
  QTest::newRow("wait-log regex") << QByteArray("  - wait-log: {regex: '^v[0-9]+\\.[0-9]+$'}\n")
                                  << sleeping("v1.x\nv1.2\n") << Outcome::Passed << u"t passed"_s;
  // Terminal colour escape sequences are removed before matching, so the plain text matches a red
  // line.
  QTest::newRow("wait-log text of a coloured line")
      << QByteArray("  - wait-log: {text: \"E (35) app: failed\"}\n")
      << sleeping("\x1b[0;31mE (35) app: failed\x1b[0m\n") << Outcome::Passed << u"t passed"_s;
  // Escapes inside the line are removed too, including the bold one before "retry", so the
  // anchored regex sees the plain text.
  QTest::newRow("wait-log regex over a coloured line")
      << QByteArray("  - wait-log: {regex: '^W \\(\\d+\\) wifi: retry$'}\n")
      << sleeping("\x1b[0;33mW (40) wifi: \x1b[1mretry\x1b[0m\n") << Outcome::Passed
      << u"t passed"_s;
  // The last line quoted in the failure message is also shown without its colour codes.
  QTest::newRow("a coloured line's last line is shown without its colours")
      << QByteArray(
             "  - wait-log: {text: boot, timeout: 30s}\n"
             "  - wait-log: {text: ready, timeout: 100ms}\n")
      << sleeping("boot\n\x1b[32mready?\x1b[0m\n") << Outcome::Failed
      << u"t: step 2 (s.yaml:5) wait-log: expected text \"ready\" within 100ms; last line: "
         "\"ready?\""_s;
  // A final line with no newline counts once the client ends and its output is complete.
  QTest::newRow("wait-log of a line without its end, once the client ends")
      << QByteArray("  - wait-log: {text: last}\n") << ClientScript().Write("last").Exit(0).Text()
      << Outcome::Passed << u"t passed"_s;
  // Lines that only contain "ready" do not match; the message quotes the latest line received,
  // "ready?".
  QTest::newRow("wait-log times out with the last line")
      << QByteArray(
             "  - wait-log: {text: boot, timeout: 30s}\n"
             "  - wait-log: {text: ready, timeout: 100ms}\n")
      << sleeping("boot\nready 1?\nready?\n") << Outcome::Failed
      << u"t: step 2 (s.yaml:5) wait-log: expected text \"ready\" within 100ms; last line: "
         "\"ready?\""_s;
  // Even with up to a billion lines arriving, the 200ms timeout still fires, and the message
  // quotes a flood line.
  QTest::newRow("a flood does not hold up a timeout")
      << QByteArray(
             "  - wait-log: {text: \"1:$00040000 flood\", timeout: 30s}\n"
             "  - wait-log: {text: never, timeout: 200ms}\n")
      << ClientScript().Flood("1:$00040000 flood\n", 1'000'000'000).Text() << Outcome::Failed
      << u"t: step 2 (s.yaml:5) wait-log: expected text \"never\" within 200ms; last line: "
         "\"1:$00040000 flood\""_s;
  // A client that runs and has printed nothing: most often a firmware whose output waits in its
  // stdio buffer, because its standard output is a pipe.
  const QString silent =
      u"; the client is running but has printed nothing yet (its standard output is a pipe: a "
      "firmware that does not call setvbuf(stdout, NULL, _IOLBF, 0) or fflush keeps its lines in "
      "a buffer)"_s;
  // The silent hint is added only when the client is running and has printed no line at all.
  QTest::newRow("wait-log without any line")
      << QByteArray("  - wait-log: {regex: x, timeout: 50ms}\n") << sleeping("") << Outcome::Failed
      << u"t: step 1 (s.yaml:4) wait-log: expected regex \"x\" within 50ms; no line came in the "
         "time"_s +
             silent;
  // The same hint is added for wait-output when nothing came from a silent client.
  QTest::newRow("wait-output from a silent client")
      << QByteArray("  - wait-output: {port: 1, word: 1, timeout: 50ms}\n") << sleeping("")
      << Outcome::Failed
      << u"t: step 1 (s.yaml:4) wait-output: expected port 1 word $00000001 within 50ms; no word "
         "came from port 1"_s +
             silent;
  // The hint is added for wait-led too, after the usual "stayed on" text.
  QTest::newRow("wait-led from a silent client")
      << QByteArray("  - wait-led: {state: off, timeout: 50ms}\n") << sleeping("")
      << Outcome::Failed
      << u"t: step 1 (s.yaml:4) wait-led: expected off within 50ms; the LED stayed on"_s + silent;
  // A client that has printed any line gets no such hint.
  QTest::newRow("wait-output from a client that printed a line")
      << QByteArray(
             "  - wait-log: {text: boot, timeout: 30s}\n"
             "  - wait-output: {port: 1, word: 1, timeout: 50ms}\n")
      << sleeping("boot\n") << Outcome::Failed
      << u"t: step 2 (s.yaml:5) wait-output: expected port 1 word $00000001 within 50ms; no word "
         "came from port 1"_s;
  // close-input: the firmware reads end of file after what was sent before, and goes its own way.
  const std::string mirrorThenBye = ClientScript().Mirror().Write("bye\n").Exit(7).Text();
  // The mirror echoes 2:$5 back. Once input is closed it reads end of file, prints "bye" and exits
  // 7, and each of the later steps sees that.
  QTest::newRow("close-input: the firmware's last line and exit code")
      << QByteArray(
             "  - set-input: {port: 2, word: 5}\n  - close-input: {}\n"
             "  - wait-output: {port: 2, word: 5}\n  - wait-log: {text: bye}\n"
             "  - expect-exit: {code: 7}\n")
      << mirrorThenBye << Outcome::Passed << u"t passed"_s;
  // A client that keeps running after its input is closed fails expect-exit within 100ms.
  QTest::newRow("close-input: a firmware that ignores it runs on")
      << QByteArray("  - close-input: {}\n  - expect-exit: {code: 0, timeout: 100ms}\n")
      << sleeping("") << Outcome::Failed
      << u"t: step 2 (s.yaml:5) expect-exit: expected code 0 within 100ms; client still running"_s;
  // set-input after close-input still passes as a step, but the mirroring client never receives
  // the word, so step 4 times out.
  QTest::newRow("close-input: later inputs go nowhere")
      << QByteArray(
             "  - wait-log: {text: ready, timeout: 60s}\n  - close-input: {}\n"
             "  - set-input: {port: 1, word: 1}\n"
             "  - wait-output: {port: 1, word: 1, timeout: 200ms}\n")
      << ClientScript().Write("ready\n").Mirror().SleepForever().Text() << Outcome::Failed
      << u"t: step 4 (s.yaml:7) wait-output: expected port 1 word $00000001 within 200ms; no word "
         "came from port 1"_s;
  // Closing the input of a client that has already ended is no error.
  QTest::newRow("close-input after the client ended")
      << QByteArray("  - expect-exit: {code: 4}\n  - close-input: {}\n")
      << ClientScript().Exit(4).Text() << Outcome::Passed << u"t passed"_s;
  // With no timeout given, expect-exit waits for the client to end and then checks the code.
  QTest::newRow("expect-exit code")
      << QByteArray("  - expect-exit: {code: 7}\n") << ClientScript().Exit(7).Text()
      << Outcome::Passed << u"t passed"_s;
  // An empty script exits with code 0; the delay makes sure it has ended before the check.
  QTest::newRow("expect-exit after the client ended")
      << QByteArray("  - delay: 100ms\n  - expect-exit: {code: 0}\n") << ClientScript().Text()
      << Outcome::Passed << u"t passed"_s;
  // An expected signal number is matched against the signal that ended the client.
  QTest::newRow("expect-exit signal")
      << QByteArray("  - expect-exit: {signal: 6}\n") << ClientScript().Crash(SIGABRT).Text()
      << Outcome::Passed << u"t passed"_s;
  // A different exit code fails with both the expected and the actual code.
  QTest::newRow("expect-exit with another code")
      << QByteArray("  - expect-exit: {code: 0}\n") << ClientScript().Exit(2).Text()
      << Outcome::Failed
      << u"t: step 1 (s.yaml:4) expect-exit: expected the client to end with code 0; client ended "
         "with code 2"_s;
  // The timeout bounds how long expect-exit waits for a client that keeps running.
  QTest::newRow("expect-exit of a client that runs on")
      << QByteArray("  - expect-exit: {code: 0, timeout: 50ms}\n") << sleeping("")
      << Outcome::Failed
      << u"t: step 1 (s.yaml:4) expect-exit: expected code 0 within 50ms; client still running"_s;
  // The client never reads its input, so it never echoes and never prints, and the silent hint
  // appears.
  QTest::newRow("a client that never answers")
      << QByteArray(
             "  - set-input: {port: 1, word: 1}\n"
             "  - wait-output: {port: 1, word: 1, timeout: 100ms}\n")
      << ClientScript().NeverRead().Text() << Outcome::Failed
      << u"t: step 2 (s.yaml:5) wait-output: expected port 1 word $00000001 within 100ms; no word "
         "came from port 1"_s +
             silent;
  // The headless board has no window, so take-screenshot fails with the target path in the
  // message.
  QTest::newRow("take-screenshot needs the window")
      << QByteArray("  - take-screenshot: {save-to: /tmp/a.png}\n") << sleeping("")
      << Outcome::Failed
      << u"t: step 1 (s.yaml:4) take-screenshot: take-screenshot needs the window: /tmp/a.png "
         "cannot be drawn without it"_s;
  // An empty list of steps passes.
  QTest::newRow("no steps") << QByteArray("  []\n") << sleeping("") << Outcome::Passed
                            << u"t passed"_s;
}

// The message is compared first, so a failing row prints the text difference instead of two enum
// values.
void tst_ScenarioRunner::outcomes() {
  QFETCH(QByteArray, steps);
  QFETCH(std::string, script);
  QFETCH(Outcome::Kind, kind);
  QFETCH(QString, message);
  Play play(steps, script);
  play.Wait();
  QCOMPARE(play.outcome.message, message);
  QCOMPARE(play.outcome.kind, kind);
}

// All three lines reach the client in one write, and each must still be seen as a separate word in
// order.
void tst_ScenarioRunner::waitSeesEveryWordOfABurst() {
  // Three words in one write: a display that shows the last word of a frame would never show 2.
  // The steps after a wait run at once, so they see the board as it was when the word came.
  Play play(
      "  - wait-output: {port: 1, word: 2, timeout: 2s}\n"
      "  - expect-output: {port: 1, word: 2}\n"
      "  - wait-output: {port: 1, word: 3, timeout: 2s}\n",
      ClientScript().Write("1:$1\r\n1:$2\r\n1:$3\r\n").SleepForever().Text());
  play.Wait();
  QCOMPARE(play.outcome.message, u"t passed"_s);
  QCOMPARE(play.outcome.kind, Outcome::Passed);
}

// Every set-input is written to the client's input, and the echo script copies it into a file in
// the temporary dir.
void tst_ScenarioRunner::setInputSendsTheLineOfAClick() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString received = dir.filePath(u"in"_s);
  Play play(
      "  - set-input: {port: 2, word: 0x80000001}\n"
      "  - set-input: {port: 2, bit: 3, value: 1}\n"
      "  - set-input: {port: 0, word: 0}\n"
      "  - set-input: {port: 2, bit: 31, value: 0}\n"
      "  - set-input: {port: 4, bit: 0, value: 1}\n"
      "  - set-input: {port: 2, bit: 3, value: 1}\n",
      ClientScript().EchoToFile(received.toStdString()).Text());
  play.Wait();
  QCOMPARE(play.outcome.kind, Outcome::Passed);
  // Each step sends the row's whole word, as a click does: upper-case hex, no leading zeros, CR LF.
  const QByteArray expected = "2:$80000001\r\n2:$80000009\r\n0:$0\r\n2:$9\r\n4:$1\r\n2:$9\r\n";
  // The client writes the file on its own schedule, so the comparison retries. Tracing port 2:
  // 0x80000001, then bit 3 set gives $80000009, then bit 31 cleared gives $9. A repeated set of
  // bit 3 still sends $9 again.
  QTRY_COMPARE(ReadFile(received), expected);
  // The board keeps the last input word of each port after the run.
  QCOMPARE(play.board->InputWord(2), 9u);
  QCOMPARE(play.board->InputWord(4), 1u);
}

// The input makes the client write "ready" and then a word or its end, which the third step waits
// for. "ready" arrives during the delay, or, on a machine slow enough, during that wait; either
// way it came before the wait-log step, which must not see it: neither as a line of its own, nor
// as the last line, nor for its message.
void tst_ScenarioRunner::waitLogCountsOnlyLinesAfterThePreviousStep_data() {
  // Each row sets the third step and the exact message expected at step 4.
  QTest::addColumn<QByteArray>("third");
  QTest::addColumn<std::string>("script");
  QTest::addColumn<QString>("message");
  // The word arrives after "ready", so step 3 passes, and step 4 sees no new line within 200ms.
  QTest::newRow("a word after it")
      << QByteArray("  - wait-output: {port: 1, word: 1}\n")
      << ClientScript().WaitForInput().Write("ready\n1:$1\n").SleepForever().Text()
      << u"t: step 4 (s.yaml:7) wait-log: expected text \"ready\" within 200ms; no line came in "
         "the time"_s;
  // The client ends after "ready", so step 4 reports the end and nothing about that earlier line.
  QTest::newRow("the last line, the client's end after it")
      << QByteArray("  - expect-exit: {code: 0}\n")
      << ClientScript().WaitForInput().Write("ready\n").Exit(0).Text()
      << u"t: step 4 (s.yaml:7) wait-log: client ended with code 0"_s;
}

// The steps are set-input (1), delay (2), the third step (3) and wait-log (4) on s.yaml:7. The
// input is what releases the client's output.
void tst_ScenarioRunner::waitLogCountsOnlyLinesAfterThePreviousStep() {
  QFETCH(QByteArray, third);
  QFETCH(std::string, script);
  QFETCH(QString, message);
  Play play("  - set-input: {port: 2, word: 1}\n  - delay: 300ms\n" + third +
                "  - wait-log: {text: ready, timeout: 200ms}\n",
            script);
  play.Wait();
  QCOMPARE(play.outcome.kind, Outcome::Failed);
  QCOMPARE(play.outcome.step, 4);
  QCOMPARE(play.outcome.message, message);
}

// 500000 long lines come before the needle; the 120s bound is only there for a slow machine. The
// word 5 sent after the needle must still reach step 2.
void tst_ScenarioRunner::findsALineInAFlood() {
  Play play("  - wait-log: {text: needle, timeout: 120s}\n  - wait-output: {port: 1, word: 5}\n",
            ClientScript()
                .Flood("1:$00000000 and some text to make the line longer\r\n", 500000)
                .Write("needle\n1:$5\n")
                .SleepForever()
                .Text());
  play.Wait();
  QCOMPARE(play.outcome.message, u"t passed"_s);
}

// Each step gets one report, in order. The failed third step is reported and is also the step
// named in the outcome.
void tst_ScenarioRunner::stepsAreReportedInOrder() {
  Play play("  - delay: 20ms\n  - expect-led: on\n  - wait-log: {text: x, timeout: 50ms}\n",
            ClientScript().SleepForever().Text());
  play.Wait();
  QCOMPARE(play.reports.size(), std::size_t(3));
  QCOMPARE(play.reports[0].step, 1);
  QVERIFY(play.reports[0].passed);
  // A delay lasts at least its time.
  QVERIFY(play.reports[0].elapsed >= 20ms);
  QCOMPARE(play.reports[1].step, 2);
  QVERIFY(play.reports[1].passed);
  QCOMPARE(play.reports[2].step, 3);
  QVERIFY(!play.reports[2].passed);
  QCOMPARE(play.outcome.step, 3);
}

// The 300ms run time covers all steps: 100ms of delay leaves about 200ms, which ends step 2 long
// before its own 10s timeout.
void tst_ScenarioRunner::scenarioTimeout() {
  Play play("  - delay: 100ms\n  - wait-log: {text: never, timeout: 10s}\n",
            ClientScript().SleepForever().Text(), kScripted, 300ms);
  play.Wait();
  QCOMPARE(play.outcome.kind, Outcome::TimedOut);
  QCOMPARE(play.outcome.step, 2);
  QCOMPARE(play.outcome.message,
           u"t: step 2 (s.yaml:5) wait-log: the run's time of 300ms ran out"_s);
}

// Abort reports at once: OnFinished runs inside the call, so no Wait is needed.
void tst_ScenarioRunner::abort() {
  Play play("  - wait-log: {text: never}\n", ClientScript().SleepForever().Text());
  QVERIFY(!play.finished);
  play.runner->Abort(u"interrupted"_s);
  QVERIFY(play.finished);
  QCOMPARE(play.outcome.kind, Outcome::Aborted);
  QCOMPARE(play.outcome.message, u"t: step 1 (s.yaml:4) wait-log stopped: interrupted"_s);
  // Nothing more happens once it has finished.
  play.runner->Abort(u"again"_s);
  QCOMPARE(play.outcome.message, u"t: step 1 (s.yaml:4) wait-log stopped: interrupted"_s);
}

// Each row is a program path that cannot run, with its exact message; an empty path means no
// program was found.
void tst_ScenarioRunner::clientThatCannotStart_data() {
  QTest::addColumn<QString>("program");
  QTest::addColumn<QString>("message");
  // A missing file and one without its execute bit are told apart: the fixes differ.
  QTest::newRow("missing") << u"/nonexistent/fw"_s
                           << u"t: the client /nonexistent/fw cannot be started: no such file"_s;
  QTest::newRow("not executable") << QStringLiteral(BRENNIX_SOURCE)
                                  << u"t: the client " BRENNIX_SOURCE
                                     " cannot be started: not executable"_s;
  QTest::newRow("a folder") << u"/tmp"_s
                            << u"t: the client /tmp cannot be started: a folder, not a program"_s;
  QTest::newRow("nothing found") << QString() << u"t: no client program was found"_s;
}

// The start fails before any step runs, so the 10s delay never plays and no step is reported.
void tst_ScenarioRunner::clientThatCannotStart() {
  QFETCH(QString, program);
  QFETCH(QString, message);
  Play play("  - delay: 10s\n", {}, program);
  play.Wait();
  QCOMPARE(play.outcome.kind, Outcome::StartFailed);
  QCOMPARE(play.outcome.message, message);
  QVERIFY(play.reports.empty());
}

// The child that the client leaves behind outlives the client's own exit and is ended only by
// Stop.
void tst_ScenarioRunner::leftoverChildIsEndedWithTheBoard() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString pidFile = dir.filePath(u"grandchild"_s);
  // The client starts a child and ends by itself: the link has nothing left to stop.
  Play play("  - expect-exit: {code: 0}\n",
            ClientScript().Grandchild(pidFile.toStdString()).Exit(0).Text());
  play.Wait();
  QCOMPARE(play.outcome.kind, Outcome::Passed);
  const qint64 grandchild = ReadPid(pidFile);
  QVERIFY(grandchild > 0);
  QVERIFY(!ProcessGone(grandchild));
  play.board->Stop();
  // Ending the grandchild happens asynchronously, so the check retries.
  QTRY_VERIFY(ProcessGone(grandchild));
}

// Right after Stop returns, the client that ignores SIGTERM is already gone, so no retry is used.
void tst_ScenarioRunner::clientThatIgnoresTermIsEnded() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString pidFile = dir.filePath(u"client"_s);
  Play play("  - wait-log: {text: up}\n", ClientScript()
                                              .IgnoreSigterm()
                                              .WritePidFile(pidFile.toStdString())
                                              .Write("up\n")
                                              .SleepForever()
                                              .Text());
  play.Wait();
  QCOMPARE(play.outcome.kind, Outcome::Passed);
  const qint64 pid = ReadPid(pidFile);
  QVERIFY(pid > 0);
  play.board->Stop();
  QVERIFY(ProcessGone(pid));
}

// What a board's observer sees after a restart: its calls, one text each.
class AfterRestart : public TPortWatcher {
 public:
  // One entry per call after the restart, in arrival order.
  QStringList calls;
  // Before the first restart every call is ignored, so only the new client's output is recorded.
  bool restarted = false;
  void ClientRestarted() override {
    restarted = true;
    calls << u"restart"_s;
  }
  void ClientLine(std::string_view line, LineNuls) override {
    // Lines are recorded as UTF-8 text; the LineNuls argument is not used.
    if (restarted) calls << QString::fromUtf8(line.data(), qsizetype(line.size()));
  }
  void InputWord(int port, gpio::PortWord word) override {
    if (restarted) calls << u"input %1 %2"_s.arg(port).arg(word);
  }
};

// Steps 1 to 4 run on the first client; restart-client is step 5, and steps 6 and 7 check that the
// new client gets port 1 at 5 again.
void tst_ScenarioRunner::restartClient() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString clientPid = dir.filePath(u"client"_s);
  const QString childPid = dir.filePath(u"child"_s);
  // Each start writes its pids, leaves a child of its own behind and echoes every input word.
  Play play(
      "  - set-input: {port: 1, word: 0x5}\n"
      "  - set-input: {port: 3, word: 0}\n"
      "  - wait-log: {text: \"1:$00000005\"}\n"
      "  - wait-output: {port: 1, word: 5}\n"
      "  - restart-client: {}\n"
      // The new client finds port 1 at its level; port 3 at 0 is not sent.
      "  - wait-log: {text: \"1:$00000005\"}\n"
      "  - expect-output: {port: 1, word: 5}\n"
      "  - delay: 100ms\n",
      ClientScript()
          .WritePidFile(clientPid.toStdString())
          .Grandchild(childPid.toStdString())
          .Write("up\n")
          .Mirror()
          .Text());
  // The observer is added after Start but before any event processing, so it sees the restart.
  AfterRestart observer;
  play.board->AddObserver(&observer);
  qint64 oldClient = 0;
  qint64 oldChild = 0;
  // The pid files are read after step 4 and before the restart in step 5, because the new client
  // rewrites them.
  play.runner->OnStepDone = [&](const scenario::StepReport& r) {
    play.reports.push_back(r);
    if (r.step == 4) {
      oldClient = ReadPid(clientPid);
      oldChild = ReadPid(childPid);
    }
  };
  play.Wait();
  QCOMPARE(play.outcome.kind, Outcome::Passed);
  // The list holds no "input" entry; the line "1:$00000005" is the new client echoing port 1, and
  // nothing appears for port 3.
  QCOMPARE(observer.calls, (QStringList{u"restart"_s, u"up"_s, u"1:$00000005"_s}));
  QVERIFY(oldClient > 0 && oldChild > 0);
  // Nothing of the first client is left; the second is another process.
  QVERIFY(ProcessGone(oldClient));
  QVERIFY(ProcessGone(oldChild));
  // The pid file now belongs to the new client, and the board reports that same process.
  QVERIFY(ReadPid(clientPid) != oldClient);
  QCOMPARE(play.board->ClientPid(), ReadPid(clientPid));
  play.board->Stop();
}

// The first half runs both clients from the same script, so each one prints "hi" and exits 3; the
// second expect-exit checks the new client.
void tst_ScenarioRunner::restartAfterTheClientEnded() {
  // A client that has ended starts again; the waits after the restart are the new client's.
  Play play(
      "  - expect-exit: {code: 3}\n"
      "  - restart-client: {}\n"
      "  - wait-log: {text: hi}\n"
      "  - expect-exit: {code: 3}\n",
      ClientScript().Write("hi\n").Pause(50).Exit(3).Text());
  play.Wait();
  QCOMPARE(play.outcome.message, u"t passed"_s);
  QCOMPARE(play.reports.size(), std::size_t(4));

  // A client that is gone by the restart ends the scenario as a client that cannot start.
  QTemporaryDir dir;
  const QString copy = dir.filePath(u"client"_s);
  // The client runs from a copy so the copy can be deleted in the middle of the run.
  QVERIFY(QFile::copy(kScripted, copy));
  Play gone("  - wait-log: {text: hi}\n  - restart-client: {}\n  - delay: 1s\n",
            ClientScript().Write("hi\n").SleepForever().Text(), copy);
  // Deleting the copy after step 1 means the restart in step 2 finds no program.
  gone.runner->OnStepDone = [&](const scenario::StepReport& r) {
    if (r.step == 1) QFile::remove(copy);
  };
  gone.Wait();
  QCOMPARE(gone.outcome.kind, Outcome::StartFailed);
  // The failure is charged to the restart step, and the delay never runs.
  QCOMPARE(gone.outcome.step, 2);
}

// Port 2 bit 31 is set and the firmware echoes it back as word 0x80000000. Then it must blink the
// LED off within 2s while port 1 bit 18 reads 1.
void tst_ScenarioRunner::standInClient() {
  // The stand-in firmware: banner, five words, echo of an input, and its blink.
  Play play(
      "  - wait-log: {text: \"Brennix stand-in firmware 1.0 for the VORLIK board\"}\n"
      "  - wait-output: {port: 4, word: 0}\n"
      "  - set-input: {port: 2, bit: 31, value: 1}\n"
      "  - wait-log: {text: \"received FGPIO2 input $80000000\"}\n"
      "  - wait-output: {port: 2, word: 0x80000000}\n"
      "  - wait-led: {state: off, timeout: 2s}\n"
      "  - expect-output: {port: 1, bit: 18, value: 1}\n",
      {}, kBrennix);
  play.Wait();
  QCOMPARE(play.outcome.message, u"t passed"_s);
}

// No GUI application object is created, which matches a board that has no window.
QTEST_GUILESS_MAIN(tst_ScenarioRunner)
#include "tst_scenario_runner.moc"
