#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QFileSystemWatcher;
class QTimer;

// Tells when a program file has been rebuilt: rewritten where it lies, or replaced by a new file
// renamed over it, as linkers do. A new build counts once the file has stayed the same for
// `settle` (a build that rewrites it a hundred times a second gives one new build once it stops);
// a missing file counts for nothing, and a file that comes back exactly as it was (the same inode,
// size and times) neither. The file, its folder and every folder above are watched, each watch on
// what its path names now: a rename over the file takes the file's watch with it, and a file
// missing for a while comes back in the folder; a new file in the file's place is watched (also
// one renamed over it while the old one is still open, as a running client holds it); a folder
// made anew (`rm -rf X; mkdir X`, `mv X X.old; mkdir X`), at any depth, is seen going and coming
// back from the folder above, and watched once it is there. A folder above counts only for what
// it changes of the file.
class ProgramWatcher : public QObject {
 public:
  ProgramWatcher(QString path, std::chrono::milliseconds settle, QObject* parent = nullptr);
  ~ProgramWatcher() override;

  // A new build that is executable: the client should be started from it.
  std::function<void()> OnRebuilt;
  // A new build that cannot be run as it is (`why`: "not executable", "a folder, not a program").
  std::function<void(const QString& why)> OnNotRunnable;

  const QString& Path() const { return path_; }

 private:
  // What tells one build of the file from another.
  struct Identity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long modified = 0;  // ns
    long long changed = 0;   // ns: chmod too
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  // What a watch is on: the file or folder a path named when the watch was placed.
  struct Node {
    QString path;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool folder = false;
    friend bool operator==(const Node&, const Node&) = default;
  };
  static std::optional<Identity> Look(const QString& path);
  static std::optional<Node> NodeAt(const QString& path);
  std::vector<Node> Folders() const;
  void Changed(bool ownFolder);
  void Settled();
  void Watch();
  void WatchFile();
  void WatchFolders();

  QString path_;
  QString folder_;
  QFileSystemWatcher* watcher_;
  std::optional<Node> fileWatch_;    // what the file's watch is on
  std::vector<Node> folderWatches_;  // what the folders' watches are on (see Folders)
  QTimer* settle_;
  std::optional<Identity> current_;  // the build the client runs, or was last told
  std::optional<Identity> seen_;     // the file at the last change
};
