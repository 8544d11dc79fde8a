#include "app/program_watcher.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <utility>

using namespace Qt::StringLiterals;

ProgramWatcher::ProgramWatcher(QString path, std::chrono::milliseconds settle, QObject* parent)
    : QObject(parent),
      path_(std::move(path)),
      folder_(QFileInfo(path_).absolutePath()),
      watcher_(new QFileSystemWatcher(this)),
      settle_(new QTimer(this)) {
  settle_->setSingleShot(true);
  settle_->setInterval(settle);
  connect(settle_, &QTimer::timeout, this, &ProgramWatcher::Settled);
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, &ProgramWatcher::Changed);
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &ProgramWatcher::Changed);
  current_ = seen_ = Look(path_);
  Watch();
}

ProgramWatcher::~ProgramWatcher() = default;

std::optional<ProgramWatcher::Identity> ProgramWatcher::Look(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
  const auto ns = [](const timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; };
  return Identity{info.st_dev, info.st_ino, info.st_size, ns(info.st_mtim), ns(info.st_ctim)};
}

void ProgramWatcher::Watch() {
  // A file renamed over ours, or made anew, is another file: the old watch went with the old one.
  if (!watcher_->directories().contains(folder_)) watcher_->addPath(folder_);
  if (QFileInfo::exists(path_) && !watcher_->files().contains(path_)) watcher_->addPath(path_);
}

void ProgramWatcher::Changed() {
  Watch();
  seen_ = Look(path_);
  // Every change starts the wait anew: the build is there once the file stays as it is.
  settle_->start();
}

void ProgramWatcher::Settled() {
  Watch();
  const std::optional<Identity> now = Look(path_);
  if (now != seen_) {
    // Changed without a word from the watcher (a write it folded into an earlier one): wait on.
    seen_ = now;
    settle_->start();
    return;
  }
  // Missing: a failed build; the client that runs is left alone.
  if (!now || now == current_) return;
  current_ = now;
  const QFileInfo info(path_);
  if (info.isDir()) {
    if (OnNotRunnable) OnNotRunnable(u"a folder, not a program"_s);
  } else if (!info.isExecutable()) {
    if (OnNotRunnable) OnNotRunnable(u"not executable"_s);
  } else if (OnRebuilt) {
    OnRebuilt();
  }
}
