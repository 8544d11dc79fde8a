#include "runner/output_paths.h"

#include <QFile>
#include <string>
#include <vector>

#include "output/output_path.h"
#include "trace/trace_paths.h"

namespace {

std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

QString RefuseCollidingOutputs(const RunOptions& options) {
  std::vector<output::NamedOutput> outputs;
  if (!options.junit.isEmpty()) outputs.push_back({"--junit", Local(options.junit), false});
  // A device is fine for the log (/dev/stdout).
  if (!options.logFile.isEmpty()) outputs.push_back({"--log-file", Local(options.logFile), true});
  if (!options.trace.isEmpty()) {
    const qsizetype count = options.scenarios.size();
    for (qsizetype i = 0; i < count; ++i)
      outputs.push_back({"--trace", Local(TracePathFor(options.trace, i, count)), false});
  }
  std::vector<std::string> scenarios;
  for (const QString& file : options.scenarios) scenarios.push_back(Local(file));
  return QString::fromLocal8Bit(output::RefuseColliding(outputs, scenarios, "the scenario file"));
}
