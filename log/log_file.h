#pragma once

#include <QString>
#include <QTemporaryFile>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "client/line_nuls.h"
#include "gpio/port_watcher.h"
#include "output/stream_file.h"

// --log-file, of the window and of vorlik-run: every complete client line, byte for byte as the
// client wrote it (its NUL bytes too), as it comes. With several scenarios each line starts with
// "[name] ", so interleaved lines of parallel jobs stay apart. A write that fails (a full disk, a
// device that takes nothing) is told once through OnFailed; nothing more is written after it.
//
// A line is on the disk within kWriteWithin of its arrival (from the event loop), so the file can
// be followed while it grows and a killed program leaves what came before; a flood still costs a
// write per 64 KiB, not per line.
//
// In order (for simulated time, where each scenario's lines are fixed and so must the file be),
// the lines of each scenario come together, scenario after scenario in the order given: the
// earliest unfinished one's go straight to the file, the others' wait in a temporary file each.
class LogFile {
 public:
  static constexpr std::chrono::milliseconds kWriteWithin{250};

  // False, with `error` set, when the file cannot be written.
  bool Open(const QString& path, bool prefixed, QString* error, bool ordered = false);
  // A line of the scenario `index` (in the order given) named `scenario`: its text and where the
  // NUL bytes were that the text leaves out.
  void Line(std::size_t index, const QString& scenario, std::string_view line, LineNuls nuls = {});
  void Line(const QString& scenario, std::string_view line, LineNuls nuls = {}) {
    Line(0, scenario, line, nuls);
  }
  // No more lines of scenario `index` will come.
  void Done(std::size_t index);
  // Writes what is left; false when any write failed (told through OnFailed, if it was not yet).
  bool Close();
  bool IsOpen() const { return file_.IsOpen(); }

  std::function<void(const QString& error)> OnFailed;

 private:
  void Check(bool written);
  // The file's writes are due: at once when none is, else already.
  void WriteSoon();
  void Failed(const QString& error);

  output::StreamFile file_;
  std::unique_ptr<QTimer> writeTimer_;  // made at the first line, on the thread of the lines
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
  void ClientLine(std::string_view line, LineNuls nuls) override {
    log_.Line(index_, name_, line, nuls);
  }

 private:
  LogFile& log_;
  QString name_;
  std::size_t index_;
};
