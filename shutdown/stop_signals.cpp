#include "shutdown/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The self-pipe, made once and kept open for the process's life: a handler never writes to a
// descriptor that was closed and reused.
int pipeEnds[2] = {-1, -1};
// Set by the first signal; lock-free, so a handler may use it, also on two threads at once.
std::atomic_flag stopAsked = ATOMIC_FLAG_INIT;

void Handle(int signal) {
  // The first signal asks for the stop; every later one finds it asked.
  if (stopAsked.test_and_set()) return;
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
  errno = saved;
}

}  // namespace

void StopSignals::Catch() {
  static const bool caught = [] {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0)
      return false;
    struct sigaction action {};
    action.sa_handler = Handle;
    // A handler, not SIG_IGN: the clients get the default actions back when they are started.
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
    return true;
  }();
  (void)caught;
}

bool StopSignals::Asked() { return stopAsked.test(); }

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
  Catch();
  if (pipeEnds[0] < 0) return;
  notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    unsigned char byte = 0;
    while (::read(pipeEnds[0], &byte, 1) == 1)
      if (OnSignal) OnSignal(byte);
  });
}

StopSignals::~StopSignals() = default;
