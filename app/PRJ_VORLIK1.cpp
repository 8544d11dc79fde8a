// The program entry: the command line, the application object, its title, the main window and the
// message loop, with the session's optional pieces (app/session.h) in between.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/VORLIK1.h"
#include "app/command_line.h"
#include "app/session.h"
#include "shutdown/stop_signals.h"

using namespace Qt::StringLiterals;

namespace {

// The log shows whatever bytes the client writes; some of them form scripts the fonts here cannot
// shape, and Qt says so on the terminal each time. That is not the program's to report.
QtMessageHandler qtHandler = nullptr;
void DropShapingNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Qt indents the note, so it is matched without its leading blanks.
  if (!message.trimmed().startsWith(u"OpenType support missing for"_s))
    qtHandler(type, context, message);
}

}  // namespace

int main(int argc, char* argv[]) {
  // A signal from the first instruction on closes the window as the user does, once it is there
  // (see SignalClose): the program never ends by a signal's default action, leaving the client's
  // children running or an output cut short.
  StopSignals::Catch();
  // The command line is read before the application object exists: --help and --version must
  // work where there is no display (the manual page is made from --help at build time).
  const QStringList arguments = cli::Arguments(argc, argv);
  QString programName =
      argc > 0 ? QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() : QString();
  if (programName.isEmpty()) programName = u"PRJ_VORLIK1"_s;
  const CommandLineResult command =
      ParseCommandLine(programName, SplitToolkitOptions(arguments).ours);
  if (command.exitCode) return cli::Leave(command);

  // The session's pieces (see Session) are made in its phases, in this order.
  Session session(programName, command.options);
  if (const std::optional<QString> error = session.Prepare())
    return cli::Leave({kUsageExitCode, {}, *error + u'\n'});
  qtHandler = qInstallMessageHandler(DropShapingNotes);
  QApplication application(argc, argv);
  const QString title = u"Merovin付録基板 VORLIKエミュレータ"_s;
  session.BeforeWindow();
  const auto form = std::make_unique<TForm1>(session.Client(), session.FirstWatchers());
  // The program's icon is the window's (a shared picture, decoded once).
  QApplication::setWindowIcon(form->windowIcon());
  Form1 = form.get();
  // The desktop shows the application title for the program (the icon text of its window).
  form->setWindowIconText(title);
  session.OnWindow(*form);
  form->show();
  session.Shown();
  // No application display name: Qt would append it to the title of every window made after it
  // is set, so the log window opened with Ctrl+L would be titled otherwise than the one that
  // --log-window opens. Every window's title is exactly its caption; the desktop names the
  // program by the icon text above and by its desktop entry.
  const int code = QApplication::exec();
  Form1 = nullptr;
  return session.End(code);
}
