// The log window over a full log (100,000 ESP-IDF-coloured lines): opening it, finding a text,
// filtering by it, each beside memmem over the same bytes (the least a search must do). Median of
// `runs` runs each.
//
// Usage: bench_log_window [lines [runs]]
#include <QApplication>
#include <QLineEdit>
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

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const long lines = argc > 1 ? std::atol(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;

  TLogView source;
  std::string all;
  for (long i = 0; i < lines; ++i) {
    const std::string line = EspLine(i);
    source.Add(line);
    all += line;
    all += '\n';
  }
  const std::string needle = "timeout";

  std::vector<double> open, find, filter, anchor, findRegex;
  for (int r = 0; r < runs; ++r) {
    // Opening: the window made, shown and painted with the newest lines.
    std::int64_t start = NowNs();
    {
      TLogWindow window(source);
      window.resize(800, 600);
      window.show();
      if (!QTest::qWaitForWindowExposed(&window)) return 1;
      window.View().FlushNow();
      window.View().viewport()->repaint();
      open.push_back(Ms(start));

      start = NowNs();
      window.FindField().setText(QString::fromStdString(needle));
      find.push_back(Ms(start));
      if (window.MatchCount() != lines / 1000 + (lines % 1000 > 17)) {
        Note("find counted " + std::to_string(window.MatchCount()));
        return 1;
      }

      window.SetFindRegex(true);
      start = NowNs();
      window.FindField().setText(u"time(out|s)"_s);
      findRegex.push_back(Ms(start));
      window.SetFindRegex(false);
      window.FindField().clear();

      start = NowNs();
      window.FilterField().setText(QString::fromStdString(needle));
      filter.push_back(Ms(start));
      if (window.View().LineCount() != lines / 1000 + (lines % 1000 > 17)) {
        Note("filter kept " + std::to_string(window.View().LineCount()));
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
  Result("logwindow.find_ms", Percentile(find, 50));
  Result("logwindow.find_regex_ms", Percentile(findRegex, 50));
  Result("logwindow.filter_ms", Percentile(filter, 50));
  Result("logwindow.memmem_ms", Percentile(anchor, 50));
  Result("logwindow.lines", static_cast<double>(source.LineCount()));
  Result("logwindow.peak_rss_mb", PeakRssMb());
  return 0;
}
