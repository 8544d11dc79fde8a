#pragma once

// A machine made busy for as long as an object lives: stress-ng with so many busy loops, in a
// process group of its own, ended with the whole group (its workers too) however the test that
// made it ends, even by a failed QVERIFY's early return.
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QThread>
#include <memory>

namespace machine_load {

struct ProcStat {
  char state = 0;  // 0: no such process
  qint64 group = 0;
};

inline ProcStat ReadProcStat(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray text = file.readAll();
  // The command name may hold spaces and parentheses; the fields start after the last ')'.
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return {};
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  if (fields.size() < 3 || fields[0].isEmpty()) return {};
  return {fields[0].at(0), fields[2].toLongLong()};
}

// Live (not zombie) processes whose process group is `group`.
inline QList<qint64> LiveMembersOf(qint64 group) {
  QList<qint64> members;
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
  for (const QString& entry : entries) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number) continue;
    const ProcStat stat = ReadProcStat(pid);
    if (stat.state != 0 && stat.state != 'Z' && stat.group == group) members.append(pid);
  }
  return members;
}

// Every group a Load of this process has made: what the test's cleanup looks for.
inline QList<qint64>& GroupsMade() {
  static QList<qint64> groups;
  return groups;
}

// What is left running of every Load this process made: empty once each has ended.
inline QList<qint64> Leftovers() {
  QList<qint64> left;
  for (const qint64 group : GroupsMade()) left += LiveMembersOf(group);
  return left;
}

// So many busy loops: none, half the processors, or twice as many as there are.
enum class Level { Idle, HalfTheCores, OverSubscribed };

inline int LoopsFor(Level level) {
  const int processors = std::max(1, QThread::idealThreadCount());
  switch (level) {
    case Level::Idle:
      return 0;
    case Level::HalfTheCores:
      return std::max(1, processors / 2);
    case Level::OverSubscribed:
      return processors * 2;
  }
  return 0;
}

class Load {
 public:
  // Returns once every busy loop runs (or could not be started: then Error() says why).
  explicit Load(Level level) : loops_(LoopsFor(level)) {
    if (loops_ == 0) return;
    stress_ = std::make_unique<QProcess>();
    stress_->setStandardOutputFile(QProcess::nullDevice());
    stress_->setStandardErrorFile(QProcess::nullDevice());
    // A group of its own, so that its workers end with it; its own --timeout ends it should this
    // process be killed before it can.
    stress_->setChildProcessModifier([] { ::setpgid(0, 0); });
    stress_->start(QStringLiteral("stress-ng"),
                   {QStringLiteral("--cpu"), QString::number(loops_), QStringLiteral("--timeout"),
                    QStringLiteral("900s"), QStringLiteral("--quiet")});
    if (!stress_->waitForStarted(-1)) {
      error_ = QStringLiteral("stress-ng cannot be started: ") + stress_->errorString();
      return;
    }
    group_ = stress_->processId();
    GroupsMade().append(group_);
    // Only a bound on a hang: the workers are there within moments.
    QElapsedTimer waited;
    waited.start();
    while (LiveMembersOf(group_).size() < loops_ + 1) {
      if (stress_->state() != QProcess::Running || waited.elapsed() > 60000) {
        error_ = QStringLiteral("stress-ng did not start its %1 workers").arg(loops_);
        return;
      }
      QThread::msleep(10);
    }
  }
  ~Load() { End(); }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

  int Loops() const { return loops_; }
  QString Error() const { return error_; }

  // Ends the whole group and reaps stress-ng; the workers, reparented, are reaped by whoever
  // adopted them.
  void End() {
    if (!stress_) return;
    if (group_ > 0) ::kill(pid_t(-group_), SIGKILL);
    stress_->waitForFinished(-1);
    stress_.reset();
    if (group_ <= 0) return;
    // Only a bound on a hang: SIGKILL cannot be ignored.
    QElapsedTimer waited;
    waited.start();
    while (!LiveMembersOf(group_).isEmpty() && waited.elapsed() < 60000) QThread::msleep(10);
  }

 private:
  int loops_ = 0;
  qint64 group_ = 0;
  QString error_;
  std::unique_ptr<QProcess> stress_;
};

}  // namespace machine_load
