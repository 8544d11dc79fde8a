#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "client/child_setup.h"
#include "client/client_input.h"
#include "client/line_framer.h"
#include "client/output_lines.h"
#include "client/output_type.h"

class TDosCommand;

// The line event: the line's raw bytes without terminator (valid during the call), and whether it
// is complete or the unfinished start of a line.
using TNewLineEvent =
    std::function<void(TDosCommand* Sender, std::string_view NewLine, TOutputType OutputType)>;

// How a client that ended by itself ended: its exit code, or the signal that killed it.
struct TClientEnd {
  bool signalled = false;
  int code = 0;  // the exit code, or the signal's number when signalled
  friend bool operator==(const TClientEnd&, const TClientEnd&) = default;
};
using TTerminatedEvent = std::function<void(TDosCommand* Sender, const TClientEnd& End)>;

// Why Run could not start the client: no program of that name was found, or the system refused
// to start the one found (not executable, not a program it can run).
struct TStartFailure {
  enum Kind { NotFound, CannotStart };
  Kind kind = NotFound;
  QString program;  // the path that was tried; empty when nothing was found
  QString reason;   // the system's reason, for CannotStart
};
using TStartFailedEvent = std::function<void(TDosCommand* Sender, const TStartFailure& Failure)>;

// Runs a console program with its standard output and error merged into one pipe that is read as
// lines, and its standard input a pipe that lines are written to. Everything happens on the thread
// that owns the object (the UI thread), driven by its event loop: reading and handling a line are
// one step, so nothing queues up between them and a client that floods is slowed by the pipe.
class TDosCommand : public QObject {
 public:
  explicit TDosCommand(QObject* parent = nullptr);
  ~TDosCommand() override;  // stops a running client first

  // The program's name, looked up beside this executable first and then in the absolute entries
  // of PATH (never the current folder), or an absolute path. No shell, no arguments.
  QString CommandLine;
  // Receives every line before the line listeners are called for it; one store, the log's. May be
  // null.
  TOutputLines* OutputLines = nullptr;

  // Listeners, for the link's life, called in the order added. A line listener gets every line
  // (complete, or the unfinished start of one); once a listener has stopped or restarted the link,
  // the later ones do not get that line.
  void AddLineListener(TNewLineEvent listener) { lineListeners_.push_back(std::move(listener)); }
  // Called once when the client ends by itself, after its last line; never after Stop.
  void AddTerminatedListener(TTerminatedEvent listener) {
    terminatedListeners_.push_back(std::move(listener));
  }
  // Called when the client cannot be started: from Run when no program is found, later from the
  // event loop when the system refuses to start it.
  void AddStartFailedListener(TStartFailedEvent listener) {
    startFailedListeners_.push_back(std::move(listener));
  }
  // Asked at every Run what else the client gets (descriptors, environment); not owned, for the
  // link's life. Add before Run.
  void AddChildSetup(TChildSetup* setup) {
    if (setup) childSetups_.push_back(setup);
  }

  // Starts the client and returns at once. A client that cannot be started ends the link at once,
  // silently.
  void Run();
  // Writes a line to the client's standard input, with CR LF when `eol`: into the pipe at once
  // when nothing is queued before it, else queued behind the earlier lines. Never blocks; a line
  // sent while the client is not running, or after it closed its input, goes nowhere.
  void SendLine(std::string_view text, bool eol);
  // Ends the client and everything in its process group, and waits for it. No line is delivered
  // after Stop returns. A client that has ended by itself may have left processes behind in its
  // group: Stop ends them too, as long as the group still holds one of ours (so never a stranger
  // that got the group's number later). Does nothing when there is neither.
  void Stop();

  // Stop, then Run: the client and everything in its group end and are reaped, and the same
  // program starts afresh. Safe from inside a line or terminated listener: nothing more of the old
  // client is delivered.
  void Restart();

  // Closes the client's standard input once the lines sent before have gone: the client reads end
  // of file, as from a terminal closed with Ctrl+D, and may end by itself. Lines sent afterwards
  // go nowhere. Does nothing while no client runs.
  void CloseInput();

  bool IsRunning() const;
  // Reads and delivers, before returning, everything the client has written to its output so far.
  void DrainOutput();
  // Bytes sent to the client that its input pipe has not taken yet.
  qsizetype QueuedInput() const { return input_.Queued(); }
  // The client's process id while it runs (tests use it to check on the process group).
  qint64 ProcessId() const;
  // During a line listener's call: where the NUL bytes of the line were, which NewLine leaves out
  // (see LineFramer::Nuls).
  LineNuls NewLineNuls() const { return framer_.Nuls(); }
  // When Run last started a client, on the monotonic clock (a trace counts its time from there).
  std::chrono::steady_clock::time_point StartTime() const { return startTime_; }

  // The path Run would start for `commandLine`, or empty when there is none.
  static QString FindProgram(const QString& commandLine);
  // The folders a bare program name is looked for in, in order: this executable's folder, then
  // the absolute entries of PATH.
  static QStringList SearchFolders();

 private:
  void ReadOutput();
  void Finished();
  void StartFailed(const TStartFailure& failure);
  bool Deliver(std::string_view line, TOutputType outputType, bool replacesShownStart);
  void Release();

  // Marks `process` as calling us (one of its signals, or a wait of its own that emits them)
  // while alive: a process released then cannot be deleted under its own call.
  class InCall {
   public:
    InCall(std::vector<QProcess*>& calling, QProcess* process) : calling_(calling) {
      calling_.push_back(process);
    }
    ~InCall() { calling_.pop_back(); }
    InCall(const InCall&) = delete;
    InCall& operator=(const InCall&) = delete;

   private:
    std::vector<QProcess*>& calling_;
  };

  QProcess* process_ = nullptr;
  // The processes whose calls into us are on the stack, innermost last.
  std::vector<QProcess*> calling_;
  // The client's process group (its pid), kept after the client has ended until Stop.
  qint64 group_ = 0;
  LineFramer framer_;
  LineFramer::Sink sink_;
  QByteArray chunk_;
  ClientInput input_;
  std::vector<TNewLineEvent> lineListeners_;
  std::vector<TTerminatedEvent> terminatedListeners_;
  std::vector<TStartFailedEvent> startFailedListeners_;
  std::vector<TChildSetup*> childSetups_;
  std::chrono::steady_clock::time_point startTime_{};
  // Counts the clients Run has started; a delivery that began for an earlier one stops when a
  // handler has restarted the link meanwhile.
  std::uint64_t runs_ = 0;
  std::uint64_t delivering_ = 0;
};
