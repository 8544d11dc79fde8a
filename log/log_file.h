#pragma once

#include <QString>
#include <functional>
#include <string_view>
#include <utility>

#include "gpio/port_watcher.h"
#include "output/stream_file.h"

// --log-file, of the window and of vorlik-run: every complete client line, as the client wrote
// it, as it comes. With several scenarios each line starts with "[name] ", so interleaved lines of
// parallel jobs stay apart. A write that fails (a full disk) is told once through OnFailed;
// nothing more is written after it.
class LogFile {
 public:
  // False, with `error` set, when the file cannot be written.
  bool Open(const QString& path, bool prefixed, QString* error);
  void Line(const QString& scenario, std::string_view line);
  // Writes what is left; false, with `error` set, when any write failed.
  bool Close(QString* error);
  bool IsOpen() const { return file_.IsOpen(); }

  std::function<void(const QString& error)> OnFailed;

 private:
  void Check(bool written);

  output::StreamFile file_;
  bool prefixed_ = false;
  bool told_ = false;
};

// Hands every complete client line of one board (a scenario's, or the window's) to the log file.
class LogFileLines : public TPortWatcher {
 public:
  LogFileLines(LogFile& log, QString name) : log_(log), name_(std::move(name)) {}
  void ClientLine(std::string_view line) override { log_.Line(name_, line); }

 private:
  LogFile& log_;
  QString name_;
};
