/*
 * Gives a debuggable client its wrapper and the variable naming this process as the one allowed to
 * attach, and stops a scenario for a debugger. DebugStop arms the scenario's virtual clock either
 * by time or by a line pattern that ClientLine matches. When the clock holds, it calls Hold, which
 * says where on standard error. Hold then either runs the debug command with {pid}, {time} and
 * {step} filled in, or waits on standard input. Both paths end in Go, which resumes the clock. The
 * destructor unhooks the clock and ends any debugger still running.
 */
#include "runner/debug_stop.h"

#include <unistd.h>

#include <QProcess>
#include <QSocketNotifier>
#include <cerrno>

#include "scenario/virtual_clock.h"

using namespace Qt::StringLiterals;

TChildExtras ClientDebugSetup::Prepare() {
  TChildExtras extras;
  // The value is vorlik-run's own PID, the process the client lets attach.
  extras.environment.emplace_back(QString::fromLatin1(kPtracerVariable),
                                  QString::number(::getpid()));
  extras.wrapper = wrapper_;
  return extras;
}

DebugStop::DebugStop(const StopAt& stop, std::optional<qint64> at, QStringList debugCommand,
                     Target target, scenario::VirtualClock& clock, QObject* parent)
    : QObject(parent),
      stop_(stop),
      debugCommand_(std::move(debugCommand)),
      target_(std::move(target)),
      clock_(clock) {
  // A Line stop is matched later in ClientLine; any other kind arms the clock only when `at` is
  // given, so without it nothing stops.
  if (stop_.kind == StopAt::Line)
    pattern_ = std::make_unique<scenario::LinePattern>(stop_.pattern.toStdString());
  else if (at)
    clock_.StopAt(*at);
  // Cleared in the destructor, so that a later hold does not reach this object once it is gone.
  clock_.OnHold = [this] { Hold(); };
}

DebugStop::~DebugStop() {
  clock_.OnHold = {};
  // A debugger still running when the scenario ends (interrupted, the client gone) ends with it.
  if (debugger_) {
    // Disconnected first, so that the finished handler, which would resume the clock and touch
    // debugger_, does not run while the debugger is killed.
    debugger_->disconnect(this);
    debugger_->kill();
    debugger_->waitForFinished(-1);
  }
}

QString DebugStop::NotReached(qint64 endedAtNs) const {
  // Stopped means the stop came, so there is nothing to report.
  if (clock_.Stopped()) return {};
  return u"[%1] ended at %2 simulated before it reached --stop-at %3"_s.arg(
      target_.name, scenario::FormatSimulated(endedAtNs), stop_.text);
}

void DebugStop::ClientLine(std::string_view line, LineNuls /*nuls*/) {
  // Only the first match counts: once the clock has stopped, later lines are ignored.
  if (pattern_ && !clock_.Stopped() && pattern_->Matches(line)) clock_.StopAtNextWait();
}

QStringList DebugStop::Substitute(const QStringList& words, qint64 pid, const QString& time,
                                  int step) {
  QStringList out;
  for (QString word : words) {
    // One pass over the word: a value that holds a {name} is left as it is.
    QString result;
    // For example, with pid 42 and time "1.5", the word "{pid}-{time}" becomes "42-1.5". An
    // unknown "{x}" is copied character by character, and a replaced value is never scanned again.
    for (qsizetype i = 0; i < word.size();) {
      const QStringView rest = QStringView(word).mid(i);
      if (rest.startsWith(u"{pid}")) {
        result += QString::number(pid);
        i += 5;
      } else if (rest.startsWith(u"{time}")) {
        result += time;
        i += 6;
      } else if (rest.startsWith(u"{step}")) {
        result += QString::number(step);
        i += 6;
      } else {
        result += word[i++];
      }
    }
    out << result;
  }
  return out;
}

void DebugStop::Hold() {
  // A Target without these callbacks reports 0.
  const qint64 pid = target_.pid ? target_.pid() : 0;
  const int step = target_.step ? target_.step() : 0;
  const QString time = scenario::FormatSimulated(clock_.NowNs());
  target_.say(
      u"vorlik-run: [%1] stopped at %2 simulated, step %3, the client's PID %4 waits; "
      "attach with: gdb -p %4"_s.arg(target_.name, time)
          .arg(step)
          .arg(pid));
  if (debugCommand_.isEmpty()) return WaitForInput();
  const QStringList words =
      Substitute(debugCommand_, pid, QString::number(double(clock_.NowNs()) / 1e9, 'f', 9), step);
  debugger_ = new QProcess(this);
  // The debugger has the terminal; what it prints goes to standard error, so that standard output
  // holds the run's own lines only.
  debugger_->setProcessChannelMode(QProcess::ForwardedChannels);
  debugger_->setInputChannelMode(QProcess::ForwardedInputChannel);
  // Runs in the child before exec: the debugger's standard output becomes standard error.
  debugger_->setChildProcessModifier([] { ::dup2(STDERR_FILENO, STDOUT_FILENO); });
  // A nonzero code or a crash is only reported. The process is deleted later because this runs
  // inside its own signal, and the run then resumes either way.
  connect(debugger_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || code != 0)
      target_.say(u"vorlik-run: [%1] the debug command %2 %3; the run goes on"_s.arg(
          target_.name, debugger_->program(),
          status == QProcess::NormalExit ? u"ended with code %1"_s.arg(code) : u"was killed"_s));
    debugger_->deleteLater();
    debugger_ = nullptr;
    Go();
  });
  connect(debugger_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    // Other errors, such as a crash, are followed by finished, which resumes the clock there; only
    // a failed start never emits finished.
    if (error != QProcess::FailedToStart) return;
    target_.say(u"vorlik-run: [%1] cannot start the debug command %2: %3; the run goes on"_s.arg(
        target_.name, debugger_->program(), debugger_->errorString()));
    debugger_->deleteLater();
    debugger_ = nullptr;
    Go();
  });
  // debugCommand_ is not empty here, and Substitute keeps one word for each word given, so front()
  // exists.
  debugger_->start(words.front(), words.mid(1));
}

void DebugStop::WaitForInput() {
  target_.say(
      u"vorlik-run: [%1] press Enter (or close standard input) to go on"_s.arg(target_.name));
  // The event loop sleeps until standard input has something: a held stop costs no CPU.
  input_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
  connect(input_, &QSocketNotifier::activated, this, [this] {
    char c = 0;
    // Byte by byte up to the line's end, so that a later stop gets the next line.
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    // A byte other than newline keeps waiting; a newline, end of input (0), or any other read
    // error goes on.
    if (got == 1 && c != '\n') return;
    // An interrupted or would-block read is retried on the notifier's next activation.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // Disabled before the deferred delete, so that it cannot fire again in between.
    input_->setEnabled(false);
    input_->deleteLater();
    input_ = nullptr;
    Go();
  });
}

void DebugStop::Go() { clock_.Resume(); }
