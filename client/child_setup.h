#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// What a client is handed at its start besides its standard streams, by whoever gives it more
// (a time channel, say): descriptors it keeps across the exec, and changes to the environment it
// inherits from ours.
struct TChildExtras {
  // Open in the client at these numbers; our own copies stay open until Started.
  std::vector<int> descriptors;
  // Set in the client's environment.
  std::vector<std::pair<QString, QString>> environment;
  // Removed from the client's environment (before `environment` is set): a variable of ours that
  // would name nothing of the client's.
  QStringList unset;
  // A program, with its first arguments, that runs the client (its path the last argument): a
  // wrapper such as valgrind or strace. Empty: the client runs by itself.
  QStringList wrapper;
};

// Prepares each client the link starts. The link knows nothing of what the extras are for.
class TChildSetup {
 public:
  virtual ~TChildSetup() = default;
  // Before each start: what the client gets.
  virtual TChildExtras Prepare() = 0;
  // Once the client has started, or could not: our copies of what it took may go.
  virtual void Started() {}
  // The client is released (it ended, was stopped or could not start).
  virtual void Released() {}
};
