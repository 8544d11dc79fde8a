// The log window over a full log (100,000 ESP-IDF-coloured lines): opening it, finding a text,
// filtering by it, each beside memmem over the same bytes (the least a search must do); and
// typing a word into the find bar as a user does, with the longest time the event loop was held
// meanwhile. A find, and a filter that takes longer than a slice, run in slices from the event
// loop: their time is until the last slice. Median of `runs` runs each (the typing: the worst of
// all runs).
//
// Usage: bench_log_window [lines [runs]]
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"
#include "log/log_view.h"
#include "log/log_window.h"

using namespace bench;
using namespace Qt::StringLiterals;

namespace {

// As ESP-IDF prints them with colours on: every line wrapped in its level's codes.
std::string EspLine(long i) {
  static const char* const kLevels[] = {"\x1b[0;32mI", "\x1b[0;33mW", "\x1b[0;31mE"};
  return std::string(kLevels[i % 3]) + " (" + std::to_string(1000 + i) + ") sensor: read " +
         std::to_string(i * 7919 % 100000) + (i % 1000 == 17 ? " timeout" : " ok") + "\x1b[0m";
}

double Ms(std::int64_t from) { return (NowNs() - from) / 1e6; }

struct Typing {
  double longestHold = 0;  // ms between two beats of a 1 ms probe timer, the most
  double longestKey = 0;   // ms one key's handling took, the most
};

// Types `word` into the find bar a letter every 40 ms (a fast typist), from the event loop, the
// window painting as it goes. A probe timer beats every millisecond; the longest gap between its
// beats is the longest the event loop was held by anything: a key, a search, a paint.
Typing TypeWord(QLineEdit& field, const QString& word) {
  Typing result;
  QEventLoop loop;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(1);
  std::int64_t beat = NowNs();
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const std::int64_t now = NowNs();
    result.longestHold = std::max(result.longestHold, (now - beat) / 1e6);
    beat = now;
  });
  QTimer typist;
  typist.setTimerType(Qt::PreciseTimer);
  typist.setInterval(40);
  qsizetype typed = 0;
  QObject::connect(&typist, &QTimer::timeout, [&] {
    if (typed == word.size()) {
      typist.stop();
      QTimer::singleShot(100, &loop, &QEventLoop::quit);
      return;
    }
    const std::int64_t start = NowNs();
    QTest::keyClick(&field, word[typed++].toLatin1());
    result.longestKey = std::max(result.longestKey, Ms(start));
  });
  field.setFocus();
  beat = NowNs();
  probe.start();
  typist.start();
  loop.exec();
  return result;
}

// The window shown at its usual size; false if it never came on the screen.
bool Show(TLogWindow& window) {
  window.resize(800, 600);
  window.show();
  return QTest::qWaitForWindowExposed(&window);
}

void WaitPrepared(TLogWindow& window) {
  while (!window.Prepared()) QCoreApplication::processEvents();
}

// A find to its end: the slices it runs in come from the event loop.
void Find(TLogWindow& window, const QString& text) {
  window.FindField().setText(text);
  while (window.Finding()) QCoreApplication::processEvents();
}

// A filter to its end: one that takes longer than a slice goes on in slices too.
void Filter(TLogWindow& window, const QString& text) {
  window.FilterField().setText(text);
  while (window.Filtering()) QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const long lines = argc > 1 ? std::atol(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  const qsizetype timeouts = lines / 1000 + (lines % 1000 > 17);

  TLogView source;
  std::string all;
  for (long i = 0; i < lines; ++i) {
    const std::string line = EspLine(i);
    source.Add(line);
    all += line;
    all += '\n';
  }
  const std::string needle = "timeout";
  const QString typed = u"sensor: read"_s;

  std::vector<double> open, cold, prepare, find, anchor, findRegex, filter, filterClear,
      filterEvery, filterThird, filterRegex, filterRegexEvery;
  std::vector<double> holds, keys, filterHolds;
  std::size_t searchBytes = 0;
  for (int r = 0; r < runs; ++r) {
    // Opening: the window made, shown and painted with the newest lines.
    std::int64_t start = NowNs();
    {
      TLogWindow window(source.Model());
      if (!Show(window)) return 1;
      window.View().FlushNow();
      window.View().viewport()->repaint();
      open.push_back(Ms(start));

      // A find at once, before the event loop had a moment to prepare the lines' shown text.
      start = NowNs();
      Find(window, QString::fromStdString(needle));
      cold.push_back(Ms(start));
      window.FindField().clear();
    }
    {
      TLogWindow window(source.Model());
      if (!Show(window)) return 1;
      // The typist starts 40 ms after the window opened, as the event loop goes on.
      const Typing typing = TypeWord(window.FindField(), typed);
      holds.push_back(typing.longestHold);
      keys.push_back(typing.longestKey);
      while (window.Finding()) QCoreApplication::processEvents();
      if (window.MatchCount() != lines) {
        Note("typing found " + std::to_string(window.MatchCount()));
        return 1;
      }
      window.FindField().clear();
      // A regular expression every line passes, typed into the filter bar: each key a new filter
      // over the whole log.
      window.SetFilterRegex(true);
      const Typing filtering = TypeWord(window.FilterField(), u"^[IWE] \\("_s);
      filterHolds.push_back(filtering.longestHold);
      while (window.Filtering()) QCoreApplication::processEvents();
      if (window.View().LineCount() != lines) {
        Note("typed filter kept " + std::to_string(window.View().LineCount()));
        return 1;
      }
    }
    {
      TLogWindow window(source.Model());
      if (!Show(window)) return 1;
      start = NowNs();
      WaitPrepared(window);
      prepare.push_back(Ms(start));
      searchBytes = window.SearchBytes();

      start = NowNs();
      Find(window, QString::fromStdString(needle));
      find.push_back(Ms(start));
      if (window.MatchCount() != timeouts) {
        Note("find counted " + std::to_string(window.MatchCount()));
        return 1;
      }

      window.SetFindRegex(true);
      start = NowNs();
      Find(window, u"time(out|s)"_s);
      findRegex.push_back(Ms(start));
      window.SetFindRegex(false);
      window.FindField().clear();

      start = NowNs();
      Filter(window, QString::fromStdString(needle));
      filter.push_back(Ms(start));
      if (window.View().LineCount() != timeouts) {
        Note("filter kept " + std::to_string(window.View().LineCount()));
        return 1;
      }
      // Clearing it: every line is shown again.
      start = NowNs();
      Filter(window, QString());
      filterClear.push_back(Ms(start));
      if (window.View().LineCount() != lines) return 1;

      // A filter every line passes: the window's view is made again with all of them.
      start = NowNs();
      Filter(window, u"sensor"_s);
      filterEvery.push_back(Ms(start));
      if (window.View().LineCount() != lines) return 1;
      Filter(window, QString());

      // A filter that keeps every third line (the warnings): as many runs of kept lines as lines.
      start = NowNs();
      Filter(window, u"W ("_s);
      filterThird.push_back(Ms(start));
      if (window.View().LineCount() != (lines + 1) / 3) {
        Note("third filter kept " + std::to_string(window.View().LineCount()));
        return 1;
      }
      Filter(window, QString());

      window.SetFilterRegex(true);
      start = NowNs();
      Filter(window, u"read [0-9]+ timeout$"_s);
      filterRegex.push_back(Ms(start));
      if (window.View().LineCount() != timeouts) {
        Note("regex filter kept " + std::to_string(window.View().LineCount()));
        return 1;
      }
      // A regular expression every line passes: a match in each line.
      start = NowNs();
      Filter(window, u"^[IWE] \\("_s);
      filterRegexEvery.push_back(Ms(start));
      if (window.View().LineCount() != lines) {
        Note("regex filter kept " + std::to_string(window.View().LineCount()));
        return 1;
      }
    }

    // The anchor: memmem finding every occurrence in the same bytes.
    start = NowNs();
    long count = 0;
    for (const char* p = all.data();
         (p = static_cast<const char*>(
              memmem(p, all.data() + all.size() - p, needle.data(), needle.size()))) != nullptr;
         p += needle.size())
      ++count;
    anchor.push_back(Ms(start));
    if (count == 0) return 1;
  }
  Result("logwindow.open_ms", Percentile(open, 50));
  Result("logwindow.prepare_ms", Percentile(prepare, 50));
  Result("logwindow.find_cold_ms", Percentile(cold, 50));
  Result("logwindow.find_ms", Percentile(find, 50));
  Result("logwindow.find_regex_ms", Percentile(findRegex, 50));
  Result("logwindow.filter_ms", Percentile(filter, 50));
  Result("logwindow.filter_regex_ms", Percentile(filterRegex, 50));
  Result("logwindow.filter_regex_every_line_ms", Percentile(filterRegexEvery, 50));
  Result("logwindow.filter_clear_ms", Percentile(filterClear, 50));
  Result("logwindow.filter_every_line_ms", Percentile(filterEvery, 50));
  Result("logwindow.filter_every_third_line_ms", Percentile(filterThird, 50));
  Result("logwindow.memmem_ms", Percentile(anchor, 50));
  // The worst run, and the run in the middle: on a busy machine the worst is often another
  // process's turn on the core.
  Result("logwindow.typing_longest_hold_ms", Max(holds));
  Result("logwindow.typing_longest_hold_median_ms", Percentile(holds, 50));
  Result("logwindow.typing_longest_key_ms", Max(keys));
  Result("logwindow.filter_typing_longest_hold_ms", Max(filterHolds));
  Result("logwindow.filter_typing_longest_hold_median_ms", Percentile(filterHolds, 50));
  Result("logwindow.search_bytes_per_line", static_cast<double>(searchBytes) / lines);
  Result("logwindow.lines", static_cast<double>(source.LineCount()));
  Result("logwindow.peak_rss_mb", PeakRssMb());
  return 0;
}
