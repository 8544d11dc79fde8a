// The board session with the scripted client as its firmware: every observer is told every event
// in the one order the session documents, its state settled first, and a restart sends the INPUT
// words as they are.
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>

#include "board/board_session.h"
#include "client_script.h"

using namespace Qt::StringLiterals;

namespace {

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes every call into a journal the observers share, with the observer's name and what the
// session held at the time.
class Recorder : public TPortWatcher {
 public:
  Recorder(QString name, const board::BoardSession& session, QStringList& journal)
      : name_(std::move(name)), session_(session), journal_(journal) {}
  // Called after the call is written down: an observer that acts on the session.
  std::function<void(std::string_view line)> onLine;

  void OutputWord(int port, gpio::PortWord word) override {
    Write(u"out %1 %2%3"_s.arg(port)
              .arg(word, 0, 16)
              .arg(session_.LastOutput(port) == word && session_.LedLit() == gpio::LedLit(word)
                       ? QString()
                       : u" (state old)"_s));
  }
  void InputWord(int port, gpio::PortWord word) override {
    Write(u"in %1 %2%3"_s.arg(port)
              .arg(word, 0, 16)
              .arg(session_.InputWord(port) == word ? QString() : u" (state old)"_s));
  }
  void ClientLine(std::string_view line, LineNuls) override {
    Write(u"line "_s + QString::fromUtf8(line.data(), qsizetype(line.size())));
    if (onLine) onLine(line);
  }
  void ClientEnded(const TClientEnd& end) override { Write(u"end %1"_s.arg(end.code)); }
  void ClientStartFailed(const TStartFailure&) override { Write(u"failed"_s); }
  void ClientRestarted() override { Write(u"restart"_s); }

 private:
  void Write(const QString& call) { journal_ << name_ + u": "_s + call; }

  QString name_;
  const board::BoardSession& session_;
  QStringList& journal_;
};

// The journal as one observer saw it.
QStringList SeenBy(const QStringList& journal, const QString& name) {
  QStringList seen;
  for (const QString& entry : journal)
    if (entry.startsWith(name + u": "_s)) seen << entry.mid(name.size() + 2);
  return seen;
}

}  // namespace

class tst_BoardSession : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

  static void UseScript(const ClientScript& script) {
    qputenv("VORLIK_SCRIPT", QByteArray::fromStdString(script.Text()));
  }

 private Q_SLOTS:
  // Three observers: each event reaches all of them, in the order they were added, before the
  // next event; a port line is its line, then its word; an input is sent, then told.
  void everyObserverSeesOneOrder() {
    const QString received = dir_.filePath(u"received-order"_s);
    UseScript(ClientScript()
                  .Write("hello\r\n3:$00000001\r\n1:$00040000\r\n")
                  .Echo(received.toStdString(), true));
    board::BoardSession session(QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    QStringList journal;
    Recorder a(u"a"_s, session, journal), b(u"b"_s, session, journal), c(u"c"_s, session, journal);
    for (Recorder* r : {&a, &b, &c}) session.AddObserver(r);
    session.Start();
    QTRY_COMPARE(journal.size(), 3 * 5);
    session.SetInput(2, 0x80000001);
    QTRY_COMPARE(journal.size(), 3 * 8);
    session.CloseInput();
    QTRY_COMPARE(journal.size(), 3 * 9);

    const QStringList expected{u"line hello"_s,       u"line 3:$00000001"_s, u"out 3 1"_s,
                               u"line 1:$00040000"_s, u"out 1 40000"_s,      u"in 2 80000001"_s,
                               u"line 2:$80000001"_s, u"out 2 80000001"_s,   u"end 0"_s};
    for (const QString& name : {u"a"_s, u"b"_s, u"c"_s}) QCOMPARE(SeenBy(journal, name), expected);
    // One event to every observer before the next.
    for (qsizetype i = 0; i < journal.size(); i += 3) {
      const QString event = journal[i].mid(3);
      QCOMPARE(journal.mid(i, 3),
               (QStringList{u"a: "_s + event, u"b: "_s + event, u"c: "_s + event}));
    }
    QCOMPARE(ReadFile(received), QByteArray("2:$80000001\r\n"));
    QCOMPARE(session.LastOutput(1), std::optional<gpio::PortWord>(0x00040000));
    QCOMPARE(session.LastOutput(2), std::optional<gpio::PortWord>(0x80000001));
    QVERIFY(session.LedLit());
  }

  // An observer that stops the session at a port line: the others are still told that line, and
  // nothing more of it is applied or told.
  void anObserverThatStopsEndsTheLine() {
    UseScript(ClientScript().Write("2:$00000005\r\n3:$00000006\r\n").SleepForever());
    board::BoardSession session(QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    QStringList journal;
    Recorder a(u"a"_s, session, journal), b(u"b"_s, session, journal);
    a.onLine = [&](std::string_view) { session.Stop(); };
    session.AddObserver(&a);
    session.AddObserver(&b);
    session.Start();
    QTRY_COMPARE(journal.size(), 2);
    QTest::qWait(100);
    QCOMPARE(journal, (QStringList{u"a: line 2:$00000005"_s, u"b: line 2:$00000005"_s}));
    QCOMPARE(session.LastOutput(2), std::nullopt);
    QVERIFY(!session.Link().IsRunning());
  }

  // A restart: the old client is gone, the observers are told, and the new client is sent each
  // INPUT word that is not 0, as a click sends it, without InputWord. Words set while no client
  // ran are among them.
  void aRestartSendsTheInputWords() {
    const QString received = dir_.filePath(u"received-restart"_s);
    QFile::remove(received);
    UseScript(ClientScript().Write("up\r\n").EchoToFile(received.toStdString()));
    board::BoardSession session(QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    QStringList journal;
    Recorder a(u"a"_s, session, journal), b(u"b"_s, session, journal);
    session.AddObserver(&a);
    session.AddObserver(&b);
    session.Start();
    QTRY_COMPARE(journal.size(), 2);
    session.SetInput(2, 0x80000001);
    session.SetInput(0, 0);
    QTRY_COMPARE(ReadFile(received), QByteArray("2:$80000001\r\n0:$0\r\n"));
    session.Stop();
    // No client: the word is kept and told, and goes nowhere.
    session.SetInput(4, 0x10);
    QFile::remove(received);
    journal.clear();
    session.Restart();
    QTRY_COMPARE(ReadFile(received), QByteArray("2:$80000001\r\n4:$10\r\n"));
    QTRY_COMPARE(journal.size(), 4);
    QCOMPARE(journal,
             (QStringList{u"a: restart"_s, u"b: restart"_s, u"a: line up"_s, u"b: line up"_s}));
    QCOMPARE(session.InputWord(4), 0x10u);
  }

  // Closed, the session keeps a word set but sends, starts and tells nothing more.
  void closedTellsNothing() {
    UseScript(ClientScript().Write("up\r\n").Mirror());
    board::BoardSession session(QString::fromUtf8(SCRIPTED_CLIENT_PATH));
    QStringList journal;
    Recorder a(u"a"_s, session, journal);
    session.AddObserver(&a);
    session.Start();
    QTRY_COMPARE(journal.size(), 1);
    session.Close();
    session.SetInput(1, 7);
    session.Restart();
    QTest::qWait(100);
    QCOMPARE(journal, QStringList{u"a: line up"_s});
    QCOMPARE(session.InputWord(1), 7u);
    QVERIFY(!session.Link().IsRunning());
  }
};

QTEST_GUILESS_MAIN(tst_BoardSession)
#include "tst_board_session.moc"
