#pragma once

#include <functional>

#include "fuzz/plan.h"

namespace fuzz {

struct ShrinkResult {
  Plan plan;
  int runs = 0;  // how many candidates were played
};

// Makes a failing plan smaller while it still fails: drops runs of events, then single ones; moves
// values toward 0 and fewer set bits; shortens gaps toward round numbers; again until no single
// change still fails, or `maxRuns` candidates have been played. `fails` plays a candidate; a
// candidate played once is never played again.
ShrinkResult Shrink(Plan failing, const std::function<bool(const Plan&)>& fails, int maxRuns);

}  // namespace fuzz
