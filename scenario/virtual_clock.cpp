#include "scenario/virtual_clock.h"

#include <QTimer>
#include <algorithm>
#include <climits>
#include <utility>

using namespace Qt::StringLiterals;

namespace scenario {
namespace {

// A client whose channel closed while it runs on has this long to end, in real time: a client
// that ends closes its channel a moment before the front-end hears of its end.
constexpr int kClosedGraceMs = 1000;

constexpr VirtualClock::Nanoseconds kNever = INT64_MAX;

VirtualClock::Nanoseconds Ns(Duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

}  // namespace

QString FormatSimulated(VirtualClock::Nanoseconds ns) {
  return QString::number(double(ns) / 1e6, 'f', 3) + u" ms"_s;
}

VirtualClock::VirtualClock(QObject* parent)
    : QObject(parent), helloTimer_(new QTimer(this)), closedTimer_(new QTimer(this)) {
  helloTimer_->setSingleShot(true);
  helloTimer_->setInterval(kHelloWaitMs);
  connect(helloTimer_, &QTimer::timeout, this, [this] {
    if (keepsTime_ || phase_ != Phase::Running) return;
    Fail(Fault::NotTakingPart,
         u"the client does not keep time with the kit: it sent nothing on its time channel in "
         "%1 s. In simulated time (--virtual-time, or time: virtual in the file) a client must "
         "read its clock and sleep with the kit (vorlik_now_ms, vorlik_wait_input); play it in "
         "real time otherwise"_s.arg(kHelloWaitMs / 1000));
  });
  closedTimer_->setSingleShot(true);
  closedTimer_->setInterval(kClosedGraceMs);
  connect(closedTimer_, &QTimer::timeout, this, [this] {
    if (phase_ == Phase::Gone || phase_ == Phase::Idle) return;
    Fail(Fault::Broken,
         u"the client closed its time channel at %1 and runs on: it no longer keeps time with "
         "the kit"_s.arg(FormatSimulated(now_)));
  });
}

VirtualClock::~VirtualClock() = default;

Duration VirtualClock::Now() const {
  return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(now_));
}

void VirtualClock::StartStepTimer(Duration span, std::function<void()> due) {
  const Nanoseconds ns = Ns(span);
  stepDeadline_ = ns >= kNever - now_ ? kNever : now_ + ns;
  stepDue_ = std::move(due);
  SettleLater();
}

void VirtualClock::StopStepTimer() {
  stepDeadline_.reset();
  stepDue_ = {};
}

QString VirtualClock::Stall() const {
  const QString at = FormatSimulated(now_);
  switch (phase_) {
    case Phase::Running:
      if (!keepsTime_)
        return u"simulated time stood at %1: the client has not begun to keep time with the kit"_s
            .arg(at);
      return waits_ == 0 ? u"simulated time stood at %1 because the client never waited"_s.arg(at)
                         : u"simulated time stood at %1 because the client never waited after its "
                           "wake-up then"_s.arg(at);
    case Phase::Waiting:
      return u"simulated time stood at %1 while the client waited for input"_s.arg(at);
    case Phase::Idle:
    case Phase::Gone:
      break;
  }
  return {};
}

void VirtualClock::ClientStarted(Client client) {
  client_ = std::move(client);
  phase_ = Phase::Running;
  origin_ = now_;
  keepsTime_ = false;
  waits_ = 0;
  closedTimer_->stop();
  helloTimer_->start();
}

void VirtualClock::Hello(std::uint64_t version) {
  if (keepsTime_) return;
  if (version != 1) {
    Fail(Fault::Broken,
         u"the client's kit speaks version %1 of the time channel; this "
         "vorlik-run speaks versions 1 and 3"_s.arg(version));
    return;
  }
  keepsTime_ = true;
  helloTimer_->stop();
}

void VirtualClock::Wait(std::uint64_t deadline) {
  if (failed_ || phase_ == Phase::Gone) return;
  if (phase_ != Phase::Running) {
    Garbage(u"a second wait before its wake-up"_s);
    return;
  }
  // A wait says as much as a greeting.
  if (!keepsTime_) Hello(1);
  // The client counts from its own start.
  clientDeadline_ = deadline >= std::uint64_t(kNever - origin_)
                        ? kNever
                        : std::max(now_, origin_ + Nanoseconds(deadline));
  phase_ = Phase::Waiting;
  ++waits_;
  Settle();
}

void VirtualClock::Garbage(const QString& what) {
  if (phase_ == Phase::Gone) return;
  Fail(Fault::Broken, u"the client wrote garbage on its time channel at %1: %2"_s.arg(
                          FormatSimulated(now_), what));
}

void VirtualClock::ChannelClosed() {
  if (phase_ == Phase::Gone || phase_ == Phase::Idle || failed_) return;
  closedTimer_->start();
}

void VirtualClock::ClientGone() {
  if (phase_ == Phase::Gone) return;
  phase_ = Phase::Gone;
  client_ = {};
  helloTimer_->stop();
  closedTimer_->stop();
  // Nothing can act any more but the steps: their deadlines come at once.
  SettleLater();
}

void VirtualClock::SettleLater() {
  // Inside Settle the loop takes the change up itself; from elsewhere (a step begun while the
  // client waits or after it ended, input held for it) the clock moves from the event loop, never
  // inside the caller's call.
  if (settling_ || settleQueued_ || holding_) return;
  if (phase_ != Phase::Waiting && phase_ != Phase::Gone) return;
  settleQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    settleQueued_ = false;
    Settle();
  });
}

void VirtualClock::Settle() {
  if (settling_ || holding_) return;
  settling_ = true;
  while (!failed_) {
    if (phase_ == Phase::Waiting) {
      // Everything the client wrote before it began to wait is handed on at this instant.
      if (client_.drain) client_.drain();
      if (phase_ != Phase::Waiting) continue;
      if (HoldsBefore(now_)) break;
      if (client_.release && client_.release()) {
        Wake(now_);
        break;
      }
      const Nanoseconds next =
          stepDeadline_ ? std::min(clientDeadline_, *stepDeadline_) : clientDeadline_;
      if (HoldsBefore(next)) break;
      if (!stepDeadline_ || clientDeadline_ <= *stepDeadline_) {
        // With no deadline of its own, the client waits for input that no step sends yet.
        if (clientDeadline_ != kNever) Wake(clientDeadline_);
        break;
      }
    } else if (phase_ != Phase::Gone || !stepDeadline_) {
      break;
    }
    // The step's deadline comes first.
    now_ = std::max(now_, *stepDeadline_);
    stepDeadline_.reset();
    const std::function<void()> due = std::exchange(stepDue_, {});
    if (due) due();
  }
  settling_ = false;
}

bool VirtualClock::HoldsBefore(Nanoseconds next) {
  if (stopped_ || !OnHold) return false;
  if (!stopAtNextWait_ && !(stopAt_ && next >= *stopAt_)) return false;
  stopped_ = true;
  holding_ = true;
  // The clock shows the stop's own time while it holds; the next move sets it again, to the same
  // instant it would have taken without the stop.
  if (stopAt_ && next != kNever) now_ = std::max(now_, std::min(next, *stopAt_));
  // From the event loop: the hold waits there, never inside the caller's call.
  QTimer::singleShot(0, this, [this] {
    if (holding_ && OnHold) OnHold();
  });
  return true;
}

void VirtualClock::Resume() {
  if (!holding_) return;
  holding_ = false;
  SettleLater();
}

void VirtualClock::Wake(Nanoseconds at) {
  now_ = at;
  phase_ = Phase::Running;
  if (client_.wake && !client_.wake(at - origin_)) ChannelClosed();
}

void VirtualClock::Fail(Fault::Kind kind, const QString& message) {
  if (failed_) return;
  failed_ = true;
  helloTimer_->stop();
  closedTimer_->stop();
  if (OnFault) OnFault({kind, message});
}

}  // namespace scenario
