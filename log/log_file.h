#pragma once

#include <QString>
#include <QTemporaryFile>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "gpio/port_watcher.h"
#include "output/stream_file.h"

// --log-file, of the window and of vorlik-run: every complete client line, as the client wrote
// it, as it comes. With several scenarios each line starts with "[name] ", so interleaved lines of
// parallel jobs stay apart. A write that fails (a full disk) is told once through OnFailed;
// nothing more is written after it.
//
// In order (for simulated time, where each scenario's lines are fixed and so must the file be),
// the lines of each scenario come together, scenario after scenario in the order given: the
// earliest unfinished one's go straight to the file, the others' wait in a temporary file each.
class LogFile {
 public:
  // False, with `error` set, when the file cannot be written.
  bool Open(const QString& path, bool prefixed, QString* error, bool ordered = false);
  // A line of the scenario `index` (in the order given) named `scenario`.
  void Line(std::size_t index, const QString& scenario, std::string_view line);
  void Line(const QString& scenario, std::string_view line) { Line(0, scenario, line); }
  // No more lines of scenario `index` will come.
  void Done(std::size_t index);
  // Writes what is left; false, with `error` set, when any write failed.
  bool Close(QString* error);
  bool IsOpen() const { return file_.IsOpen(); }

  std::function<void(const QString& error)> OnFailed;

 private:
  void Check(bool written);
  std::string Text(const QString& scenario, std::string_view line) const;

  output::StreamFile file_;
  bool prefixed_ = false;
  bool told_ = false;
  bool ordered_ = false;
  std::size_t next_ = 0;  // the scenario whose lines go straight to the file
  std::set<std::size_t> done_;
  std::map<std::size_t, std::unique_ptr<QTemporaryFile>> held_;
};

// Hands every complete client line of one board (a scenario's, or the window's) to the log file.
class LogFileLines : public TPortWatcher {
 public:
  LogFileLines(LogFile& log, QString name, std::size_t index = 0)
      : log_(log), name_(std::move(name)), index_(index) {}
  void ClientLine(std::string_view line) override { log_.Line(index_, name_, line); }

 private:
  LogFile& log_;
  QString name_;
  std::size_t index_;
};
