#include "app/session.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "app/VORLIK1.h"
#include "app/program_watcher.h"
#include "output/output_path.h"
#include "scenario/loader.h"
#include "text/visible_qstring.h"
#include "window_scenario/window_board.h"

using namespace Qt::StringLiterals;

namespace {

// A line quotes paths and the scenario's words: its control bytes are shown as escapes.
void PrintError(const QString& line) {
  std::fputs((Visible(line) + u'\n').toLocal8Bit().constData(), stderr);
  std::fflush(stderr);
}

}  // namespace

Session::Session(QString programName, CommandLineOptions options)
    : programName_(std::move(programName)), options_(std::move(options)) {}

Session::~Session() = default;

std::optional<QString> Session::Prepare() {
  if (!options_.scenario.isEmpty()) {
    scenario::LoadResult loaded = scenario::LoadScenarioFile(options_.scenario);
    if (!loaded.scenario) return loaded.error;
    played_ = std::move(loaded.scenario);
  }
  // A client the user names is taken relative to the folder the program was started in; the link
  // itself only runs absolute paths. Without one, a scenario's own client comes next.
  client_ = !options_.client.isEmpty() ? QDir::current().absoluteFilePath(options_.client)
                                       : (played_ ? played_->client : QString());
  // Before any output is opened (the trace's is cut to its header), so that a refusal leaves every
  // file as it was, the client's program included.
  if (const QString why = RefuseCollidingOutputs(); !why.isEmpty())
    return programName_ + u": "_s + why;
  if (!options_.record.isEmpty()) {
    if (const QString error = SessionRecorder::Probe(options_.record); !error.isEmpty())
      return programName_ + u": "_s + error;
  }
  // The trace's header goes to the disk before anything runs: no session runs untraced by surprise.
  if (!options_.trace.isEmpty()) {
    trace::TraceOptions traceOptions;
    traceOptions.program = programName_.toStdString();
    traceOptions.path = QFile::encodeName(options_.trace).toStdString();
    std::string error;
    trace_ = trace::PortTrace::Open(traceOptions, &error);
    if (!trace_) return programName_ + u": "_s + QString::fromLocal8Bit(error);
  }
  if (!options_.logFile.isEmpty()) {
    QString error;
    if (!logFile_.Open(options_.logFile, false, &error)) return programName_ + u": "_s + error;
    logFile_.OnFailed = [this](const QString& error) {
      PrintError(programName_ + u": "_s + error);
    };
    logLines_.emplace(logFile_, QString());
  }
  // While Qt loads its platform.
  fonts_.emplace();
  return std::nullopt;
}

QString Session::RefuseCollidingOutputs() const {
  const auto local = [](const QString& path) { return QFile::encodeName(path).toStdString(); };
  std::vector<output::NamedOutput> outputs;
  if (!options_.record.isEmpty()) outputs.push_back({"--record", local(options_.record), false});
  if (!options_.trace.isEmpty()) outputs.push_back({"--trace", local(options_.trace), false});
  // A device is fine for the log (/dev/stdout).
  if (!options_.logFile.isEmpty()) outputs.push_back({"--log-file", local(options_.logFile), true});
  std::vector<output::NamedInput> inputs;
  if (!options_.scenario.isEmpty())
    inputs.push_back({output::kScenarioFile, local(options_.scenario)});
  // The program the window runs: the one named, else Brennix.exe where the window finds it.
  const QString found = TDosCommand::FindProgram(TForm1::ClientCommandLine(client_));
  if (const QString program = found.isEmpty() ? client_ : found; !program.isEmpty())
    inputs.push_back({output::kClientProgram, local(QDir::cleanPath(program))});
  return QString::fromLocal8Bit(output::RefuseColliding(outputs, inputs));
}

void Session::BeforeWindow() {
  // The recording names the client as the user gave it, so that it moves with the firmware.
  if (!options_.record.isEmpty()) recorder_.emplace(options_.record, options_.client);
  // The client's troubles are told on standard error, the window stays as it is.
  messages_.emplace(programName_, TForm1::ClientCommandLine(client_),
                    [](const QString& line) { PrintError(line); });
  fonts_->Wait();
}

std::vector<TPortWatcher*> Session::FirstWatchers() {
  std::vector<TPortWatcher*> watchers{&*messages_};
  if (logLines_) watchers.push_back(&*logLines_);
  return watchers;
}

void Session::OnWindow(TForm1& form) {
  form_ = &form;
  if (recorder_) {
    form.AddPortWatcher(&*recorder_);
    // A killed front-end leaves the clicks up to half a second before in the file.
    recorder_->SaveProgressEvery(std::chrono::milliseconds(500), [this](const QString& error) {
      PrintError(programName_ + u": "_s + error);
    });
  }
  // SIGINT, SIGTERM and SIGHUP (the terminal closed) close the window as the user does: the client
  // and everything it started end with it, and a trace, a recording or a log file is written.
  // Ended by the signal's default action instead, the program would leave the client's children
  // running.
  signalClose_.emplace(form);
  // The client has just been started; its first line is handled once the event loop runs.
  if (trace_) {
    if (const auto started = form.ClientStartTime(); started != decltype(started){})
      trace_->SetOrigin(started);
    form.AddPortWatcher(&traceWatcher_.emplace(*trace_));
  }
  if (options_.watch) WatchRebuilds(form);
  if (played_) {
    player_ = std::make_unique<WindowScenario>(std::move(*played_), form, client_);
    if (const QString note = player_->RealTimeNote(); !note.isEmpty())
      PrintError(programName_ + u": "_s + note);
    player_->OnFinished = [this, window = &form](int code) {
      scenarioCode_ = code;
      // Closed from the event loop: the scenario may end inside a call of the window's link.
      QTimer::singleShot(0, window, [window] { window->close(); });
    };
  }
}

void Session::WatchRebuilds(TForm1& form) {
  const QString commandLine = TForm1::ClientCommandLine(client_);
  // The program the window runs; a bare name not found yet is watched where it is looked for first.
  QString program = TDosCommand::FindProgram(commandLine);
  if (program.isEmpty())
    program = client_.isEmpty() ? TDosCommand::SearchFolders().constFirst() + u'/' + commandLine
                                : client_;
  // Long enough for a linker's last write; short beside a build.
  rebuilds_ = std::make_unique<ProgramWatcher>(program, std::chrono::milliseconds(200));
  const QString prefix = programName_ + u": "_s;
  rebuilds_->OnRebuilt = [&form, prefix, commandLine] {
    // Said first: a new build that cannot start says so after it.
    PrintError(prefix + u"the client %1 was restarted: its program changed"_s.arg(commandLine));
    form.RestartClient();
  };
  rebuilds_->OnNotRunnable = [prefix, program](const QString& why) {
    PrintError(
        prefix +
        u"cannot start the client %1: %2; the running client is left as it is"_s.arg(program, why));
  };
}

void Session::Shown() {
  if (options_.logWindow) form_->ShowLogWindow();
  if (player_) player_->Start();
}

int Session::End(int loopCode) {
  const int code = ExitCode(loopCode);
  // In the reverse of the order they were made in.
  player_.reset();
  rebuilds_.reset();
  traceWatcher_.reset();
  signalClose_.reset();
  form_ = nullptr;
  return code;
}

int Session::ExitCode(int loopCode) {
  // The window has closed and stopped the client: the trace gets its end, all of it on disk. One
  // cut short by a failed write has said so; the run fails, as for the log file.
  bool traceWritten = true;
  if (trace_) {
    form_->RemovePortWatcher(&*traceWatcher_);
    traceWritten = trace_->Close();
  }
  // The window has stopped the client: no line comes after this. A write that failed, on the way
  // or now, has been told; the run fails, once the other outputs are written.
  const bool logWritten = !logLines_ || logFile_.Close();
  const std::optional<int> signal = signalClose_ ? signalClose_->Signal() : std::nullopt;
  if (player_ && !scenarioCode_ && !signal) {
    PrintError(programName_ + u": "_s + player_->ClosedEarlyMessage());
    return 1;
  }
  if (recorder_) {
    if (const QString error = recorder_->Write(); !error.isEmpty()) {
      PrintError(programName_ + u": "_s + error);
      return 1;
    }
  }
  if (!logWritten || !traceWritten) return 1;
  if (signal) return SignalClose::ExitCode(*signal);
  return scenarioCode_ ? *scenarioCode_ : loopCode;
}
