#pragma once

#include <array>
#include <optional>
#include <vector>

#include "gpio/port_bits.h"
#include "gpio/port_watcher.h"
#include "scenario/board.h"

namespace scenario {

// What every board keeps the same way: the observers and the runner's watcher, told in that order;
// the INPUT rows as set; each port's last output word and the LED it leaves.
class BoardBase : public Board {
 public:
  void SetWatcher(TPortWatcher* watcher) override { watcher_ = watcher; }
  void AddObserver(TPortWatcher* observer) override {
    if (observer) observers_.push_back(observer);
  }
  gpio::PortWord InputWord(int port) const override { return IsPort(port) ? inputs_[port] : 0; }
  std::optional<gpio::PortWord> LastOutput(int port) const override {
    if (!IsPort(port)) return std::nullopt;
    return outputs_[port];
  }
  bool LedLit() const override { return ledLit_; }

 protected:
  static bool IsPort(int port) { return port >= 0 && port < gpio::kPortCount; }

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

  void KeepInput(int port, gpio::PortWord word) { inputs_[port] = word; }
  void KeepOutput(int port, gpio::PortWord word) {
    outputs_[port] = word;
    ledLit_ = gpio::LedLit(word);
  }

 private:
  TPortWatcher* watcher_ = nullptr;
  std::vector<TPortWatcher*> observers_;
  std::array<gpio::PortWord, gpio::kPortCount> inputs_{};
  std::array<std::optional<gpio::PortWord>, gpio::kPortCount> outputs_{};
  bool ledLit_ = true;
};

}  // namespace scenario
