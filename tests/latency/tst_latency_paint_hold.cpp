// A click's repaint waits a moment for the client's answer, so that both are painted together.
// The hold must never cost the user a repaint: it ends when released, by itself after its longest
// time, and the window paints a click whether the client answers it or not.
#include <QCheckBox>
#include <QtTest>
#include <chrono>
#include <memory>

#include "app/VORLIK1.h"
#include "app/paint_hold.h"
#include "client_script.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// A window that lets a hold take its repaints, as the main window does.
class HeldWindow : public QWidget {
 public:
  explicit HeldWindow(std::chrono::milliseconds longest) : box(new QCheckBox(this)) {
    // The hold's own arrival is an event of the window: it is there once made.
    hold = new PaintHold(this, longest);
    resize(120, 60);
    box->setGeometry(10, 10, 16, 17);
    counter = new PaintCounter(box);
  }
  PaintHold* hold = nullptr;
  QCheckBox* box;
  PaintCounter* counter;

 protected:
  bool event(QEvent* event) override {
    return (hold && hold->Takes(event)) || QWidget::event(event);
  }
};

QCheckBox* BoxNamed(TForm1& form, const QString& name) {
  for (QCheckBox* box : form.findChildren<QCheckBox*>())
    if (box->accessibleName() == name) return box;
  return nullptr;
}

}  // namespace

class tst_LatencyPaintHold : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void aHeldRepaintComesBack_data();
  void aHeldRepaintComesBack();
  void aClickIsPaintedWhetherTheClientAnswersOrNot_data();
  void aClickIsPaintedWhetherTheClientAnswersOrNot();
};

void tst_LatencyPaintHold::aHeldRepaintComesBack_data() {
  QTest::addColumn<int>("longestMs");
  QTest::addColumn<bool>("released");
  QTest::newRow("released") << 3'600'000 << true;
  QTest::newRow("by itself") << 2 << false;
}

void tst_LatencyPaintHold::aHeldRepaintComesBack() {
  QFETCH(int, longestMs);
  QFETCH(bool, released);
  HeldWindow window{std::chrono::milliseconds(longestMs)};
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QTRY_VERIFY(window.counter->paints > 0);
  const int before = window.counter->paints;

  window.hold->Begin();
  window.box->setChecked(true);
  if (released) {
    // A whole second of event loop passes: the repaint the box asked for still waits.
    QTest::qWait(1000);
    QCOMPARE(window.counter->paints, before);
    QVERIFY(window.hold->Holding());
    window.hold->Release();
  }
  QTRY_VERIFY(window.counter->paints > before);
  QVERIFY(!window.hold->Holding());
  // After the hold, repaints go as before.
  const int after = window.counter->paints;
  window.box->setChecked(false);
  QTRY_VERIFY(window.counter->paints > after);
}

void tst_LatencyPaintHold::aClickIsPaintedWhetherTheClientAnswersOrNot_data() {
  QTest::addColumn<QByteArray>("script");
  QTest::addColumn<bool>("answers");
  QTest::newRow("a client that never reads")
      << QByteArray::fromStdString(ClientScript().NeverRead().Text()) << false;
  QTest::newRow("a client that reads and never answers")
      << QByteArray::fromStdString(ClientScript().EchoToFile("").SleepForever().Text()) << false;
  QTest::newRow("a client that echoes the word")
      << QByteArray::fromStdString(ClientScript().Mirror().Text()) << true;
}

void tst_LatencyPaintHold::aClickIsPaintedWhetherTheClientAnswersOrNot() {
  QFETCH(QByteArray, script);
  QFETCH(bool, answers);
  qputenv("VORLIK_SCRIPT", script);
  TForm1 form(QString::fromLocal8Bit(SCRIPTED_CLIENT));
  form.FGPIO1Click(&form);  // the panels in view
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QCheckBox* input = BoxNamed(form, u"FGPIO3 INPUT bit 7"_s);
  QCheckBox* output = BoxNamed(form, u"FGPIO3 OUTPUT bit 7"_s);
  QVERIFY(input && output);
  auto* inputPaints = new PaintCounter(input);
  auto* outputPaints = new PaintCounter(output);
  // The window has painted itself whole by now; what follows is the clicks' doing.
  for (int click = 1; click <= 3; ++click) {
    const int painted = inputPaints->paints;
    input->click();
    QTRY_VERIFY(inputPaints->paints > painted);
    if (answers) QTRY_COMPARE(output->isChecked(), input->isChecked());
  }
  QVERIFY(inputPaints->paints >= 3);
  if (answers) QTRY_VERIFY(outputPaints->paints >= 3);
  form.close();
}

QTEST_MAIN(tst_LatencyPaintHold)
#include "tst_latency_paint_hold.moc"
