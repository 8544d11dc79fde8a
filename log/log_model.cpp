#include "log/log_model.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <utility>

TLogModel::TLogModel(QObject* parent, std::size_t maxLines, std::size_t maxBytes)
    : QObject(parent), store_(maxLines, maxBytes) {
  times_.reserve(2 * store_.MaxLines() + 1);
}

TLogModel::~TLogModel() = default;

void TLogModel::ReadAt(std::chrono::milliseconds sinceStart, bool holdsEscape) {
  readAt_ = static_cast<std::uint32_t>(std::clamp<std::chrono::milliseconds::rep>(
      sinceStart.count(), 0, std::numeric_limits<std::uint32_t>::max()));
  lastReadPlain_ = readPlain_;
  readPlain_ = !holdsEscape;
  firstOfRead_ = true;
}

void TLogModel::Add(std::string_view line) { Append(line, nullptr, readAt_); }

void TLogModel::AddFrom(std::string_view line, logcolour::Style start, std::uint32_t ms) {
  Append(line, &start, ms);
}

// The times of the kept lines are the last Count() ones; those of dropped lines are dropped once
// they fill the room taken at the start (twice the store's bound), so it never grows by copying.
inline void TLogModel::KeepTime(std::uint32_t ms) {
  times_.push_back(ms);
  if (times_.size() >= 2 * store_.MaxLines()) [[unlikely]]
    times_.erase(times_.begin(),
                 times_.begin() + static_cast<std::ptrdiff_t>(times_.size() - store_.Count()));
}

void TLogModel::Append(std::string_view line, const logcolour::Style* start, std::uint32_t ms) {
  // Nearly every line of a plain log: not the first of its read, which held no ESC, after lines
  // that left no colour on and no sequence cut. The track has nothing to learn from it.
  if (!start && readPlain_ && !firstOfRead_ && colours_.PlainAndWhole()) {
    store_.Add(line);
    KeepTime(ms);
    Q_EMIT lineAdded(store_.EndNumber() - 1, false);
    return;
  }
  AppendStyled(line, start, ms);
}

void TLogModel::AppendStyled(std::string_view line, const logcolour::Style* start,
                             std::uint32_t ms) {
  // The newest line is drawn as one that may still grow, holding back a sequence its end cuts off;
  // once a line follows it, it shows that sequence's bytes.
  const bool redrawLast = colours_.LastEndsCut() && store_.Count() > 0;
  store_.Add(line);
  const std::uint64_t added = store_.EndNumber() - 1;
  // A line of a read without ESC needs no look of its own, unless it finishes a line an earlier
  // read began.
  if (!start && readPlain_ && (!firstOfRead_ || lastReadPlain_)) {
    colours_.AddPlain(added);
  } else {
    // What the store kept: the line, or its start when it is longer than the store's bound.
    const std::string_view kept = line.substr(0, store_.MaxBytes());
    if (start)
      colours_.AddFrom(added, kept, *start);
    else
      colours_.Add(added, kept);
  }
  firstOfRead_ = false;
  if (colours_.Remembers()) colours_.Forget(store_.FirstNumber());
  KeepTime(ms);
  Q_EMIT lineAdded(added, redrawLast);
}

void TLogModel::ReplaceLast(std::string_view line) {
  if (store_.Count() == 0) return Add(line);
  store_.ReplaceLast(line);
  colours_.ReplaceLast(store_.Line(store_.Count() - 1));
  Q_EMIT lastReplaced(store_.EndNumber() - 1);
}

void TLogModel::Clear() {
  store_.Clear();
  times_.clear();
  colours_.Forget(store_.FirstNumber());
  marks_.clear();
  Q_EMIT cleared();
}

void TLogModel::AddMark(LogMark mark) {
  // Lines the store has dropped take their marks with them.
  std::erase_if(marks_, [this](const LogMark& m) { return m.line < store_.FirstNumber(); });
  mark.line = store_.EndNumber();
  marks_.push_back(std::move(mark));
  Q_EMIT markAdded();
}

void TLogModel::MarkRestart() {
  // One restart after another with no line between them is one rule.
  const auto last = std::find_if(marks_.rbegin(), marks_.rend(),
                                 [](const LogMark& m) { return m.kind == LogMark::Kind::Restart; });
  if (last != marks_.rend() && last->line == store_.EndNumber()) return;
  AddMark({LogMark::Kind::Restart, 0, {}});
}

void TLogModel::MarkEnded(bool signalled, int code) {
  std::string text;
  if (signalled) {
    // sigabbrev_np gives the name without its "SIG"; null for a number that is no signal.
    const char* name = ::sigabbrev_np(code);
    text = "killed by signal " + std::to_string(code) + (name ? ", SIG" + std::string(name) : "");
  } else {
    text = "ended with code " + std::to_string(code);
  }
  AddMark({LogMark::Kind::Ended, 0, std::move(text)});
}

void TLogModel::MarkInput(std::string_view sent) {
  AddMark({LogMark::Kind::Input, 0, "→ " + std::string(sent)});
}

std::vector<std::uint64_t> TLogModel::RestartMarks() const {
  std::vector<std::uint64_t> lines;
  for (const LogMark& mark : marks_)
    if (mark.kind == LogMark::Kind::Restart && mark.line >= store_.FirstNumber())
      lines.push_back(mark.line);
  return lines;
}
