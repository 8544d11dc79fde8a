/*
 * Writes each client line to the file Open opened, ended by LF and with "[scenario] " first when
 * prefixed; Line before Open or after Close writes nothing.
 */
#include "runner/log_file.h"

using namespace Qt::StringLiterals;

bool LogFile::Open(const QString& path, bool prefixed, QString* error) {
  file_.setFileName(path);
  prefixed_ = prefixed;
  if (file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) return true;
  *error = u"%1: cannot be written: %2"_s.arg(path, file_.errorString());
  return false;
}

void LogFile::Line(const QString& scenario, std::string_view line) {
  if (!file_.isOpen()) return;
  if (prefixed_) file_.write(u"[%1] "_s.arg(scenario).toUtf8());
  file_.write(line.data(), qint64(line.size()));
  file_.write("\n", 1);
}

void LogFile::Close() {
  if (file_.isOpen()) file_.close();
}
