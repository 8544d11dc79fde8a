#include "window_scenario/session_recorder.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

#include "output/whole_file.h"

using namespace Qt::StringLiterals;

namespace {

// A double-quoted YAML scalar: any name or path reads back as written.
QString Quoted(const QString& text) {
  QString out = u"\""_s;
  for (const QChar c : text) {
    if (c == u'"' || c == u'\\')
      out += u'\\' + QString(c);
    else if (c.unicode() < 0x20)
      out += u"\\x%1"_s.arg(uint(c.unicode()), 2, 16, QChar(u'0'));
    else
      out += c;
  }
  return out + u'"';
}

QString Hex(gpio::PortWord word) {
  return u"0x"_s + QString::number(word, 16).rightJustified(8, u'0').toUpper();
}

}  // namespace

SessionRecorder::SessionRecorder(QString path, QString client, Clock clock)
    : path_(std::move(path)), client_(std::move(client)), clock_(std::move(clock)) {
  elapsed_.start();
  if (!clock_) clock_ = [this] { return std::chrono::milliseconds(elapsed_.elapsed()); };
}

QString SessionRecorder::Probe(const QString& path) {
  if (path.isEmpty()) return u"the recording needs a file name"_s;
  if (QFileInfo(path).isDir()) return u"cannot record to %1: it is a folder"_s.arg(path);
  // The real write goes the same way: a temporary file beside it, renamed at the end. Cancelled
  // here, it leaves nothing behind, and a file already there is untouched.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return u"cannot record to %1: %2"_s.arg(path, file.errorString());
  file.cancelWriting();
  return {};
}

void SessionRecorder::InputWord(int port, gpio::PortWord word) {
  if (end_) {
    ++clicksAfterEnd_;
    return;
  }
  clicks_.push_back({clock_(), port, word});
}

void SessionRecorder::OutputWord(int port, gpio::PortWord word) {
  if (port < 0 || port >= gpio::kPortCount) return;
  outputs_[port] = word;
  outputOrder_[port] = ++outputs_seen_;
  ledLit_ = gpio::LedLit(word);
}

void SessionRecorder::ClientEnded(const TClientEnd& end) {
  if (!end_) end_ = end;
}

QString SessionRecorder::Text() const {
  QString text;
  text +=
      u"# A session recorded in the VORLIK board window: the clicks, with the time between "
      "them,\n# then what the window showed at the end.\n"_s;
  text += u"name: %1\nversion: 1\n"_s.arg(Quoted(QFileInfo(path_).completeBaseName()));
  if (!client_.isEmpty()) text += u"client: %1\n"_s.arg(Quoted(client_));
  text += u"steps:\n"_s;
  std::chrono::milliseconds last{0};
  for (const Click& click : clicks_) {
    if (click.at > last) text += u"  - delay: %1ms\n"_s.arg(click.at.count() - last.count());
    last = std::max(last, click.at);
    text += u"  - set-input: {port: %1, word: %2}\n"_s.arg(click.port).arg(Hex(click.word));
  }
  if (clicksAfterEnd_ > 0)
    text +=
        u"  # %1 click(s) after the client had ended reached no client.\n"_s.arg(clicksAfterEnd_);

  std::vector<int> ports;
  for (int port = 0; port < gpio::kPortCount; ++port)
    if (outputs_[port]) ports.push_back(port);
  if (!ports.empty()) {
    text += u"  # The last word of each port, in the order they came.\n"_s;
    std::vector<int> byArrival = ports;
    std::sort(byArrival.begin(), byArrival.end(),
              [this](int a, int b) { return outputOrder_[a] < outputOrder_[b]; });
    for (const int port : byArrival)
      text += u"  - wait-output: {port: %1, word: %2}\n"_s.arg(port).arg(Hex(*outputs_[port]));
    for (const int port : ports)
      text += u"  - expect-output: {port: %1, word: %2}\n"_s.arg(port).arg(Hex(*outputs_[port]));
  }
  text += u"  - expect-led: %1\n"_s.arg(ledLit_ ? u"on"_s : u"off"_s);
  if (end_)
    text += end_->signalled ? u"  - expect-exit: {signal: %1}\n"_s.arg(end_->code)
                            : u"  - expect-exit: {code: %1}\n"_s.arg(end_->code);
  return text;
}

QString SessionRecorder::Write() const {
  // Whole or not at all: a full disk keeps the recording that was there.
  const QByteArray bytes = Text().toUtf8();
  const std::string error = output::WriteWhole(QFile::encodeName(path_).toStdString(),
                                               std::string_view(bytes.constData(), bytes.size()));
  return error.empty() ? QString() : u"cannot record to "_s + QString::fromLocal8Bit(error);
}
