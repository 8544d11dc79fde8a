#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The NUL bytes a client line held. The framer leaves them out of the line's text (the window,
// the protocol and the scenarios read the text), and says where they were for what keeps the
// client's bytes as they came (--log-file).
struct NulRun {
  std::size_t at = 0;       // they came just before the text's byte `at` (at its size: after it)
  std::uint64_t count = 0;  // how many came there, one after another
  friend bool operator==(const NulRun&, const NulRun&) = default;
};

// A line's NUL runs in the order they came, each `at` greater than the one before.
using LineNuls = std::span<const NulRun>;
