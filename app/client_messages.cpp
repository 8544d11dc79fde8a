#include "app/client_messages.h"

#include <string.h>

#include <QRegularExpression>
#include <utility>

#include "client/runnable.h"
#include "text/visible_qstring.h"

using namespace Qt::StringLiterals;

namespace {

QString SignalDescription(int signal) {
  // sigdescr_np is the thread-safe strsignal; null for a number that is no signal.
  const char* description = ::sigdescr_np(signal);
  return description ? QString::fromUtf8(description) : u"unknown signal"_s;
}

}  // namespace

QString StartFailureText(const QString& commandLine, const TStartFailure& failure,
                         const QStringList& searchFolders) {
  if (failure.kind == TStartFailure::CannotStart) {
    // QProcess names the call that failed ("execvp: Permission denied"); the reason is the rest.
    static const QRegularExpression call(u"^exec\\w*: "_s);
    QString reason = failure.reason;
    reason.remove(call);
    const QString program = failure.program.isEmpty() ? commandLine : failure.program;
    return u"cannot start the client %1: %2"_s.arg(program, reason);
  }
  // The link takes a name with a slash as a path and looks nowhere else.
  if (commandLine.contains(u'/'))
    return u"cannot start the client %1: %2"_s.arg(commandLine, WhyNotRunnable(commandLine));
  return u"no %1 found; looked in %2"_s.arg(commandLine, searchFolders.join(u", "_s));
}

QString ClientEndText(const QString& commandLine, const TClientEnd& end) {
  if (end.signalled)
    return u"the client %1 was killed by signal %2, %3"_s.arg(commandLine)
        .arg(end.code)
        .arg(SignalDescription(end.code));
  return u"the client %1 ended with exit code %2"_s.arg(commandLine).arg(end.code);
}

ClientMessages::ClientMessages(QString programName, QString commandLine, Print print)
    : prefix_(std::move(programName) + u": "_s),
      commandLine_(std::move(commandLine)),
      print_(std::move(print)) {}

// A path or a reason may hold any byte: on the terminal its control bytes are shown as escapes.
void ClientMessages::ClientEnded(const TClientEnd& end) {
  print_(Visible(prefix_ + ClientEndText(commandLine_, end)));
}

void ClientMessages::ClientStartFailed(const TStartFailure& failure) {
  print_(Visible(prefix_ + StartFailureText(commandLine_, failure, TDosCommand::SearchFolders())));
}
