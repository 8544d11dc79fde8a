// The window traced as the program traces it: a scripted client writes port lines, the test
// clicks INPUT boxes, and the file the trace leaves is read back with sigrok-cli and GTKWave's
// tools. What they decode must be what the client wrote and the clicks sent, word by word.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <vector>

#include "app/VORLIK1.h"
#include "client_script.h"
#include "trace/port_trace.h"
#include "trace/trace_watcher.h"
#include "trace_readback.h"

using namespace Qt::StringLiterals;
using namespace tracetest;

namespace {

struct Click {
  int port;
  int bit;
};

struct Case {
  const char* name;
  ClientScript script;
  std::vector<Click> clicks;
  // What the file must list for each port's output and input, and the LED, from the start state.
  std::array<std::vector<std::uint32_t>, kPorts> output;
  std::array<std::vector<std::uint32_t>, kPorts> input;
  std::vector<int> led;
  std::size_t stamps;  // time stamps after 0 with changes, the end stamp not counted
};

std::vector<std::uint32_t> Z() { return {0}; }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back(
      {"a few words",
       ClientScript().Write("0:$00000001\r\n").Write("1:$FFFBFFFF\r\n").Write("2:$80000001\n"),
       {},
       {FromZero({0x1}), FromZero({0xFFFBFFFF}), FromZero({0x80000001}), Z(), Z()},
       {Z(), Z(), Z(), Z(), Z()},
       {1},
       3});
  cases.push_back(
      {"all ports in one read",
       ClientScript().Write("0:$00000010\n1:$00000011\n2:$00000012\n3:$00000013\n"
                            "4:$00000014\n"),
       {},
       {FromZero({0x10}), FromZero({0x11}), FromZero({0x12}), FromZero({0x13}), FromZero({0x14})},
       {Z(), Z(), Z(), Z(), Z()},
       {1},
       5});
  cases.push_back({"a word repeated",
                   ClientScript()
                       .Write("3:$0000000A\n")
                       .Write("3:$0000000A\n3:$0000000A\n")
                       .Write("3:$0000000B\n"),
                   {},
                   {Z(), Z(), Z(), FromZero({0xA, 0xB}), Z()},
                   {Z(), Z(), Z(), Z(), Z()},
                   {1},
                   2});
  // Were the start of the line taken for a word, the file would show $12 before $1234.
  cases.push_back({"a partial line",
                   ClientScript().Write("2:$12").Pause(300).Write("34\r\n"),
                   {},
                   {Z(), Z(), FromZero({0x1234}), Z(), Z()},
                   {Z(), Z(), Z(), Z(), Z()},
                   {1},
                   1});
  cases.push_back({"invalid values",
                   ClientScript().Write("1:$G0\n1:\n1:$\n1:42 \n1:- 5\n5:$1\n1:$00000007\n"),
                   {},
                   {Z(), FromZero({0x7}), Z(), Z(), Z()},
                   {Z(), Z(), Z(), Z(), Z()},
                   {1},
                   1});
  // The LED follows the last word of any port: port 0's word, unchanged, still lights it again.
  cases.push_back({"the LED through ports 0 and 4",
                   ClientScript()
                       .Write("0:$00000000\n")
                       .Write("4:$00040000\n")
                       .Write("0:$00000000\n")
                       .Write("4:$FFFBFFFF\n")
                       .Write("4:$FFFFFFFF\n"),
                   {},
                   {Z(), Z(), Z(), Z(), FromZero({0x40000, 0xFFFBFFFF, 0xFFFFFFFF})},
                   {Z(), Z(), Z(), Z(), Z()},
                   {1, 0, 1, 0},
                   4});
  cases.push_back(
      {"input words",
       ClientScript().WaitForInput().WaitForInput().WaitForInput().Write("2:$00000003\n"),
       {{2, 31}, {2, 0}, {0, 18}},
       {Z(), Z(), FromZero({0x3}), Z(), Z()},
       {FromZero({0x40000}), Z(), FromZero({0x80000000, 0x80000001}), Z(), Z()},
       {1},
       4});
  return cases;
}

QCheckBox* PortBox(const TForm1& form, int port, int bit) {
  const QString name = u"FGPIO%1 INPUT bit %2"_s.arg(port).arg(bit);
  for (QCheckBox* box : form.findChildren<QCheckBox*>())
    if (box->accessibleName() == name) return box;
  return nullptr;
}

// Notes the client's end, as the trace's own watcher sees it.
class EndWatcher : public TPortWatcher {
 public:
  void ClientEnded(const TClientEnd& /*end*/) override { ended = true; }
  bool ended = false;
};

}  // namespace

class tst_TraceWindow : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void wordsReadBack_data();
  void wordsReadBack();

 private:
  QTemporaryDir dir_;
};

void tst_TraceWindow::wordsReadBack_data() {
  QTest::addColumn<int>("index");
  const std::vector<Case> cases = Cases();
  for (std::size_t i = 0; i < cases.size(); ++i) QTest::newRow(cases[i].name) << int(i);
}

void tst_TraceWindow::wordsReadBack() {
  QFETCH(int, index);
  Case c = Cases()[std::size_t(index)];
  const QString path = dir_.filePath(u"case-%1.vcd"_s.arg(index));
  trace::TraceOptions options;
  options.program = "tst_trace_window";
  options.path = path.toStdString();
  std::string error;
  auto trace = trace::PortTrace::Open(options, &error);
  QVERIFY2(trace, error.c_str());

  qputenv("VORLIK_SCRIPT", QByteArray::fromStdString(c.script.Exit(0).Text()));
  QElapsedTimer clock;
  clock.start();
  auto form = std::make_unique<TForm1>();
  trace->SetOrigin(form->ClientStartTime());
  TTraceWatcher watcher(*trace);
  EndWatcher end;
  form->AddPortWatcher(&watcher);
  form->AddPortWatcher(&end);
  form->FGPIO1->trigger();  // the port panels in view, so the boxes take clicks
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  for (const Click& click : c.clicks) {
    QCheckBox* box = PortBox(*form, click.port, click.bit);
    QVERIFY(box);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, 8));
  }
  QTRY_VERIFY_WITH_TIMEOUT(end.ended, 20000);
  form->close();
  form.reset();
  QVERIFY(trace->Close());
  const std::int64_t elapsed = clock.nsecsElapsed();

  const Decoded decoded = ReadTrace(path);
  QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
  for (int port = 0; port < kPorts; ++port) {
    QCOMPARE(decoded.output[port], c.output[port]);
    QCOMPARE(decoded.input[port], c.input[port]);
  }
  QCOMPARE(decoded.led, c.led);
  QCOMPARE(decoded.times.size(), c.stamps + 1);
  // Times count from the client's start, on the clock the test reads too.
  QVERIFY(decoded.times.front() > 0);
  QVERIFY(std::is_sorted(decoded.times.begin(), decoded.times.end()));
  QVERIFY(decoded.times.back() <= elapsed);
}

QTEST_MAIN(tst_TraceWindow)
#include "tst_trace_window.moc"
