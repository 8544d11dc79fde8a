// What the in-process benchmarks share: clocks, statistics, the result lines that scripts/bench.sh
// collects, and a probe that watches the window without touching the window's code.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QObject>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/VORLIK1.h"
#include "bench_lines.h"
#include "gpio/gpio_panels.h"

namespace bench {

// The clients stamp with CLOCK_MONOTONIC too, so times from both sides of the pipe compare.
inline std::int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One figure for scripts/bench.sh: "RESULT <key> <value>".
inline void Result(const std::string& key, double value) {
  std::printf("RESULT %s %.6g\n", key.c_str(), value);
  std::fflush(stdout);
}

inline void Note(const std::string& text) {
  std::printf("# %s\n", text.c_str());
  std::fflush(stdout);
}

// Nearest-rank percentile, p in [0, 100].
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * values.size()));
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

inline double Max(const std::vector<double>& values) {
  return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
}

inline double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // ru_maxrss is in KiB on Linux
}

inline std::string LineText(long i) {
  char text[kBenchLineLength];
  bench_format_line(i, text);
  return std::string(text, kBenchLineLength - 2);
}

// Line i of the coloured flood as the log keeps it: its escape sequences in, its CR LF out.
inline std::string ColourLineText(long i) {
  char text[kBenchColourLineMax];
  return std::string(text, bench_format_colour_line(i, text) - 2);
}

// The words and LED state the panels show once lines [0, count) have been applied.
struct FinalState {
  std::array<gpio::PortWord, kBenchPortCount> words{};
  std::array<bool, kBenchPortCount> written{};
  bool ledLit = true;
};

inline FinalState StateAfter(long count) {
  FinalState state;
  for (long i = std::max(0L, count - kBenchPortCount); i < count; ++i) {
    state.words[bench_port_of_line(i)] = bench_word_of_line(i);
    state.written[bench_port_of_line(i)] = true;
  }
  if (count > 0) state.ledLit = gpio::LedLit(bench_word_of_line(count - 1));
  return state;
}

// Finds the window's parts through their public names only (the window's own fields are private),
// and calls back after every repaint of the window, i.e. once what changed has been painted and
// handed to the platform.
class WindowProbe : public QObject {
 public:
  explicit WindowProbe(TForm1* form) : form_(form) {
    const std::array<QGroupBox*, kBenchPortCount> groups = {form->FGPIO0GrpBox, form->FGPIO1GrpBox,
                                                            form->FGPIO2GrpBox, form->FGPIO3GrpBox,
                                                            form->FGPIO4GrpBox};
    for (int port = 0; port < kBenchPortCount; ++port)
      for (QCheckBox* box : groups[port]->findChildren<QCheckBox*>()) {
        const QString name = box->accessibleName();
        const int bit = name.section(u' ', -1).toInt();
        const int column = gpio::ColumnOfBit(bit);
        if (column < 1 || column > gpio::kColumnCount) continue;
        const bool input = name.contains(QStringLiteral("INPUT"));
        boxes_[port][input ? gpio::InputRow : gpio::OutputRow][column - 1] = box;
      }
    form->installEventFilter(this);
    form->LogMemo->viewport()->installEventFilter(this);
  }

  QCheckBox* Box(int port, gpio::Row row, int column) const {
    return boxes_[port][row][column - 1];
  }
  gpio::PortWord Output(int port) const { return gpio::ReadRow(boxes_[port][gpio::OutputRow]); }
  bool LedShown() const { return form_->LED_On_Image->isVisibleTo(form_); }

  // The store's end number when the log view last painted.
  std::uint64_t LogPaintedEnd() const { return logPaintedEnd_; }
  std::uint64_t Repaints() const { return repaints_; }
  // Time spent repainting the window so far.
  std::int64_t RepaintNs() const { return repaintNs_; }

  std::function<void()> afterRepaint;

  // Every view the window has is on: the log and the five panels, 892 x 354 with the frame.
  bool AllViewsVisible() const {
    if (form_->OuterSize() != QSize(892, 354) || !form_->LogMemo->isVisibleTo(form_)) return false;
    for (QGroupBox* group : {form_->FGPIO0GrpBox, form_->FGPIO1GrpBox, form_->FGPIO2GrpBox,
                             form_->FGPIO3GrpBox, form_->FGPIO4GrpBox})
      if (!group->isVisibleTo(form_)) return false;
    return true;
  }

  bool Shows(const FinalState& state) const {
    for (int port = 0; port < kBenchPortCount; ++port)
      if (state.written[port] && Output(port) != state.words[port]) return false;
    return LedShown() == state.ledLit;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == form_->LogMemo->viewport() && event->type() == QEvent::Paint) {
      logPaintedEnd_ = form_->LogMemo->Store().EndNumber();
      return false;
    }
    if (watched == form_ && event->type() == QEvent::UpdateRequest) {
      // The repaint itself runs here, so that the callback sees its end.
      const std::int64_t start = NowNs();
      static_cast<QObject*>(form_)->event(event);
      repaintNs_ += NowNs() - start;
      ++repaints_;
      if (afterRepaint) afterRepaint();
      return true;
    }
    return false;
  }

 private:
  TForm1* form_;
  gpio::GpioCheckBoxArray boxes_{};
  std::uint64_t logPaintedEnd_ = 0;
  std::uint64_t repaints_ = 0;
  std::int64_t repaintNs_ = 0;
};

// What the window shows once the flood's `lines` lines have come after what its log held when
// this was made: the last line painted in the log, and the final words and LED on the panels.
// The coloured flood's port words are the plain flood's lines 0, 1, 2 ...
struct FloodEnd {
  FloodEnd(const TForm1& form, long lines, bool coloured = false)
      : finalEnd(form.LogMemo->Store().EndNumber() + static_cast<std::uint64_t>(lines)),
        lastLine(coloured ? ColourLineText(lines - 1) : LineText(lines - 1)),
        state(StateAfter(coloured ? bench_colour_port_count(lines) : lines)) {}

  bool ShownIn(const TForm1& form, const WindowProbe& probe) const {
    const LogStore& store = form.LogMemo->Store();
    if (store.EndNumber() != finalEnd || probe.LogPaintedEnd() != finalEnd) return false;
    return store.Line(store.Count() - 1) == lastLine && probe.Shows(state);
  }

  std::uint64_t finalEnd;
  std::string lastLine;
  FinalState state;
};

// Has the flood client (Brennix.exe here) write `lines` lines once it reads a line from port 4, so
// that the window's start-up stays out of the figures, and write the times it stamps to
// `stampsPath` (none if empty). `coloured`: ESP-IDF's coloured lines, with port words among them.
inline void SetUpFloodClient(long lines, const QString& stampsPath, bool coloured = false) {
  qputenv("VORLIK_BENCH_MODE", coloured ? "colour" : "flood");
  qputenv("VORLIK_BENCH_LINES", QByteArray::number(static_cast<qlonglong>(lines)));
  qputenv("VORLIK_BENCH_GO", "4");
  if (stampsPath.isEmpty())
    qunsetenv("VORLIK_BENCH_STAMPS");
  else
    qputenv("VORLIK_BENCH_STAMPS", stampsPath.toLocal8Bit());
  qunsetenv("VORLIK_BENCH_LINGER");
}

// Both menu items, so that the log and the panels are in view and do their work.
inline void ShowAllViews(TForm1& form) {
  form.N1->trigger();
  form.FGPIO1->trigger();
}

}  // namespace bench
