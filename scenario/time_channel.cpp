#include "scenario/time_channel.h"

#include <fcntl.h>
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
static_assert(sizeof(Record) == VORLIK_TIME_RECORD_SIZE);
static_assert(sizeof(vorlik_time_page) <= VORLIK_TIME_PAGE_BYTES);

// The longest we serve one client's WAITs in one go before the event loop has its turn.
constexpr std::int64_t kInlineNs = 1'000'000;

// The channels open in this process: we look for WAITs only while ours is the only one, so that
// we never spin for one client while another's WAIT or anything else waits in the event loop.
int openChannels = 0;

std::int64_t RealNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TimeChannel::Looks LooksFromEnvironment() {
  static const TimeChannel::Looks looks = [] {
    const QByteArray knob = qgetenv("VORLIK_TIME_SPIN");
    if (knob == "always") return TimeChannel::Looks::Always;
    if (knob == "never") return TimeChannel::Looks::Never;
    return TimeChannel::Looks::Adaptive;
  }();
  return looks;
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
  // One notifier for the channel's life, pointed at each new pair: back-to-back restarts inside
  // one event-loop pass would otherwise pile up notifiers that only a later pass deletes.
  if (!readable_) {
    readable_ = new QSocketNotifier(QSocketNotifier::Read, this);
    connect(readable_, &QSocketNotifier::activated, this, &TimeChannel::ReadRecords);
  }
  readable_->setSocket(ownEnd_);
  readable_->setEnabled(true);
  return true;
}

bool TimeChannel::SendRecord(std::uint32_t kind, std::uint64_t value) {
  const Record record{kind, 0, value};
  for (;;) {
    // The client waits for this record with nothing else in flight, so the socket has room.
    const ssize_t sent = ::send(ownEnd_, &record, sizeof record, MSG_NOSIGNAL);
    if (sent == ssize_t(sizeof record)) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

bool TimeChannel::AnswerWithPage() {
  const int file = ::memfd_create("vorlik-time", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  // Sealed at its size: a client that shrank the file would kill us with SIGBUS.
  void* mapped = MAP_FAILED;
  if (file >= 0 && ::ftruncate(file, VORLIK_TIME_PAGE_BYTES) == 0 &&
      ::fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0) {
    mapped = ::mmap(nullptr, VORLIK_TIME_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  }
  bool sent = false;
  if (mapped != MAP_FAILED) {
    // We are in the event loop when the first WAIT comes: our bell is on for it.
    page_ = new (mapped) vorlik_time_page{0, 1, 0, 0, 0, VORLIK_LOOKS_NOT, 0};
    Record record{VORLIK_TIME_PAGE, 0, VORLIK_TIME_WITH_PAGE};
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
    sent = ::sendmsg(ownEnd_, &message, MSG_NOSIGNAL) == ssize_t(sizeof record);
  }
  // The record in flight holds the file; our page holds the memory.
  if (file >= 0) ::close(file);
  if (sent) return true;
  ClosePage();
  // Without a page (no memory file to be had) the kit keeps to records.
  return SendRecord(VORLIK_TIME_PAGE, VORLIK_TIME_RECORDS_ONLY);
}

void TimeChannel::ClosePage() {
  if (page_) ::munmap(page_, VORLIK_TIME_PAGE_BYTES);
  page_ = nullptr;
  turn_ = 0;
  looking_ = false;
  spin_ = VORLIK_SPIN_INIT;
  lookBudgetNs_ = 0;
}

TChildExtras TimeChannel::Prepare() {
  const QString name = QString::fromLatin1(kEnvironmentName);
  TChildExtras extras{{}, {}, {name}, {}};
  if (!Open()) return extras;
  extras.descriptors.push_back(clientEnd_);
  extras.environment.emplace_back(name, QString::number(clientEnd_));
  return extras;
}

void TimeChannel::CloseClientEnd() {
  if (clientEnd_ >= 0) ::close(clientEnd_);
  clientEnd_ = -1;
}

void TimeChannel::Close() {
  CloseClientEnd();
  if (readable_) readable_->setEnabled(false);
  if (ownEnd_ >= 0) {
    ::close(ownEnd_);
    --openChannels;
  }
  ownEnd_ = -1;
  greeted_ = false;
  ClosePage();
}

bool TimeChannel::Wake(std::uint64_t nanoseconds) {
  if (ownEnd_ < 0) return false;
  if (page_ && turn_ % 2 == 1) {
    // We look for the next WAIT ourselves only where ReadRecords goes on to do so once this
    // returns; anywhere else the client's WAIT must ring our bell.
    const Looks knob = LooksFromEnvironment();
    looking_ = reading_ && knob != Looks::Never &&
               (knob == Looks::Always || (openChannels == 1 && !MachineBusy()));
    const std::uint32_t looks = !looking_               ? VORLIK_LOOKS_NOT
                                : knob == Looks::Always ? VORLIK_LOOKS_ALWAYS
                                                        : VORLIK_LOOKS;
    wokenAtNs_ = RealNs();
    ++turn_;
    if (!vorlik_page_post_wake(page_, turn_, nanoseconds, looks)) return true;
  }
  return SendRecord(VORLIK_TIME_WAKE, nanoseconds);
}

bool TimeChannel::PageWaits() const {
  return page_ && turn_ % 2 == 0 && vorlik_page_waits(page_, turn_ + 1);
}

void TimeChannel::TakePageWait() {
  ++turn_;
  // A WAIT that came while we slept after a look counts as late; one that came while we did not
  // look tells nothing about the look.
  const bool late = preemptedInLook_ || RealNs() - wokenAtNs_ > VORLIK_SPIN_NS;
  vorlik_spin_adapt(&spin_, std::exchange(lookBudgetNs_, 0), late ? UINT64_MAX : 0);
  preemptedInLook_ = false;
  const std::uint64_t deadline = vorlik_page_load(&page_->deadline);
  if (OnWait) OnWait(deadline);
}

bool TimeChannel::AwaitPageWait(std::int64_t inlineUntilNs) {
  if (!looking_) return false;
  const std::int64_t start = RealNs();
  const Looks knob = LooksFromEnvironment();
  const std::int64_t spin = std::int64_t(vorlik_spin_budget(&spin_, knob == Looks::Always));
  lookBudgetNs_ = std::uint64_t(spin);
  preemptedInLook_ = false;
  const std::int64_t until = std::min(start + spin, inlineUntilNs);
  for (std::int64_t now = start, before = start; now < until; before = now, now = RealNs()) {
    // Another process had this processor for a while: there is more to run than processors.
    if (now - before > VORLIK_PREEMPTED_NS) preemptedInLook_ = true;
    if (PageWaits()) return true;
    vorlik_spin_moment(std::uint64_t(now - start));
  }
  StopLooking();
  return false;
}

void TimeChannel::StopLooking() {
  if (!looking_) return;
  looking_ = false;
  // Whoever takes the bell back decides: the client (its WAIT record comes) or we, when its WAIT
  // came just now (then it is handed on from the event loop, which has had its turn by then).
  if (vorlik_page_runner_sleeps(page_, turn_ + 1)) {
    looking_ = true;
    QTimer::singleShot(0, this, &TimeChannel::ReadRecords);
  }
}

void TimeChannel::Greeted(std::uint64_t version) {
  if (std::exchange(greeted_, true)) {
    if (OnGarbage) OnGarbage(u"a second greeting (HELLO %1)"_s.arg(version));
    return;
  }
  if (version == VORLIK_TIME_WITH_PAGE) {
    // The page is version 1 through shared memory: the same model.
    if (!AnswerWithPage()) {
      Closed();
      return;
    }
    version = VORLIK_TIME_RECORDS_ONLY;
  }
  if (OnHello) OnHello(version);
}

void TimeChannel::ReadRecords() {
  const std::int64_t inlineUntil = RealNs() + kInlineNs;
  const bool alreadyReading = std::exchange(reading_, true);
  int records = 0;
  // A handler may close the channel (the scenario ended): check before every record.
  while (ownEnd_ >= 0) {
    if (records == kRecordsPerTurn) {
      // The rest wait for the event loop's next pass (the notifier fires again while records
      // are there); a look cannot wait with them: our bell goes on.
      StopLooking();
      break;
    }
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
    ++records;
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
      case VORLIK_TIME_HELLO:
        Greeted(record.value);
        break;
      case VORLIK_TIME_WAIT:
        if (!page_) {
          if (OnWait) OnWait(record.value);
        } else if (PageWaits() && vorlik_page_load(&page_->deadline) == record.value) {
          // The bell of a WAIT on the page.
          TakePageWait();
        } else if (OnGarbage) {
          OnGarbage(
              u"a wait record (deadline %1 ns) that its page does not show: the page is at "
              "turn %2, we at %3"_s.arg(record.value)
                  .arg(vorlik_page_load(&page_->turn))
                  .arg(turn_));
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
