#include "scenario/transcript.h"

#include <algorithm>
#include <cstring>

#include "scenario/step_text.h"
#include "text/line_colours.h"
#include "text/visible_qstring.h"

using namespace Qt::StringLiterals;

namespace scenario {
namespace {

// Inputs and the run's notes may come thick between two lines (a scenario of many steps): the
// ring of them is this many times the lines'.
constexpr std::size_t kEventsPerLine = 4;

QString Stamp(Duration time) {
  return u"[%1 ms]"_s.arg(QString::number(double(time.count()) / 1000.0, 'f', 1), 10);
}

// A port word as a port line with all its digits, so that words read alike whatever the client
// wrote ("1:$40000" is 1:$00040000).
QString PortLine(int port, gpio::PortWord word) { return u"%1:"_s.arg(port) + FormatWord(word); }

// Out of line, so that it is the library's memcpy that runs.
[[gnu::noinline]] void CopyBytes(char* to, std::string_view from) {
  if (!from.empty()) std::memcpy(to, from.data(), from.size());
}

}  // namespace

Transcript::Transcript(int lines, std::function<Duration()> now)
    : now_(std::move(now)),
      capacity_(std::size_t(std::max(lines, 0))),
      // One slot more than kept: the newest line is written in place before it is known whether
      // it folds into the one before, with no copy and the oldest kept line still whole.
      lines_(capacity_ > 0 ? capacity_ + 1 : 0),
      events_(lines > 0 ? std::size_t(lines) * kEventsPerLine + 16 : 0) {}

void Transcript::CommitPending() {
  if (!hasPending_) return;
  hasPending_ = false;
  linesNext_ = linesNext_ + 1 == lines_.size() ? 0 : linesNext_ + 1;
  linesKept_ = std::min(linesKept_ + 1, capacity_);
}

void Transcript::AddEvent(QString text) {
  if (events_.empty()) return;
  CommitPending();
  Event& e = events_[eventsNext_];
  e.seq = seq_++;
  e.time = now_();
  e.text = std::move(text);
  eventsNext_ = (eventsNext_ + 1) % events_.size();
  eventsKept_ = std::min(eventsKept_ + 1, events_.size());
}

void Transcript::Note(const QString& text) { AddEvent(u"* "_s + text); }

void Transcript::ClientLine(std::string_view line, LineNuls /*nuls*/) {
  if (lines_.empty()) return;
  ++linesSeen_;
  ++entries_;
  CommitPending();
  hasPending_ = true;
  Line& pending = lines_[linesNext_];
  pending.seq = seq_++;
  pending.time = now_();
  pending.cut = line.size() > kLineBytes;
  // Copied by the library's memcpy: the compiler's own inline copy of a short string starts
  // slowly, and a flood of short lines pays it on every line.
  const std::string_view kept = line.substr(0, kLineBytes);
  if (pending.bytes.size() < kept.size()) pending.bytes.resize(kept.size());
  CopyBytes(pending.bytes.data(), kept);
  pending.bytes.resize(kept.size());
  pending.words = 0;
}

void Transcript::OutputWord(int port, gpio::PortWord word) {
  if (!hasPending_) return;
  Line& pending = lines_[linesNext_];
  // The newest line set the word. It folds into the line before it when that one set words too
  // and nothing came between them.
  if (linesKept_ > 0) {
    Line& last = lines_[linesNext_ == 0 ? lines_.size() - 1 : linesNext_ - 1];
    if (last.words > 0 && last.seq + 1 == pending.seq) {
      ++last.words;
      last.seq = pending.seq;
      last.time = pending.time;
      last.port = port;
      last.word = word;
      hasPending_ = false;
      --entries_;
      return;
    }
  }
  pending.words = 1;
  pending.port = port;
  pending.word = word;
}

void Transcript::InputWord(int port, gpio::PortWord word) {
  AddEvent(u"> "_s + PortLine(port, word));
}

void Transcript::ClientEnded(const TClientEnd& end) {
  AddEvent(u"* the client ended with "_s + FormatEnd(end));
}

void Transcript::ClientStartFailed(const TStartFailure& failure) {
  AddEvent(u"* the client could not be started: "_s + Visible(failure.reason));
}

void Transcript::ClientRestarted() { AddEvent(u"* the client was restarted"_s); }

QString Transcript::Shown(const Line& line) const {
  if (line.words > 1)
    return u"| … %1 port words, last %2"_s.arg(line.words).arg(PortLine(line.port, line.word));
  if (line.words == 1) return u"| "_s + PortLine(line.port, line.word);
  QString text = u"| "_s + (logcolour::HasEscape(line.bytes) ? Visible(logcolour::Shown(line.bytes))
                                                             : Visible(line.bytes));
  if (line.cut) text += u"…"_s;
  return text;
}

QStringList Transcript::Lines(int count) const {
  QStringList out;
  if (lines_.empty() || count <= 0) return out;
  // The client's lines to show, oldest first, the pending one last.
  std::vector<const Line*> shown;
  const std::size_t wanted = std::size_t(count);
  if (hasPending_) shown.push_back(&lines_[linesNext_]);
  for (std::size_t i = 0; i < linesKept_ && shown.size() < wanted; ++i)
    shown.push_back(&lines_[(linesNext_ + lines_.size() - 1 - i) % lines_.size()]);
  std::reverse(shown.begin(), shown.end());
  // Events before the first line shown belong to lines not shown, unless every line is shown.
  const bool allLines = entries_ == shown.size();
  const std::uint64_t from = allLines || shown.empty() ? 0 : shown.front()->seq;
  std::vector<const Event*> events;
  for (std::size_t i = 0; i < eventsKept_; ++i) {
    const Event& e = events_[(eventsNext_ + events_.size() - eventsKept_ + i) % events_.size()];
    if (e.seq >= from) events.push_back(&e);
  }
  if (!allLines) {
    std::uint64_t represented = 0;
    for (const Line* line : shown) represented += std::max<std::uint64_t>(line->words, 1);
    const std::uint64_t left = linesSeen_ - represented;
    out << u"(%1 earlier %2 of the client left out)"_s.arg(left).arg(left == 1 ? u"line"_s
                                                                               : u"lines"_s);
  }
  std::size_t l = 0, e = 0;
  while (l < shown.size() || e < events.size()) {
    const bool lineFirst =
        e == events.size() || (l < shown.size() && shown[l]->seq < events[e]->seq);
    if (lineFirst) {
      out << Stamp(shown[l]->time) + u' ' + Shown(*shown[l]);
      ++l;
    } else {
      out << Stamp(events[e]->time) + u' ' + events[e]->text;
      ++e;
    }
  }
  return out;
}

QString TranscriptBlock(const QStringList& lines, bool simulated) {
  if (lines.isEmpty()) return {};
  QString text = simulated ? u"  what happened last (simulated time since the client started):"_s
                           : u"  what happened last (time since the client started):"_s;
  for (const QString& line : lines) text += u"\n    "_s + line;
  return text;
}

}  // namespace scenario
