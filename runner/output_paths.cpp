/*
 * Gathers every output the run would write (the JUnit report, the log, one trace per scenario) and
 * every input it reads (the scenario files and each distinct client program). It then lets
 * output::RefuseColliding judge them, returning that function's message or an empty text.
 */
#include "runner/output_paths.h"

#include <QFile>
#include <QSet>
#include <string>
#include <vector>

#include "client/dos_command.h"
#include "output/output_path.h"
#include "trace/trace_paths.h"

using namespace Qt::StringLiterals;

namespace {

// Paths are handed to the checks encoded the way the file system takes them.
std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

QString RefuseCollidingOutputs(const RunOptions& options,
                               const std::vector<scenario::LoadResult>& loaded) {
  std::vector<output::NamedOutput> outputs;
  if (!options.junit.isEmpty()) outputs.push_back({"--junit", Local(options.junit), false});
  // A device is fine for the log (/dev/stdout).
  if (!options.logFile.isEmpty()) outputs.push_back({"--log-file", Local(options.logFile), true});
  if (!options.trace.isEmpty()) {
    const qsizetype count = options.scenarios.size();
    for (qsizetype i = 0; i < count; ++i)
      outputs.push_back({"--trace", Local(TracePathFor(options.trace, i, count)), false});
  }
  std::vector<output::NamedInput> inputs;
  for (const QString& file : options.scenarios)
    inputs.push_back({output::kScenarioFile, Local(file)});
  // Each client once: thousands of scenarios usually share one or two.
  QSet<QString> clients;
  const auto addClient = [&](const QString& client) {
    if (client.isEmpty() || clients.contains(client)) return;
    clients.insert(client);
    inputs.push_back({output::kClientProgram, Local(client)});
  };
  addClient(options.client);
  // Looked up once, as the fallback for every scenario without a client of its own.
  const QString brennix = TDosCommand::FindProgram(u"Brennix.exe"_s);
  for (const scenario::LoadResult& l : loaded)
    if (l.scenario) addClient(ClientFor(options, *l.scenario, brennix));
  return QString::fromLocal8Bit(output::RefuseColliding(outputs, inputs));
}
