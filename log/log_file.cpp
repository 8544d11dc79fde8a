#include "log/log_file.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

bool LogFile::Open(const QString& path, bool prefixed, QString* error, bool ordered) {
  prefixed_ = prefixed;
  ordered_ = ordered;
  told_ = false;
  const std::string why = file_.Open(QFile::encodeName(path).toStdString());
  if (why.empty()) return true;
  *error = QString::fromLocal8Bit(why);
  return false;
}

void LogFile::Check(bool written) {
  if (written || told_) return;
  told_ = true;
  if (OnFailed) OnFailed(QString::fromLocal8Bit(file_.Error()));
}

std::string LogFile::Text(const QString& scenario, std::string_view line) const {
  std::string text = prefixed_ ? u"[%1] "_s.arg(scenario).toUtf8().toStdString() : std::string();
  text.append(line);
  text.push_back('\n');
  return text;
}

void LogFile::Line(std::size_t index, const QString& scenario, std::string_view line) {
  if (!file_.IsOpen()) return;
  if (!ordered_ || index == next_) {
    Check(file_.Write(Text(scenario, line)));
    return;
  }
  std::unique_ptr<QTemporaryFile>& held = held_[index];
  if (!held) {
    held = std::make_unique<QTemporaryFile>(QDir::tempPath() + u"/vorlik-run-log-XXXXXX"_s);
    if (!held->open()) {
      // No room aside: the line goes to the file out of order rather than nowhere.
      held_.erase(index);
      Check(file_.Write(Text(scenario, line)));
      return;
    }
  }
  const std::string text = Text(scenario, line);
  if (held->write(text.data(), qint64(text.size())) != qint64(text.size()) && !told_) {
    told_ = true;
    if (OnFailed)
      OnFailed(u"%1: cannot hold a scenario's lines aside: %2"_s.arg(held->fileName(),
                                                                     held->errorString()));
  }
}

void LogFile::Done(std::size_t index) {
  if (!ordered_ || index < next_) return;
  done_.insert(index);
  // Each finished scenario's held lines follow in order; the first unfinished one's lines so far
  // go too, and from then on straight to the file.
  for (;;) {
    const auto held = held_.find(next_);
    if (held != held_.end()) {
      held->second->seek(0);
      while (!held->second->atEnd()) {
        const QByteArray part = held->second->read(1 << 16);
        Check(file_.Write(std::string_view(part.constData(), std::size_t(part.size()))));
      }
      held_.erase(held);
    }
    const auto done = done_.find(next_);
    if (done == done_.end()) break;
    done_.erase(done);
    ++next_;
  }
}

bool LogFile::Close(QString* error) {
  if (!file_.IsOpen()) return file_.Error().empty();
  // Whatever is still held (an interrupted run) comes in the order given.
  while (!held_.empty()) Done(next_);
  const std::string why = file_.Close();
  if (why.empty()) return true;
  *error = QString::fromLocal8Bit(why);
  return false;
}
