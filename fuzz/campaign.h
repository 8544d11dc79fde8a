#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QProcess;
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz/plan.h"
#include "scenario/runner.h"

namespace fuzz {

// The campaign's seed when none is given.
inline constexpr std::uint64_t kDefaultSeed = 0x5EED;
// A run that takes longer than this in real time, when no --timeout is given, has hung.
inline constexpr scenario::Duration kDefaultRunTimeout = std::chrono::seconds(60);
// The most candidates a shrink plays before it writes what it has.
inline constexpr int kMaxShrinkRuns = 2000;

struct CampaignOptions {
  int runs = 0;
  std::uint64_t seed = kDefaultSeed;
  int jobs = 1;
  int shard = 1;  // 1-based, of `shards`: the runs whose index modulo `shards` is shard - 1
  int shards = 1;
  scenario::Duration timeout = kDefaultRunTimeout;  // each run's, real time
  QString program;                                  // the client, absolute
  // A worker plays its shard's runs one at a time and says only how they went, for the campaign
  // that started it (see StartWorkers).
  bool worker = false;
  QString scenarioFile;  // the file as given, for the workers' command lines
};

struct CampaignResult {
  int exitCode = 0;
  int runsPlayed = 0;
  QString message;      // the failure (or fault) in one line, empty when every run passed
  QString failFile;     // the shrunk scenario written, or empty
  QByteArray failText;  // its text
};

// Plays a scenario's fuzz runs in simulated time, up to `jobs` at once on this thread's event
// loop, each on a board and client of its own, stopped as soon as the run ends. The first failing
// run (by index, however the runs' ends fall in time) is shrunk, one candidate at a time, and
// written as a plain scenario that fails the same way when played.
class Campaign : public QObject {
 public:
  // `scenario` has a fuzz section and takes no screenshots.
  Campaign(CampaignOptions options, scenario::Scenario scenario, QObject* parent = nullptr);
  ~Campaign() override;

  std::function<void(const QString& line)> Print;
  std::function<void(const CampaignResult&)> OnFinished;

  void Start();
  // Stops every run and plays no more (Ctrl+C).
  void Interrupt(const QString& why);

  // The name of the file a failure of the run with `seed` is written to: NAME.fail-0xSEED.yaml.
  static QString FailFileName(const QString& scenarioFile, std::uint64_t seed);
  static QString SeedText(std::uint64_t seed);

 private:
  struct Trial;
  struct Failure {
    Plan plan;
    scenario::Outcome outcome;
    QString signature;
    QString what;  // what the failed step said, without its place
  };
  void Launch();
  // With several jobs the runs are played by worker processes of vorlik-run, one shard each: one
  // event loop driving many clients in simulated time hands the clock to one at a time.
  void StartWorkers();
  void WorkersDone();
  Trial* StartTrial(const PlayableRun& run, std::function<void(const scenario::Outcome&)> done);
  void TrialDone(Trial* trial, const scenario::Outcome& outcome);
  scenario::Outcome PlayBlocking(const PlayableRun& run);
  void RunDone(int index, const PlayableRun& run, const Plan& plan,
               const scenario::Outcome& outcome);
  void FinishIfDone();
  void ShrinkAndWrite(int index, const Failure& failure);
  void Finish(CampaignResult result);
  void Say(const QString& line);

  CampaignOptions options_;
  scenario::Scenario scenario_;
  QString label_;             // "fuzz NAME"
  std::vector<int> indices_;  // the shard's runs
  std::size_t next_ = 0;
  int limit_ = -1;  // runs from this index on are not played: an earlier one failed (-1: none)
  std::map<int, Trial*> running_;  // by run index
  std::vector<std::unique_ptr<Trial>> trials_;
  std::vector<std::unique_ptr<Trial>> retired_;
  std::map<int, Failure> failures_;
  std::optional<QString> fault_;  // a run that could not start: the campaign stops
  int played_ = 0;
  bool interrupted_ = false;
  bool finished_ = false;
  bool shrinking_ = false;
  std::vector<QProcess*> workers_;
  int workersLeft_ = 0;
};

}  // namespace fuzz
