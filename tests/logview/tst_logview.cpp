
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>
#include <string>

#include "log/laid_out_text.h"
#include "log/log_store.h"
#include "log/log_view.h"
#include "offscreen_noise.h"

using namespace Qt::StringLiterals;

namespace {

// Operations as "+text" (add), "=text" (replace the last line) and "~" (clear).
template <class Target>
void Apply(Target& target, const QStringList& ops) {
  for (const QString& op : ops) {
    const std::string text = op.mid(1).toStdString();
    if (op.startsWith(u'+')) target.Add(text);
    if (op.startsWith(u'=')) target.ReplaceLast(text);
    if (op == u"~") target.Clear();
  }
}

QStringList Lines(const LogStore& store) {
  QStringList lines;
  for (std::size_t i = 0; i < store.Count(); ++i)
    lines.append(QString::fromStdString(std::string(store.Line(i))));
  return lines;
}

bool Show(QWidget& widget, QSize size) {
  widget.resize(size);
  widget.show();
  return QTest::qWaitForWindowExposed(&widget);
}

// The rows of the viewport that hold anything but background.
QRect Ink(TLogView& view) {
  view.FlushNow();
  const QImage image = view.viewport()->grab().toImage();
  const QRgb background = view.palette().color(QPalette::Base).rgb();
  QRect ink;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != background) ink |= QRect(x, y, 1, 1);
  return ink;
}

void Act(TLogView& view, const QString& action) {
  const auto wheel = [&](int delta) {
    const QPointF at(10, 10);
    QWheelEvent event(at, view.viewport()->mapToGlobal(at), {}, QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &event);
  };
  if (action == u"Up") QTest::keyClick(&view, Qt::Key_Up);
  if (action == u"Down") QTest::keyClick(&view, Qt::Key_Down);
  if (action == u"PageUp") QTest::keyClick(&view, Qt::Key_PageUp);
  if (action == u"PageDown") QTest::keyClick(&view, Qt::Key_PageDown);
  if (action == u"Ctrl+Home") QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
  if (action == u"Ctrl+End") QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
  if (action == u"wheel up") wheel(120);
  if (action == u"wheel down") wheel(-120);
}

void AddNumbered(TLogView& view, int from, int count) {
  for (int i = from; i < from + count; ++i) view.Add("line " + std::to_string(i));
}

// Counts the paint events a widget gets from Qt, as the screen needs them.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The viewport as it is on the screen now: what the last paint left there, without painting.
QImage OnScreen(TLogView& view) {
  QWidget* window = view.window();
  const QPoint at = view.viewport()->mapTo(window, QPoint(0, 0));
  return window->screen()
      ->grabWindow(window->winId(), at.x(), at.y(), view.viewport()->width(),
                   view.viewport()->height())
      .toImage();
}

// How many bands of rows with ink the image holds: one per line of text that fits in a row.
int InkBands(const QImage& image, QRgb background) {
  int bands = 0;
  bool inBand = false;
  for (int y = 0; y < image.height(); ++y) {
    bool ink = false;
    for (int x = 0; x < image.width() && !ink; ++x) ink = image.pixel(x, y) != background;
    if (ink && !inBand) ++bands;
    inBand = ink;
  }
  return bands;
}

class MenuWindow : public QWidget {
 public:
  int menus = 0;

 protected:
  void contextMenuEvent(QContextMenuEvent* e) override {
    ++menus;
    e->accept();
  }
};

}  // namespace

class TestLogView : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { offscreen_noise::Filter(); }
  void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

  void storeOps_data() {
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("first");
    const int many = 1000;
    QTest::newRow("add") << many << many << QStringList{u"+a"_s, u"+b"_s}
                         << QStringList{u"a"_s, u"b"_s} << 0;
    QTest::newRow("empty line") << many << many << QStringList{u"+"_s, u"+b"_s}
                                << QStringList{u""_s, u"b"_s} << 0;
    QTest::newRow("replace on empty adds")
        << many << many << QStringList{u"=x"_s} << QStringList{u"x"_s} << 0;
    QTest::newRow("replace last") << many << many << QStringList{u"+a"_s, u"+b"_s, u"=bc"_s}
                                  << QStringList{u"a"_s, u"bc"_s} << 0;
    QTest::newRow("replace shorter") << many << many << QStringList{u"+abc"_s, u"=a"_s, u"+d"_s}
                                     << QStringList{u"a"_s, u"d"_s} << 0;
    QTest::newRow("clear") << many << many << QStringList{u"+a"_s, u"+b"_s, u"~"_s} << QStringList{}
                           << 2;
    QTest::newRow("clear, then add")
        << many << many << QStringList{u"+a"_s, u"~"_s, u"+b"_s} << QStringList{u"b"_s} << 1;
    QTest::newRow("clear, then replace")
        << many << many << QStringList{u"+a"_s, u"~"_s, u"=b"_s} << QStringList{u"b"_s} << 1;
    QTest::newRow("line bound drops oldest")
        << 2 << many << QStringList{u"+a"_s, u"+b"_s, u"+c"_s} << QStringList{u"b"_s, u"c"_s} << 1;
    QTest::newRow("replace keeps the line bound")
        << 2 << many << QStringList{u"+a"_s, u"+b"_s, u"=bb"_s} << QStringList{u"a"_s, u"bb"_s}
        << 0;
    QTest::newRow("byte bound drops oldest")
        << many << 5 << QStringList{u"+ab"_s, u"+cd"_s, u"+ef"_s} << QStringList{u"cd"_s, u"ef"_s}
        << 1;
    QTest::newRow("replace over the byte bound drops oldest")
        << many << 5 << QStringList{u"+ab"_s, u"+cd"_s, u"=cdef"_s} << QStringList{u"cdef"_s} << 1;
    QTest::newRow("line exactly at the byte bound")
        << many << 5 << QStringList{u"+ab"_s, u"+abcde"_s} << QStringList{u"abcde"_s} << 1;
    QTest::newRow("line above the byte bound keeps its start")
        << many << 5 << QStringList{u"+ab"_s, u"+abcdefg"_s} << QStringList{u"abcde"_s} << 1;
    QTest::newRow("replace above the byte bound")
        << many << 5 << QStringList{u"+a"_s, u"=abcdefg"_s} << QStringList{u"abcde"_s} << 0;
    QTest::newRow("empty lines count for the line bound only")
        << 3 << 1 << QStringList{u"+"_s, u"+"_s, u"+"_s, u"+"_s} << QStringList{u""_s, u""_s, u""_s}
        << 1;
    QTest::newRow("numbering goes on over clear and drops")
        << 2 << many << QStringList{u"+a"_s, u"+b"_s, u"~"_s, u"+c"_s, u"+d"_s, u"+e"_s}
        << QStringList{u"d"_s, u"e"_s} << 3;
  }

  void storeOps() {
    QFETCH(int, maxLines);
    QFETCH(int, maxBytes);
    QFETCH(QStringList, ops);
    QFETCH(QStringList, lines);
    QFETCH(int, first);
    LogStore store(maxLines, maxBytes);
    Apply(store, ops);
    QCOMPARE(Lines(store), lines);
    QCOMPARE(store.FirstNumber(), std::uint64_t(first));
    QCOMPARE(store.EndNumber(), store.FirstNumber() + store.Count());
    std::size_t bytes = 0;
    for (const QString& line : lines) bytes += line.size();
    QCOMPARE(store.Bytes(), bytes);
  }

  void storeDefaultBounds() {
    LogStore lines;
    for (std::size_t i = 0; i < LogStore::kMaxLines + 5; ++i) lines.Add(std::to_string(i));
    QCOMPARE(lines.Count(), LogStore::kMaxLines);
    QCOMPARE(lines.Line(0), "5");
    QCOMPARE(lines.FirstNumber(), 5u);

    LogStore bytes;
    const std::size_t mib = 1024 * 1024;
    for (int i = 0; i < 40; ++i) bytes.Add(std::string(mib, char('0' + i)));
    QCOMPARE(bytes.Count(), LogStore::kMaxBytes / mib);
    QCOMPARE(bytes.Bytes(), LogStore::kMaxBytes);
    QCOMPARE(bytes.Line(0), std::string(mib, char('0' + 40 - bytes.Count())));
  }

  // Dropped lines are compacted away, from the index as from the text, so a flood of a million
  // lines costs the room of the kept ones; and the text never moves to a bigger buffer, which for
  // a full log means copying 32 MiB while the UI thread waits.
  void storeBuffersStayBounded_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("adds");
    const int lines = int(LogStore::kMaxLines);
    QTest::newRow("a million short lines") << 8 << 10 * lines;
    QTest::newRow("a million empty lines") << 0 << 10 * lines;
    QTest::newRow("64 KiB lines, three times the byte bound")
        << 64 * 1024 << int(3 * LogStore::kMaxBytes / (64 * 1024));
  }

  void storeBuffersStayBounded() {
    QFETCH(int, length);
    QFETCH(int, adds);
    constexpr std::size_t kDeadLines = 1024;  // below these compacting would only churn
    constexpr std::size_t kDeadBytes = 64 * 1024;
    const std::size_t room = 2 * LogStore::kMaxBytes + 64 * 1024;
    LogStore store;
    const std::string text(static_cast<std::size_t>(length), 'x');
    store.Add(text);
    const char* const base = store.Line(0).data();
    std::size_t mostLines = 0;
    std::size_t mostBytes = 0;
    for (int i = 1; i < adds; ++i) {
      store.Add(text);
      mostLines = std::max(mostLines, store.HeldLines());
      mostBytes = std::max(mostBytes, store.HeldBytes());
      const char* const newest = store.Line(store.Count() - 1).data();
      if (newest < base || newest + length > base + room)
        QFAIL(qPrintable(u"add %1: the text moved to another buffer"_s.arg(i)));
      if (store.HeldLines() > 2 * store.Count() + kDeadLines)
        QFAIL(qPrintable(u"add %1: the index holds %2 lines for %3 kept"_s.arg(i)
                             .arg(store.HeldLines())
                             .arg(store.Count())));
      if (store.HeldBytes() > 2 * (store.Bytes() + store.Count()) + kDeadBytes + text.size())
        QFAIL(qPrintable(u"add %1: the text buffer holds %2 bytes for %3 kept"_s.arg(i)
                             .arg(store.HeldBytes())
                             .arg(store.Bytes())));
    }
    // What the slowest of these adds costs is bench/bench_log_add.cpp's figure; the buffer that
    // never moves is what keeps it small.
    qInfo("%d adds of %d bytes: at most %zu lines and %zu bytes held", adds, length, mostLines,
          mostBytes);
  }

  // Long enough to go through many compactions of both buffers, with lines of all sizes; now and
  // then a run of another store's lines comes at once.
  void storeMatchesSimpleModel() {
    const std::size_t maxLines = 300, maxBytes = 20000;
    LogStore store(maxLines, maxBytes);
    std::deque<std::string> model;
    std::uint64_t first = 0;
    std::size_t bytes = 0;
    std::uint32_t seed = 1;
    const auto random = [&seed](std::uint32_t below) {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) % below;
    };
    // Lines of other logs, taken over in runs: one with the same bound on bytes (its text is
    // copied at once), one with a wider bound (a line longer than this store's bound is cut).
    LogStore same(1000, maxBytes);
    LogStore wider(1000, 2 * maxBytes);
    for (int i = 0; i < 1000; ++i) {
      same.Add(std::string(random(4) == 0 ? random(600) : random(40), char('A' + i % 26)));
      wider.Add(std::string(i % 100 == 7 ? maxBytes + 5 : random(80), char('0' + i % 10)));
    }
    for (int step = 0; step < 200000; ++step) {
      const std::string text(random(4) == 0 ? random(600) : random(40), char('a' + step % 26));
      if (random(100) == 0) {
        const LogStore& other = random(2) == 0 ? same : wider;
        const auto from = static_cast<std::size_t>(random(std::uint32_t(other.Count())));
        const std::size_t count =
            std::min<std::size_t>(random(random(10) == 0 ? 400 : 20), other.Count() - from);
        store.AddFrom(other, from, count);
        for (std::size_t i = from; i < from + count; ++i) {
          model.emplace_back(other.Line(i).substr(0, maxBytes));
          bytes += model.back().size();
          while (model.size() > 1 && (model.size() > maxLines || bytes > maxBytes)) {
            bytes -= model.front().size();
            model.pop_front();
            ++first;
          }
        }
      } else if (random(50000) == 0) {
        store.Clear();
        first += model.size();
        model.clear();
        bytes = 0;
      } else if (random(100) < 30 && !model.empty()) {
        store.ReplaceLast(text);
        bytes += text.size() - model.back().size();
        model.back() = text;
      } else {
        store.Add(text);
        bytes += text.size();
        model.push_back(text);
      }
      while (model.size() > 1 && (model.size() > maxLines || bytes > maxBytes)) {
        bytes -= model.front().size();
        model.pop_front();
        ++first;
      }
      QCOMPARE(store.Count(), model.size());
      QCOMPARE(store.FirstNumber(), first);
      QCOMPARE(store.Bytes(), bytes);
      if (step % 997 == 0 || step > 199000)
        for (std::size_t i = 0; i < model.size(); ++i) QCOMPARE(store.Line(i), model[i]);
    }
  }

  // A caller may hand back what it read from the store.
  void storeTakesItsOwnBytes() {
    LogStore store;
    store.Add("first line");
    store.Add(store.Line(0));
    store.ReplaceLast(store.Line(1).substr(6));
    store.Add(store.Line(1));
    QCOMPARE(Lines(store), (QStringList{u"first line"_s, u"line"_s, u"line"_s}));
  }

  void viewLines_data() {
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("add") << QStringList{u"+a"_s, u"+"_s, u"+c"_s}
                         << QStringList{u"a"_s, u""_s, u"c"_s};
    QTest::newRow("replace on empty adds") << QStringList{u"=a"_s} << QStringList{u"a"_s};
    QTest::newRow("unfinished line grows")
        << QStringList{u"+a"_s, u"+b"_s, u"=bc"_s, u"=bcd"_s} << QStringList{u"a"_s, u"bcd"_s};
    QTest::newRow("clear") << QStringList{u"+a"_s, u"~"_s, u"+b"_s} << QStringList{u"b"_s};
  }

  void viewLines() {
    QFETCH(QStringList, ops);
    QFETCH(QStringList, lines);
    TLogView view;
    Apply(view, ops);
    QCOMPARE(view.LineCount(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) QCOMPARE(view.LineText(i), lines[i]);
    QCOMPARE(view.ToPlainText(), lines.join(u'\n'));
    QCOMPARE(view.Store().Count(), std::size_t(lines.size()));
  }

  // Each kept line keeps the time of the read it came in, also once older lines are dropped and
  // the room of their times is used again (twice over here).
  void timesFollowTheKeptLines() {
    TLogView view;
    const std::size_t bound = view.Store().MaxLines();
    const std::size_t total = 2 * bound + 10;
    const auto readOf = [](std::size_t i) { return static_cast<std::uint32_t>(i / 7); };
    for (std::size_t i = 0; i < total; ++i) {
      if (i % 7 == 0) view.ReadAt(std::chrono::milliseconds(readOf(i)), false);
      view.Add("line " + std::to_string(i));
    }
    QCOMPARE(view.LineCount(), qsizetype(bound));
    for (const std::size_t k : {std::size_t(0), std::size_t(1), bound / 2, bound - 1}) {
      const std::size_t i = total - bound + k;
      QCOMPARE(view.LineText(qsizetype(k)), QString::fromStdString("line " + std::to_string(i)));
      QCOMPARE(view.LineTime(qsizetype(k)), readOf(i));
    }
  }

  void decoding_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << "plain text"_ba << u"plain text"_s;
    QTest::newRow("japanese") << "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e: ok"_ba
                              << u"\u65e5\u672c\u8a9e: ok"_s;
    QTest::newRow("invalid byte") << "a\xff"
                                     "b"_ba
                                  << u"a\ufffdb"_s;
    QTest::newRow("control characters") << "a\tb\x01\r\x7f"_ba << u"a\tb\x01\r\x7f"_s;
    QTest::newRow("colour sequences taken out")
        << "\x1b[0;31mE (35) app: x\x1b[0m"_ba << u"E (35) app: x"_s;
    QTest::newRow("title and erase taken out") << "a\x1b]0;t\x07"
                                                  "b\x1b[2Kc"_ba
                                               << u"abc"_s;
    QTest::newRow("ESC that starts no sequence") << "a\x1b\x01z"_ba << u"a\x1b\x01z"_s;
    QTest::newRow("invalid byte in a coloured run") << "\x1b[31ma\xff\x1b[0mb"_ba << u"a\ufffdb"_s;
    QTest::newRow("one long word") << QByteArray(70000, 'x') << QString(70000, u'x');
  }

  void decoding() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    TLogView view;
    QVERIFY(Show(view, {300, 200}));
    view.Add(bytes.toStdString());
    QCOMPARE(view.LineText(0), text);
    QVERIFY(!Ink(view).isEmpty());
  }

  void wraps_data() {
    QTest::addColumn<QString>("line");
    QTest::newRow("words") << QStringList(40, u"word"_s).join(u' ');
    QTest::newRow("a word longer than the line") << QString(200, u'x');
    QTest::newRow("words after a very long word") << QString(2000, u'x') + u" word word"_s;
  }

  void wraps() {
    QFETCH(QString, line);
    TLogView view;
    QVERIFY(Show(view, {150, 300}));
    view.Add(line.toStdString());
    const QRect ink = Ink(view);
    QVERIFY(ink.height() > 3 * view.fontMetrics().lineSpacing());
    QVERIFY(ink.right() < view.viewport()->width());
  }

  void newestLineAtTheBottom() {
    TLogView view;
    QVERIFY(Show(view, {300, 200}));
    QVERIFY(Ink(view).isEmpty());
    const int height = view.viewport()->height();
    const int pitch = view.fontMetrics().lineSpacing();
    for (int i = 0; i < 50; ++i) view.Add("");
    view.Add("MMMM newest");
    QRect ink = Ink(view);
    QVERIFY(ink.bottom() >= height - pitch);
    QVERIFY(ink.top() >= height - 2 * pitch);
    // One more line takes it a row up: the view follows the tail.
    view.Add("");
    ink = Ink(view);
    QVERIFY(ink.bottom() < height - pitch);
    QVERIFY(ink.top() >= height - 3 * pitch);
  }

  void shortLogStartsAtTheTopAndFollows() {
    TLogView view;
    QVERIFY(Show(view, {300, 200}));
    view.Add("MMMM");
    QVERIFY(Ink(view).top() < view.fontMetrics().lineSpacing());
    Act(view, u"PageUp"_s);
    QVERIFY(view.Following());
    QCOMPARE(view.FirstVisibleLine(), 0);
  }

  void copyMouseSelection_data() {
    QTest::addColumn<QPoint>("from");  // (row, 0 = its start / 1 = its end)
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QString>("copied");
    QTest::newRow("one line") << QPoint(0, 0) << QPoint(0, 1) << u"alpha beta"_s;
    QTest::newRow("across lines") << QPoint(0, 0) << QPoint(1, 1) << u"alpha beta\ngamma delta"_s;
    QTest::newRow("backwards") << QPoint(3, 1) << QPoint(1, 0) << u"gamma delta\n\nomega"_s;
    QTest::newRow("just the line break") << QPoint(0, 1) << QPoint(1, 0) << u"\n"_s;
    QTest::newRow("below the text") << QPoint(3, 0) << QPoint(9, 1) << u"omega"_s;
  }

  void copyMouseSelection() {
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QString, copied);
    TLogView view;
    QVERIFY(Show(view, {300, 200}));
    for (const char* line : {"alpha beta", "gamma delta", "", "omega"}) view.Add(line);
    view.FlushNow();
    const int pitch = view.fontMetrics().lineSpacing();
    const auto at = [&](QPoint spot) {
      return QPoint(spot.y() ? view.viewport()->width() - 1 : 0, spot.x() * pitch + pitch / 2 + 1);
    };
    QWidget* viewport = view.viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, at(from));
    QTest::mouseMove(viewport, at(to));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at(to));
    QCOMPARE(view.SelectedText(), copied);
    QGuiApplication::clipboard()->setText(u"before"_s);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
  }

  void selectionFollowsWrappedRows() {
    TLogView view;
    QVERIFY(Show(view, {150, 300}));
    const QString line = QStringList(20, u"word"_s).join(u' ');
    view.Add(line.toStdString());
    view.FlushNow();
    const int pitch = view.fontMetrics().lineSpacing();
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(0, pitch + pitch / 2 + 1));
    QTest::mouseMove(view.viewport(), QPoint(149, 250));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(149, 250));
    const QString selected = view.SelectedText();
    QVERIFY(!selected.isEmpty() && selected.size() < line.size() - 5);
    QVERIFY(line.endsWith(selected));
    QVERIFY(selected.startsWith(u'w'));
  }

  void selectAllCopiesEverything() {
    TLogView view;
    QVERIFY(Show(view, {300, 200}));
    view.Add("\xe6\x97\xa5\xe6\x9c\xac");
    view.Add("");
    AddNumbered(view, 0, 500);
    view.ReplaceLast("last");
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    const QString all = QGuiApplication::clipboard()->text();
    QCOMPARE(all, view.ToPlainText());
    QVERIFY(all.startsWith(u"\u65e5\u672c\n\nline 0\nline 1\n"_s));
    QVERIFY(all.endsWith(u"line 498\nlast"_s));
  }

  void contextMenuReachesTheWindow_data() {
    QTest::addColumn<bool>("byMouse");
    QTest::newRow("right click") << true;
    QTest::newRow("menu key") << false;
  }

  void contextMenuReachesTheWindow() {
    QFETCH(bool, byMouse);
    MenuWindow window;
    auto* view = new TLogView(&window);
    (new QVBoxLayout(&window))->addWidget(view);
    QVERIFY(Show(window, {300, 200}));
    view->Add("some text");
    QWidget* target = byMouse ? view->viewport() : static_cast<QWidget*>(view);
    QContextMenuEvent event(byMouse ? QContextMenuEvent::Mouse : QContextMenuEvent::Keyboard,
                            QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(target, &event);
    QCOMPARE(window.menus, 1);
  }

  void focusByClick() {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* view = new TLogView(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(edit);
    layout->addWidget(view);
    QVERIFY(Show(window, {300, 300}));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QTRY_VERIFY(view->hasFocus());
  }

  void scrollBackAndForth_data() {
    QTest::addColumn<QString>("back");
    QTest::addColumn<QString>("forth");
    QTest::newRow("row") << u"Up"_s << u"Down"_s;
    QTest::newRow("page") << u"PageUp"_s << u"PageDown"_s;
    QTest::newRow("wheel") << u"wheel up"_s << u"wheel down"_s;
    QTest::newRow("to the end") << u"PageUp"_s << u"Ctrl+End"_s;
    QTest::newRow("from the start") << u"Ctrl+Home"_s << u"Ctrl+End"_s;
  }

  void scrollBackAndForth() {
    QFETCH(QString, back);
    QFETCH(QString, forth);
    TLogView view;
    QVERIFY(Show(view, {300, 200}));
    AddNumbered(view, 0, 1000);
    QVERIFY(view.Following());
    const qsizetype tail = view.FirstVisibleLine();
    QVERIFY(tail > 900);
    const QImage atTail = view.viewport()->grab().toImage();
    Act(view, back);
    QVERIFY(!view.Following());
    QVERIFY(view.FirstVisibleLine() <= tail);
    QVERIFY(view.viewport()->grab().toImage() != atTail);
    Act(view, forth);
    QVERIFY(view.Following());
    QCOMPARE(view.FirstVisibleLine(), tail);
    QCOMPARE(view.viewport()->grab().toImage(), atTail);
  }

  void scrolledBackKeepsItsPlace() {
    TLogView view;
    QVERIFY(Show(view, {300, 200}));
    AddNumbered(view, 0, 1000);
    Act(view, u"PageUp"_s);
    QVERIFY(!view.Following());
    const qsizetype index = view.FirstVisibleLine();
    const QString top = view.LineText(index);
    QVERIFY(index > 500);

    const int kept = int(LogStore::kMaxLines) - 1000;
    AddNumbered(view, 1000, kept + 500);  // drops the oldest 500 lines
    QCOMPARE(view.Store().FirstNumber(), 500u);
    QVERIFY(!view.Following());
    QCOMPARE(view.FirstVisibleLine(), index - 500);
    QCOMPARE(view.LineText(view.FirstVisibleLine()), top);

    AddNumbered(view, 1000 + kept + 500, 500);  // drops the top line too
    QVERIFY(!view.Following());
    QCOMPARE(view.FirstVisibleLine(), 0);
    QCOMPARE(view.LineText(0), u"line 1000"_s);
  }

  // Lines that arrive whole (no unfinished start shown before) reach the screen by themselves,
  // within a few passes of the event loop: nothing here paints or flushes by hand.
  void completeLinesArePaintedWithoutForcing_data() {
    QTest::addColumn<QStringList>("before");  // shown and painted first, then a quiet spell
    QTest::addColumn<QStringList>("lines");
    // 0: no reads told; 1: each list comes in a read the link tells holds no ESC; 2: both lists
    // in one such read, painted between them (the view paints what it has at any time).
    QTest::addColumn<int>("told");
    QTest::newRow("one line") << QStringList{} << QStringList{u"hello from the client"_s} << 0;
    QTest::newRow("three lines at once")
        << QStringList{} << QStringList{u"0:$1"_s, u"alpha"_s, u"omega"_s} << 0;
    QTest::newRow("three lines in a plain read")
        << QStringList{} << QStringList{u"0:$1"_s, u"alpha"_s, u"omega"_s} << 1;
    QTest::newRow("a line after a quiet spell")
        << QStringList{u"first"_s} << QStringList{u"second"_s} << 0;
    QTest::newRow("plain reads after a quiet spell")
        << QStringList{u"first"_s, u"more"_s} << QStringList{u"second"_s, u"third"_s} << 1;
    QTest::newRow("a plain read painted halfway")
        << QStringList{u"first"_s, u"more"_s} << QStringList{u"second"_s, u"third"_s} << 2;
  }

  void completeLinesArePaintedWithoutForcing() {
    QFETCH(QStringList, before);
    QFETCH(QStringList, lines);
    QFETCH(int, told);
    TLogView view;
    QVERIFY(Show(view, {300, 200}));
    const QRgb background = view.palette().color(QPalette::Base).rgb();
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    if (told > 0) view.ReadAt(std::chrono::milliseconds(1), false);
    for (const QString& line : before) view.Add(line.toStdString());
    QTRY_COMPARE(InkBands(OnScreen(view), background), before.size());
    QTest::qWait(50);

    counter.paints = 0;
    if (told == 1) view.ReadAt(std::chrono::milliseconds(2), false);
    for (const QString& line : lines) view.Add(line.toStdString());
    int passes = 0;
    while (counter.paints == 0 && passes < 10) {
      QCoreApplication::processEvents();
      ++passes;
    }
    QVERIFY2(counter.paints > 0, "no paint event within ten passes of the event loop");
    qInfo("painted after %d passes", passes);
    QCOMPARE(InkBands(OnScreen(view), background), before.size() + lines.size());
  }

  // A selection whose lines newer ones pushed out of the log copies what is left of it, or
  // nothing, and the clipboard keeps what it had.
  void copyAfterTheSelectionWasPushedOut_data() {
    QTest::addColumn<int>("newer");
    QTest::addColumn<QString>("copied");  // empty: the clipboard is left alone
    const int all = int(LogStore::kMaxLines);
    QTest::newRow("none pushed out") << 5 << u"line 0\nline 1\nline 2\nline 3"_s;
    QTest::newRow("the first two pushed out") << all - 8 << u"line 2\nline 3"_s;
    QTest::newRow("all pushed out") << all - 6 << QString();
    QTest::newRow("more than the log holds") << all + 1 << QString();
  }

  void copyAfterTheSelectionWasPushedOut() {
    QFETCH(int, newer);
    QFETCH(QString, copied);
    TLogView view;
    QVERIFY(Show(view, {300, 200}));
    AddNumbered(view, 0, 10);
    view.FlushNow();
    const int pitch = view.fontMetrics().lineSpacing();
    QWidget* viewport = view.viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(0, pitch / 2 + 1));
    QTest::mouseMove(viewport, QPoint(viewport->width() - 1, 3 * pitch + pitch / 2 + 1));
    QTest::mouseRelease(viewport, Qt::LeftButton, {},
                        QPoint(viewport->width() - 1, 3 * pitch + pitch / 2 + 1));
    QCOMPARE(view.SelectedText(), u"line 0\nline 1\nline 2\nline 3"_s);

    AddNumbered(view, 10, newer);
    QCOMPARE(view.SelectedText(), copied);
    QGuiApplication::clipboard()->setText(u"before"_s);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied.isEmpty() ? u"before"_s : copied);
    // Painting the view with what is left of the selection is fine too.
    QTest::qWait(50);
    QVERIFY(view.LineCount() > 0);
  }

  // The end-to-end test's client writes a Devanagari line, which no font here can shape, and checks
  // that the program keeps Qt's note about it off the terminal. That check means something only
  // while Qt does print the note for the line, as it does here, in a plain view.
  void unshapableLineMakesQtPrintItsNote() {
    static int notes = 0;
    static QtMessageHandler next = nullptr;
    notes = 0;
    next = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
          if (message.trimmed().startsWith(u"OpenType support missing for "_s))
            ++notes;
          else
            next(type, context, message);
        });
    const auto restore = qScopeGuard([] { qInstallMessageHandler(next); });
    TLogView view;
    QVERIFY(Show(view, {300, 200}));
    view.Add("\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87");
    view.FlushNow();
    view.viewport()->repaint();
    QVERIFY2(notes > 0,
             "Qt shapes Devanagari here now: the end-to-end line no longer tests the filter");
  }

  // A character with thousands of combining marks is laid out with the few a row can show: the
  // text its layout gets is bounded by its characters, whatever its marks. The line itself, its
  // copy and a mouse selection across it keep every mark; lines with marks as scripts use them
  // are laid out as they are.
  void heavyMarksAreLaidOutBounded_data() {
    QTest::addColumn<QByteArray>("line");  // as the client writes it
    QTest::addColumn<QString>("shown");    // the line as shown: every character
    QTest::addColumn<int>("laidOut");      // at most this many UTF-16 units laid out, 0: all
    const QByteArray acute = "\xcc\x81";   // U+0301
    const QString acutes = QString(30000, QChar(0x0301));
    QTest::newRow("one letter with 30,000 acute accents")
        << "Z" + acute.repeated(30000) << u"Z"_s + acutes << 64;
    QTest::newRow("twenty letters with 1,500 marks each")
        << QByteArray("Z" + acute.repeated(1500)).repeated(20)
        << QString(u"Z"_s + QString(1500, QChar(0x0301))).repeated(20) << 20 * 64;
    // U+1D167, a combining mark beyond the first plane: a pair of UTF-16 units each.
    QTest::newRow("5,000 marks of two units each")
        << "x" + QByteArray("\xf0\x9d\x85\xa7").repeated(5000)
        << u"x"_s + QString::fromUcs4(U"\U0001D167").repeated(5000) << 64;
    QTest::newRow("marks and zero-width joiners in turn")
        << "Z" + QByteArray(acute + "\xe2\x80\x8d").repeated(10000)
        << u"Z"_s + QString(QString(QChar(0x0301)) + QChar(0x200D)).repeated(10000) << 64;
    QTest::newRow("coloured, with text after it")
        << "\x1b[31mZ" + acute.repeated(30000) + "\x1b[0m and a tail"
        << u"Z"_s + acutes + u" and a tail"_s << 64 + 11;
    QTest::newRow("Vietnamese, two marks on a letter")
        << QByteArray("Ti\xc3\xaang Vi\xc3\xaa\xcc\xa3t, e\xcc\x82\xcc\x81")
        << u"Ti\u00eang Vi\u00ea\u0323t, e\u0302\u0301"_s << 0;
    QTest::newRow("a letter with 30 marks, as much as Unicode's safe text holds")
        << "a" + acute.repeated(30) << u"a"_s + QString(30, QChar(0x0301)) << 0;
  }
  void heavyMarksAreLaidOutBounded() {
    QFETCH(QByteArray, line);
    QFETCH(QString, shown);
    QFETCH(int, laidOut);
    TLogView view;
    QVERIFY(Show(view, {400, 200}));
    view.Add(line.toStdString());
    view.FlushNow();
    QCOMPARE(view.LineText(0), shown);
    const QString text = view.LayoutText(0);
    if (laidOut == 0) {
      QCOMPARE(text, shown);
    } else {
      QVERIFY2(text.size() <= laidOut, qPrintable(u"%1 units laid out"_s.arg(text.size())));
      QVERIFY(shown.startsWith(text.left(8)));
    }
    for (qsizetype i = 0; i < text.size(); ++i)
      if (text[i].isHighSurrogate()) QVERIFY(i + 1 < text.size() && text[i + 1].isLowSurrogate());
    // A drag from the start of the line to the end of its last row takes all of it.
    const int pitch = view.fontMetrics().lineSpacing();
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(0, pitch / 2 + 1));
    QTest::mouseMove(view.viewport(), QPoint(399, 199));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(399, 199));
    QCOMPARE(view.SelectedText(), shown);
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), shown);
  }

  // The columns of a line and of its text as laid out, both ways, across a cluster that was cut.
  void laidOutTextColumns_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("laidOut");        // UTF-16 units of the text laid out
    QTest::addColumn<QList<int>>("toText");  // for each line column 0 .. length
    QTest::addColumn<QList<int>>("toLine");  // for each text column 0 .. laidOut
    const auto range = [](int from, int to) {
      QList<int> columns;
      for (int c = from; c <= to; ++c) columns << c;
      return columns;
    };
    // "Z", 40 marks, "ab": the cluster keeps 32 units, the 9 marks after them go.
    QTest::newRow("a letter with 40 marks, then text")
        << u"Z"_s + QString(40, QChar(0x0301)) + u"ab"_s << 34
        << range(0, 32) + QList<int>(8, 32) + QList<int>{32, 33, 34}
        << range(0, 31) + QList<int>{41, 42, 43};
    // Pairs of units: the cut never halves one, so the cluster keeps 31 units.
    QTest::newRow("a letter with 20 marks of two units each")
        << u"x"_s + QString::fromUcs4(U"\U0001D167").repeated(20) << 31
        << range(0, 31) + QList<int>(10, 31) << range(0, 30) + QList<int>{41};
    QTest::newRow("nothing to cut") << u"plain text"_s << 10 << range(0, 10) << range(0, 10);
  }
  void laidOutTextColumns() {
    QFETCH(QString, line);
    QFETCH(int, laidOut);
    QFETCH(QList<int>, toText);
    QFETCH(QList<int>, toLine);
    const LaidOutText text(line);
    QCOMPARE(text.LineLength(), line.size());
    QCOMPARE(text.Text().size(), laidOut);
    QList<int> forward, back;
    for (int c = 0; c <= line.size(); ++c) forward << text.ToText(c);
    for (int c = 0; c <= laidOut; ++c) back << text.ToLine(c);
    QCOMPARE(forward, toText);
    QCOMPARE(back, toLine);
    // Each unit laid out is the line's unit at its column.
    for (int c = 0; c < laidOut; ++c) QCOMPARE(text.Text()[c], line[text.ToLine(c)]);
    // A range in what was left out goes; one around it keeps its ends.
    QTextCharFormat format;
    const QList<QTextLayout::FormatRange> ranges{{0, int(line.size()), format}, {35, 3, format}};
    const QList<QTextLayout::FormatRange> mapped = text.ToText(ranges);
    QCOMPARE(mapped.first().start, 0);
    QCOMPARE(mapped.first().length, laidOut);
    QCOMPARE(mapped.size(), laidOut < line.size() ? 1 : 2);
  }

  // Lines arriving in a burst are painted together, never one by one as they come.
  void floodIsPaintedOnce() {
    TLogView view;
    QVERIFY(Show(view, {300, 200}));
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    AddNumbered(view, 0, 20000);
    view.ReplaceLast("end");
    QCOMPARE(counter.paints, 0);
    QTRY_COMPARE(counter.paints, 1);
  }
};

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
