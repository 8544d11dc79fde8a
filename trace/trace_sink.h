#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace trace {

// Where the trace's bytes go: a file, or in tests something slow or failing.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  // Writes all of `data` and returns 0, or stops at the first failure and returns its errno.
  virtual int Write(std::string_view data) = 0;
  // Cuts what was written back to its first `size` bytes, where that can be done.
  virtual void Truncate(std::int64_t /*size*/) {}
};

// Opens `path` for writing, empty, created with mode 0666 less the umask; null and `error` (the
// errno) when it cannot. A FIFO without a reader is refused rather than waited for.
// A regular file stays locked while it is open: another program opening it gets kInUse.
std::unique_ptr<TraceSink> OpenFileSink(const std::string& path, int* error);

// The `error` of OpenFileSink when another program is writing its trace to the file.
inline constexpr int kInUse = -1;

// What OpenFileSink's `error` means for `path`, as one line: "cannot write the trace PATH: ...".
std::string OpenFailure(const std::string& path, int error);

}  // namespace trace
