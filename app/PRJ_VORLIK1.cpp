// The program entry: the command line, the application object, its title, the main window and the
// message loop.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/VORLIK1.h"
#include "app/client_messages.h"
#include "app/command_line.h"
#include "app/font_warmup.h"
#include "app/signal_close.h"
#include "scenario/loader.h"
#include "trace/port_trace.h"
#include "trace/trace_watcher.h"
#include "window_scenario/session_recorder.h"
#include "window_scenario/window_board.h"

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

  // A scenario is read whole, and the recording's file probed, before any window opens: a fault
  // in either ends the program here, with nothing shown.
  std::optional<scenario::Scenario> played;
  if (!options.scenario.isEmpty()) {
    scenario::LoadResult loaded = scenario::LoadScenarioFile(options.scenario);
    if (!loaded.scenario) {
      Print(stderr, loaded.error + u'\n');
      return kUsageExitCode;
    }
    played = std::move(loaded.scenario);
  }
  if (!options.record.isEmpty()) {
    if (const QString error = SessionRecorder::Probe(options.record); !error.isEmpty()) {
      Print(stderr, programName + u": "_s + error + u'\n');
      return kUsageExitCode;
    }
  }

  // The trace's header goes to the disk before anything runs: a path that cannot be written ends
  // the program here, so that no session runs untraced by surprise.
  std::unique_ptr<trace::PortTrace> portTrace;
  if (!options.trace.isEmpty()) {
    trace::TraceOptions traceOptions;
    traceOptions.program = programName.toStdString();
    traceOptions.path = QFile::encodeName(options.trace).toStdString();
    std::string error;
    portTrace = trace::PortTrace::Open(traceOptions, &error);
    if (!portTrace) {
      Print(stderr, programName + u": "_s + QString::fromLocal8Bit(error) + u'\n');
      return kUsageExitCode;
    }
  }

  FontWarmUp fonts;
  qtHandler = qInstallMessageHandler(DropShapingNotes);
  QApplication application(argc, argv);
  const QString title = u"Merovin付録基板 VORLIKエミュレータ"_s;
  // A client the user names is taken relative to the folder the program was started in; the link
  // itself only runs absolute paths. Without one, a scenario's own client comes next.
  const QString client = !options.client.isEmpty()
                             ? QDir::current().absoluteFilePath(options.client)
                             : (played ? played->client : QString());
  std::optional<SessionRecorder> recorder;
  if (!options.record.isEmpty()) recorder.emplace(options.record, client);
  // The client's troubles are told on standard error, the window stays as it is; the watcher is
  // there before the client starts, and outlives the window.
  ClientMessages messages(programName, TForm1::ClientCommandLine(client),
                          [](const QString& line) { Print(stderr, line + u'\n'); });
  fonts.Wait();
  const auto form = std::make_unique<TForm1>(client, std::vector<TPortWatcher*>{&messages});
  // The program's icon is the window's (a shared picture, decoded once).
  QApplication::setWindowIcon(form->windowIcon());
  Form1 = form.get();
  // The desktop shows the application title for the program (the icon text of its window).
  form->setWindowIconText(title);
  if (recorder) form->AddPortWatcher(&*recorder);
  // What a trace or a recording leaves behind is written on a normal close; SIGINT, SIGTERM and
  // SIGHUP make one. Without either the signals end the program as they always did.
  std::optional<SignalClose> signalClose;
  if (portTrace || recorder) signalClose.emplace(*form);
  // The client has just been started; its first line is handled once the event loop runs.
  std::optional<TTraceWatcher> traceWatcher;
  if (portTrace) {
    if (const auto started = form->ClientStartTime(); started != decltype(started){})
      portTrace->SetOrigin(started);
    form->AddPortWatcher(&traceWatcher.emplace(*portTrace));
  }
  std::optional<int> scenarioCode;
  std::unique_ptr<WindowScenario> player;
  if (played) {
    player = std::make_unique<WindowScenario>(std::move(*played), *form, client);
    player->OnFinished = [&scenarioCode, window = form.get()](int code) {
      scenarioCode = code;
      // Closed from the event loop: the scenario may end inside a call of the window's link.
      QTimer::singleShot(0, window, [window] { window->close(); });
    };
  }
  form->show();
  if (player) player->Start();
  // Qt appends the application's display name to every window title it sets from now on; the
  // main window's title is set by now and stays exactly its caption.
  QApplication::setApplicationDisplayName(title);
  const int code = QApplication::exec();
  Form1 = nullptr;
  if (portTrace) {
    // The window has closed and stopped the client: the trace gets its end, all of it on disk.
    form->RemovePortWatcher(&*traceWatcher);
    portTrace->Close();
  }
  const std::optional<int> signal = signalClose ? signalClose->Signal() : std::nullopt;
  if (player && !scenarioCode && !signal) {
    Print(stderr, programName + u": "_s + player->ClosedEarlyMessage() + u'\n');
    return 1;
  }
  if (recorder) {
    if (const QString error = recorder->Write(); !error.isEmpty()) {
      Print(stderr, programName + u": "_s + error + u'\n');
      return 1;
    }
  }
  if (signal) return SignalClose::ExitCode(*signal);
  return scenarioCode ? *scenarioCode : code;
}
