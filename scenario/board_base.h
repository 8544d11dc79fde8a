#pragma once

#include <optional>
#include <vector>

#include "board/board_session.h"
#include "gpio/port_bits.h"
#include "gpio/port_watcher.h"
#include "scenario/board.h"

namespace scenario {

// What every board keeps the same way: the observers and the runner's watcher, told in that order;
// the port words and the LED, which are its board session's.
class BoardBase : public Board {
 public:
  void SetWatcher(TPortWatcher* watcher) override { watcher_ = watcher; }
  void AddObserver(TPortWatcher* observer) override {
    if (observer) observers_.push_back(observer);
  }
  gpio::PortWord InputWord(int port) const override { return Session().InputWord(port); }
  std::optional<gpio::PortWord> LastOutput(int port) const override {
    return Session().LastOutput(port);
  }
  bool LedLit() const override { return Session().LedLit(); }

 protected:
  static bool IsPort(int port) { return board::BoardSession::IsPort(port); }
  // The session the board plays on: it holds the words and tells the board every event, in its
  // order, which the board hands on.
  virtual const board::BoardSession& Session() const = 0;

  // Tells every observer, then the runner's watcher, which comes last: it may stop the board from
  // inside the call. Nothing is told while Quiet().
  template <typename Call>
  void Notify(Call call) {
    if (Quiet()) return;
    for (TPortWatcher* observer : observers_) call(observer);
    if (watcher_ && !Quiet()) call(watcher_);
  }
  // A board that tells nothing more once stopped says so here.
  virtual bool Quiet() const { return false; }

 private:
  TPortWatcher* watcher_ = nullptr;
  std::vector<TPortWatcher*> observers_;
};

}  // namespace scenario
