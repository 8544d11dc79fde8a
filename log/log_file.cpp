#include "log/log_file.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdint>

using namespace Qt::StringLiterals;

namespace {

// Hands one line of the file to `put` in pieces, in order: `prefix`, the line's text with its NUL
// bytes back where they came, LF. A run of NULs goes in pieces of bounded size, however long it
// is. Stops at the first piece `put` refuses; false then.
template <class Put>
bool PutLine(std::string_view prefix, std::string_view line, LineNuls nuls, const Put& put) {
  static constexpr char kZeros[4096] = {};
  if (!prefix.empty() && !put(prefix)) return false;
  std::size_t from = 0;
  for (const NulRun& run : nuls) {
    const std::size_t at = std::clamp(run.at, from, line.size());
    if (at > from && !put(line.substr(from, at - from))) return false;
    from = at;
    for (std::uint64_t left = run.count; left > 0;) {
      const std::size_t n = std::size_t(std::min<std::uint64_t>(left, sizeof kZeros));
      if (!put(std::string_view(kZeros, n))) return false;
      left -= n;
    }
  }
  if (from < line.size() && !put(line.substr(from))) return false;
  return put("\n");
}

}  // namespace

bool LogFile::Open(const QString& path, bool prefixed, QString* error, bool ordered) {
  prefixed_ = prefixed;
  ordered_ = ordered;
  told_ = false;
  const std::string why = file_.Open(QFile::encodeName(path).toStdString());
  if (why.empty()) return true;
  *error = QString::fromLocal8Bit(why);
  return false;
}

void LogFile::Failed(const QString& error) {
  if (told_) return;
  told_ = true;
  if (OnFailed) OnFailed(error);
}

void LogFile::Check(bool written) {
  if (!written) Failed(QString::fromLocal8Bit(file_.Error()));
}

void LogFile::WriteSoon() {
  if (!writeTimer_) {
    writeTimer_ = std::make_unique<QTimer>();
    writeTimer_->setSingleShot(true);
    writeTimer_->setInterval(kWriteWithin);
    QObject::connect(writeTimer_.get(), &QTimer::timeout, [this] { Check(file_.Flush()); });
  }
  if (!writeTimer_->isActive()) writeTimer_->start();
}

void LogFile::Line(std::size_t index, const QString& scenario, std::string_view line,
                   LineNuls nuls) {
  if (!file_.IsOpen()) return;
  const QByteArray prefix = prefixed_ ? u"[%1] "_s.arg(scenario).toUtf8() : QByteArray();
  const std::string_view start(prefix.constData(), std::size_t(prefix.size()));
  const auto toFile = [this](std::string_view piece) { return file_.Write(piece); };
  if (!ordered_ || index == next_) {
    Check(PutLine(start, line, nuls, toFile));
    WriteSoon();
    return;
  }
  std::unique_ptr<QTemporaryFile>& held = held_[index];
  if (!held) {
    held = std::make_unique<QTemporaryFile>(QDir::tempPath() + u"/vorlik-run-log-XXXXXX"_s);
    if (!held->open()) {
      // No room aside: the line goes to the file out of order rather than nowhere.
      held_.erase(index);
      Check(PutLine(start, line, nuls, toFile));
      WriteSoon();
      return;
    }
  }
  QTemporaryFile& aside = *held;
  const auto toAside = [&aside](std::string_view piece) {
    return aside.write(piece.data(), qint64(piece.size())) == qint64(piece.size());
  };
  if (!PutLine(start, line, nuls, toAside))
    Failed(u"%1: cannot hold a scenario's lines aside: %2"_s.arg(aside.fileName(),
                                                                 aside.errorString()));
}

void LogFile::Done(std::size_t index) {
  if (!ordered_ || index < next_) return;
  done_.insert(index);
  // Each finished scenario's held lines follow in order; the first unfinished one's lines so far
  // go too, and from then on straight to the file.
  for (;;) {
    const auto held = held_.find(next_);
    if (held != held_.end()) {
      QTemporaryFile& aside = *held->second;
      // What the file's buffer still held reaches the disk here, or is told as lost.
      if (!aside.flush() || !aside.seek(0))
        Failed(u"%1: cannot hold a scenario's lines aside: %2"_s.arg(aside.fileName(),
                                                                     aside.errorString()));
      while (!aside.atEnd()) {
        const QByteArray part = aside.read(1 << 16);
        if (part.isEmpty()) break;
        Check(file_.Write(std::string_view(part.constData(), std::size_t(part.size()))));
      }
      held_.erase(held);
      WriteSoon();
    }
    const auto done = done_.find(next_);
    if (done == done_.end()) break;
    done_.erase(done);
    ++next_;
  }
}

bool LogFile::Close() {
  if (!file_.IsOpen()) return !told_ && file_.Error().empty();
  // Whatever is still held (an interrupted run) comes in the order given.
  while (!held_.empty()) Done(next_);
  writeTimer_.reset();
  const std::string why = file_.Close();
  if (!why.empty()) Failed(QString::fromLocal8Bit(why));
  return !told_;
}
