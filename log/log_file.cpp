#include "log/log_file.h"

#include <QFile>

using namespace Qt::StringLiterals;

bool LogFile::Open(const QString& path, bool prefixed, QString* error) {
  prefixed_ = prefixed;
  told_ = false;
  const std::string why = file_.Open(QFile::encodeName(path).toStdString());
  if (why.empty()) return true;
  *error = QString::fromLocal8Bit(why);
  return false;
}

void LogFile::Check(bool written) {
  if (written || told_) return;
  told_ = true;
  if (OnFailed) OnFailed(QString::fromLocal8Bit(file_.Error()));
}

void LogFile::Line(const QString& scenario, std::string_view line) {
  if (!file_.IsOpen()) return;
  if (prefixed_) Check(file_.Write(u"[%1] "_s.arg(scenario).toUtf8().toStdString()));
  Check(file_.Write(line));
  Check(file_.Write("\n"));
}

bool LogFile::Close(QString* error) {
  if (!file_.IsOpen()) return file_.Error().empty();
  const std::string why = file_.Close();
  if (why.empty()) return true;
  *error = QString::fromLocal8Bit(why);
  return false;
}
