#include "client/time_channel.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

struct Record {
  std::uint32_t kind;
  std::uint32_t reserved;
  std::uint64_t value;
};
static_assert(sizeof(Record) == 16);

// How long we look for the client's next WAIT on the page after a WAKE before our bell goes on
// again, as the kit does for the WAKE (see kit/vorlik_time.c): a WAIT that came later than that,
// or a look that lost the processor for a while, makes the next looks be skipped, one, then twice
// as many after each next one in a row.
constexpr std::int64_t kSpinNs = 50'000;
constexpr std::uint32_t kMostSkipped = 1024;
constexpr std::int64_t kPreemptedNs = 20'000;
// The longest we serve one client's WAITs in one go before the event loop has its turn.
constexpr std::int64_t kInlineNs = 1'000'000;
constexpr std::size_t kPageBytes = 4096;

// The channels open in this process: we look for WAITs only while ours is the only one, so that
// we never spin for one client while another's WAIT or anything else waits in the event loop.
int openChannels = 0;

std::int64_t RealNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A moment of the spin; after a while it yields the processor (see the kit's spin_a_moment: the
// client may be waiting for this very one).
constexpr std::int64_t kYieldAfterNs = 20'000;
void SpinAMoment(std::int64_t spunNs) {
  if (spunNs >= kYieldAfterNs) {
    ::sched_yield();
    return;
  }
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Whether there is more to run than processors right now (the runnable count in /proc/loadavg,
// looked at every few milliseconds): then neither side spins, as a spinning process only takes a
// processor that another one, quite likely the other side, is waiting for.
bool MachineBusy() {
  static int loadavg = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  static const long processors = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
  static std::optional<std::int64_t> lookedAt;
  static bool busy = false;
  const std::int64_t now = RealNs();
  if (loadavg < 0 || (lookedAt && now - *lookedAt < 5'000'000)) return busy;
  lookedAt = now;
  char text[128];
  const ssize_t got = ::pread(loadavg, text, sizeof text - 1, 0);
  long runnable = 0;
  if (got > 0) {
    text[got] = '\0';
    // "0.52 0.58 0.59 3/512 12345": the fourth field counts the runnable tasks, us included.
    double a = 0, b = 0, c = 0;
    if (std::sscanf(text, "%lf %lf %lf %ld/", &a, &b, &c, &runnable) != 4) runnable = 0;
  }
  busy = runnable > processors;
  return busy;
}

}  // namespace

// What the page holds, as the kit has it. The client may write anything there at any time: we
// only ever read `turn` and `deadline`, and act only on the turn we expect.
struct TimeChannel::Page {
  std::uint32_t turn;          // odd: the client waits (its deadline written); even: it runs
  std::uint32_t runnerSleeps;  // 1: ring our bell (a WAIT record) after a WAIT
  std::uint32_t clientSleeps;  // 1: ring the client's bell (a WAKE record) after a WAKE
  std::uint32_t runnerAlone;   // 1: we look for the WAIT after this WAKE (the kit may spin)
  std::uint64_t deadline;
  std::uint64_t now;
};
static_assert(sizeof(TimeChannel::Page) == 32);

namespace {

std::uint32_t Load(std::uint32_t& word) { return std::atomic_ref(word).load(); }
void Store(std::uint32_t& word, std::uint32_t value) { std::atomic_ref(word).store(value); }
std::uint32_t Take(std::uint32_t& flag) { return std::atomic_ref(flag).exchange(0); }

}  // namespace

TimeChannel::TimeChannel(QObject* parent) : QObject(parent) {}

TimeChannel::~TimeChannel() { Close(); }

bool TimeChannel::Open() {
  Close();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
    return false;
  ownEnd_ = pair[0];
  ++openChannels;
  // The client's end blocks: the kit sleeps in its read until WAKE.
  clientEnd_ = pair[1];
  ::fcntl(clientEnd_, F_SETFL, ::fcntl(clientEnd_, F_GETFL) & ~O_NONBLOCK);
  readable_ = new QSocketNotifier(ownEnd_, QSocketNotifier::Read, this);
  connect(readable_, &QSocketNotifier::activated, this, &TimeChannel::ReadRecords);
  // Without a page (no memory file to be had) the kit keeps to records.
  OfferPage();
  return true;
}

bool TimeChannel::OfferPage() {
  const int file = ::memfd_create("vorlik-time", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (file < 0) return false;
  // Sealed at its size: a client that shrank the file would kill us with SIGBUS.
  bool offered = ::ftruncate(file, kPageBytes) == 0 &&
                 ::fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
  void* const mapped =
      offered ? ::mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0)
              : MAP_FAILED;
  if (mapped != MAP_FAILED) {
    // The client starts while we are in the event loop: our bell is on.
    page_ = new (mapped) Page{0, 1, 0, 0, 0, 0};
    // Queued before the client starts, so the kit finds it on its first look.
    Record record{kPage, 0, 0};
    iovec part{&record, sizeof record};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* const header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &file, sizeof file);
    offered = ::sendmsg(ownEnd_, &message, MSG_NOSIGNAL) == ssize_t(sizeof record);
  } else {
    offered = false;
  }
  // The record in flight holds the file; our page holds the memory.
  ::close(file);
  if (!offered) ClosePage();
  return offered;
}

void TimeChannel::ClosePage() {
  if (page_) ::munmap(page_, kPageBytes);
  page_ = nullptr;
  pageInUse_ = false;
  turn_ = 0;
  looking_ = false;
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
  if (ownEnd_ >= 0) {
    ::close(ownEnd_);
    --openChannels;
  }
  ownEnd_ = -1;
  ClosePage();
}

bool TimeChannel::Wake(std::uint64_t nanoseconds) {
  if (ownEnd_ < 0) return false;
  if (pageInUse_ && turn_ % 2 == 1) {
    // We look for the next WAIT ourselves only where ReadRecords goes on to do so once this
    // returns; anywhere else the client's WAIT must ring our bell.
    looking_ = reading_ && openChannels == 1 && !MachineBusy();
    Store(page_->runnerAlone, looking_ ? 1 : 0);
    wokenAtNs_ = RealNs();
    Store(page_->runnerSleeps, looking_ ? 0 : 1);
    std::atomic_ref(page_->now).store(nanoseconds);
    Store(page_->turn, ++turn_);
    if (Take(page_->clientSleeps) == 0) return true;
  }
  const Record record{kWake, 0, nanoseconds};
  for (;;) {
    // The client waits for this record with nothing else in flight, so the socket has room.
    const ssize_t sent = ::send(ownEnd_, &record, sizeof record, MSG_NOSIGNAL);
    if (sent == ssize_t(sizeof record)) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

bool TimeChannel::PageWaits() const {
  return pageInUse_ && turn_ % 2 == 0 && Load(page_->turn) == turn_ + 1;
}

void TimeChannel::TakePageWait() {
  ++turn_;
  // A WAIT that came while we slept tells nothing about the look.
  if (std::exchange(lookedAfterWake_, false)) {
    if (!std::exchange(preemptedInLook_, false) && RealNs() - wokenAtNs_ <= kSpinNs) {
      nextSkip_ = 1;
    } else {
      looksToSkip_ = nextSkip_;
      nextSkip_ = std::min(nextSkip_ * 2, kMostSkipped);
    }
  }
  const std::uint64_t deadline = std::atomic_ref(page_->deadline).load();
  if (OnWait) OnWait(deadline);
}

bool TimeChannel::AwaitPageWait(std::int64_t inlineUntilNs) {
  if (!looking_) return false;
  const std::int64_t start = RealNs();
  std::int64_t spin = kSpinNs;
  if (looksToSkip_ > 0) {
    --looksToSkip_;
    spin = 0;
  }
  lookedAfterWake_ = spin > 0;
  preemptedInLook_ = false;
  const std::int64_t until = std::min(start + spin, inlineUntilNs);
  for (std::int64_t now = start, before = start; now < until; before = now, now = RealNs()) {
    // Another process had this processor for a while: there is more to run than processors.
    if (now - before > kPreemptedNs) preemptedInLook_ = true;
    if (PageWaits()) return true;
    SpinAMoment(now - start);
  }
  // Our bell goes on again. Whoever takes it back decides: the client (its WAIT record comes)
  // or we, when its WAIT came just now (then it is handed on from the event loop, which has had
  // its turn by then).
  looking_ = false;
  Store(page_->runnerSleeps, 1);
  if (PageWaits() && Take(page_->runnerSleeps) == 1) {
    looking_ = true;
    QTimer::singleShot(0, this, &TimeChannel::ReadRecords);
  }
  return false;
}

void TimeChannel::ReadRecords() {
  const std::int64_t inlineUntil = RealNs() + kInlineNs;
  const bool alreadyReading = std::exchange(reading_, true);
  // A handler may close the channel (the scenario ended): check before every record.
  while (ownEnd_ >= 0) {
    Record record{};
    // MSG_TRUNC: the length of a longer record, so that it is told apart from a good one.
    const ssize_t got = ::recv(ownEnd_, &record, sizeof record, MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        Closed();
        break;
      }
      // Every record the client sent before its WAIT on the page has been read by now.
      if (looking_ && PageWaits() && RealNs() < inlineUntil) {
        looking_ = false;
        TakePageWait();
        continue;
      }
      // Seen on the page: the channel is read once more before it is taken.
      if (AwaitPageWait(inlineUntil)) continue;
      break;
    }
    if (got == 0) {
      Closed();
      break;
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
        // Version 2 is version 1 through the page: the same model.
        if (record.value == kWithPage && page_ && !pageInUse_) {
          pageInUse_ = true;
          if (OnHello) OnHello(kRecordsOnly);
        } else if (OnHello) {
          OnHello(record.value);
        }
        break;
      case kWait:
        if (!pageInUse_) {
          if (OnWait) OnWait(record.value);
        } else if (PageWaits() && std::atomic_ref(page_->deadline).load() == record.value) {
          // The bell of a WAIT on the page.
          TakePageWait();
        } else if (OnGarbage) {
          OnGarbage(u"a wait that its page does not show"_s);
        }
        break;
      default:
        if (OnGarbage) OnGarbage(u"a record of unknown kind %1"_s.arg(record.kind));
        break;
    }
  }
  reading_ = alreadyReading;
}

void TimeChannel::Closed() {
  if (readable_) readable_->setEnabled(false);
  if (OnClosed) OnClosed();
}
