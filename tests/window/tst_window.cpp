// The main window on the offscreen platform, with the scripted client as its Brennix.exe.
#include <QScreen>
#include <QtTest>
#include <string>
#include <vector>

#include "app/VORLIK1.h"
#include "client_script.h"
#include "log/frame_throttle.h"
#include "log/log_window.h"
#include "offscreen_noise.h"

using namespace Qt::StringLiterals;

namespace {

// Returns an empty array when the file cannot be opened yet, so a QTRY_COMPARE against the
// expected bytes keeps retrying until the client has created the file and written all of it.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Every test builds its own window through Open, and the script it sets lives in an environment
// variable, so the fixture slots around the tests keep one test's script and warnings from
// reaching the next.
class tst_Window : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs once before all tests, while init and cleanup run around each test.
  void initTestCase() { offscreen_noise::Filter(); }
  // The pattern matches any text, so any warning at all during a test fails that test.
  void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }
  // Clears the script variable after each test so the next window never starts with an earlier
  // test's client.
  void cleanup() { qunsetenv("VORLIK_SCRIPT"); }
  void formCreateState();
  void ctrlLOpensTheLogWindow();
  void checkBoxesOfThePanels();
  void viewMenu_data();
  void viewMenu();
  void contextMenuOpensOverEveryPart();
  void clicksSendTheWholeWord_data();
  void clicksSendTheWholeWord();
  void portLinesSetOutputsAndLed_data();
  void portLinesSetOutputsAndLed();
  void hiddenPanelsKeepUpdating();
  void outputAndLogArePaintedWithoutForcing();
  void ledIsDrawnLitAndDark();
  void clientEndIsMarked_data();
  void clientEndIsMarked();

 private:
  // Sets the client's script and creates the window, which starts the client.
  static std::unique_ptr<TForm1> Open(const ClientScript& script) {
    // The variable has to be in place before the TForm1 constructor runs; setting it afterwards
    // would leave the already started client without this script.
    qputenv("VORLIK_SCRIPT", QByteArray::fromStdString(script.Text()));
    return std::make_unique<TForm1>();
  }
  // Flushes the output throttle first so that any port word already received has reached the
  // OUTPUT check boxes before the row is read back as a word.
  static gpio::PortWord Output(TForm1& form, int port) {
    form.outputThrottle_->FlushNow();
    return gpio::ReadRow(form.GpioCheckBoxes[port][gpio::OutputRow]);
  }
  // Reads the form's INPUT word directly instead of decoding the INPUT check boxes.
  static gpio::PortWord Input(TForm1& form, int port) { return form.GetGpioInput(port); }
  // False when no client command exists, so the pointer is checked before IsRunning is called.
  static bool ClientRunning(TForm1& form) {
    return form.ClientCommand && form.ClientCommand->IsRunning();
  }
  // Columns are 1-based as the tests number them, hence column - 1: column 1 is index 0 and, by
  // the accessible names, bit 31, while column 32 is index 31 and bit 0.
  static QCheckBox* Box(TForm1& form, int port, gpio::Row row, int column) {
    return form.GpioCheckBoxes[port][row][column - 1];
  }
};

void tst_Window::formCreateState() {
  // The script ends by sleeping, so the client is still running throughout the checks.
  auto form = Open(ClientScript().Write("hello\n1:$FFFBFFFF\n").SleepForever());
  QCOMPARE(form->windowTitle(), u"Merovin HV-DLT-VORLIK エミュレータ"_s);
  QCOMPARE(form->OuterSize(), QSize(290, 250));
  QCOMPARE(form->size(), QSize(282, 223));
  // Equal minimum and maximum sizes make the window impossible to resize.
  QCOMPARE(form->minimumSize(), form->maximumSize());
  QCOMPARE(form->font().pixelSize(), 12);
  // Where the design's font is missing, a metric-compatible one takes its place.
  QVERIFY(QStringList({u"ＭＳ Ｐゴシック"_s, u"IPAPGothic"_s})
              .contains(QFontInfo(form->font()).family()));
  // The group boxes are expected to inherit the window's font family rather than carry their own.
  QCOMPARE(QFontInfo(form->FGPIO0GrpBox->font()).family(), QFontInfo(form->font()).family());
  // Lines that arrive early are in the log when the window shows; the design text never is.
  QTRY_COMPARE(form->LogMemo->ToPlainText(), u"hello\n1:$FFFBFFFF"_s);
  // The log view is visible at start even though the log menu item is unchecked (see below); its
  // geometry at y 224 lies below the window's 223-pixel height until the window grows.
  QVERIFY(form->LogMemo->isVisibleTo(form.get()));
  QCOMPARE(form->LogMemo->geometry(), QRect(0, 224, 289, 97));
  // The image widget is 289x225 while its board pixmap is 286x224, the size the picture test also
  // holds the board to.
  QCOMPARE(form->Image1->geometry(), QRect(0, 0, 289, 225));
  QCOMPARE(form->Image1->pixmap().size(), QSize(286, 224));
  // Same rectangle as the LED spot in the picture test; the LED starts out visible, that is lit,
  // before any port line arrives.
  QCOMPARE(form->LED_On_Image->geometry(), QRect(262, 17, 6, 5));
  QVERIFY(form->LED_On_Image->isVisibleTo(form.get()));
  // Both menu items start unchecked although the log and the panels are visible widgets.
  QVERIFY(!form->N1->isChecked());
  QVERIFY(!form->FGPIO1->isChecked());
  const QList<QGroupBox*> groups = {form->FGPIO0GrpBox, form->FGPIO1GrpBox, form->FGPIO2GrpBox,
                                    form->FGPIO3GrpBox, form->FGPIO4GrpBox};
  // Each panel is 65 high but stacked every 64 pixels, so neighbours share one row: port 0 spans y
  // 0 to 64 and port 1 starts at 64; all start at x 296, beyond the 282-pixel width.
  for (int port = 0; port < 5; ++port) {
    QCOMPARE(groups[port]->title(), u"FGPIO%1"_s.arg(port));
    QCOMPARE(groups[port]->geometry(), QRect(296, 64 * port, 585, 65));
    QVERIFY(groups[port]->isVisibleTo(form.get()));
  }
  // The log view comes first when tabbing through the window.
  QCOMPARE(form->nextInFocusChain(), form->LogMemo);
}

// The log in a window of its own, the same lines; the main window stays exactly as it was.
void tst_Window::ctrlLOpensTheLogWindow() {
  // The first line carries terminal colour escapes, so the copy in the log window must match the
  // main log's text exactly, whatever became of those codes.
  auto form = Open(
      ClientScript().Write("\x1b[0;31mE (35) app: failed\x1b[0m\n1:$FFFBFFFF\n").SleepForever());
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  QTRY_COMPARE(form->LogMemo->LineCount(), 2);
  // Geometry and children are taken before the shortcut so the checks below can prove Ctrl+L added
  // only the log window and moved nothing.
  const QRect geometry = form->geometry();
  const QObjectList children = form->children();
  // No log window exists until the first Ctrl+L.
  QVERIFY(!form->LogWindow());
  QTest::keyClick(form.get(), Qt::Key_L, Qt::ControlModifier);
  TLogWindow* window = form->LogWindow();
  QVERIFY(window);
  QVERIFY(QTest::qWaitForWindowExposed(window));
  QVERIFY(window->isWindow());
  QVERIFY(window->windowTitle().contains(u"ログ"_s));
  QCOMPARE(window->View().ToPlainText(), form->LogMemo->ToPlainText());
  QCOMPARE(form->geometry(), geometry);
  QCOMPARE(form->OuterSize(), QSize(290, 250));
  // Nothing was added to the main window but the log window itself, a window of its own.
  QCOMPARE(form->children().size(), children.size() + 1);
  // A second Ctrl+L brings the same window back.
  window->hide();
  // The offscreen platform makes no window active again by itself.
  QApplication::setActiveWindow(form.get());
  // The second shortcut must return the very same window object and show it again, not build
  // another one.
  QTest::keyClick(form.get(), Qt::Key_L, Qt::ControlModifier);
  QCOMPARE(form->LogWindow(), window);
  QVERIFY(window->isVisible());
}

// The window has no visible panels here; only the check boxes' creation order, geometry and labels
// are tested.
void tst_Window::checkBoxesOfThePanels() {
  auto form = Open(ClientScript().SleepForever());
  const QList<QCheckBox*> all = form->findChildren<QCheckBox*>();
  // 5 ports times 32 columns times 2 rows gives 320.
  QCOMPARE(all.size(), 320);
  // Created port by port, column by column, INPUT before OUTPUT.
  int index = 0;
  for (int port = 0; port < 5; ++port) {
    for (int column = 1; column <= 32; ++column) {
      for (const gpio::Row row : {gpio::InputRow, gpio::OutputRow}) {
        QCheckBox* box = Box(*form, port, row, column);
        QCOMPARE(all[index++], box);
        // x is 16 * column + 48, so column 1 sits at 64 and column 32 at 560; INPUT rows are at y
        // 16, OUTPUT rows at y 40.
        QCOMPARE(box->geometry(), QRect(16 * column + 48, row == gpio::InputRow ? 16 : 40, 16, 17));
        // Only INPUT boxes accept clicks; OUTPUT boxes only show what the client sent.
        QCOMPARE(box->isEnabled(), row == gpio::InputRow);
        QVERIFY(!box->isChecked());
        QVERIFY(box->text().isEmpty());
        const QString name = u"FGPIO%1 %2 bit %3"_s.arg(port)
                                 .arg(row == gpio::InputRow ? u"INPUT"_s : u"OUTPUT"_s)
                                 .arg(32 - column);
        QCOMPARE(box->accessibleName(), name);
        QCOMPARE(box->toolTip(), name);
      }
    }
  }
  for (QLabel* label : {form->Label1, form->Label5, form->Label6, form->Label8, form->Label10}) {
    QCOMPARE(label->text(), u"INPUT"_s);
    QCOMPARE(label->pos(), QPoint(8, 16));
    QCOMPARE(label->height(), 12);
    // Besides a fixed minimum, the label must be wide enough for its own text in whatever font was
    // chosen, so a substituted font cannot clip it.
    QVERIFY(label->width() >= 33);
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
  }
  for (QLabel* label : {form->Label2, form->Label4, form->Label7, form->Label9, form->Label3}) {
    QCOMPARE(label->text(), u"OUTPUT"_s);
    QCOMPARE(label->pos(), QPoint(8, 40));
    QCOMPARE(label->height(), 12);
    QVERIFY(label->width() >= 45);
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
  }
  // Spot checks that the labels sit inside their port's group box rather than on the window.
  QCOMPARE(form->Label1->parentWidget(), form->FGPIO0GrpBox);
  QCOMPARE(form->Label4->parentWidget(), form->FGPIO1GrpBox);
  QCOMPARE(form->Label3->parentWidget(), form->FGPIO4GrpBox);
}

// With the shown numbers, the log adds 104 to the height (250 to 354) and the panels add 602 to
// the width (290 to 892); turning the log off while the panels are shown keeps 354, as in FLLF.
void tst_Window::viewMenu_data() {
  // One step a click: L = the log item, F = the port item. After each click, the window's state
  // as "WIDTHxHEIGHT lp": l the log view shown, p the port panels shown ("-" for hidden).
  QTest::addColumn<QString>("clicks");
  QTest::addColumn<QStringList>("states");

  QTest::newRow("log") << u"L"_s << QStringList{u"290x354 lp"_s};
  QTest::newRow("log twice hides it") << u"LL"_s << QStringList{u"290x354 lp"_s, u"290x250 -p"_s};
  QTest::newRow("ports first shows the log too") << u"F"_s << QStringList{u"892x354 lp"_s};
  QTest::newRow("ports, log, ports off, log off")
      << u"FLFL"_s
      << QStringList{u"892x354 lp"_s, u"892x354 lp"_s, u"290x354 l-"_s, u"290x250 --"_s};
  QTest::newRow("log on and off, then ports: empty strip")
      << u"LLF"_s << QStringList{u"290x354 lp"_s, u"290x250 -p"_s, u"892x354 -p"_s};
  QTest::newRow("ports on and off") << u"FF"_s << QStringList{u"892x354 lp"_s, u"290x250 l-"_s};
  QTest::newRow("log off while the ports are shown keeps the height")
      << u"FLLF"_s
      << QStringList{u"892x354 lp"_s, u"892x354 lp"_s, u"892x354 -p"_s, u"290x250 --"_s};
  QTest::newRow("log first, then ports on and off")
      << u"LFF"_s << QStringList{u"290x354 lp"_s, u"892x354 lp"_s, u"290x354 l-"_s};
  QTest::newRow("log off and on under the ports")
      << u"FLLL"_s
      << QStringList{u"892x354 lp"_s, u"892x354 lp"_s, u"892x354 -p"_s, u"892x354 lp"_s};
}

// The step count must equal the expected states, otherwise a short table would silently check
// fewer clicks.
void tst_Window::viewMenu() {
  QFETCH(QString, clicks);
  QFETCH(QStringList, states);
  QCOMPARE(states.size(), clicks.size());

  auto form = Open(ClientScript().SleepForever());
  form->show();
  const QPoint topLeft = form->pos();
  // Reports widget visibility, not whether a part lies within the outer size, which is why the
  // start state reads lp at 290x250.
  const auto state = [&form] {
    const QSize outer = form->OuterSize();
    qsizetype shownBoxes = 0;
    const QList<QGroupBox*> boxes = form->findChildren<QGroupBox*>();
    for (const QGroupBox* box : boxes) shownBoxes += box->isVisible() ? 1 : 0;
    // A mixed set of shown and hidden panels gives '?', which no expected state contains, so a
    // partial show fails.
    const QChar panels = shownBoxes == boxes.size() ? u'p' : shownBoxes == 0 ? u'-' : u'?';
    return u"%1x%2 %3%4"_s.arg(outer.width())
        .arg(outer.height())
        .arg(QChar(form->LogMemo->isVisible() ? u'l' : u'-'))
        .arg(panels);
  };
  QCOMPARE(state(), u"290x250 lp"_s);
  // Expected check states are tracked by toggling on each click, mirroring the checkable menu
  // items.
  bool logChecked = false;
  bool portsChecked = false;
  for (qsizetype step = 0; step < clicks.size(); ++step) {
    // Through the menu item as the user triggers it, not the handler directly.
    if (clicks[step] == u'L') {
      form->N1->trigger();
      logChecked = !logChecked;
    } else {
      form->FGPIO1->trigger();
      portsChecked = !portsChecked;
    }
    const QString after = u"after %1 of %2"_s.arg(step + 1).arg(clicks);
    QVERIFY2(state() == states[step],
             qPrintable(after + u": "_s + state() + u", not "_s + states[step]));
    QVERIFY2(form->N1->isChecked() == logChecked, qPrintable(after));
    QVERIFY2(form->FGPIO1->isChecked() == portsChecked, qPrintable(after));
    // The window must grow right and down only; its top-left corner never moves.
    QCOMPARE(form->pos(), topLeft);
  }
}

// Every part is checked with the port panels shown, because the check box and group box are not
// visible otherwise.
void tst_Window::contextMenuOpensOverEveryPart() {
  auto form = Open(ClientScript().SleepForever());
  form->FGPIO1->trigger();
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  for (QWidget* part :
       {static_cast<QWidget*>(form->LogMemo->viewport()), static_cast<QWidget*>(form->Image1),
        static_cast<QWidget*>(Box(*form, 2, gpio::OutputRow, 5)),
        static_cast<QWidget*>(form->FGPIO3GrpBox)}) {
    // A synthetic mouse context event at local (2, 2) with the matching global position.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2),
                            part->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(part, &event);
    QTRY_VERIFY(form->PopupMenu1->isVisible());
    // Hiding after each part keeps a popup opened by an earlier part from passing the check for
    // the next one.
    form->PopupMenu1->hide();
  }
  // The popup holds exactly the two view items, in this order.
  QCOMPARE(form->PopupMenu1->actions(), (QList<QAction*>{form->N1, form->FGPIO1}));
  QCOMPARE(form->N1->text(), u"ログ表示"_s);
  QCOMPARE(form->FGPIO1->text(), u"FGPIOステータス"_s);
}

// Each click sends the port's whole word, not one bit: port 0 column 1 sets bit 31 ($80000000),
// column 32 adds bit 0 ($80000001), column 1 again clears bit 31 ($1), and column 32 clears the
// rest ($0).
void tst_Window::clicksSendTheWholeWord_data() {
  QTest::addColumn<QList<QPoint>>("clicks");  // (port, column)
  QTest::addColumn<bool>("keyboard");
  QTest::addColumn<QByteArray>("received");

  const QList<QPoint> sequence = {{0, 1}, {0, 32}, {0, 1}, {0, 32}};
  const QByteArray lines = "0:$80000000\r\n0:$80000001\r\n0:$1\r\n0:$0\r\n";
  QTest::newRow("mouse") << sequence << false << lines;
  QTest::newRow("space key") << sequence << true << lines;
  QTest::newRow("column 14 of port 3")
      << QList<QPoint>{{3, 14}} << false << QByteArray("3:$40000\r\n");
  // Port 4 column 2 is bit 30, so port 4's word becomes $C0000000 while port 2's $1 stays
  // separate.
  QTest::newRow("ports keep their own words")
      << QList<QPoint>{{4, 1}, {2, 32}, {4, 2}} << false
      << QByteArray("4:$80000000\r\n2:$1\r\n4:$C0000000\r\n");
}

void tst_Window::clicksSendTheWholeWord() {
  QFETCH(QList<QPoint>, clicks);
  QFETCH(bool, keyboard);
  QFETCH(QByteArray, received);

  QTemporaryDir dir;
  const QString file = dir.filePath(u"received"_s);
  // The client writes whatever it receives into the file read back below.
  auto form = Open(ClientScript().EchoToFile(file.toStdString()));
  form->FGPIO1->trigger();
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  // Clicking before the client has a process would send lines nowhere, so the test waits for a
  // process id first.
  QTRY_VERIFY(ClientRunning(*form) && form->ClientCommand->ProcessId() > 0);
  QTRY_COMPARE(form->ClientCommand->IsRunning(), true);
  for (const QPoint& click : clicks) {
    QCheckBox* box = Box(*form, click.x(), gpio::InputRow, click.y());
    if (keyboard) {
      box->setFocus();
      QTest::keyClick(box, Qt::Key_Space);
    } else {
      // (8, 8) lies inside the 16x17 box.
      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, 8));
    }
  }
  QTRY_COMPARE(ReadFile(file), received);
  // Each line sent is marked in the log, as sent, and is no line of it.
  QStringList marked;
  // Only marks of the Input kind are sent lines; each must read as the line itself prefixed with
  // an arrow.
  for (const LogMark& mark : form->LogMemo->Model().Marks())
    if (mark.kind == LogMark::Kind::Input) marked << QString::fromStdString(mark.text);
  QStringList sent = QString::fromLatin1(received).split(u"\r\n"_s, Qt::SkipEmptyParts);
  for (QString& line : sent) line.prepend(u"→ "_s);
  QCOMPARE(marked, sent);
  // Sent lines are marks only, and this script writes nothing, so the log holds no lines at all.
  QCOMPARE(form->LogMemo->LineCount(), 0);
  // A click never changes an OUTPUT box.
  for (int port = 0; port < 5; ++port) QCOMPARE(Output(*form, port), gpio::PortWord{0});
}

// In these rows the LED is dark exactly when the last accepted word, from any port, has bit 18
// ($00040000) set: 4:$0 after 0:$00040000 lights it again though port 0 keeps its word.
void tst_Window::portLinesSetOutputsAndLed_data() {
  QTest::addColumn<QByteArray>("output");
  QTest::addColumn<QList<quint32>>("words");
  QTest::addColumn<bool>("ledLit");

  const QList<quint32> none = {0, 0, 0, 0, 0};
  QTest::newRow("columns 30 and 32")
      << QByteArray("2:$00000005\n") << QList<quint32>{0, 0, 5, 0, 0} << true;
  QTest::newRow("LED bit darkens")
      << QByteArray("0:$00040000\n") << QList<quint32>{0x40000, 0, 0, 0, 0} << false;
  QTest::newRow("another port lights it again")
      << QByteArray("0:$00040000\r\n4:$0\r\n") << QList<quint32>{0x40000, 0, 0, 0, 0} << true;
  QTest::newRow("all but bit 18") << QByteArray("1:$FFFBFFFF\n")
                                  << QList<quint32>{0, 0xFFFBFFFF, 0, 0, 0} << true;
  QTest::newRow("all ones") << QByteArray("4:$FFFFFFFF\n") << QList<quint32>{0, 0, 0, 0, 0xFFFFFFFF}
                            << false;
  // Only the final $10 is expected for port 3; 3:-1 is not expected to last either way.
  QTest::newRow("last word of a port wins")
      << QByteArray("3:$1\n3:$2\n3:-1\n3:$10\n") << QList<quint32>{0, 0, 0, 0x10, 0} << true;
  QTest::newRow("port 7 changes nothing") << QByteArray("7:$1\n") << none << true;
  QTest::newRow("invalid value changes nothing") << QByteArray("1:$G0\n1:\n") << none << true;
  // 8 is expected because the test reads the ports only after the client has exited, by which time
  // the line without a newline still counts.
  QTest::newRow("unfinished line is not decoded until complete")
      << QByteArray("2:$8") << QList<quint32>{0, 0, 8, 0, 0} << true;
}

void tst_Window::portLinesSetOutputsAndLed() {
  QFETCH(QByteArray, output);
  QFETCH(QList<quint32>, words);
  QFETCH(bool, ledLit);

  auto form = Open(ClientScript().Write(output.toStdString()));
  // Waiting for the client to end ensures all of its output has been read before the ports are
  // checked.
  QTRY_VERIFY(!ClientRunning(*form));
  for (int port = 0; port < 5; ++port) {
    QCOMPARE(Output(*form, port), words[port]);
    // An incoming line never changes an INPUT box.
    QCOMPARE(Input(*form, port), gpio::PortWord{0});
  }
  QCOMPARE(form->LED_On_Image->isVisibleTo(form.get()), ledLit);
}

// Two triggers show and then hide the panels, and the script waits for input, so both port lines
// arrive only while the panels are hidden.
void tst_Window::hiddenPanelsKeepUpdating() {
  auto form =
      Open(ClientScript().WaitForInput().Write("2:$00000005\n0:$00040000\n").SleepForever());
  form->FGPIO1->trigger();
  form->FGPIO1->trigger();
  QVERIFY(!form->FGPIO2GrpBox->isVisibleTo(form.get()));
  QTRY_VERIFY(ClientRunning(*form) && form->ClientCommand->ProcessId() > 0);
  form->ClientCommand->SendLine("go", true);
  QTRY_COMPARE(form->LogMemo->LineCount(), 2);
  form->FGPIO1->trigger();
  // After the panels are shown again, port 2's word 5 is already in its boxes, columns 30 and 32,
  // and port 0's bit 18 line has darkened the LED.
  QCOMPARE(Output(*form, 2), gpio::PortWord{5});
  QVERIFY(Box(*form, 2, gpio::OutputRow, 30)->isChecked());
  QVERIFY(Box(*form, 2, gpio::OutputRow, 32)->isChecked());
  QVERIFY(!form->LED_On_Image->isVisible());
}

// A port line after a quiet spell reaches the screen by itself within a few passes of the event
// loop: the OUTPUT box, the LED and the log line, each seen through the paint events Qt sends and
// the screen as they left it. Nothing here grabs or flushes by hand.
void tst_Window::outputAndLogArePaintedWithoutForcing() {
  // Counts paint events on the watched widget and passes every event on unchanged.
  struct Painted : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  };
  // Flags the arrival of an output word without looking at any widget, so the test knows when the
  // line came in.
  struct Seen : TPortWatcher {
    bool word = false;
    void OutputWord(int, gpio::PortWord) override { word = true; }
  };

  // $00040005 sets columns 30 and 32 of port 2 and bit 18, so one line changes a box, the LED and
  // the log.
  auto form = Open(ClientScript().WaitForInput().Write("2:$00040005\n").SleepForever());
  form->FGPIO1->trigger();
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  QTRY_VERIFY(ClientRunning(*form) && form->ClientCommand->ProcessId() > 0);
  QCheckBox* box = Box(*form, 2, gpio::OutputRow, 30);
  QWidget* log = form->LogMemo->viewport();
  // Maps the rectangle into window coordinates and grabs it from the screen, so it shows what was
  // actually painted, not a fresh render.
  const auto onScreen = [&form](const QWidget* part, QRect rect) {
    rect.moveTopLeft(part->mapTo(form.get(), rect.topLeft()));
    return form->screen()
        ->grabWindow(form->winId(), rect.x(), rect.y(), rect.width(), rect.height())
        .toImage();
  };
  const QRect led(262, 17, 6, 5);
  QTest::qWait(100);  // whatever start-up painted is done; the throttles are quiet
  const QImage boxBefore = onScreen(box, box->rect());
  const QImage ledBefore = onScreen(form.get(), led);
  const QImage logBefore = onScreen(log, log->rect());
  // The filters go in after the before-images are taken, so only paints after the line count.
  Painted boxPaints;
  Painted logPaints;
  box->installEventFilter(&boxPaints);
  log->installEventFilter(&logPaints);
  Seen seen;
  form->AddPortWatcher(&seen);

  form->ClientCommand->SendLine("go", true);
  // Caps the wait at 20 seconds.
  QDeadlineTimer deadline(20000);
  QTimer wake;  // so the wait below looks at the deadline
  wake.start(20);
  while (!seen.word && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  form->RemovePortWatcher(&seen);
  QVERIFY(seen.word);
  int passes = 0;
  // At most ten plain passes of the event loop, matching the failure messages below.
  while ((boxPaints.paints == 0 || logPaints.paints == 0) && passes < 10) {
    QCoreApplication::processEvents();
    ++passes;
  }
  qInfo("painted %d passes after the line came", passes);
  QVERIFY2(boxPaints.paints > 0, "the OUTPUT box got no paint event within ten passes");
  QVERIFY2(logPaints.paints > 0, "the log view got no paint event within ten passes");
  QVERIFY(box->isChecked());
  QVERIFY(onScreen(box, box->rect()) != boxBefore);
  QVERIFY(onScreen(log, log->rect()) != logBefore);
  // The LED went dark: the board's own pixels show where it was.
  const QImage ledAfter = onScreen(form.get(), led);
  QVERIFY(ledAfter != ledBefore);
  // Once dark, the top-left of the spot must show the board's own pixel at (262, 17).
  QCOMPARE(ledAfter.pixelColor(0, 0), QImage(u":/board.png"_s).pixelColor(262, 17));
}

void tst_Window::ledIsDrawnLitAndDark() {
  const QImage board(u":/board.png"_s);
  auto form = Open(ClientScript().WaitForInput().Write("1:$00040000\n").SleepForever());
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  const QColor lit(128, 255, 0);
  // The loops cover x 262 to 267 and y 17 to 21, the 6x5 LED spot, rendered by grab.
  for (int y = 17; y < 22; ++y)
    for (int x = 262; x < 268; ++x) QCOMPARE(form->grab().toImage().pixelColor(x, y), lit);

  QTRY_VERIFY(ClientRunning(*form) && form->ClientCommand->ProcessId() > 0);
  form->ClientCommand->SendLine("go", true);
  QTRY_COMPARE(form->LogMemo->LineCount(), 1);
  // Flushing after the log line arrives puts the port word on screen before the grab.
  form->outputThrottle_->FlushNow();
  const QImage dark = form->grab().toImage();
  for (int y = 17; y < 22; ++y) {
    for (int x = 262; x < 268; ++x) {
      QCOMPARE(dark.pixelColor(x, y), board.pixelColor(x, y));
      // Also proves the board's pixels under the spot differ from the lit colour, otherwise the
      // dark check would pass with the LED still lit.
      QVERIFY(dark.pixelColor(x, y) != lit);
    }
  }
}

// The client's end, by itself, is a mark in the log after its last line: its exit code, or the
// signal that killed it by number and name.
void tst_Window::clientEndIsMarked_data() {
  QTest::addColumn<bool>("crash");
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("text");
  QTest::newRow("exit code") << false << 3 << u"ended with code 3"_s;
  QTest::newRow("segfault") << true << 11 << u"killed by signal 11, SIGSEGV"_s;
}

// The script writes one line and then ends by exit code or by signal.
void tst_Window::clientEndIsMarked() {
  QFETCH(bool, crash);
  QFETCH(int, code);
  QFETCH(QString, text);
  ClientScript script;
  script.Write("last words\n");
  if (crash)
    script.Crash(code);
  else
    script.Exit(code);
  auto form = Open(script);
  // The end mark appears asynchronously, so the test waits until any mark exists and takes the
  // last one.
  QTRY_VERIFY(!form->LogMemo->Model().Marks().empty());
  const LogMark& mark = form->LogMemo->Model().Marks().back();
  QCOMPARE(int(mark.kind), int(LogMark::Kind::Ended));
  QCOMPARE(QString::fromStdString(mark.text), text);
  // The mark's line number equals the model's end number, placing it after the last line.
  QCOMPARE(mark.line, form->LogMemo->Model().EndNumber());
  // The end mark is no text of the log; only the client's line remains.
  QCOMPARE(form->LogMemo->ToPlainText(), u"last words"_s);
}

// Uses a full application, unlike the GUI-less picture test, because these tests build and show
// widgets.
QTEST_MAIN(tst_Window)
#include "tst_window.moc"
