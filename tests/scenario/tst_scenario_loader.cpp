// The scenario file format: what the loader reads and what it refuses, with the place of the fault.
#include <QtTest>

#include "scenario/loader.h"
#include "scenario/step_text.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using scenario::Duration;

namespace {

// A relative path, so each message starts with it as written, and any path a scenario names
// relative to its own folder comes out under "dir/" in the current directory, as the screenshot
// rows expect.
const QString kFile = u"dir/s.yaml"_s;

QByteArray WithSteps(const QByteArray& steps) { return "name: t\nversion: 1\nsteps:\n" + steps; }

}  // namespace

// Each slot hands the loader text or a file and checks either the scenario it builds or the one
// message it refuses with.
class tst_ScenarioLoader : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void refused_data();
  void refused();
  void readsSteps_data();
  void readsSteps();
  void durations_data();
  void durations();
  void scenarioFields();
  void filesThatAreNoScenario_data();
  void filesThatAreNoScenario();
  void defaultTimeouts();
  void anchorsAndAliases();
  void manySteps();
};

// Each bad file gives exactly one message, "file:line:column: what", at the first fault.
void tst_ScenarioLoader::refused_data() {
  // The text goes to ParseScenario as it stands; no file is written, so the place named is always
  // kFile's.
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QString>("message");  // the whole message starts with this

  // Blank lines alone count as empty, but a comment does not: it gives a different message.
  QTest::newRow("empty") << QByteArray() << u"dir/s.yaml:1:1: the file is empty"_s;
  QTest::newRow("only blanks") << QByteArray(" \n\n  \n") << u"dir/s.yaml:1:1: the file is empty"_s;
  QTest::newRow("only a comment") << QByteArray("# nothing\n")
                                  << u"dir/s.yaml:1:1: the file holds no scenario"_s;
  QTest::newRow("malformed YAML") << QByteArray("name: t\nversion: 1\nsteps: [delay: 1ms\n")
                                  << u"dir/s.yaml:4:1: not valid YAML: "_s;
  // Column 10 is the colon after the indented key "version".
  QTest::newRow("malformed YAML, bad indent")
      << QByteArray("name: t\n  version: 1\n") << u"dir/s.yaml:2:10: not valid YAML: "_s;
  // The length keeps the NUL in the array; without it the constructor would stop at the NUL and
  // the row would test nothing. "ver" takes columns 1 to 3, so the NUL is at 2:4.
  QTest::newRow("NUL byte") << QByteArray("name: t\nver\0sion: 1\n", 20)
                            << u"dir/s.yaml:2:4: not a text file (byte 0x00"_s;
  // Columns count bytes: "name: " is six, so the first bad byte is at column 7.
  QTest::newRow("not UTF-8") << QByteArray("name: \xff\xfe\n")
                             << u"dir/s.yaml:1:7: not a text file (byte 0xff"_s;
  // A list and a bare word are both placed at the document's start, 1:1.
  QTest::newRow("top level a list")
      << QByteArray("- delay: 1ms\n") << u"dir/s.yaml:1:1: a scenario must be a map"_s;
  QTest::newRow("top level a word")
      << QByteArray("hello\n") << u"dir/s.yaml:1:1: a scenario must be a map"_s;
  // An unknown key is placed at the key itself, column 1 of its line.
  QTest::newRow("unknown top key") << QByteArray("name: t\nversion: 1\nstep: []\n")
                                   << u"dir/s.yaml:3:1: unknown key \"step\" in the scenario"_s;
  // "time: " is six bytes, so the value begins at column 7.
  QTest::newRow("time neither real nor virtual")
      << QByteArray("name: t\nversion: 1\ntime: simulated\nsteps: []\n")
      << u"dir/s.yaml:3:7: time must be real or virtual, not \"simulated\""_s;
  // A value of the wrong kind gets a kind message, not the real-or-virtual one.
  QTest::newRow("time a list") << QByteArray("name: t\nversion: 1\ntime: [virtual]\nsteps: []\n")
                               << u"dir/s.yaml:3:7: time must be a text"_s;
  QTest::newRow("key twice") << QByteArray("name: t\nversion: 1\nname: u\nsteps: []\n")
                             << u"dir/s.yaml:3:1: key \"name\" is given twice"_s;
  // A missing key has no place in the file, so the message falls back to 1:1.
  QTest::newRow("no version") << QByteArray("name: t\nsteps: []\n")
                              << u"dir/s.yaml:1:1: the scenario needs version"_s;
  // "version: " is nine bytes, so the number sits at column 10.
  QTest::newRow("version 2") << QByteArray("name: t\nversion: 2\nsteps: []\n")
                             << u"dir/s.yaml:2:10: version 2 is not known"_s;
  // A quoted "1" is refused though its text is 1: only an unquoted number counts as a version.
  QTest::newRow("version a text")
      << QByteArray("version: \"1\"\nsteps: []\n")
      << u"dir/s.yaml:1:10: version must be 1, written without quotes, not \"1\""_s;
  // Missing steps, like missing version, is placed at 1:1.
  QTest::newRow("no steps") << QByteArray("name: t\nversion: 1\n")
                            << u"dir/s.yaml:1:1: the scenario needs steps"_s;
  // "steps: " is seven bytes, so the value starts at column 8.
  QTest::newRow("steps not a list") << QByteArray("name: t\nversion: 1\nsteps: {delay: 1ms}\n")
                                    << u"dir/s.yaml:3:8: steps must be a list, not a map"_s;
  QTest::newRow("steps a word") << QByteArray("name: t\nversion: 1\nsteps: delay\n")
                                << u"dir/s.yaml:3:8: steps must be a list, not \"delay\""_s;
  // An empty value is placed at the key's line and column 1 and named "nothing", unlike "steps:
  // []", which is a list.
  QTest::newRow("steps empty") << QByteArray("name: t\nversion: 1\nsteps:\n")
                               << u"dir/s.yaml:3:1: steps must be a list, not nothing"_s;
  QTest::newRow("name a list") << QByteArray("name: [a]\nversion: 1\nsteps: []\n")
                               << u"dir/s.yaml:1:7: name must be a text, not a list"_s;
  // "client: " is eight bytes; the empty quotes begin at column 9.
  QTest::newRow("client empty") << QByteArray("client: \"\"\nversion: 1\nsteps: []\n")
                                << u"dir/s.yaml:1:9: client must not be empty"_s;

  QTest::newRow("unknown step") << WithSteps("  - delay: 1ms\n  - wait-serial: x\n")
                                << u"dir/s.yaml:5:5: unknown step \"wait-serial\""_s;
  QTest::newRow("step a word") << WithSteps("  - delay\n")
                               << u"dir/s.yaml:4:5: a step must be a map such as"_s;
  // The count of keys is given, so a step with three keys would say 3.
  QTest::newRow("step with two keys")
      << WithSteps("  - {delay: 1ms, expect-led: on}\n")
      << u"dir/s.yaml:4:5: a step has exactly one key, this one has 2"_s;
  // "  - delay: " is eleven bytes, so every delay value below begins at column 12.
  QTest::newRow("duration without unit")
      << WithSteps("  - delay: 200\n")
      << u"dir/s.yaml:4:12: delay 200 needs a unit: us, ms, s or min"_s;
  // An unknown unit gets the general duration message; only a number with no unit at all is told
  // to add one.
  QTest::newRow("duration with a bad unit")
      << WithSteps("  - delay: 2h\n") << u"dir/s.yaml:4:12: delay must be a duration"_s;
  QTest::newRow("duration negative")
      << WithSteps("  - delay: -5ms\n") << u"dir/s.yaml:4:12: delay must be a duration"_s;
  // A quoted duration is refused even when its text would parse, and the message quotes what was
  // written.
  QTest::newRow("duration quoted") << WithSteps("  - delay: \"5ms\"\n")
                                   << u"dir/s.yaml:4:12: delay must be a duration such as 200ms, "
                                      "written without quotes, not \"5ms\""_s;
  // The place is the timeout's value: count "  - wait-led: {state: on, timeout: " and the 5 lands
  // at column 36.
  QTest::newRow("timeout without unit") << WithSteps("  - wait-led: {state: on, timeout: 5}\n")
                                        << u"dir/s.yaml:4:36: timeout 5 needs a unit"_s;
  // "  - set-input: {port: " is 22 bytes, so the port's value is at column 23 in every set-input
  // row.
  QTest::newRow("port 5") << WithSteps("  - set-input: {port: 5, word: 1}\n")
                          << u"dir/s.yaml:4:23: port 5 is out of range: a port number 0-4"_s;
  // A negative port is not called out of range like 5: it is refused as no port number at all.
  QTest::newRow("port -1") << WithSteps("  - set-input: {port: -1, word: 1}\n")
                           << u"dir/s.yaml:4:23: port must be a port number 0-4, not \"-1\""_s;
  QTest::newRow("port a word") << WithSteps("  - expect-output: {port: two, word: 1}\n")
                               << u"dir/s.yaml:4:27: port must be a port number 0-4"_s;
  QTest::newRow("port a float") << WithSteps("  - expect-output: {port: 1.0, word: 1}\n")
                                << u"dir/s.yaml:4:27: port must be a port number 0-4"_s;
  // 0x100000000 is one above the largest 32-bit word; its value starts at column 32, after "word:
  // ".
  QTest::newRow("word over 32 bits") << WithSteps("  - set-input: {port: 1, word: 0x100000000}\n")
                                     << u"dir/s.yaml:4:32: word 0x100000000 is over 32 bits"_s;
  QTest::newRow("decimal word over 32 bits")
      << WithSteps("  - set-input: {port: 1, word: 4294967296}\n")
      << u"dir/s.yaml:4:32: word 4294967296 is over 32 bits"_s;
  // A value too large for the check that names it over 32 bits gets the general message instead.
  QTest::newRow("word far over 64 bits")
      << WithSteps("  - set-input: {port: 1, word: 0x1000000000000000000}\n")
      << u"dir/s.yaml:4:32: word must be a 32-bit word"_s;
  // The mask has the same 32-bit limit as the word; its value is at column 43.
  QTest::newRow("mask over 32 bits")
      << WithSteps("  - wait-output: {port: 1, word: 1, mask: 0x1FFFFFFFF}\n")
      << u"dir/s.yaml:4:43: mask 0x1FFFFFFFF is over 32 bits"_s;
  QTest::newRow("bit 32") << WithSteps("  - set-input: {port: 2, bit: 32, value: 1}\n")
                          << u"dir/s.yaml:4:31: bit 32 is out of range: a bit number 0-31"_s;
  QTest::newRow("bit value 2") << WithSteps("  - set-input: {port: 2, bit: 3, value: 2}\n")
                               << u"dir/s.yaml:4:41: value 2 is out of range: 0 or 1"_s;
  // A missing key is placed at the opening brace of the step's map: "  - wait-output: " is 17
  // bytes, so 4:18.
  QTest::newRow("bit without value") << WithSteps("  - wait-output: {port: 2, bit: 3}\n")
                                     << u"dir/s.yaml:4:18: wait-output needs value"_s;
  // Word and bit together is as wrong as neither; both are placed at the map, 4:16 for set-input.
  QTest::newRow("word and bit") << WithSteps("  - set-input: {port: 2, bit: 3, word: 1}\n")
                                << u"dir/s.yaml:4:16: set-input needs either word or bit"_s;
  QTest::newRow("neither word nor bit") << WithSteps("  - expect-output: {port: 2}\n")
                                        << u"dir/s.yaml:4:27: expect-output needs either word"_s;
  // set-input is refused without port even when word is given.
  QTest::newRow("no port") << WithSteps("  - set-input: {word: 1}\n")
                           << u"dir/s.yaml:4:16: set-input needs port"_s;
  // Counting the row's bytes puts column 52 at the mask's value, so the fault is placed at the key
  // that does not belong, not at bit.
  QTest::newRow("mask with bit") << WithSteps(
                                        "  - wait-output: {port: 2, bit: 3, value: 1, mask: 8}\n")
                                 << u"dir/s.yaml:4:52: mask goes with word, not with bit"_s;
  // set-input knows no mask at all; the place, 4:35, is the key "mask" itself.
  QTest::newRow("set-input has no mask")
      << WithSteps("  - set-input: {port: 2, word: 1, mask: 1}\n")
      << u"dir/s.yaml:4:35: unknown key \"mask\" in set-input"_s;
  QTest::newRow("expect-output has no timeout")
      << WithSteps("  - expect-output: {port: 2, word: 1, timeout: 1s}\n")
      << u"dir/s.yaml:4:39: unknown key \"timeout\" in expect-output"_s;
  // Unknown keys inside a step are placed at the key, column 16 right after the brace.
  QTest::newRow("unknown key in a step") << WithSteps("  - wait-log: {txt: hello}\n")
                                         << u"dir/s.yaml:4:16: unknown key \"txt\" in wait-log"_s;
  // The second "text" is named, at column 25.
  QTest::newRow("key twice in a step")
      << WithSteps("  - wait-log: {text: a, text: b}\n")
      << u"dir/s.yaml:4:25: key \"text\" is given twice in wait-log"_s;
  QTest::newRow("led neither on nor off")
      << WithSteps("  - expect-led: yes\n") << u"dir/s.yaml:4:17: expect-led must be on or off"_s;
  // The quote rule holds for the led's scalar form too.
  QTest::newRow("led quoted")
      << WithSteps("  - wait-led: \"on\"\n")
      << u"dir/s.yaml:4:15: wait-led must be on or off, written without quotes, "
         "not \"on\""_s;
  // Single quotes count as quotes just as double ones do.
  QTest::newRow("led quoted in a map")
      << WithSteps("  - expect-led: {state: 'off'}\n")
      << u"dir/s.yaml:4:25: state must be on or off, written without quotes, not \"off\""_s;
  // When a step's keys are few, the message lists the known ones.
  QTest::newRow("expect-led map with a timeout")
      << WithSteps("  - expect-led: {state: off, timeout: 1s}\n")
      << u"dir/s.yaml:4:30: unknown key \"timeout\" in expect-led (known: state)"_s;
  // The file's words are quoted with their control characters as escapes: a message never
  // carries a byte that would drive the terminal it is shown on.
  QTest::newRow("control characters quoted")
      << WithSteps("  - wait-led: \"\\e]0;title\\a\"\n")
      << u"dir/s.yaml:4:15: wait-led must be on or off, written without quotes, "
         "not \"\\x1b]0;title\\x07\""_s;
  // The same escaping holds in a step's name: the ESC byte is shown as \x1b.
  QTest::newRow("control characters in an unknown step")
      << WithSteps("  - \"wait\\e[2J\": 1\n") << u"dir/s.yaml:4:5: unknown step \"wait\\x1b[2J\""_s;
  // A scalar and a map with a key get the same message; only an empty map is close-input.
  QTest::newRow("close-input with a value")
      << WithSteps("  - close-input: 1\n")
      << u"dir/s.yaml:4:18: close-input takes nothing; write it as close-input: {}"_s;
  QTest::newRow("close-input with a key")
      << WithSteps("  - close-input: {now: 1}\n")
      << u"dir/s.yaml:4:18: close-input takes nothing; write it as close-input: {}"_s;
  // The map form of wait-led needs state; timeout alone is not enough.
  QTest::newRow("wait-led map without state")
      << WithSteps("  - wait-led: {timeout: 1s}\n") << u"dir/s.yaml:4:15: wait-led needs state"_s;
  // Two matchers are refused as firmly as none: exactly one of text, contains or regex.
  QTest::newRow("wait-log text and regex")
      << WithSteps("  - wait-log: {text: a, regex: b}\n")
      << u"dir/s.yaml:4:15: wait-log needs one of text, contains or regex"_s;
  // The regex is compiled while loading, so a bad one stops the file at its value, column 23.
  QTest::newRow("bad regex") << WithSteps("  - wait-log: {regex: \"a(b\"}\n")
                             << u"dir/s.yaml:4:23: regex is not valid: "_s;
  QTest::newRow("wait-log text a map") << WithSteps("  - wait-log: {text: {a: 1}}\n")
                                       << u"dir/s.yaml:4:22: text must be a text, not a map"_s;
  QTest::newRow("wait-log text and contains")
      << WithSteps("  - wait-log: {text: a, contains: b}\n")
      << u"dir/s.yaml:4:15: wait-log needs one of text, contains or regex"_s;
  QTest::newRow("wait-log a list") << WithSteps("  - wait-log: [a]\n")
                                   << u"dir/s.yaml:4:15: wait-log must be a map, not a list"_s;
  // forbid-log takes the same three matchers as wait-log.
  QTest::newRow("forbid-log without a text")
      << WithSteps("  - forbid-log: {for: 1s}\n")
      << u"dir/s.yaml:4:17: forbid-log needs one of text, contains or regex"_s;
  QTest::newRow("forbid-log bad regex") << WithSteps("  - forbid-log: {regex: \"(\"}\n")
                                        << u"dir/s.yaml:4:25: regex is not valid: "_s;
  // "for" keeps the duration rule of needing a unit.
  QTest::newRow("forbid-log for without a unit")
      << WithSteps("  - forbid-log: {text: E, for: 5}\n")
      << u"dir/s.yaml:4:32: for 5 needs a unit: us, ms, s or min"_s;
  // forbid-log has "for", not timeout.
  QTest::newRow("forbid-log with a timeout")
      << WithSteps("  - forbid-log: {text: E, timeout: 5s}\n")
      << u"dir/s.yaml:4:27: unknown key \"timeout\" in forbid-log"_s;
  // press needs for; "  - press: " is 11 bytes, so its map opens at 4:12.
  QTest::newRow("press without for")
      << WithSteps("  - press: {port: 1, bit: 3}\n") << u"dir/s.yaml:4:12: press needs for"_s;
  QTest::newRow("press bit 32") << WithSteps("  - press: {port: 1, bit: 32, for: 1s}\n")
                                << u"dir/s.yaml:4:27: bit 32 is out of range: a bit number 0-31"_s;
  // level is 1 or 0, with 1 named first since press defaults to high.
  QTest::newRow("press level 2") << WithSteps("  - press: {port: 1, bit: 3, for: 1s, level: 2}\n")
                                 << u"dir/s.yaml:4:46: level 2 is out of range: 1 or 0"_s;
  // press works only on one bit; a word is an unknown key.
  QTest::newRow("press a word") << WithSteps("  - press: {port: 1, word: 3, for: 1s}\n")
                                << u"dir/s.yaml:4:22: unknown key \"word\" in press"_s;
  QTest::newRow("a duration in hours")
      << WithSteps("  - delay: 1h\n") << u"dir/s.yaml:4:12: delay must be a duration"_s;
  // 256 is one above the largest code a process can end with.
  QTest::newRow("exit code 256") << WithSteps("  - expect-exit: {code: 256}\n")
                                 << u"dir/s.yaml:4:25: code 256 is out of range"_s;
  QTest::newRow("exit code and signal")
      << WithSteps("  - expect-exit: {code: 0, signal: 9}\n")
      << u"dir/s.yaml:4:18: expect-exit needs either code or signal"_s;
  // Signal 0 is no signal; only 1 to 64 are taken.
  QTest::newRow("exit signal 0") << WithSteps("  - expect-exit: {signal: 0}\n")
                                 << u"dir/s.yaml:4:27: signal must be 1-64"_s;
  // compare-with alone is not enough: the picture must be saved somewhere.
  QTest::newRow("screenshot without save-to")
      << WithSteps("  - take-screenshot: {compare-with: r.png}\n")
      << u"dir/s.yaml:4:22: take-screenshot needs save-to"_s;
  // Tolerance is one byte's range, 0 to 255.
  QTest::newRow("screenshot tolerance 256")
      << WithSteps("  - take-screenshot: {save-to: a.png, tolerance: 256}\n")
      << u"dir/s.yaml:4:50: tolerance 256 is out of range: an integer 0-255"_s;
  QTest::newRow("screenshot tolerance not a number")
      << WithSteps("  - take-screenshot: {save-to: a.png, tolerance: low}\n")
      << u"dir/s.yaml:4:50: tolerance must be an integer 0-255"_s;
  // A file is read whole or refused whole: nothing after the first document is ignored.
  QTest::newRow("a second document") << WithSteps("  - delay: 1ms\n---\nname: u\n")
                                     << u"dir/s.yaml:5:1: not valid YAML: a scenario file holds "
                                        "one YAML document; a second one starts here"_s;
  // Only the line is checked here; the column is the YAML parser's.
  QTest::newRow("garbage after ---")
      << WithSteps("  - delay: 1ms\n--- %%% {{{\n") << u"dir/s.yaml:5:"_s;
  // Even an empty second document is refused, at the line of its "---".
  QTest::newRow("an empty second document")
      << WithSteps("  - delay: 1ms\n---\n") << u"dir/s.yaml:5:1: not valid YAML: a scenario"_s;
  // A word is the base's digits after its prefix and nothing else.
  QTest::newRow("word with a space after 0x")
      << WithSteps("  - set-input: {port: 1, word: 0x 5}\n")
      << u"dir/s.yaml:4:32: word must be a 32-bit word, not \"0x 5\""_s;
  QTest::newRow("word with two prefixes")
      << WithSteps("  - set-input: {port: 1, word: 0X0x5}\n")
      << u"dir/s.yaml:4:32: word must be a 32-bit word, not \"0X0x5\""_s;
  QTest::newRow("binary word with two prefixes")
      << WithSteps("  - set-input: {port: 1, word: 0b0b1}\n")
      << u"dir/s.yaml:4:32: word must be a 32-bit word, not \"0b0b1\""_s;
  // A binary word takes only 0 and 1 after 0b.
  QTest::newRow("binary word with a 2") << WithSteps("  - set-input: {port: 1, word: 0b12}\n")
                                        << u"dir/s.yaml:4:32: word must be a 32-bit word"_s;
  // One second over the day limit is enough; the limit is quoted in seconds.
  QTest::newRow("duration over a day")
      << WithSteps("  - delay: 86401s\n")
      << u"dir/s.yaml:4:12: delay 86401s is over the limit of one day (86400s)"_s;
  // What a screenshot step writes must not be what it reads.
  QTest::newRow("save-to is compare-with")
      << WithSteps("  - take-screenshot: {save-to: a.png, compare-with: ./a.png}\n")
      << u"dir/s.yaml:4:53: compare-with "_s + QDir::current().filePath(u"dir/a.png"_s) +
             u" is the file save-to writes"_s;
  // The difference picture of a.png is a.diff.png, so comparing with that file is refused.
  QTest::newRow("compare-with is the difference picture")
      << WithSteps("  - take-screenshot: {save-to: a.png, compare-with: a.diff.png}\n")
      << u"dir/s.yaml:4:53: compare-with "_s + QDir::current().filePath(u"dir/a.diff.png"_s) +
             u" is where the difference picture of "_s + QDir::current().filePath(u"dir/a.png"_s);
  // save-to resolves to the scenario's own path, dir/s.yaml, and would overwrite it.
  QTest::newRow("save-to is the scenario file")
      << WithSteps("  - take-screenshot: {save-to: s.yaml}\n")
      << u"dir/s.yaml:4:32: save-to "_s + QDir::current().filePath(u"dir/s.yaml"_s) +
             u" is the scenario file itself"_s;
  // restart-client refuses a map with keys as close-input does.
  QTest::newRow("restart-client with a parameter")
      << WithSteps("  - restart-client: {wait: 1s}\n")
      << u"dir/s.yaml:4:21: restart-client takes nothing; write it as restart-client: {}"_s;
  QTest::newRow("restart-client with a word") << WithSteps("  - restart-client: now\n")
                                              << u"dir/s.yaml:4:21: restart-client takes nothing"_s;
  QTest::newRow("the first fault of several is named")
      << WithSteps("  - delay: 1ms\n  - delay: 2\n  - bogus: 1\n")
      << u"dir/s.yaml:5:12: delay 2 needs a unit"_s;
}

// Each row must be refused, with a message starting with the row's prefix.
void tst_ScenarioLoader::refused() {
  QFETCH(QByteArray, text);
  QFETCH(QString, message);
  // Parsed from memory: no file, so the path in the message is kFile as given.
  const scenario::LoadResult result = scenario::ParseScenario(text, kFile);
  QVERIFY2(!result.scenario, "the file was read as a scenario");
  // startsWith, so rows can leave out the parser's own words or long tails.
  QVERIFY2(result.error.startsWith(message), qPrintable(result.error));
  // One line: an editor or CI jumps to the place.
  QVERIFY(!result.error.contains(u'\n'));
}

// Every row is one step, checked by its description and its place.
void tst_ScenarioLoader::readsSteps_data() {
  QTest::addColumn<QByteArray>("steps");
  QTest::addColumn<QString>("described");  // DescribeStep of the only step
  QTest::addColumn<int>("line");
  QTest::addColumn<int>("column");

  // Plain steps sit at 4:5, right after "  - ".
  QTest::newRow("delay ms") << QByteArray("  - delay: 200ms\n") << u"delay 200ms"_s << 4 << 5;
  QTest::newRow("delay us") << QByteArray("  - delay: 250us\n") << u"delay 250us"_s << 4 << 5;
  QTest::newRow("delay s, fraction")
      << QByteArray("  - delay: 1.5s\n") << u"delay 1.5s"_s << 4 << 5;
  // Words are described in hex after $, always eight digits.
  QTest::newRow("set-input word") << QByteArray("  - set-input: {port: 2, word: 0x80000001}\n")
                                  << u"set-input port 2 word $80000001"_s << 4 << 5;
  // 4294967295 is 0xFFFFFFFF, the largest word, and is taken.
  QTest::newRow("set-input decimal word")
      << QByteArray("  - set-input: {port: 0, word: 4294967295}\n")
      << u"set-input port 0 word $FFFFFFFF"_s << 4 << 5;
  // $ is accepted as a prefix, as the description itself writes it.
  QTest::newRow("set-input dollar word") << QByteArray("  - set-input: {port: 4, word: $1F}\n")
                                         << u"set-input port 4 word $0000001F"_s << 4 << 5;
  // An underscore may group hex digits; it is dropped.
  QTest::newRow("set-input grouped hex word")
      << QByteArray("  - set-input: {port: 1, word: 0xDEAD_BEEF}\n")
      << u"set-input port 1 word $DEADBEEF"_s << 4 << 5;
  // 0b1010 is 10, so $0000000A.
  QTest::newRow("set-input binary word") << QByteArray("  - set-input: {port: 4, word: 0b1010}\n")
                                         << u"set-input port 4 word $0000000A"_s << 4 << 5;
  QTest::newRow("set-input bit") << QByteArray("  - set-input: {port: 2, bit: 31, value: 1}\n")
                                 << u"set-input port 2 bit 31 = 1"_s << 4 << 5;
  QTest::newRow("set-input bit 0 off") << QByteArray("  - set-input: {port: 2, bit: 0, value: 0}\n")
                                       << u"set-input port 2 bit 0 = 0"_s << 4 << 5;
  // 0x40000 is bit 18 alone; a word and mask of the same single bit are described in the bit form,
  // "= 1".
  QTest::newRow("wait-output word and mask")
      << QByteArray("  - wait-output: {port: 1, word: 0x40000, mask: 0x40000, timeout: 500ms}\n")
      << u"wait-output port 1 bit 18 = 1 within 500ms"_s << 4 << 5;
  // With no timeout the description shows 5s, the default.
  QTest::newRow("wait-output word, default timeout")
      << QByteArray("  - wait-output: {port: 1, word: 0x12345678}\n")
      << u"wait-output port 1 word $12345678 within 5s"_s << 4 << 5;
  // The word is masked when read: 0xFF with mask 0x0F is described as $0000000F.
  QTest::newRow("wait-output masks the word")
      << QByteArray("  - wait-output: {port: 1, word: 0xFF, mask: 0x0F}\n")
      << u"wait-output port 1 word $0000000F mask $0000000F within 5s"_s << 4 << 5;
  QTest::newRow("expect-output bit")
      << QByteArray("  - expect-output: {port: 3, bit: 5, value: 0}\n")
      << u"expect-output port 3 bit 5 = 0"_s << 4 << 5;
  // The scalar form takes the default 5s too.
  QTest::newRow("wait-led scalar")
      << QByteArray("  - wait-led: on\n") << u"wait-led on within 5s"_s << 4 << 5;
  QTest::newRow("wait-led map") << QByteArray("  - wait-led: {state: off, timeout: 2s}\n")
                                << u"wait-led off within 2s"_s << 4 << 5;
  QTest::newRow("expect-led") << QByteArray("  - expect-led: off\n") << u"expect-led off"_s << 4
                              << 5;
  // close-input takes an empty map.
  QTest::newRow("close-input") << QByteArray("  - close-input: {}\n") << u"close-input"_s << 4 << 5;
  QTest::newRow("expect-led map") << QByteArray("  - expect-led: {state: on}\n")
                                  << u"expect-led on"_s << 4 << 5;
  // ESC and DEL are escaped, the tab is kept as it is, and U+009B is shown as its two UTF-8 bytes
  // escaped.
  QTest::newRow("wait-log text with control characters")
      << QByteArray("  - wait-log: {text: \"\\e[31mred\\tcolumn\\x7f\\u009b\"}\n")
      << u"wait-log text \"\\x1b[31mred\tcolumn\\x7f\\xc2\\x9b\" within 5s"_s << 4 << 5;
  QTest::newRow("wait-log text") << QByteArray(
                                        "  - wait-log: {text: \"ready: 1\", timeout: 100ms}\n")
                                 << u"wait-log text \"ready: 1\" within 100ms"_s << 4 << 5;
  // Single quotes let the regex keep its backslash-free text as written.
  QTest::newRow("wait-log regex") << QByteArray("  - wait-log: {regex: '^a.*z$'}\n")
                                  << u"wait-log regex \"^a.*z$\" within 5s"_s << 4 << 5;
  // Text outside ASCII is kept, not escaped.
  QTest::newRow("wait-log Japanese text")
      << QByteArray("  - wait-log: {text: \"エミュレータ\"}\n")
      << u"wait-log text \"エミュレータ\" within 5s"_s << 4 << 5;
  // A bare scalar after wait-log is its text.
  QTest::newRow("wait-log shorthand") << QByteArray("  - wait-log: \"ready: 1\"\n")
                                      << u"wait-log text \"ready: 1\" within 5s"_s << 4 << 5;
  // Durations are described in seconds: 2min is 120s.
  QTest::newRow("wait-log contains")
      << QByteArray("  - wait-log: {contains: \"firmware 0.3\", timeout: 2min}\n")
      << u"wait-log contains \"firmware 0.3\" within 120s"_s << 4 << 5;
  // 5min is 300s.
  QTest::newRow("delay in minutes") << QByteArray("  - delay: 5min\n") << u"delay 300s"_s << 4 << 5;
  // A fraction of a minute is taken: 0.5min is 30s.
  QTest::newRow("delay in part of a minute")
      << QByteArray("  - delay: 0.5min\n") << u"delay 30s"_s << 4 << 5;
  // The C++ string holds "\\(" for YAML, which reads it as \(, the regex for a literal
  // parenthesis.
  QTest::newRow("forbid-log to the end") << QByteArray("  - forbid-log: {regex: \"^E \\\\(\"}\n")
                                         << u"forbid-log regex \"^E \\(\" to the end"_s << 4 << 5;
  // A bare scalar is text here too; with no "for" it watches to the end.
  QTest::newRow("forbid-log shorthand") << QByteArray("  - forbid-log: panic\n")
                                        << u"forbid-log text \"panic\" to the end"_s << 4 << 5;
  // 1min is shown as 60s.
  QTest::newRow("forbid-log for a time")
      << QByteArray("  - forbid-log: {contains: Guru, for: 1min}\n")
      << u"forbid-log contains \"Guru\" for 60s"_s << 4 << 5;
  // level defaults to 1, so the description says "= 1".
  QTest::newRow("press") << QByteArray("  - press: {port: 2, bit: 4, for: 150ms}\n")
                         << u"press port 2 bit 4 = 1 for 150ms"_s << 4 << 5;
  QTest::newRow("press low") << QByteArray("  - press: {port: 0, bit: 31, for: 1s, level: 0}\n")
                             << u"press port 0 bit 31 = 0 for 1s"_s << 4 << 5;
  // An exit code with its own timeout of 1s.
  QTest::newRow("expect-exit code") << QByteArray("  - expect-exit: {code: 3, timeout: 1s}\n")
                                    << u"expect-exit code 3 within 1s"_s << 4 << 5;
  // A signal step with the default 5s.
  QTest::newRow("expect-exit signal") << QByteArray("  - expect-exit: {signal: 9}\n")
                                      << u"expect-exit signal 9 within 5s"_s << 4 << 5;
  QTest::newRow("restart-client") << QByteArray("  - restart-client: {}\n") << u"restart-client"_s
                                  << 4 << 5;
  // An empty value is taken for restart-client, though "steps:" with nothing is refused.
  QTest::newRow("restart-client, nothing after it")
      << QByteArray("  - restart-client:\n") << u"restart-client"_s << 4 << 5;
  // The step's place is its key, at column 7 after the extra spaces.
  QTest::newRow("block style, indented")
      << QByteArray("  -   set-input:\n        port: 1\n        word: 3\n")
      << u"set-input port 1 word $00000003"_s << 4 << 7;
}

// Each row is put after WithSteps's header and must load with exactly one step.
void tst_ScenarioLoader::readsSteps() {
  QFETCH(QByteArray, steps);
  QFETCH(QString, described);
  QFETCH(int, line);
  QFETCH(int, column);
  const scenario::LoadResult result = scenario::ParseScenario(WithSteps(steps), kFile);
  QVERIFY2(result.scenario, qPrintable(result.error));
  QCOMPARE(result.scenario->steps.size(), std::size_t(1));
  const scenario::Step& step = result.scenario->steps.front();
  // The description is the text reports show for a step.
  QCOMPARE(scenario::DescribeStep(step), described);
  // The place is the step's key, line and column both 1-based.
  QCOMPARE(scenario::PosOf(step), (scenario::SourcePos{line, column}));
}

// ParseDuration on a bare text, with no YAML around it.
void tst_ScenarioLoader::durations_data() {
  QTest::addColumn<QString>("text");
  // Durations count microseconds, so 7us is 7 and 10ms is 10000.
  QTest::addColumn<qint64>("micros");  // -1: refused
  QTest::newRow("us") << u"7us"_s << qint64(7);
  QTest::newRow("ms") << u"10ms"_s << qint64(10000);
  QTest::newRow("s") << u"2s"_s << qint64(2000000);
  // 0.5ms is 500 microseconds: fractions are taken where they give whole microseconds.
  QTest::newRow("fraction of ms") << u"0.5ms"_s << qint64(500);
  // Zero is a valid duration.
  QTest::newRow("zero") << u"0ms"_s << qint64(0);
  // Exactly one day is taken; 86401s below is refused.
  QTest::newRow("a day") << u"86400s"_s << qint64(86400000000);
  QTest::newRow("over a day") << u"86401s"_s << qint64(-1);
  QTest::newRow("no unit") << u"10"_s << qint64(-1);
  // Number and unit must touch.
  QTest::newRow("space before unit") << u"10 ms"_s << qint64(-1);
  // Units are lower case only.
  QTest::newRow("upper-case unit") << u"10MS"_s << qint64(-1);
  // "m" is no unit; minutes are written "min".
  QTest::newRow("minutes") << u"1m"_s << qint64(-1);
  QTest::newRow("negative") << u"-1ms"_s << qint64(-1);
  // An empty text is refused, not read as zero.
  QTest::newRow("empty") << QString() << qint64(-1);
}

// A refused text gives no value; a taken one is compared by its count in microseconds.
void tst_ScenarioLoader::durations() {
  QFETCH(QString, text);
  QFETCH(qint64, micros);
  const std::optional<Duration> d = scenario::ParseDuration(text);
  if (micros < 0) {
    QVERIFY(!d);
  } else {
    QVERIFY(d);
    QCOMPARE(qint64(d->count()), micros);
  }
}

// Defaults from a bare file, time modes, paths and set-input's masks.
void tst_ScenarioLoader::scenarioFields() {
  // The name defaults to the file's base name; client and screenshot paths are the file's.
  const scenario::LoadResult bare =
      scenario::ParseScenario("version: 1\nsteps: []\n", u"/a/b/blink.yaml"_s);
  QVERIFY2(bare.scenario, qPrintable(bare.error));
  QCOMPARE(bare.scenario->name, u"blink"_s);
  // No client key leaves the client empty.
  QVERIFY(bare.scenario->client.isEmpty());
  QVERIFY(bare.scenario->steps.empty());
  // A scenario with no steps needs no window.
  QVERIFY(!bare.scenario->NeedsWindow());
  // Without a time key the mode is real.
  QCOMPARE(bare.scenario->time, scenario::TimeMode::Real);
  // Both words for time are taken and give their own mode.
  for (const auto& [text, mode] : {std::pair{"real", scenario::TimeMode::Real},
                                   std::pair{"virtual", scenario::TimeMode::Virtual}}) {
    const scenario::LoadResult timed =
        scenario::ParseScenario("version: 1\ntime: " + QByteArray(text) + "\nsteps: []\n", kFile);
    QVERIFY2(timed.scenario, qPrintable(timed.error));
    QCOMPARE(timed.scenario->time, mode);
  }

  // A full file with a non-ASCII name and two screenshot steps.
  const scenario::LoadResult full = scenario::ParseScenario(
      "name: LED ブリンク\nversion: 1\nclient: ../bin/fw\nsteps:\n"
      "  - take-screenshot: {save-to: out/a.png, compare-with: /ref/b.png, tolerance: 3}\n"
      "  - take-screenshot: {save-to: c.png}\n",
      u"/a/b/s.yaml"_s);
  QVERIFY2(full.scenario, qPrintable(full.error));
  // The name is kept with its Japanese text unchanged.
  QCOMPARE(full.scenario->name, u"LED ブリンク"_s);
  // The client "../bin/fw" is joined to the file's folder /a/b, giving /a/bin/fw.
  QCOMPARE(full.scenario->client, u"/a/bin/fw"_s);
  // With take-screenshot steps the scenario needs the window.
  QVERIFY(full.scenario->NeedsWindow());
  const auto& shot = std::get<scenario::TakeScreenshotStep>(full.scenario->steps[0]);
  // A relative save-to is joined to the file's folder.
  QCOMPARE(shot.saveTo, u"/a/b/out/a.png"_s);
  // An absolute compare-with is kept as written.
  QCOMPARE(shot.compareWith, u"/ref/b.png"_s);
  QCOMPARE(shot.tolerance, 3);
  const auto& plain = std::get<scenario::TakeScreenshotStep>(full.scenario->steps[1]);
  QCOMPARE(plain.saveTo, u"/a/b/c.png"_s);
  QVERIFY(plain.compareWith.isEmpty());
  // Without tolerance the picture must match exactly: 0.
  QCOMPARE(plain.tolerance, 0);

  // The bit and word forms of set-input say which bits of the row they set.
  const scenario::LoadResult inputs =
      scenario::ParseScenario(WithSteps("  - set-input: {port: 2, bit: 31, value: 1}\n"
                                        "  - set-input: {port: 2, bit: 4, value: 0}\n"
                                        "  - set-input: {port: 1, word: 5}\n"),
                              kFile);
  QVERIFY2(inputs.scenario, qPrintable(inputs.error));
  // Bit 31 with value 1: mask and word are both 0x80000000.
  const auto& on = std::get<scenario::SetInputStep>(inputs.scenario->steps[0]);
  QCOMPARE(on.mask, 0x80000000u);
  QCOMPARE(on.word, 0x80000000u);
  // Bit 4 with value 0: mask 0x10, word 0, so that bit is cleared and the others left.
  const auto& off = std::get<scenario::SetInputStep>(inputs.scenario->steps[1]);
  QCOMPARE(off.mask, 0x10u);
  QCOMPARE(off.word, 0u);
  // The word form sets all 32 bits: mask 0xFFFFFFFF.
  const auto& whole = std::get<scenario::SetInputStep>(inputs.scenario->steps[2]);
  QCOMPARE(whole.mask, 0xFFFFFFFFu);
  QCOMPARE(whole.word, 5u);
}

// Each kind is a path that LoadScenarioFile is given; "what" follows the path in the message.
void tst_ScenarioLoader::filesThatAreNoScenario_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("what");
  QTest::newRow("missing") << u"missing"_s << u":1:1: cannot be read: "_s;
  QTest::newRow("folder") << u"folder"_s << u":1:1: is a folder, not a scenario file"_s;
  // The first NUL is the eighth byte written, so the fault is at 1:8.
  QTest::newRow("binary") << u"binary"_s << u":1:8: not a text file (byte 0x00"_s;
  // An empty file is created by opening it for writing and writing nothing.
  QTest::newRow("empty") << u"empty"_s << u":1:1: the file is empty"_s;
}

// The files are real, in a temporary folder, so the message starts with that folder's path.
void tst_ScenarioLoader::filesThatAreNoScenario() {
  QFETCH(QString, kind);
  QFETCH(QString, what);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QString path = dir.filePath(u"s.yaml"_s);
  if (kind == u"folder"_s) {
    // A folder named s.yaml takes the file's place.
    QVERIFY(QDir(dir.path()).mkdir(u"s.yaml"_s));
  } else if (kind != u"missing"_s) {
    // The QFile closes at the end of this block, so its bytes are on disk before the loader reads
    // them.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The start of an ELF program: what a mistaken argument would hand us.
    if (kind == u"binary"_s)
      file.write(
          QByteArray("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10));
  }
  // LoadScenarioFile reads from disk, unlike ParseScenario.
  const scenario::LoadResult result = scenario::LoadScenarioFile(path);
  QVERIFY(!result.scenario);
  // The path comes first, as in ParseScenario's messages, then the place.
  QVERIFY2(result.error.startsWith(path + what), qPrintable(result.error));
}

// Four steps that wait, none with a timeout.
void tst_ScenarioLoader::defaultTimeouts() {
  const scenario::LoadResult result =
      scenario::ParseScenario(WithSteps("  - wait-output: {port: 1, word: 1}\n  - wait-led: on\n"
                                        "  - wait-log: {text: x}\n  - expect-exit: {code: 0}\n"),
                              kFile);
  QVERIFY2(result.scenario, qPrintable(result.error));
  const auto& s = result.scenario->steps;
  // Each of the four gets the same 5s.
  QCOMPARE(std::get<scenario::WaitOutputStep>(s[0]).timeout, Duration(5s));
  QCOMPARE(std::get<scenario::WaitLedStep>(s[1]).timeout, Duration(5s));
  QCOMPARE(std::get<scenario::WaitLogStep>(s[2]).timeout, Duration(5s));
  QCOMPARE(std::get<scenario::ExpectExitStep>(s[3]).timeout, Duration(5s));
}

// Anchors and aliases are resolved by the YAML reader before the steps are read.
void tst_ScenarioLoader::anchorsAndAliases() {
  // YAML's own repetition: a step written once and used again, and a list used as the steps.
  const scenario::LoadResult repeated = scenario::ParseScenario(
      WithSteps("  - &blink {wait-led: {state: off, timeout: 1s}}\n  - expect-led: off\n"
                "  - *blink\n"),
      kFile);
  // The alias *blink gives a third step, a copy of the first.
  QVERIFY2(repeated.scenario, qPrintable(repeated.error));
  QCOMPARE(repeated.scenario->steps.size(), std::size_t(3));
  // The aliased step keeps the anchored one's timeout of 1s.
  QCOMPARE(scenario::DescribeStep(repeated.scenario->steps[2]), u"wait-led off within 1s"_s);

  // steps aliases a list, but name, the anchored list, is refused first.
  const scenario::LoadResult aliased =
      scenario::ParseScenario("name: &n [a]\nversion: 1\nsteps: *n\n", kFile);
  // The fault is placed at the anchor, name's value at 1:7.
  QVERIFY(!aliased.scenario);
  QVERIFY2(aliased.error.startsWith(u"dir/s.yaml:1:7: name must be a text, not a list"_s),
           qPrintable(aliased.error));
}

// Twenty thousand set-input steps, one per line, then the same with one bad step after.
void tst_ScenarioLoader::manySteps() {
  // Steps are read one at a time as the file is parsed; each keeps its own place.
  QByteArray steps;
  // Enough steps to show a fault far down is still placed right.
  constexpr int kCount = 20000;
  // Ports cycle 0 to 4, and each word is its step's index.
  for (int i = 0; i < kCount; ++i)
    steps += "  - set-input: {port: " + QByteArray::number(i % 5) +
             ", word: " + QByteArray::number(i) + "}\n";
  const scenario::LoadResult result = scenario::ParseScenario(WithSteps(steps), kFile);
  QVERIFY2(result.scenario, qPrintable(result.error));
  QCOMPARE(result.scenario->steps.size(), std::size_t(kCount));
  const auto& last = std::get<scenario::SetInputStep>(result.scenario->steps.back());
  // The last step has index 19999: port 19999 % 5 = 4.
  QCOMPARE(last.port, (kCount - 1) % 5);
  // Its word is 19999.
  QCOMPARE(last.word, gpio::PortWord(kCount - 1));
  QCOMPARE(last.pos, (scenario::SourcePos{4 + kCount - 1, 5}));
  // A fault far down is still found, at its place.
  const scenario::LoadResult bad =
      scenario::ParseScenario(WithSteps(steps + "  - set-input: {port: 9, word: 1}\n"), kFile);
  QVERIFY(!bad.scenario);
  // The port's value 9 is at column 23, after "  - set-input: {port: ".
  QVERIFY2(bad.error.startsWith(u"dir/s.yaml:%1:23: port 9 is out of range"_s.arg(4 + kCount)),
           qPrintable(bad.error));
}

// No application object: the loader is tested without an event loop.
QTEST_APPLESS_MAIN(tst_ScenarioLoader)
#include "tst_scenario_loader.moc"
