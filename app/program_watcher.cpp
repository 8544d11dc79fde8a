#include "app/program_watcher.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <algorithm>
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
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { Changed(true); });
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this,
          [this](const QString& folder) { Changed(folder == folder_); });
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

std::optional<ProgramWatcher::Node> ProgramWatcher::NodeAt(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
  return Node{path, info.st_dev, info.st_ino, S_ISDIR(info.st_mode)};
}

void ProgramWatcher::Watch() {
  WatchFolders();
  WatchFile();
}

// A file renamed over ours, or made anew, is another file. Qt drops the watch of a file that is
// gone, but keeps the one of a file renamed over while it is still open (a running client holds
// its program): that watch would hear nothing of the new file.
void ProgramWatcher::WatchFile() {
  const std::optional<Node> now = NodeAt(path_);
  const auto watched = [this] {
    return watcher_->files().contains(path_) || watcher_->directories().contains(path_);
  };
  if (now == fileWatch_ && (!now || watched())) return;
  if (watched()) watcher_->removePath(path_);
  fileWatch_.reset();
  if (now && watcher_->addPath(path_)) fileWatch_ = now;
}

// The folders whose change can change what the path names: the program's folder (or, while it is
// missing, none) and every folder above it that is there, up to the root. A folder moved away or
// removed tells its own watch nothing Qt passes on; the folder above sees it go, and come back.
std::vector<ProgramWatcher::Node> ProgramWatcher::Folders() const {
  std::vector<Node> folders;
  for (QString at = folder_;;) {
    if (const std::optional<Node> node = NodeAt(at); node && node->folder) folders.push_back(*node);
    const QString above = QFileInfo(at).path();
    if (above == at) return folders;
    at = above;
  }
}

void ProgramWatcher::WatchFolders() {
  // A folder made below a watched one before that watch held told it nothing: look again until
  // the folders stay as they are.
  for (std::vector<Node> folders = Folders();;) {
    const auto watching = [this](const Node& node) {
      return std::find(folderWatches_.begin(), folderWatches_.end(), node) !=
                 folderWatches_.end() &&
             watcher_->directories().contains(node.path);
    };
    std::vector<Node> placed;
    for (const Node& old : folderWatches_)
      if (std::find(folders.begin(), folders.end(), old) == folders.end() &&
          watcher_->directories().contains(old.path))
        watcher_->removePath(old.path);
    for (const Node& node : folders) {
      if (watching(node)) {
        placed.push_back(node);
        continue;
      }
      // A watch of that name is on the folder that had it before.
      if (watcher_->directories().contains(node.path)) watcher_->removePath(node.path);
      if (watcher_->addPath(node.path)) placed.push_back(node);
    }
    folderWatches_ = std::move(placed);
    std::vector<Node> now = Folders();
    if (now == folders) return;
    folders = std::move(now);
  }
}

void ProgramWatcher::Changed(bool ownFolder) {
  Watch();
  const std::optional<Identity> now = Look(path_);
  // A folder above changes with everything in it: only a change of the file itself counts there.
  if (!ownFolder && now == seen_) return;
  seen_ = now;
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
