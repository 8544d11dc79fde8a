/*
 * Checks existence, then folder, then execute permission; a path that passes all three is reported
 * as not a program.
 */
#include "client/runnable.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

QString WhyNotRunnable(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return u"no such file"_s;
  if (info.isDir()) return u"a folder, not a program"_s;
  if (!info.isExecutable()) return u"not executable"_s;
  return u"not a program"_s;
}
