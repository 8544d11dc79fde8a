// The scenario board on the real window (offscreen platform) with the scripted client as the
// firmware: set-input is a click, waits see every word as it comes, screenshots show this moment.
#include <signal.h>

#include <QCheckBox>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/VORLIK1.h"
#include "client_script.h"
#include "log/log_window.h"
#include "scenario/loader.h"
#include "scenario/runner.h"
#include "window_scenario/window_board.h"

using namespace Qt::StringLiterals;

namespace {

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A port's row as the screen shows it, from the boxes themselves: the enabled boxes are the INPUT
// row, the disabled ones the OUTPUT row; the leftmost is bit 31.
gpio::PortWord RowOnScreen(QGroupBox* box, bool input) {
  std::vector<QCheckBox*> row;
  for (QCheckBox* b : box->findChildren<QCheckBox*>())
    if (b->isEnabled() == input) row.push_back(b);
  std::sort(row.begin(), row.end(), [](QCheckBox* a, QCheckBox* b) { return a->x() < b->x(); });
  gpio::PortWord word = 0;
  for (QCheckBox* b : row) word = (word << 1) | (b->isChecked() ? 1u : 0u);
  return row.size() == 32 ? word : 0xDEADBEEF;
}

// Everything a watcher is told, one line a call.
class Journal : public TPortWatcher {
 public:
  explicit Journal(const scenario::Board* board = nullptr) {
    if (board) lastOutput_ = [board](int port) { return board->LastOutput(port); };
  }
  explicit Journal(const board::BoardSession* session) {
    lastOutput_ = [session](int port) { return session->LastOutput(port); };
  }
  QStringList calls;
  void OutputWord(int port, gpio::PortWord word) override {
    QString call = u"out %1 %2"_s.arg(port).arg(word, 0, 16);
    // The board's own state is up to date by the time it tells anyone.
    if (lastOutput_) call += lastOutput_(port) == word ? u" (state set)"_s : u" (state old)"_s;
    calls << call;
  }
  void InputWord(int port, gpio::PortWord word) override {
    calls << u"in %1 %2"_s.arg(port).arg(word, 0, 16);
  }
  void ClientLine(std::string_view line, LineNuls) override {
    calls << u"line "_s + QString::fromUtf8(line.data(), qsizetype(line.size()));
  }
  void ClientEnded(const TClientEnd& end) override { calls << u"end %1"_s.arg(end.code); }
  void ClientRestarted() override { calls << u"restart"_s; }

 private:
  std::function<std::optional<gpio::PortWord>(int)> lastOutput_;
};

struct Played {
  std::optional<scenario::Outcome> outcome;
};

}  // namespace

class tst_WindowBoard : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  void UseScript(const ClientScript& script) {
    qputenv("VORLIK_SCRIPT", QByteArray::fromStdString(script.Text()));
  }

  // Plays `steps` (the scenario file's step list) on a board on `form`, to its end.
  scenario::Outcome Play(WindowBoard& board, const QByteArray& steps) {
    const scenario::LoadResult loaded = scenario::ParseScenario(
        "name: t\nversion: 1\nsteps:\n" + steps, dir_.filePath(u"t.yaml"_s));
    if (!loaded.scenario) qFatal("%s", qPrintable(loaded.error));
    scenario::Runner runner(*loaded.scenario, board);
    std::optional<scenario::Outcome> outcome;
    runner.OnFinished = [&](const scenario::Outcome& o) {
      outcome = o;
      board.Stop();  // from inside the link's call, as the window's player does
    };
    runner.Start();
    if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 20000)) qFatal("the scenario hung");
    return *outcome;
  }

 private Q_SLOTS:
  void setInputIsAClick() {
    const QString received = dir_.filePath(u"received.bin"_s);
    QFile::remove(received);
    UseScript(ClientScript().Write("4:$00000000\r\n").Echo(received.toStdString(), true));
    TForm1 form(QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    Journal onForm;
    form.AddPortWatcher(&onForm);  // a trace or a recorder, beside the board
    WindowBoard board(form, QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    Journal observer;
    board.AddObserver(&observer);
    form.show();
    const scenario::Outcome outcome = Play(board,
                                           "  - wait-output: {port: 4, word: 0}\n"
                                           "  - set-input: {port: 2, word: 0x80000001}\n"
                                           "  - set-input: {port: 2, bit: 3, value: 1}\n"
                                           "  - wait-output: {port: 2, word: 0x80000009}\n");
    QCOMPARE(outcome.kind, scenario::Outcome::Passed);
    // The user sees the INPUT row change, and the OUTPUT row follow.
    QCOMPARE(RowOnScreen(form.FGPIO2GrpBox, true), 0x80000009u);
    QTRY_COMPARE(RowOnScreen(form.FGPIO2GrpBox, false), 0x80000009u);
    QCOMPARE(board.InputWord(2), 0x80000009u);
    // The client received exactly a click's lines; every watcher of the window saw input words.
    QTRY_COMPARE(ReadFile(received), QByteArray("2:$80000001\r\n2:$80000009\r\n"));
    QVERIFY(onForm.calls.contains(u"in 2 80000001"_s));
    QVERIFY(onForm.calls.contains(u"in 2 80000009"_s));
    QCOMPARE(observer.calls.filter(u"in "_s),
             (QStringList{u"in 2 80000001"_s, u"in 2 80000009"_s}));
  }

  void aUsersClickCountsForTheScenario() {
    UseScript(ClientScript().Write("4:$00000000\r\n").Mirror());
    TForm1 form(QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    WindowBoard board(form, QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    form.show();
    std::optional<scenario::Outcome> outcome;
    const scenario::LoadResult loaded = scenario::ParseScenario(
        "name: t\nversion: 1\nsteps:\n  - wait-output: {port: 0, word: 0x00000001}\n"
        "  - set-input: {port: 0, bit: 1, value: 1}\n"
        "  - wait-output: {port: 0, word: 0x00000003}\n",
        dir_.filePath(u"t.yaml"_s));
    QVERIFY2(loaded.scenario, qPrintable(loaded.error));
    scenario::Runner runner(*loaded.scenario, board);
    runner.OnFinished = [&](const scenario::Outcome& o) { outcome = o; };
    runner.Start();
    // The user clicks column 32 (bit 0) of port 0; the scenario's bit 1 comes on top of it.
    std::vector<QCheckBox*> row;
    for (QCheckBox* b : form.FGPIO0GrpBox->findChildren<QCheckBox*>())
      if (b->isEnabled()) row.push_back(b);
    QCOMPARE(row.size(), std::size_t(32));
    QCheckBox* bit0 = *std::max_element(row.begin(), row.end(),
                                        [](QCheckBox* a, QCheckBox* b) { return a->x() < b->x(); });
    QTest::mouseClick(bit0, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 10000);
    QCOMPARE(outcome->kind, scenario::Outcome::Passed);
    QCOMPARE(board.InputWord(0), 3u);
  }

  void waitsSeeEveryWordTheDisplaySkips() {
    // One write: the three words come in one read, the display shows only the last.
    UseScript(
        ClientScript().Write("3:$00000001\r\n3:$00000002\r\nhello\r\n3:$00000004\r\n").Mirror());
    TForm1 form(QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    WindowBoard board(form, QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    Journal journal(&board);
    board.AddObserver(&journal);
    form.show();
    const scenario::Outcome outcome = Play(board,
                                           "  - wait-output: {port: 3, word: 0x00000002}\n"
                                           "  - wait-log: {text: hello}\n"
                                           "  - wait-output: {port: 3, word: 0x00000004}\n");
    QCOMPARE(outcome.kind, scenario::Outcome::Passed);
    // A port line is told as a line first, then as a word, and the board's state is set first.
    QCOMPARE(journal.calls,
             (QStringList{u"line 3:$00000001"_s, u"out 3 1 (state set)"_s, u"line 3:$00000002"_s,
                          u"out 3 2 (state set)"_s, u"line hello"_s, u"line 3:$00000004"_s,
                          u"out 3 4 (state set)"_s}));
    QTRY_COMPARE(RowOnScreen(form.FGPIO3GrpBox, false), 4u);
  }

  // The window's watchers (a trace, a recorder, a log file) and the scenario's are observers of one
  // session: each is told a port line's line, then its word, with the session's state set first,
  // however many lines come in one read.
  void everyWatcherSeesTheSessionsOrder() {
    UseScript(
        ClientScript().Write("3:$00000001\r\n3:$00000002\r\nhello\r\n1:$00040000\r\n").Mirror());
    TForm1 form(QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    // Attached before the scenario's board, as the program attaches its trace and recorder: the
    // runner's set-input, made inside the word's call, is told after the word to both.
    Journal onForm(&form.Session());
    form.AddPortWatcher(&onForm);
    WindowBoard board(form, QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    Journal onBoard(&form.Session());
    board.AddObserver(&onBoard);
    form.show();
    const scenario::Outcome outcome = Play(board,
                                           "  - wait-output: {port: 1, word: 0x00040000}\n"
                                           "  - set-input: {port: 2, word: 5}\n"
                                           "  - wait-output: {port: 2, word: 5}\n");
    QCOMPARE(outcome.kind, scenario::Outcome::Passed);
    const QStringList expected{u"line 3:$00000001"_s,
                               u"out 3 1 (state set)"_s,
                               u"line 3:$00000002"_s,
                               u"out 3 2 (state set)"_s,
                               u"line hello"_s,
                               u"line 1:$00040000"_s,
                               u"out 1 40000 (state set)"_s,
                               u"in 2 5"_s,
                               u"line 2:$00000005"_s,
                               u"out 2 5 (state set)"_s};
    QCOMPARE(onForm.calls, expected);
    QCOMPARE(onBoard.calls, expected);
    // The panels show the session's words.
    QTRY_COMPARE(RowOnScreen(form.FGPIO2GrpBox, false), 5u);
    QCOMPARE(RowOnScreen(form.FGPIO2GrpBox, true), 5u);
    QCOMPARE(RowOnScreen(form.FGPIO3GrpBox, false), 2u);
    QCOMPARE(form.Session().InputWord(2), 5u);
  }

  void screenshotShowsThisMoment() {
    UseScript(ClientScript().Write("4:$00000000\r\n").Mirror());
    TForm1 form(QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    WindowBoard board(form, QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    form.show();
    const QString lit = dir_.filePath(u"lit.png"_s);
    const QString dark = dir_.filePath(u"dark.png"_s);
    // The word that puts the LED out and the screenshot are handled in one pass of the event loop:
    // the picture must show the LED out although the display's frame has not come yet.
    const scenario::Outcome outcome =
        Play(board,
             "  - wait-output: {port: 4, word: 0}\n"
             "  - take-screenshot: {save-to: lit.png}\n"
             "  - set-input: {port: 1, word: 0x00040000}\n"
             "  - wait-led: {state: off}\n"
             "  - take-screenshot: {save-to: dark.png, compare-with: lit.png}\n");
    QCOMPARE(outcome.kind, scenario::Outcome::Failed);
    QVERIFY2(outcome.message.contains(u"in 30 of 62886 pixels"_s), qPrintable(outcome.message));
    QCOMPARE(QImage(lit).size(), form.size());
    QCOMPARE(QImage(lit).pixel(264, 19), qRgb(128, 255, 0));
    QVERIFY(QImage(dark).pixel(264, 19) != qRgb(128, 255, 0));
  }

  void aClientThatIsNotThereFailsToStart() {
    const QString missing = dir_.filePath(u"no-such-client"_s);
    TForm1 form(missing);
    WindowBoard board(form, missing);
    form.show();
    const scenario::Outcome outcome = Play(board, "  - wait-output: {port: 4, word: 0}\n");
    QCOMPARE(outcome.kind, scenario::Outcome::StartFailed);
    QVERIFY2(outcome.message.contains(missing), qPrintable(outcome.message));
  }

  void theClientsEndEndsAWait() {
    UseScript(ClientScript().Write("4:$00000000\r\n").Exit(3));
    TForm1 form(QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    WindowBoard board(form, QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    form.show();
    const scenario::Outcome outcome =
        Play(board, "  - expect-exit: {code: 3}\n  - wait-output: {port: 4, word: 1}\n");
    QCOMPARE(outcome.kind, scenario::Outcome::Failed);
    QCOMPARE(outcome.step, 2);
    QVERIFY2(outcome.message.contains(u"client ended with code 3"_s), qPrintable(outcome.message));
  }

  void closeInputLetsTheFirmwareEnd() {
    // The window's client reads end of file after the line sent before, says its last words and
    // ends with its own code; the window stays.
    UseScript(ClientScript().Write("4:$00000000\r\n").Mirror().Write("bye\n").Exit(7));
    TForm1 form(QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    WindowBoard board(form, QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    form.show();
    const scenario::Outcome outcome = Play(board,
                                           "  - wait-output: {port: 4, word: 0}\n"
                                           "  - set-input: {port: 2, word: 5}\n"
                                           "  - close-input: {}\n"
                                           "  - wait-output: {port: 2, word: 5}\n"
                                           "  - wait-log: {text: bye}\n"
                                           "  - expect-exit: {code: 7}\n");
    QVERIFY2(outcome.kind == scenario::Outcome::Passed, qPrintable(outcome.message));
    QVERIFY(form.isVisible());
  }

  void stopInsideALinkCallEndsTheClientRightAfter() {
    const QString pidFile = dir_.filePath(u"pid"_s);
    UseScript(ClientScript().WritePidFile(pidFile.toStdString()).Write("4:$00000000\r\n").Mirror());
    TForm1 form(QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    WindowBoard board(form, QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    Journal journal;
    board.AddObserver(&journal);
    form.show();
    QCOMPARE(Play(board, "  - wait-output: {port: 4, word: 0}\n").kind, scenario::Outcome::Passed);
    const qint64 pid = ReadFile(pidFile).trimmed().toLongLong();
    QVERIFY(pid > 0);
    // Nothing reaches a watcher after Stop, and the client goes once the link's call is over.
    const qsizetype told = journal.calls.size();
    board.SetInput(0, 1);
    QTRY_VERIFY(::kill(pid_t(pid), 0) != 0);
    QCOMPARE(journal.calls.size(), told);
  }

  // The board's reset keys: the client goes with everything it started and the same program starts
  // again; the window keeps its rows and its log, and the new client learns the INPUT words.
  void restartKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Ctrl+R") << int(Qt::Key_R) << int(Qt::ControlModifier);
    QTest::newRow("F5") << int(Qt::Key_F5) << int(Qt::NoModifier);
  }
  void restartKeys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    const QString pidFile = dir_.filePath(u"pid"_s);
    const QString childFile = dir_.filePath(u"child"_s);
    const QString received = dir_.filePath(u"received"_s);
    UseScript(ClientScript()
                  .WritePidFile(pidFile.toStdString())
                  .Grandchild(childFile.toStdString())
                  .Write("up\r\n4:$00000000\r\n")
                  .Echo(received.toStdString(), true));
    TForm1 form(QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    Journal journal;
    form.AddPortWatcher(&journal);
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_COMPARE(form.LogMemo->LineCount(), 2);
    form.SetGpioInputAsClick(2, 0x80000001);
    form.SetGpioInputAsClick(0, 0);
    QTRY_COMPARE(RowOnScreen(form.FGPIO2GrpBox, false), 0x80000001u);
    const qint64 oldClient = ReadFile(pidFile).trimmed().toLongLong();
    const qint64 oldChild = ReadFile(childFile).trimmed().toLongLong();
    QVERIFY(oldClient > 0 && oldChild > 0);
    const qsizetype before = form.LogMemo->LineCount();
    journal.calls.clear();
    // The log window is open beside it.
    form.ShowLogWindow();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QTest::keyClick(&form, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The rows keep their words until the new client reports.
    QCOMPARE(RowOnScreen(form.FGPIO2GrpBox, false), 0x80000001u);
    QCOMPARE(RowOnScreen(form.FGPIO2GrpBox, true), 0x80000001u);
    QVERIFY(::kill(pid_t(oldClient), 0) != 0);
    QVERIFY(::kill(pid_t(oldChild), 0) != 0);
    // The new client received port 2's word as a click sends it; port 0 at 0 was not sent.
    QTRY_COMPARE(ReadFile(received), QByteArray("2:$80000001\r\n"));
    QTRY_COMPARE(form.LogMemo->LineCount(), before + 3);
    QCOMPARE(form.LogMemo->LineText(before), u"up"_s);
    QCOMPARE(form.LogMemo->LineText(before + 2), u"2:$80000001"_s);
    QVERIFY(ReadFile(pidFile).trimmed().toLongLong() != oldClient);
    // The log's rule lies between the two clients' lines and is no text of its own.
    QCOMPARE(form.LogMemo->RestartMarks(),
             std::vector<std::uint64_t>{form.LogMemo->Store().FirstNumber() + quint64(before)});
    QVERIFY(!form.LogMemo->ToPlainText().contains(u"\n\n"_s));
    // The log window draws the same rule above the same line.
    const TLogView& window = form.LogWindow()->View();
    QCOMPARE(window.RestartMarks(),
             std::vector<std::uint64_t>{window.FirstNumber() + quint64(before)});
    // The watchers heard of the restart, and of no click: the words did not change.
    QCOMPARE(journal.calls.first(), u"restart"_s);
    QVERIFY(journal.calls.filter(u"in "_s).isEmpty());
    form.close();
  }

  void restartStartsAClientThatWasNotThere() {
    const QString later = dir_.filePath(u"later-client"_s);
    QFile::remove(later);
    UseScript(ClientScript().Write("up\r\n").SleepForever());
    TForm1 form(later);
    Journal journal;
    form.AddPortWatcher(&journal);
    form.show();
    QTest::qWait(50);
    QCOMPARE(form.LogMemo->LineCount(), 0);
    form.RestartClient();  // still not there: nothing happens but the failure, told again
    QVERIFY(QFile::copy(QString::fromUtf8(SCRIPTED_CLIENT_PATH), later));
    form.RestartClient();
    QTRY_COMPARE(form.LogMemo->LineCount(), 1);
    QCOMPARE(form.LogMemo->LineText(0), u"up"_s);
    QCOMPARE(journal.calls, (QStringList{u"restart"_s, u"restart"_s, u"line up"_s}));
    form.close();
  }

  // The restart-client step in the window: inside the link's call that passed the wait before it.
  void restartClientStep() {
    const QString received = dir_.filePath(u"received-step"_s);
    UseScript(ClientScript().Write("up\r\n").Echo(received.toStdString(), true));
    TForm1 form(QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    WindowBoard board(form, QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    form.show();
    const scenario::Outcome outcome = Play(board,
                                           "  - wait-log: {text: up}\n"
                                           "  - set-input: {port: 3, word: 0x40000}\n"
                                           "  - wait-output: {port: 3, word: 0x40000}\n"
                                           "  - restart-client: {}\n"
                                           "  - expect-led: off\n"
                                           "  - wait-log: {text: up}\n"
                                           "  - wait-log: {text: \"3:$00040000\"}\n");
    QVERIFY2(outcome.kind == scenario::Outcome::Passed, qPrintable(outcome.message));
    QCOMPARE(form.LogMemo->RestartMarks().size(), std::size_t(1));
  }
};

QTEST_MAIN(tst_WindowBoard)
#include "tst_window_board.moc"
