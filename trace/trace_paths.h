#pragma once

#include <QFileInfo>
#include <QString>

// The trace file of the scenario at `index` (from 0) of `count`: `path` itself for a single
// scenario; for several, one file each, numbered in the order given: run.vcd gives run-1.vcd,
// run-2.vcd, ... (a name without a suffix gets the number at its end).
inline QString TracePathFor(const QString& path, qsizetype index, qsizetype count) {
  if (count <= 1) return path;
  const QFileInfo info(path);
  const QString suffix = info.suffix();
  const QString number = u'-' + QString::number(index + 1);
  if (suffix.isEmpty() || info.completeBaseName().isEmpty()) return path + number;
  return path.left(path.size() - suffix.size() - 1) + number + u'.' + suffix;
}
