// The program entry: the command line, the application object, its title, the main window and the
// message loop.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>
#include <memory>

#include "app/VORLIK1.h"
#include "app/command_line.h"

using namespace Qt::StringLiterals;

namespace {

// The log shows whatever bytes the client writes; some of them form scripts the fonts here cannot
// shape, and Qt says so on the terminal each time. That is not the program's to report.
QtMessageHandler qtHandler = nullptr;
void DropShapingNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (!message.startsWith(u"OpenType support missing for"_s)) qtHandler(type, context, message);
}

void Print(std::FILE* stream, const QString& text) {
  if (text.isEmpty()) return;
  std::fputs(text.toLocal8Bit().constData(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char* argv[]) {
  // The command line is read before the application object exists: --help and --version must
  // work where there is no display (the manual page is made from --help at build time).
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QString programName =
      argc > 0 ? QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() : QString();
  if (programName.isEmpty()) programName = u"PRJ_VORLIK1"_s;
  const CommandLineResult command =
      ParseCommandLine(programName, SplitToolkitOptions(arguments).ours);
  if (command.exitCode) {
    Print(stdout, command.standardOutput);
    Print(stderr, command.standardError);
    return *command.exitCode;
  }
  const CommandLineOptions& options = command.options;
  // TODO(lead): --scenario, --record and --trace are declared for the helpers that build them;
  // until each is wired up it is refused here rather than silently ignored.
  for (const auto& [given, name] :
       {std::pair{&options.scenario, u"--scenario"_s}, std::pair{&options.record, u"--record"_s},
        std::pair{&options.trace, u"--trace"_s}}) {
    if (given->isEmpty()) continue;
    Print(stderr, programName + u": "_s + name + u" is not available in this build yet\n"_s);
    return kUsageExitCode;
  }

  qtHandler = qInstallMessageHandler(DropShapingNotes);
  QApplication application(argc, argv);
  const QString title = u"Merovin付録基板 VORLIKエミュレータ"_s;
  // A client the user names is taken relative to the folder the program was started in; the link
  // itself only runs absolute paths.
  const QString client =
      options.client.isEmpty() ? QString() : QDir::current().absoluteFilePath(options.client);
  const auto form = std::make_unique<TForm1>(client);
  // The program's icon is the window's (a shared picture, decoded once).
  QApplication::setWindowIcon(form->windowIcon());
  Form1 = form.get();
  // The desktop shows the application title for the program (the icon text of its window).
  form->setWindowIconText(title);
  form->show();
  // Qt appends the application's display name to every window title it sets from now on; the
  // main window's title is set by now and stays exactly its caption.
  QApplication::setApplicationDisplayName(title);
  const int code = QApplication::exec();
  Form1 = nullptr;
  return code;
}
