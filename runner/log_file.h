#pragma once

#include <QFile>
#include <QString>
#include <string_view>

// --log-file: every complete client line of every scenario, as it comes. With several scenarios
// each line starts with "[name] ", so interleaved lines of parallel jobs stay apart.
class LogFile {
 public:
  // False, with `error` set, when the file cannot be written.
  bool Open(const QString& path, bool prefixed, QString* error);
  void Line(const QString& scenario, std::string_view line);
  void Close();
  bool IsOpen() const { return file_.isOpen(); }

 private:
  QFile file_;
  bool prefixed_ = false;
};
