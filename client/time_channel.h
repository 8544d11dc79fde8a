#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

class QSocketNotifier;

// The front-end's end of a client's time channel: a private socket pair, one end of which the
// client inherits (its number in VORLIK_TIME_FD). A client that keeps time with the kit says
// HELLO on it once, and WAIT with its deadline whenever it sleeps; the front-end answers a WAIT
// with WAKE and the simulated time. Every message is one 16-byte record, host byte order.
//
// Before the client starts, the channel offers it a shared page (a PAGE record carrying a memory
// file). A kit that takes it says HELLO 2, and its WAITs and our WAKEs then go through the page:
// a record only rings the other side's bell while that side sleeps. After a WAKE that it sends
// while handling the client's records, the channel looks for the next WAIT on the page for a few
// microseconds before it goes back to the event loop (only while it is the only channel open: the
// event loop serves every other scenario, signal and timer), and hands it on there and then, for
// at most a millisecond of real time in one go.
class TimeChannel : public QObject {
 public:
  enum Kind : std::uint32_t { kHello = 1, kWait = 2, kWake = 3, kPage = 4 };
  static constexpr std::uint64_t kRecordsOnly = 1;
  static constexpr std::uint64_t kWithPage = 2;
  static constexpr std::uint64_t kNoDeadline = UINT64_MAX;
  static constexpr const char* kEnvironmentName = "VORLIK_TIME_FD";

  explicit TimeChannel(QObject* parent = nullptr);
  ~TimeChannel() override;

  // Makes a new pair, closing any earlier one. False when the system has none to give.
  bool Open();
  // The client's end, to be kept open across the exec (see KeepForChild); -1 when there is none.
  int ClientEnd() const { return clientEnd_; }
  // In the child, after fork and before exec: lets the client's end survive the exec. Touches
  // nothing but that descriptor's flags, as a child of a threaded parent must.
  static void KeepForChild(int fd);
  // Once the client has started (or could not), our copy of its end goes: the client's end then
  // closes when the client does.
  void CloseClientEnd();
  void Close();
  bool IsOpen() const { return ownEnd_ >= 0; }

  // Answers a WAIT. False when the client's end is gone (then OnClosed follows).
  bool Wake(std::uint64_t nanoseconds);

  std::function<void(std::uint64_t version)> OnHello;
  std::function<void(std::uint64_t deadline)> OnWait;
  // Something that is not a record of the protocol; what it was, in a few words.
  std::function<void(const QString& what)> OnGarbage;
  // The client's end is closed: the client has ended, or closed it.
  std::function<void()> OnClosed;

  // Reads every record that has come, without waiting, and hands each to its handler.
  void ReadRecords();

  struct Page;

 private:
  void Closed();
  bool OfferPage();
  void ClosePage();
  // The WAIT on the page, if there is one; false when the client has not (yet) waited.
  bool PageWaits() const;
  void TakePageWait();
  // After a WAKE: looks for the next WAIT on the page for a while. True when it came (then it is
  // handed on); false when the client's next record must ring the bell.
  bool AwaitPageWait(std::int64_t inlineUntilNs);

  int ownEnd_ = -1;
  int clientEnd_ = -1;
  QSocketNotifier* readable_ = nullptr;
  Page* page_ = nullptr;
  bool pageInUse_ = false;
  std::uint32_t turn_ = 0;  // even: the client's turn to run
  bool reading_ = false;
  bool looking_ = false;  // after a WAKE, we look for the next WAIT on the page (our bell is off)
  std::uint32_t looksToSkip_ = 0;  // after late WAITs, the looks that are not made
  std::uint32_t nextSkip_ = 1;
  bool lookedAfterWake_ = false;
  bool preemptedInLook_ = false;
  std::int64_t wokenAtNs_ = 0;
};
