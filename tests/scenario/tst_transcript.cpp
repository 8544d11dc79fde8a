// The failure transcript on its own, without a board or a window: what it keeps of the client's
// lines and the run's events, how it shows them, and the nearest line a failed wait names.
#include <QtTest>
#include <string>

#include "scenario/nearest_line.h"
#include "scenario/transcript.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using scenario::Duration;
using scenario::NearestLine;
using scenario::Transcript;

namespace {

// What happens to a transcript, one thing a step: "L text" a line, "W p word" the word of the
// line before, "I p word" an input, "R" a restart, "E code" / "S sig" an end, "N text" a note.
// Every call moves the clock 1 ms.
void Feed(Transcript& t, Duration& now, const QStringList& script) {
  for (const QString& item : script) {
    now += 1ms;
    const QString rest = item.mid(2);
    const QStringList words = rest.split(u' ');
    switch (item[0].unicode()) {
      case 'L': {
        const std::string bytes = rest.toStdString();
        t.ClientLine(bytes, {});
        break;
      }
      case 'W':
        t.OutputWord(words[0].toInt(), gpio::PortWord(words[1].toUInt(nullptr, 16)));
        break;
      case 'I':
        t.InputWord(words[0].toInt(), gpio::PortWord(words[1].toUInt(nullptr, 16)));
        break;
      case 'R':
        t.ClientRestarted();
        break;
      case 'E':
        t.ClientEnded({false, rest.toInt()});
        break;
      case 'S':
        t.ClientEnded({true, rest.toInt()});
        break;
      case 'N':
        t.Note(rest);
        break;
    }
  }
}

// A port line and its word, as the board reports one: the line, then the word.
QStringList Port(int port, quint32 word, int times = 1) {
  QStringList out;
  const QString hex = QString::number(word, 16).toUpper().rightJustified(8, u'0');
  for (int i = 0; i < times; ++i)
    out << u"L %1:$%2"_s.arg(port).arg(hex) << u"W %1 %2"_s.arg(port).arg(hex);
  return out;
}

}  // namespace

class tst_Transcript : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void lines_data();
  void lines();
  void longLineIsCut();
  void nearest_data();
  void nearest();
  void literalOfPattern_data();
  void literalOfPattern();
};

void tst_Transcript::lines_data() {
  QTest::addColumn<int>("kept");
  QTest::addColumn<int>("shown");
  QTest::addColumn<QStringList>("script");
  QTest::addColumn<QStringList>("expected");

  QTest::newRow("lines and events in their order, with times")
      << 20 << 20 << QStringList{u"L boot"_s, u"I 2 00000001"_s, u"N step 1 ok"_s, u"L ready"_s,
                                 u"R"_s,      u"E 3"_s}
      << QStringList{u"[       1.0 ms] | boot"_s,
                     u"[       2.0 ms] > 2:$00000001"_s,
                     u"[       3.0 ms] * step 1 ok"_s,
                     u"[       4.0 ms] | ready"_s,
                     u"[       5.0 ms] * the client was restarted"_s,
                     u"[       6.0 ms] * the client ended with code 3"_s};
  // A blinking LED: the run of port words is one line, the text between runs stays.
  QTest::newRow("runs of port words fold")
      << 20 << 20
      << (QStringList{u"L start"_s} + Port(1, 0x40000, 37) + QStringList{u"L tick"_s} +
          Port(1, 0, 1))
      << QStringList{u"[       1.0 ms] | start"_s,
                     u"[      74.0 ms] | … 37 port words, last 1:$00040000"_s,
                     u"[      76.0 ms] | tick"_s, u"[      77.0 ms] | 1:$00000000"_s};
  QTest::newRow("an input splits a run")
      << 20 << 20 << (Port(1, 1, 2) + QStringList{u"I 3 00000005"_s} + Port(1, 2, 2))
      << QStringList{u"[       3.0 ms] | … 2 port words, last 1:$00000001"_s,
                     u"[       5.0 ms] > 3:$00000005"_s,
                     u"[       8.0 ms] | … 2 port words, last 1:$00000002"_s};
  QTest::newRow("a signal by number and name")
      << 20 << 20 << QStringList{u"L last words"_s, u"S 11"_s}
      << QStringList{u"[       1.0 ms] | last words"_s,
                     u"[       2.0 ms] * the client ended with signal 11, SIGSEGV"_s};
  // Colours as the log shows them (no sequence), other control bytes as escapes.
  QTest::newRow("text as shown") << 20 << 20
                                 << QStringList{u"L \x1b[0;32mI (12) app: up\x1b[0m"_s,
                                                u"L a\x01"_s
                                                u"b"_s}
                                 << QStringList{u"[       1.0 ms] | I (12) app: up"_s,
                                                u"[       2.0 ms] | a\\x01b"_s};
  // The newest lines, what happened among them, and how many came before.
  QTest::newRow("the ring keeps the newest lines")
      << 2 << 2 << QStringList{u"L one"_s, u"N early"_s, u"L two"_s, u"N between"_s, u"L three"_s}
      << QStringList{u"(1 earlier line of the client left out)"_s, u"[       3.0 ms] | two"_s,
                     u"[       4.0 ms] * between"_s, u"[       5.0 ms] | three"_s};
  QTest::newRow("fewer shown than kept")
      << 20 << 1 << QStringList{u"L one"_s, u"L two"_s, u"N after"_s}
      << QStringList{u"(1 earlier line of the client left out)"_s, u"[       2.0 ms] | two"_s,
                     u"[       3.0 ms] * after"_s};
  QTest::newRow("a folded run counts its lines")
      << 1 << 1 << (QStringList{u"L a"_s, u"L b"_s} + Port(1, 1, 3))
      << QStringList{u"(2 earlier lines of the client left out)"_s,
                     u"[       7.0 ms] | … 3 port words, last 1:$00000001"_s};
  QTest::newRow("none kept shows nothing")
      << 0 << 20 << QStringList{u"L one"_s, u"N step"_s, u"S 6"_s} << QStringList{};
}

void tst_Transcript::lines() {
  QFETCH(int, kept);
  QFETCH(int, shown);
  QFETCH(QStringList, script);
  QFETCH(QStringList, expected);
  Duration now{};
  Transcript t(kept, [&now] { return now; });
  Feed(t, now, script);
  QCOMPARE(t.Lines(shown), expected);
}

void tst_Transcript::longLineIsCut() {
  Duration now{};
  Transcript t(4, [&now] { return now; });
  const std::string line(3 * Transcript::kLineBytes, 'x');
  t.ClientLine(line, {});
  const QStringList lines = t.Lines(4);
  QCOMPARE(lines.size(), 1);
  QCOMPARE(lines[0],
           u"[       0.0 ms] | "_s + QString(qsizetype(Transcript::kLineBytes), u'x') + u"…"_s);
}

void tst_Transcript::nearest_data() {
  QTest::addColumn<QString>("wanted");
  QTest::addColumn<QStringList>("seen");
  QTest::addColumn<QString>("nearest");
  QTest::addColumn<int>("edits");

  QTest::newRow("one changed character")
      << u"I (5) app: Lampe firmware 0.3 starting"_s
      << QStringList{u"boot"_s, u"I (5) app: Lampe firmware 0.6 starting"_s, u"ready"_s}
      << u"I (5) app: Lampe firmware 0.6 starting"_s << 1;
  // A blinking LED's words never hide the line that nearly matched.
  QTest::newRow("port lines are passed over")
      << u"ready"_s << QStringList{u"1:$00000000"_s, u"readz"_s, u"1:$00040000"_s} << u"readz"_s
      << 1;
  QTest::newRow("a port line when one is wanted")
      << u"1:$00000001"_s << QStringList{u"1:$00040000"_s, u"hello"_s} << u"1:$00040000"_s << 2;
  QTest::newRow("the first of equals")
      << u"abc"_s << QStringList{u"abd"_s, u"abe"_s} << u"abd"_s << 1;
  QTest::newRow("nothing but port lines") << u"ready"_s << QStringList{u"1:$0"_s} << QString() << 0;
}

void tst_Transcript::nearest() {
  QFETCH(QString, wanted);
  QFETCH(QStringList, seen);
  QFETCH(QString, nearest);
  QFETCH(int, edits);
  NearestLine n(wanted.toStdString());
  for (const QString& line : seen) n.See(line.toStdString());
  QCOMPARE(n.Found(), !nearest.isEmpty());
  if (!n.Found()) return;
  QCOMPARE(QString::fromStdString(n.Line()), nearest);
  QCOMPARE(int(n.Edits()), edits);
}

void tst_Transcript::literalOfPattern_data() {
  QTest::addColumn<QString>("regex");
  QTest::addColumn<QString>("literal");
  QTest::newRow("escapes, classes and anchors")
      << uR"(^I \(\d+\) app: Lampe firmware 0\.3 starting$)"_s
      << u"I () app: Lampe firmware 0.3 starting"_s;
  QTest::newRow("a bracket class and a count") << u"v[0-9]{2}x+"_s << u"vx"_s;
  QTest::newRow("plain text") << u"ready"_s << u"ready"_s;
}

void tst_Transcript::literalOfPattern() {
  QFETCH(QString, regex);
  QFETCH(QString, literal);
  QCOMPARE(QString::fromStdString(NearestLine::LiteralOf(regex.toStdString())), literal);
}

QTEST_APPLESS_MAIN(tst_Transcript)
#include "tst_transcript.moc"
