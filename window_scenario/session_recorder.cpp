#include "window_scenario/session_recorder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "output/whole_file.h"
#include "scenario/yaml_scalars.h"

using namespace Qt::StringLiterals;

namespace {

// The client as the scenario names it (see the constructor).
QString ClientAsWritten(const QString& recording, const QString& client) {
  if (client.isEmpty() || QDir::isAbsolutePath(client)) return QDir::cleanPath(client);
  const QString absolute = QDir::current().absoluteFilePath(client);
  return QDir(QFileInfo(recording).absolutePath()).relativeFilePath(absolute);
}

}  // namespace

SessionRecorder::SessionRecorder(QString path, QString client, Clock clock)
    : path_(std::move(path)), client_(ClientAsWritten(path_, client)), clock_(std::move(clock)) {
  elapsed_.start();
  if (!clock_) clock_ = [this] { return std::chrono::milliseconds(elapsed_.elapsed()); };
}

SessionRecorder::~SessionRecorder() {
  if (progressFd_ >= 0) ::close(progressFd_);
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

std::chrono::milliseconds SessionRecorder::Now() {
  const std::chrono::milliseconds now = clock_();
  if (!origin_) origin_ = now;
  return now - *origin_;
}

void SessionRecorder::InputWord(int port, gpio::PortWord word) {
  entries_.push_back({Entry::Click, Now(), port, word, {}});
}

void SessionRecorder::OutputWord(int port, gpio::PortWord word) {
  if (port < 0 || port >= gpio::kPortCount) return;
  outputs_[port] = word;
  outputOrder_[port] = ++outputs_seen_;
  ledLit_ = gpio::LedLit(word);
}

void SessionRecorder::ClientEnded(const TClientEnd& end) {
  if (end_) return;
  end_ = end;
  entries_.push_back({Entry::End, Now(), 0, 0, end});
}

void SessionRecorder::ClientRestarted() {
  end_.reset();
  entries_.push_back({Entry::Restart, Now(), 0, 0, {}});
}

QString SessionRecorder::Header() const {
  QString text;
  text +=
      u"# A session recorded in the VORLIK board window: the clicks, with the time between "
      "them,\n# then what the window showed at the end.\n"_s;
  text +=
      u"name: %1\nversion: 1\n"_s.arg(scenario::YamlQuoted(QFileInfo(path_).completeBaseName()));
  if (!client_.isEmpty()) text += u"client: %1\n"_s.arg(scenario::YamlQuoted(client_));
  return text + u"steps:\n"_s;
}

QString SessionRecorder::Steps(std::size_t from, std::size_t to,
                               std::chrono::milliseconds& last) const {
  QString text;
  for (std::size_t i = from; i < to; ++i) {
    const Entry& entry = entries_[i];
    switch (entry.kind) {
      case Entry::Click:
        if (entry.at > last) text += u"  - delay: %1ms\n"_s.arg(entry.at.count() - last.count());
        text += u"  - set-input: {port: %1, word: %2}\n"_s.arg(entry.port)
                    .arg(scenario::YamlWord(entry.word));
        break;
      case Entry::End:
        // The replay waits for the end itself, which takes the time the session took.
        text += entry.end.signalled ? u"  - expect-exit: {signal: %1}\n"_s.arg(entry.end.code)
                                    : u"  - expect-exit: {code: %1}\n"_s.arg(entry.end.code);
        break;
      case Entry::Restart:
        text += LostClicks(i);
        if (entry.at > last) text += u"  - delay: %1ms\n"_s.arg(entry.at.count() - last.count());
        text += u"  - restart-client: {}\n"_s;
        break;
    }
    last = std::max(last, entry.at);
  }
  return text;
}

QString SessionRecorder::LostClicks(std::size_t before) const {
  // The clicks back to the client's end; none when the client had not ended.
  int clicks = 0;
  for (std::size_t i = before; i-- > 0;) {
    if (entries_[i].kind == Entry::End) {
      if (clicks == 0) return {};
      // In the replay they set the INPUT rows, which a restart sends, and reach no client either.
      return u"  # %1 click(s) after the client had ended reached no client.\n"_s.arg(clicks);
    }
    if (entries_[i].kind == Entry::Restart) return {};
    ++clicks;
  }
  return {};
}

QString SessionRecorder::Text() const {
  std::chrono::milliseconds last{0};
  QString text = Header() + Steps(0, entries_.size(), last) + LostClicks(entries_.size());
  std::vector<int> ports;
  for (int port = 0; port < gpio::kPortCount; ++port)
    if (outputs_[port]) ports.push_back(port);
  if (!ports.empty()) {
    text += u"  # The last word of each port, in the order they came.\n"_s;
    std::vector<int> byArrival = ports;
    std::sort(byArrival.begin(), byArrival.end(),
              [this](int a, int b) { return outputOrder_[a] < outputOrder_[b]; });
    for (const int port : byArrival)
      text += u"  - wait-output: {port: %1, word: %2}\n"_s.arg(port).arg(
          scenario::YamlWord(*outputs_[port]));
    for (const int port : ports)
      text += u"  - expect-output: {port: %1, word: %2}\n"_s.arg(port).arg(
          scenario::YamlWord(*outputs_[port]));
  }
  text += u"  - expect-led: %1\n"_s.arg(ledLit_ ? u"on"_s : u"off"_s);
  return text;
}

QString SessionRecorder::Write() {
  // Whole or not at all: a full disk keeps the recording that was there.
  const QByteArray bytes = Text().toUtf8();
  const std::string why = output::TryWriteWhole(QFile::encodeName(path_).toStdString(),
                                                std::string_view(bytes.constData(), bytes.size()));
  if (!why.empty()) return u"cannot record to %1: %2"_s.arg(path_, QString::fromLocal8Bit(why));
  // The file saved as it went has been replaced; nothing more goes into it.
  progressTimer_.reset();
  if (progressFd_ >= 0) ::close(std::exchange(progressFd_, -1));
  progressFailed_ = true;
  return {};
}

namespace {

int WriteAll(int fd, const QByteArray& bytes) {
  return output::WriteAll(fd, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

}  // namespace

QString SessionRecorder::SaveProgress() {
  if (progressFailed_ || saved_ == entries_.size()) return {};
  const QString error = [&]() -> QString {
    QByteArray bytes;
    if (progressFd_ < 0) {
      // A file of its own beside the path, renamed over it once it holds a whole scenario: the
      // path never shows a half-written header, and an older file stays until then.
      QByteArray temp = QFile::encodeName(path_) + ".XXXXXX";
      const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
      if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
      bytes = Header().toUtf8() + Steps(0, entries_.size(), savedLast_).toUtf8();
      // A scenario file is readable as QSaveFile leaves it, not only by us as mkstemp makes it.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      if (::fchmod(fd, 0666 & ~mask) != 0 || WriteAll(fd, bytes) != 0 ||
          ::rename(temp.constData(), QFile::encodeName(path_).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(temp.constData());
        ::close(fd);
        return why;
      }
      progressFd_ = fd;
    } else {
      std::chrono::milliseconds last = savedLast_;
      bytes = Steps(saved_, entries_.size(), last).toUtf8();
      if (const int code = WriteAll(progressFd_, bytes); code != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(code));
        // A full disk may have taken part of it: the file is cut back to its last whole step.
        [[maybe_unused]] const int cut = ::ftruncate(progressFd_, off_t(savedBytes_));
        return why;
      }
      savedLast_ = last;
    }
    savedBytes_ += bytes.size();
    saved_ = entries_.size();
    return {};
  }();
  if (error.isEmpty()) return {};
  progressFailed_ = true;
  return u"cannot record to %1 as the session goes: %2"_s.arg(path_, error);
}

void SessionRecorder::SaveProgressEvery(std::chrono::milliseconds interval,
                                        std::function<void(const QString&)> failed) {
  progressTimer_ = std::make_unique<QTimer>();
  progressTimer_->setTimerType(Qt::CoarseTimer);
  QObject::connect(progressTimer_.get(), &QTimer::timeout, [this, failed = std::move(failed)] {
    if (const QString error = SaveProgress(); !error.isEmpty() && failed) failed(error);
  });
  progressTimer_->start(interval);
}
