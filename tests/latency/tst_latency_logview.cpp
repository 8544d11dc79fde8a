// The log view keeps the layouts of the lines it showed from one paint to the next. Whatever
// changed in between, it must paint exactly what a view that never painted before paints with
// the same lines, size and font.
#include <QFont>
#include <QImage>
#include <QScreen>
#include <QtTest>
#include <string>

#include "log/log_view.h"

using namespace Qt::StringLiterals;

namespace {

constexpr QSize kSize{300, 120};

bool Show(TLogView& view) {
  view.resize(kSize);
  view.show();
  return QTest::qWaitForWindowExposed(&view);
}

QImage Picture(TLogView& view) {
  view.FlushNow();
  return view.viewport()->grab().toImage();
}

// Long enough to wrap at the narrower width, so a layout made for the old width shows.
std::string Line(int i) {
  return "line " + std::to_string(i) + " with words enough to wrap at a narrower width";
}

}  // namespace

class tst_LatencyLogView : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void keptLayoutsPaintAsAFreshView_data();
  void keptLayoutsPaintAsAFreshView();
  void aNewLineLaysOutOnlyItself();
  void theScreenShowsWhatTheViewPaints_data();
  void theScreenShowsWhatTheViewPaints();
};

void tst_LatencyLogView::keptLayoutsPaintAsAFreshView_data() {
  QTest::addColumn<QString>("change");
  QTest::newRow("a new line") << u"add"_s;
  QTest::newRow("narrower") << u"narrower"_s;
  QTest::newRow("wider") << u"wider"_s;
  QTest::newRow("bold font, same pitch") << u"bold"_s;
  QTest::newRow("larger font") << u"larger"_s;
  QTest::newRow("the unfinished last line grows") << u"replace"_s;
  QTest::newRow("cleared and filled again") << u"clear"_s;
  QTest::newRow("scrolled back and to the end") << u"scroll"_s;
}

void tst_LatencyLogView::keptLayoutsPaintAsAFreshView() {
  QFETCH(QString, change);
  TLogView view;
  QVERIFY(Show(view));
  for (int i = 0; i < 20; ++i) view.Add(Line(i));
  view.Add("unfinished");
  const QImage before = Picture(view);  // the layouts of the visible lines are kept now

  QSize size = kSize;
  QFont font = view.font();
  std::vector<std::string> lines;
  for (int i = 0; i < 20; ++i) lines.push_back(Line(i));
  lines.push_back("unfinished");
  if (change == u"add") {
    view.Add("newest");
    lines.push_back("newest");
  } else if (change == u"narrower" || change == u"wider") {
    size.rwidth() += change == u"wider" ? 120 : -120;
    view.resize(size);
  } else if (change == u"bold" || change == u"larger") {
    if (change == u"bold")
      font.setBold(true);
    else
      font.setPixelSize(QFontInfo(font).pixelSize() + 6);
    view.setFont(font);
  } else if (change == u"replace") {
    view.ReplaceLast("unfinished, now finished");
    lines.back() = "unfinished, now finished";
  } else if (change == u"clear") {
    view.Clear();
    lines.clear();
    for (int i = 100; i < 120; ++i) {
      view.Add(Line(i));
      lines.push_back(Line(i));
    }
  } else if (change == u"scroll") {
    for (int i = 0; i < 5; ++i) QTest::keyClick(&view, Qt::Key_PageUp);
    QVERIFY(!view.Following());
    QVERIFY(Picture(view) != before);
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
  }

  TLogView fresh;
  fresh.setFont(font);
  fresh.resize(size);
  fresh.show();
  QVERIFY(QTest::qWaitForWindowExposed(&fresh));
  for (const std::string& line : lines) fresh.Add(line);
  if (change == u"replace") {
    // The same store history: the line came in two parts.
    fresh.Clear();
    for (int i = 0; i < 20; ++i) fresh.Add(Line(i));
    fresh.Add("unfinished");
    fresh.ReplaceLast("unfinished, now finished");
  }
  const QImage expected = Picture(fresh);
  const QImage after = Picture(view);
  QCOMPARE(after.size(), expected.size());
  QVERIFY2(after == expected, "the view with kept layouts paints other than a fresh one");
  if (change != u"scroll") QVERIFY(after != before);
}

// A repaint for one new line lays out that line, not every visible one; a repaint with nothing
// new lays out nothing.
void tst_LatencyLogView::aNewLineLaysOutOnlyItself() {
  TLogView view;
  QVERIFY(Show(view));
  for (int i = 0; i < 20; ++i) view.Add(Line(i));
  Picture(view);
  const std::uint64_t start = view.LayoutsMade();
  QVERIFY(start >= 3);  // the view shows several lines
  view.Add("newest");
  Picture(view);
  QCOMPARE(view.LayoutsMade() - start, std::uint64_t{1});
  Picture(view);
  QCOMPARE(view.LayoutsMade() - start, std::uint64_t{1});
}

void tst_LatencyLogView::theScreenShowsWhatTheViewPaints_data() {
  // Steps: "fill" 20 long lines, "add" a short line, "long" a line that wraps, "part" / "grow" /
  // "shrink" an unfinished last line and its new text, "clear", "select" all, "back" a page up,
  // "end" to the end, "peek" a paint of the top rows only, "show" flush and compare.
  QTest::addColumn<QString>("steps");
  QTest::newRow("a line at a time into a full view")
      << u"fill show add show add show add show long show add show"_s;
  QTest::newRow("several lines between two paints")
      << u"fill show add add add show long add show"_s;
  QTest::newRow("the unfinished line grows and shrinks")
      << u"fill show part show grow show shrink show add show"_s;
  QTest::newRow("a short log fills up")
      << u"add show add show long show add add add show add add show long show add show"_s;
  QTest::newRow("cleared and filled again") << u"fill show clear add show add add show fill show"_s;
  QTest::newRow("selected lines move up") << u"fill select show add show long show"_s;
  QTest::newRow("scrolled back while lines arrive, then to the end")
      << u"fill show back show add show add show end show add show"_s;
  QTest::newRow("a paint between a line and its flush")
      << u"fill show add peek add show add show"_s;
}

// What the view leaves in the window's backing store, after it moved the pixels of the lines it
// showed instead of drawing them again, is what it paints from scratch.
void tst_LatencyLogView::theScreenShowsWhatTheViewPaints() {
  QFETCH(QString, steps);
  TLogView view;
  QVERIFY(Show(view));
  int next = 0;
  int step = 0;
  for (const QString& what : steps.split(u' ')) {
    ++step;
    if (what == u"fill") {
      for (int i = 0; i < 20; ++i) view.Add(Line(next++));
    } else if (what == u"add") {
      view.Add("short " + std::to_string(next++));
    } else if (what == u"long") {
      view.Add(Line(next++));
    } else if (what == u"part") {
      view.Add("unfinished");
    } else if (what == u"grow") {
      view.ReplaceLast("unfinished, and now long enough to need a second row at this width");
    } else if (what == u"shrink") {
      view.ReplaceLast("unfinished, short again");
    } else if (what == u"clear") {
      view.Clear();
    } else if (what == u"select") {
      view.SelectAll();
    } else if (what == u"back") {
      QTest::keyClick(&view, Qt::Key_PageUp);
    } else if (what == u"end") {
      QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    } else if (what == u"peek") {
      view.viewport()->repaint(0, 0, view.viewport()->width(), 10);
    } else if (what == u"show") {
      view.FlushNow();
      for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
      const QImage screen =
          view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
      const QImage painted = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
      QCOMPARE(screen.size(), painted.size());
      QVERIFY2(screen == painted, qPrintable(u"step %1 (%2): the window shows other than the view "
                                             u"paints"_s.arg(step)
                                                 .arg(what)));
    } else {
      QFAIL(qPrintable(u"unknown step "_s + what));
    }
  }
}

QTEST_MAIN(tst_LatencyLogView)
#include "tst_latency_logview.moc"
