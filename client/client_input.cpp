#include "client/client_input.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <utility>

namespace {

// A client that closes its input must cost the front-end the lines, not its life: a write to a
// pipe without a reader fails with EPIPE, and the SIGPIPE it raises is held back and taken, so
// neither the default action (the end of the program) nor a handler someone installed sees it.
// The signal's disposition stays as it was, for us and for the clients we start.
ssize_t WriteWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe, old;
  ::sigemptyset(&pipe);
  ::sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, &old);
  const ssize_t n = ::write(fd, data, size);
  const int error = errno;
  if (n < 0 && error == EPIPE && !::sigismember(&old, SIGPIPE)) {
    const timespec now{};
    while (::sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return n;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(std::exchange(fd, -1));
}

}  // namespace

// One notifier for the object's life, pointed at each pipe in turn: a client restarted many
// times costs no notifier of its own.
ClientInput::ClientInput(QObject* parent)
    : QObject(parent), writable_(new QSocketNotifier(QSocketNotifier::Write, this)) {
  connect(writable_, &QSocketNotifier::activated, this, &ClientInput::Drain);
}

ClientInput::~ClientInput() { Close(); }

bool ClientInput::Open() {
  Close();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  inUse_ = true;
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
  // Never wait for a client that does not read: a full pipe leaves the rest in the queue.
  ::fcntl(writeEnd_, F_SETFL, ::fcntl(writeEnd_, F_GETFL) | O_NONBLOCK);
  writable_->setSocket(writeEnd_);  // and disabled, until the pipe is full
  return true;
}

void ClientInput::CloseReadEnd() { CloseFd(readEnd_); }

void ClientInput::Close() {
  inUse_ = false;
  CloseReadEnd();
  CloseWriteEnd();
}

void ClientInput::EndInput() {
  if (!IsOpen()) return;
  ending_ = true;
  if (Queued() == 0) CloseWriteEnd();
}

void ClientInput::CloseWriteEnd() {
  ending_ = false;
  // Disabled (setSocket does that) before the number goes, which a new file may get at once.
  writable_->setSocket(-1);
  CloseFd(writeEnd_);
  queue_.clear();
  sent_ = 0;
}

void ClientInput::Write(QByteArrayView bytes) {
  if (!IsOpen() || ending_ || bytes.isEmpty()) return;
  // Bytes queued before these go first: appending keeps the order whatever the pipe takes now.
  queue_.append(bytes);
  if (!writable_->isEnabled()) Drain();
}

void ClientInput::Drain() {
  while (IsOpen() && Queued() > 0) {
    const ssize_t n =
        WriteWithoutSigpipe(writeEnd_, queue_.constData() + sent_, static_cast<size_t>(Queued()));
    if (n > 0) {
      sent_ += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The pipe is full: the rest goes when the client has read some. Sent bytes are dropped
      // from the front once they outweigh the rest, so a slow reader costs no copying per write.
      if (sent_ > queue_.size() / 2) {
        queue_.remove(0, sent_);
        sent_ = 0;
      }
      writable_->setEnabled(true);
      return;
    }
    // EPIPE: the client closed its input, and never reads again.
    CloseWriteEnd();
    return;
  }
  if (!IsOpen()) return;
  if (ending_) {
    CloseWriteEnd();
    return;
  }
  queue_.clear();
  sent_ = 0;
  writable_->setEnabled(false);
}
