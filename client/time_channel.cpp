#include "client/time_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

struct Record {
  std::uint32_t kind;
  std::uint32_t reserved;
  std::uint64_t value;
};
static_assert(sizeof(Record) == 16);

}  // namespace

TimeChannel::TimeChannel(QObject* parent) : QObject(parent) {}

TimeChannel::~TimeChannel() { Close(); }

bool TimeChannel::Open() {
  Close();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
    return false;
  ownEnd_ = pair[0];
  // The client's end blocks: the kit sleeps in its read until WAKE.
  clientEnd_ = pair[1];
  ::fcntl(clientEnd_, F_SETFL, ::fcntl(clientEnd_, F_GETFL) & ~O_NONBLOCK);
  readable_ = new QSocketNotifier(ownEnd_, QSocketNotifier::Read, this);
  connect(readable_, &QSocketNotifier::activated, this, &TimeChannel::ReadRecords);
  return true;
}

void TimeChannel::KeepForChild(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
}

void TimeChannel::CloseClientEnd() {
  if (clientEnd_ >= 0) ::close(clientEnd_);
  clientEnd_ = -1;
}

void TimeChannel::Close() {
  CloseClientEnd();
  if (readable_) {
    readable_->setEnabled(false);
    readable_->deleteLater();
    readable_ = nullptr;
  }
  if (ownEnd_ >= 0) ::close(ownEnd_);
  ownEnd_ = -1;
}

bool TimeChannel::Wake(std::uint64_t nanoseconds) {
  if (ownEnd_ < 0) return false;
  const Record record{kWake, 0, nanoseconds};
  for (;;) {
    // The client waits for this record with nothing else in flight, so the socket has room.
    const ssize_t sent = ::send(ownEnd_, &record, sizeof record, MSG_NOSIGNAL);
    if (sent == ssize_t(sizeof record)) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

void TimeChannel::ReadRecords() {
  // A handler may close the channel (the scenario ended): check before every record.
  while (ownEnd_ >= 0) {
    Record record{};
    // MSG_TRUNC: the length of a longer record, so that it is told apart from a good one.
    const ssize_t got = ::recv(ownEnd_, &record, sizeof record, MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      Closed();
      return;
    }
    if (got == 0) {
      Closed();
      return;
    }
    if (got != ssize_t(sizeof record)) {
      if (OnGarbage) OnGarbage(u"a record of %1 bytes, not 16"_s.arg(got));
      continue;
    }
    if (record.reserved != 0) {
      if (OnGarbage)
        OnGarbage(u"a record whose reserved field is %1, not 0"_s.arg(record.reserved));
      continue;
    }
    switch (record.kind) {
      case kHello:
        if (OnHello) OnHello(record.value);
        break;
      case kWait:
        if (OnWait) OnWait(record.value);
        break;
      default:
        if (OnGarbage) OnGarbage(u"a record of unknown kind %1"_s.arg(record.kind));
        break;
    }
  }
}

void TimeChannel::Closed() {
  if (readable_) readable_->setEnabled(false);
  if (OnClosed) OnClosed();
}
