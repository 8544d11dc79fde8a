// Find and filter over the log model on Qt Core alone (no widgets): the lines the filter keeps,
// the find's matches in them, in slices or at once, and how they follow the model's lines.
#include <QTest>
#include <string>
#include <vector>

#include "log/log_model.h"
#include "log/log_search.h"

namespace {

using Clock = LogSearch::Clock;
using Lines = std::vector<std::uint64_t>;
using Matches = std::vector<LogSearch::Match>;

// The search told of the model's changes as a view is.
void Follow(TLogModel& model, LogSearch& search) {
  QObject::connect(&model, &TLogModel::lineAdded, &model,
                   [&search](std::uint64_t n) { search.Added(n); });
  QObject::connect(&model, &TLogModel::lastReplaced, &model,
                   [&search](std::uint64_t n) { search.Replaced(n); });
}

// Everything at once: no deadline.
void RunAll(LogSearch& search) {
  QVERIFY(search.Sift(Clock::time_point::max()));
  QVERIFY(search.Find(Clock::time_point::max()));
}

Lines LinesOf(const LogSearch& search) { return {search.Lines().begin(), search.Lines().end()}; }
Matches MatchesOf(const LogSearch& search) {
  return {search.Matches().begin(), search.Matches().end()};
}

LogSearchOptions Options(const QString& find, bool findRegex, const QString& filter,
                         bool filterRegex, bool matchCase, bool hidePorts = false) {
  return {find, findRegex, filter, filterRegex, matchCase, hidePorts};
}

}  // namespace

Q_DECLARE_METATYPE(LogSearchOptions)
Q_DECLARE_METATYPE(Lines)
Q_DECLARE_METATYPE(Matches)

class TestLogSearch : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void search_data() {
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<LogSearchOptions>("options");
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<Matches>("matches");
    const QStringList log = {u"Timeout at 3"_qs, u"ok"_qs, u"TIMEOUT timeout"_qs,
                             u"\x1b[31mtime\x1b[0mout red"_qs, u"Zeit für Größe"_qs};
    const Lines all = {0, 1, 2, 3, 4};
    QTest::newRow("text, any case") << log << Options(u"timeout"_qs, false, {}, false, false) << all
                                    << Matches{{0, 0}, {2, 0}, {2, 1}, {3, 0}};
    QTest::newRow("text, case matters")
        << log << Options(u"timeout"_qs, false, {}, false, true) << all << Matches{{2, 0}, {3, 0}};
    QTest::newRow("text beyond ASCII, any case")
        << log << Options(u"GRÖßE"_qs, false, {}, false, false) << all << Matches{{4, 0}};
    QTest::newRow("regex") << log << Options(u"[0-9]$"_qs, true, {}, false, false) << all
                           << Matches{{0, 0}};
    QTest::newRow("regex at each line's start")
        << log << Options(u"^t"_qs, true, {}, false, true) << all << Matches{{3, 0}};
    QTest::newRow("regex: a word alone")
        << log << Options(u"\\bred\\b|\\bok\\b"_qs, true, {}, false, false) << all
        << Matches{{1, 0}, {3, 0}};
    QTest::newRow("regex never spans lines")
        << log << Options(u"3\\sok"_qs, true, {}, false, false) << all << Matches{};
    QTest::newRow("filter text, find in what it keeps")
        << log << Options(u"t"_qs, false, u"timeout"_qs, false, true) << Lines{2, 3}
        << Matches{{2, 0}, {2, 1}, {3, 0}, {3, 1}};
    QTest::newRow("filter regex, any case")
        << log << Options({}, false, u"^(ok|zeit)"_qs, true, false) << Lines{1, 4} << Matches{};
    QTest::newRow("port words hidden")
        << QStringList{u"1:$00000001"_qs, u"hello"_qs, u"2:$0000000F"_qs, u"1:x"_qs}
        << Options(u"1"_qs, false, {}, false, false, true) << Lines{1, 3} << Matches{{3, 0}};
  }

  // The lines kept and the matches in them, as the user asked.
  void search() {
    QFETCH(QStringList, log);
    QFETCH(LogSearchOptions, options);
    QFETCH(Lines, lines);
    QFETCH(Matches, matches);
    TLogModel model;
    for (const QString& line : log) model.Add(line.toStdString());
    LogSearch search(model);
    search.SetFilter(options, 0);
    search.SetFind(options);
    RunAll(search);
    QCOMPARE(LinesOf(search), lines);
    QCOMPARE(MatchesOf(search), matches);
    QVERIFY(search.Finder().Valid());
  }

  void badRegex_data() {
    QTest::addColumn<LogSearchOptions>("options");
    QTest::newRow("find") << Options(u"(open"_qs, true, {}, false, false);
    QTest::newRow("filter") << Options({}, false, u"a{2,1}"_qs, true, false);
  }

  // A pattern that is no regular expression finds nothing and keeps no line, and says so; as
  // text it is found.
  void badRegex() {
    QFETCH(LogSearchOptions, options);
    TLogModel model;
    model.Add("(open a{2,1}");
    LogSearch search(model);
    search.SetFilter(options, 0);
    search.SetFind(options);
    RunAll(search);
    const bool find = !options.find.isEmpty();
    QCOMPARE(search.Finder().Valid(), !find);
    QCOMPARE(search.Filter().Valid(), find);
    QVERIFY(search.Matches().empty());
    QCOMPARE(search.Current(), qsizetype(-1));
    QCOMPARE(search.Lines().size(), std::size_t(find ? 1 : 0));
    options.findRegex = options.filterRegex = false;
    search.SetFilter(options, 0);
    search.SetFind(options);
    RunAll(search);
    QCOMPARE(search.Lines().size(), std::size_t(1));
    QCOMPARE(search.Matches().size(), std::size_t(find ? 1 : 0));
  }

  void growing_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("keptBefore");
    QTest::addColumn<bool>("keptAfter");
    QTest::newRow("into the filter") << u"abc"_qs << false << true;
    QTest::newRow("out of the filter") << u"^ab$"_qs << true << false;
    QTest::newRow("stays in") << u"^a"_qs << true << true;
  }

  // The newest line grows: it comes into the filter or leaves it, and its matches are counted
  // again.
  void growing() {
    QFETCH(QString, filter);
    QFETCH(bool, keptBefore);
    QFETCH(bool, keptAfter);
    TLogModel model;
    LogSearch search(model);
    search.SetLive(true);
    Follow(model, search);
    model.Add("zbX");
    const LogSearchOptions options = Options(u"b"_qs, false, filter, true, true);
    search.SetFilter(options, 0);
    search.SetFind(options);
    RunAll(search);
    QVERIFY(search.Lines().empty());
    model.Add("ab");
    QCOMPARE(LinesOf(search), keptBefore ? Lines{1} : Lines{});
    QCOMPARE(search.Matches().size(), std::size_t(keptBefore ? 1 : 0));
    model.ReplaceLast("abcb");
    QCOMPARE(LinesOf(search), keptAfter ? Lines{1} : Lines{});
    QCOMPARE(MatchesOf(search), (keptAfter ? Matches{{1, 0}, {1, 1}} : Matches{}));
    QCOMPARE(search.Current(), qsizetype(keptAfter ? 0 : -1));
    // What follows it is the same as one search over the log as it is now.
    LogSearch again(model);
    again.SetFilter(options, 0);
    again.SetFind(options);
    RunAll(again);
    QCOMPARE(LinesOf(search), LinesOf(again));
    QCOMPARE(MatchesOf(search), MatchesOf(again));
  }

  // Lines the store drops leave the lines kept, and their matches go; the current match stays on
  // its line when that is kept.
  void dropped() {
    TLogModel model(nullptr, 4);
    LogSearch search(model);
    search.SetLive(true);
    Follow(model, search);
    for (int i = 0; i < 3; ++i) model.Add("x" + std::to_string(i));
    const LogSearchOptions options = Options(u"x"_qs, false, {}, false, false);
    search.SetFilter(options, 0);
    search.SetFind(options);
    RunAll(search);
    QVERIFY(search.PickCurrent(2));
    QCOMPARE(search.CurrentMatch()->line, std::uint64_t(2));
    for (int i = 3; i < 6; ++i) model.Add("x" + std::to_string(i));
    QCOMPARE(model.FirstNumber(), std::uint64_t(2));
    QCOMPARE(LinesOf(search), (Lines{2, 3, 4, 5}));
    QCOMPARE(MatchesOf(search), (Matches{{2, 0}, {3, 0}, {4, 0}, {5, 0}}));
    QCOMPARE(search.CurrentMatch()->line, std::uint64_t(2));
    model.Add("x6");
    // Its line gone, the current match is the oldest one kept.
    QCOMPARE(search.CurrentMatch()->line, std::uint64_t(3));
    QCOMPARE(search.Current(), qsizetype(0));
  }

  // Next and previous go round the matches; the first current one is the first at or after a
  // line.
  void nextAndPrevious() {
    TLogModel model;
    for (const char* line : {"a", "b a", "c", "a a"}) model.Add(line);
    LogSearch search(model);
    const LogSearchOptions options = Options(u"a"_qs, false, {}, false, false);
    search.SetFilter(options, 0);
    search.SetFind(options);
    QVERIFY(!search.Next());
    RunAll(search);
    QVERIFY(search.PickCurrent(2));
    QVERIFY(!search.PickCurrent(0));
    QCOMPARE(search.CurrentMatch(), (LogSearch::Match{3, 0}));
    QVERIFY(search.Next());
    QCOMPARE(search.CurrentMatch(), (LogSearch::Match{3, 1}));
    QVERIFY(search.Next());
    QCOMPARE(search.CurrentMatch(), (LogSearch::Match{0, 0}));
    QVERIFY(search.Previous());
    QVERIFY(search.Previous());
    QCOMPARE(search.CurrentMatch(), (LogSearch::Match{3, 0}));
  }

  void slices_data() {
    QTest::addColumn<LogSearchOptions>("options");
    QTest::addColumn<bool>("tiny");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("width");
    for (const bool tiny : {false, true}) {
      const char* slice = tiny ? ", tiny slices" : ", no time";
      QTest::addRow("find%s", slice)
          << Options(u"line 1"_qs, false, {}, false, false) << tiny << 20000 << 0;
      QTest::addRow("filter and find%s", slice)
          << Options(u"7"_qs, false, u"9"_qs, false, false) << tiny << 20000 << 0;
      QTest::addRow("regexes%s", slice)
          << Options(u"[13]$"_qs, true, u"^LINE [0-9]*5"_qs, true, false) << tiny << 20000 << 0;
      // Lines so long that a slice ends at the end of a part of the shown text, not after a
      // number of lines kept.
      QTest::addRow("long lines%s", slice)
          << Options(u"7"_qs, false, u"line"_qs, false, false) << tiny << 300 << 3000;
    }
  }

  // In slices each with a deadline passed already (or hardly later), the search comes after
  // enough of them to what it finds at once, lines coming meanwhile included.
  void slices() {
    QFETCH(LogSearchOptions, options);
    QFETCH(bool, tiny);
    QFETCH(int, count);
    QFETCH(int, width);
    TLogModel model;
    for (int i = 0; i < count; ++i)
      model.Add("line " + std::to_string(i) + std::string(static_cast<std::size_t>(width), '.'));
    LogSearch sliced(model);
    sliced.SetLive(true);
    Follow(model, sliced);
    sliced.SetFilter(options, 0);
    int slices = 0;
    const auto deadline = [tiny] {
      return tiny ? Clock::now() + std::chrono::microseconds(1) : Clock::time_point::min();
    };
    while (!sliced.Sift(deadline())) {
      ++slices;
      if (slices == 2) model.Add("line 77 9 5 3 1");
    }
    sliced.SetFind(options);
    while (!sliced.Find(deadline())) {
      ++slices;
      if (slices % 5 == 0) model.Add("line 197");
    }
    QVERIFY(slices > 2);
    LogSearch once(model);
    once.SetFilter(options, 0);
    once.SetFind(options);
    RunAll(once);
    QVERIFY(!once.Matches().empty());
    QCOMPARE(LinesOf(sliced), LinesOf(once));
    QCOMPARE(MatchesOf(sliced), MatchesOf(once));
  }
};

QTEST_GUILESS_MAIN(TestLogSearch)
#include "tst_log_search.moc"
