// The guard that keeps the link from ending a stranger's process group: it ends a group only while
// a child of ours is in it. Plain processes made with fork, no client.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>

#include "client/process_group.h"

namespace {

// The pid of a process that is in `group` but is no child of ours: a child makes the group, forks
// a sleeper into it and exits. When this process is a subreaper, the sleeper becomes our child.
struct Leftover {
  pid_t group = 0;
  pid_t sleeper = 0;
};

Leftover LeaveASleeperBehind() {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t leader = ::fork();
  if (leader == 0) {
    ::setpgid(0, 0);
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      for (;;) ::pause();
    }
    (void)!::write(pipeFds[1], &sleeper, sizeof sleeper);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  Leftover leftover{leader, 0};
  (void)!::read(pipeFds[0], &leftover.sleeper, sizeof leftover.sleeper);
  ::close(pipeFds[0]);
  ::waitpid(leader, nullptr, 0);
  return leftover;
}

bool Alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

}  // namespace

class tst_ProcessGroup : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Before AdoptOrphans: this process is no subreaper yet.
  void aGroupOfOursIsEnded();
  void aGroupWithoutChildrenOfOursIsLeftAlone();
  void noGroup();
  // After: what a child leaves behind is ours.
  void adoptedLeftoversAreEndedAndReaped();
};

void tst_ProcessGroup::aGroupOfOursIsEnded() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    for (;;) ::pause();
  }
  ::setpgid(child, child);  // either side may run first
  QVERIFY(process_group::HoldsChildOfOurs(child));
  QVERIFY(process_group::KillIfOurs(child));
  QVERIFY(process_group::Reap(child, 5000));
  QCOMPARE(::kill(child, 0), -1);
  QVERIFY(!process_group::HoldsChildOfOurs(child));
}

void tst_ProcessGroup::aGroupWithoutChildrenOfOursIsLeftAlone() {
  // The sleeper stands for a stranger who got the group's number: init is its parent, not us.
  const Leftover leftover = LeaveASleeperBehind();
  QVERIFY(leftover.sleeper > 0);
  const auto cleanup = qScopeGuard([&] { ::kill(leftover.sleeper, SIGKILL); });
  QCOMPARE(::getpgid(leftover.sleeper), leftover.group);
  QVERIFY(!process_group::HoldsChildOfOurs(leftover.group));
  QVERIFY(!process_group::KillIfOurs(leftover.group));
  QVERIFY(process_group::Reap(leftover.group, 0));
  QVERIFY(Alive(leftover.sleeper));
}

void tst_ProcessGroup::noGroup() {
  QVERIFY(!process_group::HoldsChildOfOurs(0));
  QVERIFY(!process_group::KillIfOurs(0));
  QVERIFY(!process_group::KillIfOurs(-1));
  QVERIFY(process_group::Reap(0, 0));
}

void tst_ProcessGroup::adoptedLeftoversAreEndedAndReaped() {
  process_group::AdoptOrphans();
  const Leftover leftover = LeaveASleeperBehind();
  QVERIFY(leftover.sleeper > 0);
  // Should a check fail, the sleeper must not outlive the test (it holds the runner's output).
  const auto cleanup = qScopeGuard([&] { ::kill(leftover.sleeper, SIGKILL); });
  // Its parent died: it is our child now, not init's.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(leftover.sleeper));
  QVERIFY(stat.open(QIODevice::ReadOnly));
  const QByteArray text = stat.readAll();
  QCOMPARE(text.mid(text.lastIndexOf(')') + 4).split(' ').first().toLongLong(), qint64(::getpid()));
  QVERIFY(process_group::HoldsChildOfOurs(leftover.group));
  QVERIFY(process_group::KillIfOurs(leftover.group));
  QVERIFY(process_group::Reap(leftover.group, 5000));
  // Reaped, not a zombie of ours.
  QCOMPARE(::kill(leftover.sleeper, 0), -1);
  QCOMPARE(errno, ESRCH);
}

QTEST_GUILESS_MAIN(tst_ProcessGroup)
#include "tst_process_group.moc"
