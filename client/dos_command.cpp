#include "client/dos_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <utility>

#include "client/process_group.h"

namespace {

bool IsRunnable(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable();
}

// A client that was just killed ends within milliseconds; this only guards against a process the
// kernel cannot end (stuck in the kernel), so closing the window never hangs for long.
constexpr int kStopWaitMs = 3000;

}  // namespace

TDosCommand::TDosCommand(QObject* parent) : QObject(parent) {
  sink_ = [this](std::string_view line, TOutputType outputType, bool replacesShownStart) {
    return Deliver(line, outputType, replacesShownStart);
  };
}

TDosCommand::~TDosCommand() { Stop(); }

QString TDosCommand::FindProgram(const QString& commandLine) {
  if (commandLine.isEmpty()) return {};
  if (commandLine.contains(u'/')) {
    // A path is taken as it is, but only an absolute one: a relative one would depend on the
    // current folder.
    return QDir::isAbsolutePath(commandLine) && IsRunnable(commandLine) ? commandLine : QString();
  }
  for (const QString& dir : SearchFolders()) {
    const QString candidate = dir + u'/' + commandLine;
    if (IsRunnable(candidate)) return candidate;
  }
  return {};
}

QStringList TDosCommand::SearchFolders() {
  // The usual search for a bare name starts with the front-end's own folder. The current folder
  // and relative PATH entries are skipped: a program planted where the user happens to start us
  // must never run.
  // Before the application object is made (a program checks its outputs against the client it
  // will run before that), the system says where the running program is, as Qt does later.
  QStringList folders{
      QCoreApplication::instance()
          ? QCoreApplication::applicationDirPath()
          : QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path()};
  const QStringList path = qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts);
  for (const QString& dir : path)
    if (QDir::isAbsolutePath(dir)) folders << dir;
  return folders;
}

void TDosCommand::Run() {
  if (process_) return;
  // One group at a time: whatever an earlier client left behind ends now.
  Stop();
  const QString program = FindProgram(CommandLine);
  if (program.isEmpty()) {
    StartFailed(TStartFailure{TStartFailure::NotFound, {}, {}});
    return;
  }
  framer_.Reset();
  ++runs_;
  process_ = new QProcess(this);
  process_->setProcessChannelMode(QProcess::MergedChannels);
  // The client's input is a pipe of our own, so that SendLine can write a line at once (QProcess
  // writes only on a later pass of the event loop, after the window's repaint).
  const int input = input_.Open() ? input_.ReadEnd() : -1;
  if (input >= 0) process_->setStandardInputFile(QProcess::nullDevice());
  // What the set-ups hand the client: descriptors kept across the exec, and its environment as
  // ours changed by them.
  std::vector<int> kept;
  std::vector<TChildExtras> extras;
  for (TChildSetup* setup : childSetups_) extras.push_back(setup->Prepare());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  bool changed = false;
  QStringList wrapper;
  for (const TChildExtras& extra : extras) {
    if (!extra.wrapper.isEmpty()) wrapper = extra.wrapper;
    kept.insert(kept.end(), extra.descriptors.begin(), extra.descriptors.end());
    for (const QString& name : extra.unset) {
      changed = changed || environment.contains(name);
      environment.remove(name);
    }
    for (const auto& [name, value] : extra.environment) {
      environment.insert(name, value);
      changed = true;
    }
  }
  if (changed) process_->setProcessEnvironment(environment);
  // A process group of its own lets Stop end whatever the client started as well. Should the
  // front-end itself die without stopping the link, the kernel ends the client with it.
  const pid_t frontEnd = ::getpid();
  process_->setChildProcessModifier([frontEnd, input, kept = std::move(kept)] {
    ::setpgid(0, 0);
    if (input >= 0) ::dup2(input, STDIN_FILENO);
    // Only the descriptors' flags are touched, as a child of a threaded parent must.
    for (const int fd : kept)
      if (const int flags = ::fcntl(fd, F_GETFD); flags >= 0)
        ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != frontEnd) ::_exit(127);
  });
  connect(process_, &QProcess::readyReadStandardOutput, this, &TDosCommand::ReadOutput);
  connect(process_, &QProcess::finished, this, &TDosCommand::Finished);
  connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    const InCall call(calling_, process_);
    if (error == QProcess::FailedToStart) {
      const TStartFailure failure{TStartFailure::CannotStart, process_->program(),
                                  process_->errorString()};
      Release();
      StartFailed(failure);
      return;
    }
    // A failed write means the client closed its input (QProcess has dropped the pipe) while it
    // may well run on. Without this, every later line would be queued for it, never sent and
    // never freed while the client lives; a closed write channel drops them instead.
    if (error == QProcess::WriteError) process_->closeWriteChannel();
  });
  startTime_ = std::chrono::steady_clock::now();
  // What the client leaves behind when it ends becomes ours, not init's: Stop can then tell that
  // the group is still the client's and reap what it ends.
  process_group::AdoptOrphans();
  if (wrapper.isEmpty())
    process_->start(program, {});
  else
    process_->start(wrapper.front(), wrapper.mid(1) << program);
  input_.CloseReadEnd();
  for (TChildSetup* setup : childSetups_) setup->Started();
  // The child has made its group before start returns (QProcess waits for the exec).
  if (process_) group_ = process_->processId();
  process_group::Claim(static_cast<pid_t>(group_));
}

void TDosCommand::ReadOutput() {
  // Each batch QProcess has read is one read for the framer: a CR at its end and an LF at the
  // start of the next are two line ends, as the client's reads would give.
  const std::uint64_t run = delivering_ = runs_;
  const InCall call(calling_, process_);
  while (process_ && runs_ == run) {
    const qint64 available = process_->bytesAvailable();
    if (available <= 0) return;
    chunk_.resize(available);
    const qint64 got = process_->read(chunk_.data(), available);
    if (got <= 0) return;
    if (OutputLines)
      OutputLines->ReadAt(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                startTime_),
          std::memchr(chunk_.constData(), '\x1b', static_cast<std::size_t>(got)) != nullptr);
    if (!framer_.Feed(std::string_view(chunk_.constData(), static_cast<std::size_t>(got)), sink_))
      return;
  }
}

void TDosCommand::DrainOutput() {
  // Each pass reads what the pipe holds and hands it to ReadOutput (readyRead is emitted inside);
  // it says false once nothing more is there.
  while (process_ && process_->state() != QProcess::NotRunning) {
    const InCall call(calling_, process_);
    if (!process_->waitForReadyRead(0)) break;
  }
}

void TDosCommand::Finished() {
  const std::uint64_t run = runs_;
  const InCall call(calling_, process_);
  ReadOutput();
  // A handler may have stopped the link, or restarted it: the new client is not the one that ended.
  if (!process_ || runs_ != run) return;
  // The client has ended: its unfinished line is complete now.
  delivering_ = run;
  if (!framer_.Finish(sink_)) return;
  const TClientEnd end{process_->exitStatus() == QProcess::CrashExit, process_->exitCode()};
  Release();
  for (std::size_t i = 0; i < terminatedListeners_.size(); ++i) terminatedListeners_[i](this, end);
}

void TDosCommand::StartFailed(const TStartFailure& failure) {
  for (std::size_t i = 0; i < startFailedListeners_.size(); ++i)
    startFailedListeners_[i](this, failure);
}

bool TDosCommand::Deliver(std::string_view line, TOutputType outputType, bool replacesShownStart) {
  if (OutputLines) {
    if (replacesShownStart)
      OutputLines->ReplaceLast(line);
    else
      OutputLines->Add(line);
  }
  // A listener may have stopped or restarted the link; then nothing more of this client is
  // delivered, to it or the next.
  const auto current = [this] { return process_ != nullptr && runs_ == delivering_; };
  for (std::size_t i = 0; i < lineListeners_.size() && current(); ++i)
    lineListeners_[i](this, line, outputType);
  return current();
}

void TDosCommand::SendLine(std::string_view text, bool eol) {
  // While the client starts, QProcess keeps the line until the pipe is there. Writing to a process
  // that has ended would only print a warning; the line goes nowhere.
  if (!process_ || process_->state() == QProcess::NotRunning) return;
  QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
  if (eol) bytes.append("\r\n", 2);
  // What the pipe does not take at once is queued, so a client that never reads its input costs
  // memory for the queued bytes but never blocks the caller.
  if (input_.InUse())
    input_.Write(bytes);
  else
    process_->write(bytes);
}

void TDosCommand::CloseInput() {
  if (!process_) return;
  if (input_.InUse())
    input_.EndInput();
  else
    process_->closeWriteChannel();
}

void TDosCommand::Stop() {
  const auto group = static_cast<pid_t>(std::exchange(group_, 0));
  bool clientReaped = true;
  if (process_) {
    // QProcess still emits while it is waited for and destroyed: detach first, so no line reaches
    // the target or the handler once Stop has begun.
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning) {
      const auto pid = static_cast<pid_t>(process_->processId());
      if (pid > 0) {
        // SIGKILL ends a client that ignores SIGTERM or is stopped. The direct kill covers a child
        // that has not yet made its group.
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
      }
      clientReaped = process_->waitForFinished(kStopWaitMs);
    }
    Release();
  } else {
    // The client has ended by itself; what it left in its group ends now.
    process_group::KillIfOurs(group);
  }
  // What the client left behind is ours to reap (see Run). The client itself is QProcess's: when
  // it could not be waited for, nothing is reaped here, lest it be taken from under QProcess.
  if (clientReaped) {
    process_group::Reap(group, kStopWaitMs);
    process_group::Unclaim(group);
  }
  // What escaped the group (setsid, setpgid) was handed to us as its parents ended: it ends too.
  process_group::EndEscaped(kStopWaitMs);
}

void TDosCommand::Restart() {
  Stop();
  Run();
}

void TDosCommand::Release() {
  if (!process_) return;
  QProcess* const process = std::exchange(process_, nullptr);
  input_.Close();
  for (TChildSetup* setup : childSetups_) setup->Released();
  process->disconnect(this);
  // A process that is calling us is deleted once its call has returned, from the event loop.
  // Any other goes now: restarts back to back (a scenario's restart-client steps) would otherwise
  // keep every old client's process, its buffers and notifiers, until the loop is reached again.
  if (std::find(calling_.begin(), calling_.end(), process) != calling_.end())
    process->deleteLater();
  else
    delete process;
}

bool TDosCommand::IsRunning() const { return process_ != nullptr; }

qint64 TDosCommand::ProcessId() const { return process_ ? process_->processId() : 0; }
