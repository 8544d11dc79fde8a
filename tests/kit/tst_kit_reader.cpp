// The kit's side of the front-end's input lines: what the front-end encodes must come out of the
// reader exactly, however the pipe cuts the bytes, and nothing else may pass for an input line.

#include <unistd.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gpio/port_protocol.h"
#include "vorlik_client.h"

namespace {

// One outcome of the reader, compared whole by the defaulted operator==, so text and overlong must
// match as well as status, port and word; fields that mean nothing for a status keep their
// defaults (-1, 0, empty), which Take also leaves in place.
struct Event {
  vorlik_status status = VORLIK_NOTHING;
  int port = -1;
  std::uint32_t word = 0;
  std::string text;  // the line as the reader holds it, for lines that are not input
  bool overlong = false;

  friend bool operator==(const Event&, const Event&) = default;
};

Event Input(int port, std::uint32_t word, std::string text) {
  return {VORLIK_PORT_INPUT, port, word, std::move(text), false};
}
// Port -1 and word 0 match what Take leaves for any status but VORLIK_PORT_INPUT, whatever the
// reader last wrote to port and word.
Event Other(std::string text, bool overlong = false) {
  return {VORLIK_OTHER_LINE, -1, 0, std::move(text), overlong};
}
// Text stays empty because Take reads nothing from the reader at the end of input.
Event End() { return {VORLIK_END_OF_INPUT, -1, 0, {}, false}; }

using Events = std::vector<Event>;

// One line per event for a failure message: status number, port, word in hex, the text in quotes
// and an overlong mark.
QByteArray Describe(const std::vector<Event>& events) {
  QByteArray text;
  for (const Event& e : events) {
    text += QByteArray::number(static_cast<int>(e.status)) + ' ' + QByteArray::number(e.port) +
            ' ' + QByteArray::number(e.word, 16) + " \"" + QByteArray::fromStdString(e.text) + '"' +
            (e.overlong ? " overlong" : "") + '\n';
  }
  return text;
}

// Takes what the reader holds after a line, checking that the text is terminated as promised.
Event Take(const vorlik_reader& reader, vorlik_status status, int port, std::uint32_t word) {
  // Starting from -1 and 0 keeps port and word from an earlier input line out of the comparison
  // for every other status.
  Event event{status, -1, 0, {}, false};
  if (status == VORLIK_PORT_INPUT) {
    event.port = port;
    event.word = word;
  }
  if (status != VORLIK_END_OF_INPUT) {
    // Taken by length rather than up to a NUL, so a line holding a NUL, such as the three bytes
    // "a\0b", comes through whole.
    event.text.assign(reader.line, reader.length);
    event.overlong = reader.overlong != 0;
    // The byte just past the text must be NUL; if not, the marker makes the event differ from any
    // expected one.
    if (reader.line[reader.length] != '\0') event.text += "<not terminated>";
  }
  return event;
}

// Feeds the chunks in order, then ends the input.
std::vector<Event> FeedChunks(const std::vector<std::string_view>& chunks) {
  vorlik_reader reader;
  vorlik_reader_init(&reader);
  std::vector<Event> events;
  // Kept across calls and handed to every feed; Take reads them only for VORLIK_PORT_INPUT.
  int port = -1;
  std::uint32_t word = 0;
  for (const std::string_view chunk : chunks) {
    std::size_t offset = 0;
    // One chunk may end several lines, so the feed is called again on the rest until every byte of
    // the chunk is used.
    while (offset < chunk.size()) {
      std::size_t used = 0;
      const vorlik_status status =
          vorlik_feed(&reader, chunk.data() + offset, chunk.size() - offset, &used, &port, &word);
      // A feed that uses nothing would loop here for ever and one that claims more than it was
      // given would run past the chunk; either ends the run with a marker event no expected list
      // holds.
      if (used == 0 || used > chunk.size() - offset) {
        events.push_back(Other("<feed used " + std::to_string(used) + " bytes>"));
        return events;
      }
      offset += used;
      // VORLIK_NOTHING means the bytes were only held for a line not yet ended.
      if (status != VORLIK_NOTHING) events.push_back(Take(reader, status, port, word));
    }
  }
  // Finishing can still give a held line before the end: "0:$1\nbye" gives Other("bye") and only
  // then End. The cap stops a finish that never reports the end.
  for (;;) {
    const vorlik_status status = vorlik_finish(&reader, &port, &word);
    events.push_back(Take(reader, status, port, word));
    if (status == VORLIK_END_OF_INPUT || events.size() > 100000) return events;
  }
}

void CheckEvents(const std::vector<Event>& actual, const std::vector<Event>& expected,
                 const char* how) {
  // QFAIL returns from this helper only, so a caller that loops checks the result itself and
  // returns, as splitAtEveryOffset does.
  if (actual != expected) {
    QFAIL(QByteArray(how + QByteArray("\nactual:\n") + Describe(actual) + "expected:\n" +
                     Describe(expected))
              .constData());
  }
}

std::vector<std::uint32_t> EdgeWords() {
  // Digit-count edges (0xF, 0x10), the LED bit alone and all bits but it, and the top bit with and
  // without bit 0.
  return {0, 1, 0xF, 0x10, 0x40000, 0xFFFBFFFF, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF};
}

// Reads a pipe through the poller until the input ends.
std::vector<Event> PollUntilEnd(vorlik_reader& reader) {
  std::vector<Event> events;
  int port = -1;
  std::uint32_t word = 0;
  for (;;) {
    // With -1 the wait blocks until there is something to take; any answer but 1 ends the run with
    // a marker event.
    if (vorlik_wait_input(&reader, -1) != 1) {
      events.push_back(Other("<wait failed>"));
      return events;
    }
    const vorlik_status status = vorlik_poll_input(&reader, &port, &word);
    // Bytes that arrived without ending a line: wait again.
    if (status == VORLIK_NOTHING) continue;
    events.push_back(Take(reader, status, port, word));
    if (status == VORLIK_END_OF_INPUT) return events;
  }
}

// Owns both ends and closes whichever are still open; copying is deleted so no two objects close
// the same descriptor.
class Pipe {
 public:
  Pipe() {
    // On failure both ends become -1, so ok() is false and the destructor closes nothing.
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    for (const int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool ok() const { return fds_[0] >= 0; }
  int readEnd() const { return fds_[0]; }
  // The pipe's buffer holds far more than any test writes, so a write completes at once.
  bool write(std::string_view bytes) {
    // A short write counts as failure.
    return ::write(fds_[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void closeWriteEnd() {
    ::close(fds_[1]);
    // Marked closed so the destructor does not close it a second time; closing the write end is
    // what lets the reader see the end of input.
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

}  // namespace

// Lets Events be a column of QTest data, as in endOfInput_data.
Q_DECLARE_METATYPE(Events)

class TestKitReader : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void parseLine_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("port");
    QTest::addColumn<std::uint32_t>("word");
    auto accept = [](const char* name, const char* line, int port, std::uint32_t word) {
      QTest::newRow(name) << QByteArray(line) << true << port << word;
    };
    auto reject = [](const char* name, QByteArray line) {
      // Rejected rows carry port 0 and word 0 only to fill the columns; parseLine then expects the
      // sentinels instead.
      QTest::newRow(name) << line << false << 0 << std::uint32_t{0};
    };
    accept("one digit", "0:$0", 0, 0);
    accept("last port", "4:$1", 4, 1);
    accept("eight digits", "2:$80000001", 2, 0x80000001);
    accept("all ones", "3:$FFFFFFFF", 3, 0xFFFFFFFF);
    accept("leading zeros, as the kit writes", "1:$0004ABCD", 1, 0x0004ABCD);
    accept("lower case", "1:$fffbffff", 1, 0xFFFBFFFF);
    reject("empty", "");
    reject("port only", "1");
    reject("no digits", "1:$");
    reject("nine digits", "1:$123456789");
    reject("port past the last", "5:$1");
    // '/' is the character just below '0'.
    reject("port before the first", "/:$1");
    reject("no dollar", "1:1");
    reject("hex prefix of the front-end's parser", "1:0x1");
    reject("not a hex digit", "1:$12G4");
    reject("space before the value", "1: $1");
    reject("trailing space", "1:$1 ");
    reject("two-digit port", "12:$1");
    reject("log text", "hello");
    // Split literals keep "\0" and "2" from reading as one octal escape, and the length 6 keeps
    // the NUL and the '2' inside the line.
    reject("NUL inside", QByteArray("1:$1\0"
                                    "2",
                                    6));
  }
  void parseLine() {
    QFETCH(QByteArray, line);
    QFETCH(bool, accepted);
    QFETCH(int, port);
    QFETCH(std::uint32_t, word);
    // Sentinels no accepted row produces, so a rejected parse that wrote either variable shows.
    int parsedPort = -7;
    std::uint32_t parsedWord = 0xC0FFEE;
    QCOMPARE(vorlik_parse_input_line(line.constData(), line.size(), &parsedPort, &parsedWord),
             accepted ? 1 : 0);
    // A line that is not input leaves the caller's variables as they were.
    QCOMPARE(parsedPort, accepted ? port : -7);
    QCOMPARE(parsedWord, accepted ? word : std::uint32_t{0xC0FFEE});
  }

  void parsesEverythingTheFrontEndSends() {
    std::vector<std::uint32_t> words = EdgeWords();
    // A fixed seed gives the same words on every run.
    std::mt19937 random(20240611u);
    for (int i = 0; i < 3000; ++i) words.push_back(static_cast<std::uint32_t>(random()));
    for (int port = 0; port < VORLIK_PORT_COUNT; ++port) {
      for (const std::uint32_t sent : words) {
        const std::string line = gpio::FormatPortLine(port, sent);
        int parsedPort = -1;
        // Starting from ~sent, a parse that wrote nothing cannot match by chance.
        std::uint32_t parsedWord = ~sent;
        QCOMPARE(vorlik_parse_input_line(line.data(), line.size(), &parsedPort, &parsedWord), 1);
        QCOMPARE(parsedPort, port);
        QCOMPARE(parsedWord, sent);
      }
    }
  }

  void splitAtEveryOffset_data() {
    // Event n ends with lineEnds[n % size]; with the seven mixed ends, event 8 gets the second,
    // "\n".
    QTest::addColumn<QByteArrayList>("lineEnds");  // used in turn
    QTest::newRow("CR LF, as the front-end sends") << QByteArrayList{"\r\n"};
    QTest::newRow("LF") << QByteArrayList{"\n"};
    QTest::newRow("CR alone") << QByteArrayList{"\r"};
    QTest::newRow("mixed") << QByteArrayList{"\r", "\n", "\r\n", "\n", "\n", "\r", "\r"};
  }
  void splitAtEveryOffset() {
    QFETCH(QByteArrayList, lineEnds);
    std::string stream;
    std::vector<Event> expected;
    // The end is picked before the push, so every line, input or not, moves the rotation on.
    auto add = [&](const std::string& line, Event event) {
      stream += line + lineEnds[expected.size() % lineEnds.size()].toStdString();
      expected.push_back(std::move(event));
    };
    std::mt19937 random(77u);
    std::vector<std::uint32_t> words = EdgeWords();
    for (int i = 0; i < 20; ++i) words.push_back(static_cast<std::uint32_t>(random()));
    for (std::size_t i = 0; i < words.size(); ++i) {
      const int port = static_cast<int>(i % VORLIK_PORT_COUNT);
      const std::string line = gpio::FormatPortLine(port, words[i]);
      add(line, Input(port, words[i], line));
      if (i == 3) add("booting", Other("booting"));
      if (i == 5) add("", Other(""));
      if (i == 7) add("5:$1", Other("5:$1"));
      if (i == 9) {
        const std::string garbage(300, '#');
        // The reader keeps VORLIK_LINE_MAX - 1 bytes, leaving room for the NUL that Take checks,
        // and marks the line overlong; the rest up to the line end is dropped.
        add(garbage, Other(garbage.substr(0, VORLIK_LINE_MAX - 1), true));
      }
      if (i == 11) {
        // Starts like an input line, but no cut line may pass for one.
        const std::string garbage = "3:$1" + std::string(400, '0');
        add(garbage, Other(garbage.substr(0, VORLIK_LINE_MAX - 1), true));
      }
      // A NUL inside a line makes it other text, kept whole at length 3.
      if (i == 13) add(std::string("a\0b", 3), Other(std::string("a\0b", 3)));
    }
    expected.push_back(End());

    CheckEvents(FeedChunks({stream}), expected, "in one piece");
    // Every cut with both pieces non-empty, so a line end, a CR LF pair or a number is split at
    // each place.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
      const std::string_view all(stream);
      const std::vector<Event> events = FeedChunks({all.substr(0, cut), all.substr(cut)});
      if (events != expected) {
        CheckEvents(events, expected, ("cut at " + std::to_string(cut)).c_str());
        // Stops at the first failing cut, so one fault gives one report and not one per offset.
        return;
      }
    }
    std::vector<std::string_view> bytes;
    // One byte per call: the reader must carry its state across each byte, a CR and its LF
    // included.
    for (std::size_t i = 0; i < stream.size(); ++i)
      bytes.push_back(std::string_view(stream).substr(i, 1));
    CheckEvents(FeedChunks(bytes), expected, "one byte at a time");
  }

  void lineLengthLimit_data() {
    QTest::addColumn<int>("length");
    QTest::newRow("one short of the limit") << VORLIK_LINE_MAX - 2;
    QTest::newRow("at the limit") << VORLIK_LINE_MAX - 1;
    QTest::newRow("one over") << VORLIK_LINE_MAX;
    QTest::newRow("two over") << VORLIK_LINE_MAX + 1;
    QTest::newRow("many times over") << 100000;
  }
  void lineLengthLimit() {
    QFETCH(int, length);
    const std::string line(static_cast<std::size_t>(length), 'x');
    // The input line after it shows the reader drops the long line's rest and reads on normally.
    const std::string stream = line + "\r\n1:$7\r\n";
    // At VORLIK_LINE_MAX - 1 every byte is kept and the line is not overlong; at VORLIK_LINE_MAX
    // one byte is cut and it is.
    const std::size_t kept = std::min<std::size_t>(line.size(), VORLIK_LINE_MAX - 1);
    const std::vector<Event> expected{Other(line.substr(0, kept), line.size() > kept),
                                      Input(1, 7, "1:$7"), End()};
    CheckEvents(FeedChunks({stream}), expected, "in one piece");
    // Cut just before, at and after the point where the line stops fitting.
    for (std::size_t cut = kept - 1; cut <= kept + 2 && cut < stream.size(); ++cut) {
      const std::string_view all(stream);
      CheckEvents(FeedChunks({all.substr(0, cut), all.substr(cut)}), expected,
                  ("cut at " + std::to_string(cut)).c_str());
    }
  }

  void endOfInput_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<Events>("expected");
    QTest::newRow("nothing at all") << QByteArray() << Events{End()};
    QTest::newRow("ends after a line end")
        << QByteArray("0:$1\r\n") << Events{Input(0, 1, "0:$1"), End()};
    // A CR as the last byte ends the line without an LF after it.
    QTest::newRow("ends after CR") << QByteArray("0:$1\r") << Events{Input(0, 1, "0:$1"), End()};
    QTest::newRow("unfinished input line")
        << QByteArray("0:$1\r\n4:$A") << Events{Input(0, 1, "0:$1"), Input(4, 0xA, "4:$A"), End()};
    QTest::newRow("unfinished text")
        << QByteArray("0:$1\nbye") << Events{Input(0, 1, "0:$1"), Other("bye"), End()};
    QTest::newRow("unfinished overlong line")
        << QByteArray(VORLIK_LINE_MAX + 10, 'z')
        << Events{Other(std::string(VORLIK_LINE_MAX - 1, 'z'), true), End()};
  }
  void endOfInput() {
    QFETCH(QByteArray, stream);
    QFETCH(Events, expected);
    const std::string bytes = stream.toStdString();
    CheckEvents(FeedChunks({bytes}), expected, "fed");

    // The same bytes again, this time through a pipe read by the poller; the write end is closed
    // first so the reader can reach the end.
    Pipe pipe;
    QVERIFY(pipe.ok());
    QVERIFY(pipe.write(bytes));
    pipe.closeWriteEnd();
    vorlik_reader reader;
    vorlik_reader_init(&reader);
    // The poller reads from reader.fd, set here after init.
    reader.fd = pipe.readEnd();
    CheckEvents(PollUntilEnd(reader), expected, "polled");
    // The end stays the end, and waiting for it never sleeps.
    int port = -1;
    std::uint32_t word = 0;
    QCOMPARE(vorlik_poll_input(&reader, &port, &word), VORLIK_END_OF_INPUT);
    QCOMPARE(vorlik_wait_input(&reader, -1), 1);
  }

  void pollNeverBlocks() {
    Pipe pipe;
    QVERIFY(pipe.ok());
    vorlik_reader reader;
    vorlik_reader_init(&reader);
    reader.fd = pipe.readEnd();
    int port = -1;
    std::uint32_t word = 0;

    // The write end is still open but nothing was written: no event, and a zero timeout answers 0
    // at once.
    QCOMPARE(vorlik_poll_input(&reader, &port, &word), VORLIK_NOTHING);
    QCOMPARE(vorlik_wait_input(&reader, 0), 0);

    // The last line, "3:$", is left unfinished.
    QVERIFY(pipe.write("2:$80000001\r\nhello\r\n3:$"));
    QCOMPARE(vorlik_wait_input(&reader, -1), 1);
    QCOMPARE(vorlik_poll_input(&reader, &port, &word), VORLIK_PORT_INPUT);
    QCOMPARE(port, 2);
    QCOMPARE(word, std::uint32_t{0x80000001});
    // The rest of that read is still held, so there is no need to sleep on the pipe.
    QCOMPARE(vorlik_wait_input(&reader, 0), 1);
    QCOMPARE(vorlik_poll_input(&reader, &port, &word), VORLIK_OTHER_LINE);
    // reader.line is NUL-terminated, so it can be read as a C string.
    QCOMPARE(std::string(reader.line), std::string("hello"));
    // "3:$" is held but has no end yet, so there is no event and nothing is ready to take.
    QCOMPARE(vorlik_poll_input(&reader, &port, &word), VORLIK_NOTHING);
    QCOMPARE(vorlik_wait_input(&reader, 0), 0);

    QVERIFY(pipe.write("4\r\n"));
    // No wait first: the poll reads the pipe itself, joins "4" to the held "3:$" and gives port 3,
    // word 4.
    QCOMPARE(vorlik_poll_input(&reader, &port, &word), VORLIK_PORT_INPUT);
    QCOMPARE(port, 3);
    QCOMPARE(word, std::uint32_t{4});
    QCOMPARE(vorlik_poll_input(&reader, &port, &word), VORLIK_NOTHING);
  }

  // Far more than one read of the poller, and more than it reads in one call.
  void pollManyLines() {
    Pipe pipe;
    QVERIFY(pipe.ok());
    std::mt19937 random(4242u);
    std::string bytes;
    std::vector<Event> expected;
    for (int i = 0; i < 2000; ++i) {
      const int port = i % VORLIK_PORT_COUNT;
      const auto word = static_cast<std::uint32_t>(random());
      const std::string line = gpio::FormatPortLine(port, word);
      bytes += line + "\r\n";
      expected.push_back(Input(port, word, line));
    }
    expected.push_back(End());
    // All lines are written and the write end closed before the first read, so the poller must
    // drain the pipe over many calls before it sees the end.
    QVERIFY(pipe.write(bytes));
    pipe.closeWriteEnd();
    vorlik_reader reader;
    vorlik_reader_init(&reader);
    reader.fd = pipe.readEnd();
    CheckEvents(PollUntilEnd(reader), expected, "polled");
  }
};

// No application object is made; nothing here needs Qt's event loop.
QTEST_APPLESS_MAIN(TestKitReader)
#include "tst_kit_reader.moc"
