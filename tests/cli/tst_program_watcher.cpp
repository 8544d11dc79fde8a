// The watch on the client's program file: what a build does to the file (written where it lies,
// renamed over it, removed, rewritten many times a second) and how many new builds that makes.
#include <unistd.h>

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "app/program_watcher.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr auto kSettle = 100ms;

bool WriteFile(const QString& path, const QByteArray& bytes, bool executable = true) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  if (file.write(bytes) != bytes.size()) return false;
  file.close();
  const auto mode = QFile::ReadOwner | QFile::WriteOwner;
  return QFile::setPermissions(path, executable ? mode | QFile::ExeOwner : mode);
}

// As `cp` over a file that is there: the file keeps its mode, and only its contents change.
bool CopyOver(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.exists() && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         file.write(bytes) == bytes.size();
}

// A build that writes a new file beside and renames it over the program.
bool RenameOver(const QString& path, const QByteArray& bytes) {
  const QString fresh = path + u".new"_s;
  return WriteFile(fresh, bytes) && ::rename(qPrintable(fresh), qPrintable(path)) == 0;
}

struct Counts {
  int rebuilt = 0;
  QStringList refused;
};

}  // namespace

class tst_ProgramWatcher : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString path_;

  // Lets `what` happen to the file (it may wait on the counts so far), waits until the builds and
  // refusals `expected` has have been counted, however long the machine takes, then three times
  // the settle time longer, so that one too many would show.
  Counts Watch(const Counts& expected, const std::function<void(const Counts&)>& what,
               std::chrono::milliseconds settle = kSettle) {
    ProgramWatcher watcher(path_, settle);
    Counts counts;
    watcher.OnRebuilt = [&] { ++counts.rebuilt; };
    watcher.OnNotRunnable = [&](const QString& why) { counts.refused << why; };
    what(counts);
    WaitFor([&] {
      return counts.rebuilt >= expected.rebuilt && counts.refused.size() >= expected.refused.size();
    });
    QTest::qWait(int(settle.count()) * 3);
    return counts;
  }

  // Runs the event loop until `done` holds, or a bound on a hang has passed; true if it holds.
  static bool WaitFor(const std::function<bool()>& done) {
    const QDeadlineTimer hang(30000);
    while (!done()) {
      if (hang.hasExpired()) return false;
      QTest::qWait(10);
    }
    return true;
  }

 private Q_SLOTS:
  void init() {
    path_ = dir_.filePath(u"fw"_s);
    QFile::remove(path_);
    QVERIFY(WriteFile(path_, "build 0"));
  }

  void eachWayOfBuilding_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("rebuilt");
    QTest::addColumn<QStringList>("refused");
    QTest::newRow("written where it lies") << u"in place"_s << 1 << QStringList();
    QTest::newRow("renamed over it") << u"rename"_s << 1 << QStringList();
    QTest::newRow("removed, then made anew") << u"remove, create"_s << 1 << QStringList();
    QTest::newRow("removed by a failed build") << u"remove"_s << 0 << QStringList();
    QTest::newRow("nothing happens") << u"nothing"_s << 0 << QStringList();
    QTest::newRow("another file in the folder") << u"other"_s << 0 << QStringList();
    QTest::newRow("not executable") << u"no x"_s << 0 << QStringList{u"not executable"_s};
    QTest::newRow("a hundred writes a second, for a second") << u"flood"_s << 1 << QStringList();
    QTest::newRow("three builds in a row") << u"three"_s << 3 << QStringList();
    QTest::newRow("not executable, then made so")
        << u"no x, chmod"_s << 1 << QStringList{u"not executable"_s};
  }
  void eachWayOfBuilding() {
    QFETCH(QString, how);
    QFETCH(int, rebuilt);
    QFETCH(QStringList, refused);
    // The flood's writes come 10 ms apart: a settle time far longer than that keeps a machine
    // that lets the test wait a while between two of them from counting two builds.
    const std::chrono::milliseconds settle = how == u"flood"_s ? 1000ms : kSettle;
    const Counts counts = Watch(
        {rebuilt, refused},
        [&](const Counts& sofar) {
          if (how == u"in place"_s) {
            QVERIFY(WriteFile(path_, "build 1, longer"));
          } else if (how == u"rename"_s) {
            QVERIFY(RenameOver(path_, "build 1"));
          } else if (how == u"remove, create"_s) {
            QVERIFY(QFile::remove(path_));
            QTest::qWait(int(kSettle.count()) * 3);
            QVERIFY(WriteFile(path_, "build 1"));
          } else if (how == u"remove"_s) {
            QVERIFY(QFile::remove(path_));
          } else if (how == u"other"_s) {
            QVERIFY(WriteFile(dir_.filePath(u"fw.o"_s), "object"));
          } else if (how == u"no x"_s) {
            QVERIFY(RenameOver(path_, "build 1"));
            QVERIFY(QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner));
          } else if (how == u"no x, chmod"_s) {
            QVERIFY(WriteFile(path_, "build 1", false));
            QVERIFY(WaitFor([&] { return !sofar.refused.isEmpty(); }));
            QVERIFY(QFile::setPermissions(path_,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
          } else if (how == u"flood"_s) {
            for (int i = 0; i < 100; ++i) {
              QVERIFY(i % 2 ? WriteFile(path_, "build " + QByteArray::number(i))
                            : RenameOver(path_, "build " + QByteArray::number(i)));
              QTest::qWait(10);
            }
          } else if (how == u"three"_s) {
            // Each build is counted before the next comes.
            for (int i = 1; i <= 3; ++i) {
              QVERIFY(i == 2 ? RenameOver(path_, "build 2")
                             : WriteFile(path_, "build " + QByteArray::number(i)));
              QVERIFY(WaitFor([&] { return sofar.rebuilt == i; }));
            }
          }
        },
        settle);
    QCOMPARE(counts.rebuilt, rebuilt);
    QCOMPARE(counts.refused, refused);
  }

  // The program's folder (or a folder above it) made anew, as `rm -rf X; mkdir X` or
  // `mv X X.old; mkdir X` does, then builds into the new one: each counts, as in the old folder.
  void aFolderMadeAnew_data() {
    QTest::addColumn<QStringList>("steps");  // done one after another, each given time to count
    QTest::addColumn<int>("rebuilt");
    QTest::newRow("removed and made anew, the program copied in, then rebuilt twice")
        << QStringList{u"rm -rf X"_s, u"mkdir X"_s, u"cp fw X/"_s, u"build in place"_s,
                       u"build renamed over"_s}
        << 3;
    QTest::newRow("moved away and a new one made, then built into twice")
        << QStringList{u"mv X X.old"_s, u"mkdir X"_s, u"build in place"_s, u"build in place"_s,
                       u"write X.old/fw"_s}
        << 2;
    QTest::newRow("removed, made anew a while later, then built into")
        << QStringList{u"rm -rf X"_s, u"wait"_s, u"mkdir X"_s, u"wait"_s, u"build in place"_s} << 1;
    QTest::newRow("the folder above it removed and made anew, then built into twice")
        << QStringList{u"rm -rf P"_s, u"mkdir -p P/X"_s, u"build in place"_s,
                       u"build renamed over"_s}
        << 2;
    QTest::newRow("removed and made anew twice, then built into")
        << QStringList{u"rm -rf X"_s, u"mkdir X"_s, u"rm -rf X"_s, u"mkdir X"_s,
                       u"build in place"_s}
        << 1;
    QTest::newRow("removed, not made anew") << QStringList{u"rm -rf X"_s} << 0;
    // A running client holds its old program file: the file renamed over is still there, and a
    // watch left on it would see nothing of the new one.
    QTest::newRow("renamed over while the old one is held open, then copied over in place")
        << QStringList{u"hold fw"_s, u"build renamed over"_s, u"cp over fw"_s} << 2;
  }
  void aFolderMadeAnew() {
    QFETCH(QStringList, steps);
    QFETCH(int, rebuilt);
    const QString parent = dir_.filePath(u"P"_s), folder = parent + u"/X"_s;
    const QString program = folder + u"/fw"_s, kept = dir_.filePath(u"fw.kept"_s);
    QVERIFY(QDir(parent).removeRecursively() && QDir().mkpath(folder));
    QVERIFY(WriteFile(program, "build 0") && WriteFile(kept, "a build from elsewhere"));
    QFile held(program);
    int build = 0;
    ProgramWatcher watcher(program, kSettle);
    Counts counts;
    watcher.OnRebuilt = [&] { ++counts.rebuilt; };
    watcher.OnNotRunnable = [&](const QString& why) { counts.refused << why; };
    for (const QString& step : steps) {
      if (step == u"rm -rf X"_s) {
        QVERIFY(QDir(folder).removeRecursively());
      } else if (step == u"rm -rf P"_s) {
        QVERIFY(QDir(parent).removeRecursively());
      } else if (step == u"mkdir X"_s) {
        QVERIFY(QDir().mkdir(folder));
      } else if (step == u"mkdir -p P/X"_s) {
        QVERIFY(QDir().mkpath(folder));
      } else if (step == u"mv X X.old"_s) {
        QVERIFY(::rename(qPrintable(folder), qPrintable(folder + u".old"_s)) == 0);
      } else if (step == u"cp fw X/"_s) {
        QVERIFY(QFile::copy(kept, program));
      } else if (step == u"build in place"_s) {
        QVERIFY(WriteFile(program, "build " + QByteArray::number(++build) + ", in place"));
      } else if (step == u"build renamed over"_s) {
        QVERIFY(RenameOver(program, "build " + QByteArray::number(++build) + ", renamed"));
      } else if (step == u"cp over fw"_s) {
        QVERIFY(CopyOver(program, "build " + QByteArray::number(++build) + ", copied over"));
      } else if (step == u"write X.old/fw"_s) {
        QVERIFY(WriteFile(folder + u".old/fw"_s, "a write to the old folder"));
      } else if (step == u"hold fw"_s) {
        QVERIFY(held.open(QIODevice::ReadOnly));
      } else if (step != u"wait"_s) {
        QFAIL(qPrintable(u"no such step: "_s + step));
      }
      QTest::qWait(int(kSettle.count()) * 3);
    }
    QTest::qWait(int(kSettle.count()) * 2);
    QCOMPARE(counts.rebuilt, rebuilt);
    QCOMPARE(counts.refused, QStringList());
  }

  // A program that is not there at first counts once it comes.
  void aProgramThatComesLater() {
    QVERIFY(QFile::remove(path_));
    const Counts counts = Watch({1, {}}, [&](const Counts&) {
      QTest::qWait(50);
      QVERIFY(RenameOver(path_, "build 1"));
    });
    QCOMPARE(counts.rebuilt, 1);
  }
};

QTEST_GUILESS_MAIN(tst_ProgramWatcher)
#include "tst_program_watcher.moc"
