#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "scenario/scenario_clock.h"

class QTimer;

namespace scenario {

// Simulated time, moved by the scenario and a client that keeps time with the kit. Time starts at
// 0 when the client starts and stands still while the client runs: everything it does between a
// wake-up and its next wait happens at one instant. Only while the client waits, and once it has
// ended, does time move: straight to the earlier of the client's own deadline and the current
// step's (a delay ending, a wait's timeout). At the same instant the client comes first: what it
// does at a time is there when a step looks at that time (a word at 100 ms is within a wait of
// 100 ms; a delay of 1 s sees the client's tick at 1 s). A step that
// acts on the client does so only while it waits (the board holds its input until then), and the
// client is woken at once after it. So the order of everything is fixed by the scenario and the
// firmware alone, however fast or loaded the machine is.
class VirtualClock : public QObject, public ScenarioClock {
 public:
  using Nanoseconds = std::int64_t;

  // What the clock needs of the client's side.
  struct Client {
    // Reads and hands on everything the client has written so far, before returning.
    std::function<void()> drain;
    // Writes the input held while the client ran; true when there was some.
    std::function<bool()> release;
    // Ends the client's wait at `now`; false when the channel is gone.
    std::function<bool(Nanoseconds now)> wake;
  };

  explicit VirtualClock(QObject* parent = nullptr);
  ~VirtualClock() override;

  // ScenarioClock
  Duration Now() const override;
  void StartStepTimer(Duration span, std::function<void()> due) override;
  void StopStepTimer() override;
  void Begin() override {}
  QString Stall() const override;
  bool Simulated() const override { return true; }

  Nanoseconds NowNs() const { return now_; }
  // Whatever acts on the client now must wait until this is true.
  bool ClientWaiting() const { return phase_ == Phase::Waiting; }

  // The board's side: the client started (again, after a restart: the scenario's time goes on,
  // the new client's own starts at 0), its channel's messages, its end.
  void ClientStarted(Client client);
  void Hello(std::uint64_t version);
  void Wait(std::uint64_t deadline);
  void Garbage(const QString& what);
  // The board holds input for the client: it goes in at the client's next wait.
  void InputHeld() { SettleLater(); }
  void ChannelClosed();
  // The client has ended (every line it wrote handed on), or was stopped.
  void ClientGone();

  // A stop for a debugger: the clock holds while the client waits, once simulated time would
  // reach `at` (or at the client's next wait after StopAtNextWait). OnHold then says so; nothing
  // moves until Resume, so what follows is what it is without the stop. One stop per clock.
  void StopAt(Nanoseconds at) { stopAt_ = at; }
  void StopAtNextWait() { stopAtNextWait_ = !stopped_; }
  bool Stopped() const { return stopped_; }
  bool Holding() const { return holding_; }
  std::function<void()> OnHold;
  void Resume();

  // How long a client has to say it keeps time, in real time.
  static constexpr int kHelloWaitMs = 3000;

 private:
  enum class Phase { Idle, Running, Waiting, Gone };
  void Settle();
  void SettleLater();
  void Wake(Nanoseconds at);
  void Fail(Fault::Kind kind, const QString& message);
  // Whether the clock holds here, the client waiting and about to be woken at `next`.
  bool HoldsBefore(Nanoseconds next);

  Client client_;
  Phase phase_ = Phase::Idle;
  Nanoseconds now_ = 0;
  Nanoseconds origin_ = 0;          // when the client started, on the scenario's time
  Nanoseconds clientDeadline_ = 0;  // while waiting, on the scenario's time
  bool keepsTime_ = false;
  std::uint64_t waits_ = 0;
  std::optional<Nanoseconds> stepDeadline_;
  std::function<void()> stepDue_;
  bool settling_ = false;
  bool settleQueued_ = false;
  bool failed_ = false;
  std::optional<Nanoseconds> stopAt_;
  bool stopAtNextWait_ = false;
  bool stopped_ = false;
  bool holding_ = false;
  QTimer* helloTimer_;
  QTimer* closedTimer_;
};

// Simulated time as the step lines and messages show it.
QString FormatSimulated(VirtualClock::Nanoseconds ns);

}  // namespace scenario
