// The log model on Qt Core alone, as the link and the front-end write it: lines, colours, times
// and the marks between the lines, and what it tells its views.
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <string>
#include <vector>

#include "log/log_model.h"

using namespace std::chrono_literals;

namespace {
const logcolour::Style kRed = [] {
  logcolour::Style style;
  return logcolour::After("\x1b[31m", style, nullptr);
}();
}  // namespace

class TestLogModel : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void marks_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("signalled");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("text");
    const int ended = int(LogMark::Kind::Ended);
    const int input = int(LogMark::Kind::Input);
    QTest::newRow("exit code") << ended << false << 3 << QString() << u"ended with code 3"_qs;
    QTest::newRow("exit code 0") << ended << false << 0 << QString() << u"ended with code 0"_qs;
    QTest::newRow("segfault") << ended << true << 11 << QString()
                              << u"killed by signal 11, SIGSEGV"_qs;
    QTest::newRow("kill") << ended << true << 9 << QString() << u"killed by signal 9, SIGKILL"_qs;
    QTest::newRow("no such signal")
        << ended << true << 200 << QString() << u"killed by signal 200"_qs;
    QTest::newRow("input") << input << false << 0 << u"2:$80000001"_qs << u"→ 2:$80000001"_qs;
  }

  // A mark lies between the lines, above the next one to come; it is no line of text.
  void marks() {
    QFETCH(int, kind);
    QFETCH(bool, signalled);
    QFETCH(int, code);
    QFETCH(QString, sent);
    QFETCH(QString, text);
    TLogModel model;
    QSignalSpy added(&model, &TLogModel::markAdded);
    model.Add("one");
    model.Add("two");
    if (kind == int(LogMark::Kind::Ended))
      model.MarkEnded(signalled, code);
    else
      model.MarkInput(sent.toStdString());
    QCOMPARE(added.count(), 1);
    QCOMPARE(model.Store().Count(), std::size_t(2));
    QCOMPARE(model.Marks().size(), std::size_t(1));
    const LogMark& mark = model.Marks().front();
    QCOMPARE(int(mark.kind), kind);
    QCOMPARE(mark.line, std::uint64_t(2));
    QCOMPARE(QString::fromStdString(mark.text), text);
    QVERIFY(model.RestartMarks().empty());
    model.Add("three");
    QCOMPARE(model.Store().Count(), std::size_t(3));
    QCOMPARE(model.Marks().front().line, std::uint64_t(2));
  }

  // Marks keep their places among restarts, one restart after another is one rule, and lines the
  // store drops take their marks with them.
  void marksInOrderAndDropped() {
    TLogModel model(nullptr, 3);
    model.Add("a");
    model.MarkRestart();
    model.MarkRestart();
    model.MarkInput("0:$1");
    model.Add("b");
    model.MarkEnded(false, 1);
    model.MarkRestart();
    QCOMPARE(model.RestartMarks(), (std::vector<std::uint64_t>{1, 2}));
    QCOMPARE(model.Marks().size(), std::size_t(4));
    QCOMPARE(int(model.Marks()[1].kind), int(LogMark::Kind::Input));
    QCOMPARE(int(model.Marks()[2].kind), int(LogMark::Kind::Ended));
    model.Add("c");
    model.Add("d");
    model.Add("e");
    QCOMPARE(model.FirstNumber(), std::uint64_t(2));
    model.MarkInput("1:$2");
    QCOMPARE(model.RestartMarks(), std::vector<std::uint64_t>{2});
    QCOMPARE(model.Marks().size(), std::size_t(3));
    model.Clear();
    QVERIFY(model.Marks().empty());
  }

  // What the views learn: each line as it comes, the newest line's growth, and the line before
  // the newest when its shown form changed (it ended in a cut sequence, which it shows now).
  void tellsItsViews() {
    TLogModel model;
    QSignalSpy added(&model, &TLogModel::lineAdded);
    QSignalSpy replaced(&model, &TLogModel::lastReplaced);
    model.ReadAt(5ms, false);
    model.Add("plain");
    model.Add("also plain");
    model.ReadAt(9ms, true);
    model.Add("cut \x1b[3");
    model.ReplaceLast("cut \x1b[31");
    model.Add("next");
    QCOMPARE(added.count(), 4);
    QCOMPARE(added.at(0).at(0).value<std::uint64_t>(), std::uint64_t(0));
    QCOMPARE(added.at(1).at(1).toBool(), false);
    QCOMPARE(added.at(2).at(1).toBool(), false);
    QCOMPARE(added.at(3).at(0).value<std::uint64_t>(), std::uint64_t(3));
    QCOMPARE(added.at(3).at(1).toBool(), true);
    QCOMPARE(replaced.count(), 1);
    QCOMPARE(replaced.at(0).at(0).value<std::uint64_t>(), std::uint64_t(2));
    QCOMPARE(model.TimeOf(1), std::uint32_t(5));
    QCOMPARE(model.TimeOf(3), std::uint32_t(9));
  }

  // A line whose start came in a read that held an ESC and that is added whole in a read without
  // one (a writer that holds an unfinished line back) is looked at: its colour runs on into the
  // next line. Only a line of a plain read after plain lines may skip the look.
  void lineBegunInAnEarlierReadIsLookedAt() {
    TLogModel model;
    model.ReadAt(1ms, true);
    model.ReadAt(2ms, false);
    model.Add("\x1b[31mE (1) red");
    model.Add("still red");
    model.Add("and on");
    QVERIFY(model.StartOf(0).IsDefault());
    QCOMPARE(model.StartOf(1), kRed);
    QCOMPARE(model.StartOf(2), kRed);
  }
};

QTEST_GUILESS_MAIN(TestLogModel)
#include "tst_log_model.moc"
