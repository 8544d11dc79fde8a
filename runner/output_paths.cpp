#include "runner/output_paths.h"

#include <QFile>
#include <vector>

#include "output/output_path.h"
#include "trace/trace_paths.h"

using namespace Qt::StringLiterals;

namespace {

struct Output {
  QString option;  // "--junit"
  QString path;
};

std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

QString RefuseCollidingOutputs(const RunOptions& options) {
  std::vector<Output> outputs;
  if (!options.junit.isEmpty()) {
    if (const std::string why = output::NotAnOutput(Local(options.junit), false); !why.empty())
      return u"--junit %1 cannot be written: %2"_s.arg(options.junit, QString::fromLocal8Bit(why));
    outputs.push_back({u"--junit"_s, options.junit});
  }
  if (!options.logFile.isEmpty()) {
    // A device is fine for the log (/dev/stdout); a FIFO is not.
    if (const std::string why = output::NotAnOutput(Local(options.logFile), true); !why.empty())
      return u"--log-file %1 cannot be written: %2"_s.arg(options.logFile,
                                                          QString::fromLocal8Bit(why));
    outputs.push_back({u"--log-file"_s, options.logFile});
  }
  if (!options.trace.isEmpty()) {
    const qsizetype count = options.scenarios.size();
    for (qsizetype i = 0; i < count; ++i)
      outputs.push_back({u"--trace"_s, TracePathFor(options.trace, i, count)});
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Output& out = outputs[i];
    for (const QString& file : options.scenarios)
      if (output::SameFile(Local(out.path), Local(file)))
        return u"%1 %2 is the scenario file %3: it would be overwritten"_s.arg(out.option, out.path,
                                                                               file);
    for (std::size_t j = 0; j < i; ++j)
      if (output::SameFile(Local(out.path), Local(outputs[j].path)))
        return u"%1 and %2 name one file, %3: one would destroy the other"_s.arg(
            outputs[j].option, out.option, out.path);
  }
  return {};
}
