// The client's last lines kept for a report: what is kept, what is said to be left out, and that
// the memory stays bounded however much the client prints.
#include <QtTest>
#include <string>

#include "runner/output_tail.h"

class tst_OutputTail : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void kept_data();
  void kept();
  void floodStaysBounded();
};

void tst_OutputTail::kept_data() {
  // Lines as "<count>x<length>" groups, each line filled with its own letter.
  QTest::addColumn<QStringList>("groups");
  QTest::addColumn<int>("bound");
  QTest::addColumn<QByteArray>("kept");
  QTest::addColumn<int>("linesLeftOut");
  QTest::addColumn<int>("bytesLeftOut");
  QTest::newRow("nothing") << QStringList{} << 16 << QByteArray() << 0 << 0;
  QTest::newRow("all fits") << QStringList{u"3x2"_qs} << 16 << QByteArray("aa\nbb\ncc\n") << 0 << 0;
  QTest::newRow("exactly the bound")
      << QStringList{u"4x3"_qs} << 16 << QByteArray("aaa\nbbb\nccc\nddd\n") << 0 << 0;
  // 6 lines of 4 bytes: the last 16 bytes begin mid-line; the kept part starts at the next line.
  QTest::newRow("whole lines from the end")
      << QStringList{u"6x3"_qs} << 14 << QByteArray("ddd\neee\nfff\n") << 3 << 12;
  QTest::newRow("one line over the bound keeps its end")
      << QStringList{u"1x3"_qs, u"1x40"_qs} << 10 << QByteArray("bbbbbbbbb\n") << 1 << 35;
  QTest::newRow("short lines after a long one")
      << QStringList{u"1x40"_qs, u"2x2"_qs} << 8 << QByteArray("bb\ncc\n") << 1 << 41;
  // Skipping to the next line's start would leave out most of what the bound could show.
  QTest::newRow("the end of a long line before short ones")
      << QStringList{u"1x40"_qs, u"2x2"_qs} << 10 << QByteArray("aaa\nbb\ncc\n") << 0 << 37;
  QTest::newRow("empty lines") << QStringList{u"5x0"_qs} << 3 << QByteArray("\n\n\n") << 2 << 2;
}

void tst_OutputTail::kept() {
  QFETCH(QStringList, groups);
  QFETCH(int, bound);
  QFETCH(QByteArray, kept);
  QFETCH(int, linesLeftOut);
  QFETCH(int, bytesLeftOut);
  OutputTail tail{std::size_t(bound)};
  char letter = 'a';
  for (const QString& group : groups) {
    const QStringList parts = group.split(u'x');
    for (int i = 0; i < parts[0].toInt(); ++i)
      tail.Add(std::string(std::size_t(parts[1].toInt()), letter++));
  }
  QCOMPARE(QByteArray::fromStdString(tail.Kept()), kept);
  QCOMPARE(tail.LinesLeftOut(), std::uint64_t(linesLeftOut));
  QCOMPARE(tail.BytesLeftOut(), std::uint64_t(bytesLeftOut));
  // Settled, it tells the same.
  tail.Settle();
  QCOMPARE(QByteArray::fromStdString(tail.Kept()), kept);
  QCOMPARE(tail.LinesLeftOut(), std::uint64_t(linesLeftOut));
  QCOMPARE(tail.BytesLeftOut(), std::uint64_t(bytesLeftOut));
}

void tst_OutputTail::floodStaysBounded() {
  constexpr std::size_t kBound = 64 << 10;
  OutputTail tail;
  std::uint64_t total = 0;
  // 50 MB of lines, and a 1 MiB line among them.
  for (int i = 0; i < 1'000'000; ++i) {
    const std::string line = i == 500'000 ? std::string(1 << 20, 'x') : "line " + std::to_string(i);
    tail.Add(line);
    total += line.size() + 1;
  }
  const std::string kept = tail.Kept();
  QVERIFY(kept.size() <= kBound);
  QVERIFY(kept.size() > kBound - 32);
  QVERIFY(kept.starts_with("line "));
  QVERIFY(kept.ends_with("line 999999\n"));
  QCOMPARE(tail.BytesLeftOut() + kept.size(), total);
  QCOMPARE(tail.Lines(), std::uint64_t(1'000'000));
}

QTEST_APPLESS_MAIN(tst_OutputTail)
#include "tst_output_tail.moc"
