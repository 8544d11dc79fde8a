#pragma once

// The window run as a program of its own, for what only a whole process shows: what it prints on
// its terminal, and whether a signal ends it. A test binary with this started as
//   <binary> --as-program [--wait-line TEXT] [--clicks N] [--hold 1]
// opens the window (which starts Brennix.exe beside the binary, with the caller's VORLIK_SCRIPT),
// optionally waits for the log to show TEXT as a line, clicks N INPUT boxes, works the view menu,
// closes the window and exits 0. Exit 3: the line never came. With --hold it prints "holding" on
// its standard output after the clicks instead and runs until it is killed.
#include <signal.h>
#include <sys/prctl.h>

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstring>

#include "app/VORLIK1.h"
#include "reliability_support.h"
#include "window_support.h"

namespace reliability {

using namespace Qt::StringLiterals;

inline bool IsProgramRun(int argc, char** argv) {
  return argc > 1 && std::strcmp(argv[1], "--as-program") == 0;
}

inline int RunWindowAsProgram(int argc, char** argv) {
  // As a program started from a shell has it, whatever the test runner passed down.
  ::signal(SIGPIPE, SIG_DFL);
  QApplication application(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  QString waitLine;
  int clicks = 0;
  bool hold = false;
  for (qsizetype i = 2; i + 1 < args.size(); i += 2) {
    if (args[i] == u"--wait-line") waitLine = args[i + 1];
    if (args[i] == u"--clicks") clicks = args[i + 1].toInt();
    if (args[i] == u"--hold") hold = args[i + 1] == u"1";
  }

  TForm1 form;
  Form1 = &form;
  form.FGPIO1->trigger();
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 2;
  if (!waitLine.isEmpty()) {
    const QDeadlineTimer deadline(20000);
    while (!LogHasLine(form, waitLine)) {
      if (deadline.hasExpired()) return 3;
      QTest::qWait(5);
    }
  }
  const QList<QCheckBox*> inputs = InputBoxes(form);
  for (int i = 0; i < clicks && !inputs.isEmpty(); ++i) {
    Click(inputs[i % inputs.size()]);
    QCoreApplication::processEvents();
  }
  if (hold) {
    std::fputs("holding\n", stdout);
    std::fflush(stdout);
    return QApplication::exec();
  }
  form.N1->trigger();
  form.N1->trigger();
  form.FGPIO1->trigger();
  QCoreApplication::processEvents();
  form.close();
  QCoreApplication::processEvents();
  Form1 = nullptr;
  return 0;
}

// Where the program runs: on a real X server (Xvfb), as users run it, with a runtime folder of its
// own, as a desktop session gives it. No X server is a failure (see Failure()), not a quiet move to
// the offscreen platform, which would test another program.
class ProgramDisplay {
 public:
  ProgramDisplay() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
      failure_ = QStringLiteral("Xvfb is missing (package xvfb; scripts/setup.sh installs it)");
      return;
    }
    // A test that dies must not leave its X server behind.
    server_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // -displayfd: Xvfb picks a free display and writes its number once it accepts clients.
    server_.start(xvfb,
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("1280x1024x24")});
    QByteArray number;
    while (!number.endsWith('\n') && server_.waitForReadyRead(20000))
      number += server_.readAllStandardOutput();
    if (number.trimmed().isEmpty()) {
      failure_ = u"Xvfb did not start: "_s + QString::fromLocal8Bit(server_.readAllStandardError());
      server_.kill();
      server_.waitForFinished();
      return;
    }
    display_ = u':' + QString::fromLatin1(number.trimmed());
  }
  ~ProgramDisplay() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    // Xvfb takes a second or two to clean up its lock and socket files.
    if (!server_.waitForFinished(10000)) {
      server_.kill();
      server_.waitForFinished();
    }
  }
  ProgramDisplay(const ProgramDisplay&) = delete;
  ProgramDisplay& operator=(const ProgramDisplay&) = delete;

  // Why there is no X server to run on; empty when there is one.
  QString Failure() const { return failure_; }

  // "Xvfb :N", for the figures.
  QString Name() const { return u"Xvfb "_s + display_; }

  QProcessEnvironment Environment(QProcessEnvironment environment) const {
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display_);
    return environment;
  }

 private:
  QProcess server_;
  QString display_;
  QString failure_;
  QTemporaryDir runtime_;  // made 0700, as Qt wants it
};

// How a run of the window as a program went, seen from outside.
struct ProgramRun {
  bool finished = false;
  QProcess::ExitStatus status = QProcess::CrashExit;
  int code = -1;
  QByteArray out;
  QByteArray err;
};

// Starts this binary as the window program in `folder` with `environment`; the caller's own
// output channels stay apart from the program's.
inline void StartAsProgram(QProcess& program, const QStringList& arguments, const QString& folder,
                           const ProgramDisplay& display, const QProcessEnvironment& environment) {
  program.setProgram(QCoreApplication::applicationFilePath());
  program.setArguments(QStringList{QStringLiteral("--as-program")} + arguments);
  program.setWorkingDirectory(folder);
  program.setProcessEnvironment(display.Environment(environment));
  program.start();
}

// Runs this binary as the window program to its end.
inline ProgramRun RunAsProgram(const QStringList& arguments, const QString& folder,
                               const ProgramDisplay& display,
                               const QProcessEnvironment& environment) {
  QProcess program;
  StartAsProgram(program, arguments, folder, display, environment);
  ProgramRun run;
  // A bound on a hang only; the program ends by itself within a second or two.
  run.finished = program.waitForFinished(60000);
  if (!run.finished) {
    program.kill();
    program.waitForFinished();
  }
  run.status = program.exitStatus();
  run.code = program.exitCode();
  run.out = program.readAllStandardOutput();
  run.err = program.readAllStandardError();
  return run;
}

}  // namespace reliability
