#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "client/child_setup.h"
#include "kit/vorlik_time_page.h"

class QSocketNotifier;

// The front-end's end of a client's time channel: a private socket pair, one end of which the
// client inherits (its number in VORLIK_TIME_FD). A client that keeps time with the kit says
// HELLO on it once, and WAIT with its deadline whenever it sleeps; the front-end answers a WAIT
// with WAKE and the simulated time. The records, the page and the handoff's steps are
// kit/vorlik_time_page.h's.
//
// A kit that asks for it in its HELLO gets a shared page, and its WAITs and our WAKEs then go
// through the page: a record only rings the other side's bell while that side sleeps. After a
// WAKE that it sends while handling the client's records, the channel looks for the next WAIT on
// the page for a few microseconds before it goes back to the event loop (only while it is the
// only channel open: the event loop serves every other scenario, signal and timer), and hands it
// on there and then, for at most a millisecond of real time in one go. A client's records are
// read a bounded number at a time, so that no client holds the event loop from the others.
//
// VORLIK_TIME_SPIN in our environment, for tests: "always" makes both sides look for the other's
// answer after every handoff, however late the answers come and however many channels are open;
// "never" makes every handoff go through the records.
//
// Plugged into a link as its child set-up (TDosCommand::AddChildSetup), the channel gives every
// client the link starts a fresh pair and closes it when the link lets the client go.
class TimeChannel : public QObject, public TChildSetup {
 public:
  static constexpr std::uint64_t kRecordsOnly = VORLIK_TIME_RECORDS_ONLY;
  static constexpr std::uint64_t kNoDeadline = VORLIK_TIME_NO_DEADLINE;
  static constexpr const char* kEnvironmentName = VORLIK_TIME_FD_VARIABLE;
  // The records a client's turn reads before the event loop serves the others.
  static constexpr int kRecordsPerTurn = 64;

  explicit TimeChannel(QObject* parent = nullptr);
  ~TimeChannel() override;

  // Makes a new pair, closing any earlier one. False when the system has none to give.
  bool Open();
  // The client's end, which the client keeps across the exec; -1 when there is none.
  int ClientEnd() const { return clientEnd_; }
  // Once the client has started (or could not), our copy of its end goes: the client's end then
  // closes when the client does.
  void CloseClientEnd();
  void Close();
  bool IsOpen() const { return ownEnd_ >= 0; }

  // TChildSetup: a new pair for each client, its end's number in VORLIK_TIME_FD; a number in our
  // own environment is never passed on (it names nothing of the client's).
  TChildExtras Prepare() override;
  void Started() override { CloseClientEnd(); }
  void Released() override { Close(); }

  // Answers a WAIT. False when the client's end is gone (then OnClosed follows).
  bool Wake(std::uint64_t nanoseconds);

  // The client's greeting, once; version 1 also for a kit that took the page (the same model).
  std::function<void(std::uint64_t version)> OnHello;
  std::function<void(std::uint64_t deadline)> OnWait;
  // Something that is not a record of the protocol; what it was, in a few words.
  std::function<void(const QString& what)> OnGarbage;
  // The client's end is closed: the client has ended, or closed it.
  std::function<void()> OnClosed;

  // Reads every record that has come, without waiting, and hands each to its handler.
  void ReadRecords();

  // How the handoff looks for answers (VORLIK_TIME_SPIN).
  enum class Looks { Adaptive, Always, Never };

 private:
  void Closed();
  void Greeted(std::uint64_t version);
  // The answer to a HELLO that asks for the page: the page, or word to keep to records.
  bool AnswerWithPage();
  bool SendRecord(std::uint32_t kind, std::uint64_t value);
  void ClosePage();
  // R6: the WAIT on the page, if there is one; false when the client has not (yet) waited.
  bool PageWaits() const;
  void TakePageWait();
  // After a WAKE: looks for the next WAIT on the page for a while. True when it came (then it is
  // handed on); false when the client's next record must ring the bell.
  bool AwaitPageWait(std::int64_t inlineUntilNs);
  // R7: the look ends; our bell is on again, or the WAIT that came just now is ours to take.
  void StopLooking();

  int ownEnd_ = -1;
  int clientEnd_ = -1;
  QSocketNotifier* readable_ = nullptr;
  vorlik_time_page* page_ = nullptr;
  bool greeted_ = false;
  std::uint64_t turn_ = 0;  // the last turn handed over; even: the client's turn to run
  bool reading_ = false;
  bool looking_ = false;  // after a WAKE, we look for the next WAIT on the page (our bell is off)
  vorlik_spin spin_ = VORLIK_SPIN_INIT;
  std::uint64_t lookBudgetNs_ = 0;  // the spin of the look after the last WAKE (0: none)
  bool preemptedInLook_ = false;
  std::int64_t wokenAtNs_ = 0;
};

// The child set-up of a client that keeps no simulated time: a VORLIK_TIME_FD in our own
// environment names nothing of its, so it never gets one.
class NoTimeChannel : public TChildSetup {
 public:
  TChildExtras Prepare() override {
    return {{}, {}, {QString::fromLatin1(TimeChannel::kEnvironmentName)}, {}};
  }
};
