#pragma once

namespace scenario {

// The lambdas of a std::visit over the steps, one per step type: a step type without one does
// not compile, so no new step falls silently into another's path.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// clang 14 does not deduce an aggregate's template arguments by itself.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace scenario
