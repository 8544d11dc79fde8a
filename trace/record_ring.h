#pragma once

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "gpio/port_bits.h"

namespace trace {

// One thing the line handler saw, as it hands it to the writer thread: no text yet.
struct TraceRecord {
  enum Kind : std::uint8_t {
    kOutput,     // an output word
    kInput,      // an input word
    kSetOutput,  // a port's output word, not written: the state after a stretch not kept
    kSetInput,   // the same for an input word
    kSetLed,     // the LED, not written (word 1 = lit)
    kUnknown,    // a stretch not kept began at `time`: every signal unknown from then on
    kRestate,    // the stretch ended at `time`: every signal's value again
    kRestart,    // the client was restarted at `time`
  };
  // A clock reading (see TraceClock) or, with `exact`, nanoseconds since the origin.
  std::int64_t time;
  gpio::PortWord word;
  Kind kind;
  std::uint8_t port;
  bool exact;
};

// A bounded queue of records from one thread (the line handler) to one other (the writer). Both
// sides only read and write their own index and an acquire/release pair, so the handler never
// waits for a lock the writer holds.
class RecordRing {
 public:
  // Room for at least `records` (rounded up to a power of two), allocated at once and touched as
  // it fills. Past its first 2 MiB in huge pages where the system has them: a flood's first pass
  // through the ring would otherwise take a page fault every 256 records.
  explicit RecordRing(std::size_t records) {
    std::size_t size = 16;
    while (size < records) size *= 2;
    mask_ = size - 1;
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t bytes = (size * sizeof(TraceRecord) + kHuge - 1) / kHuge * kHuge;
    void* memory = std::aligned_alloc(kHuge, bytes);
    if (memory == nullptr) throw std::bad_alloc();
    // The first huge page's worth in small pages: a session of a few words (most of them, and
    // each of vorlik-run's parallel scenarios) then holds a few KiB of the ring, not 2 MiB. A
    // flood's first pass takes 64 small faults there before the writer populates the ring.
    ::madvise(memory, kHuge, MADV_NOHUGEPAGE);
    if (bytes > kHuge) ::madvise(static_cast<char*>(memory) + kHuge, bytes - kHuge, MADV_HUGEPAGE);
    slots_.reset(static_cast<TraceRecord*>(memory));
  }

  // Consumer, once: has the system back every slot with memory now, so that the
  // producer's first pass through the ring takes no page faults. It leaves what is in the slots
  // as it is, so the producer may already be pushing. Where the system cannot, the first pass
  // takes the faults instead.
  void Populate() {
#ifdef MADV_POPULATE_WRITE
    ::madvise(slots_.get(), Capacity() * sizeof(TraceRecord), MADV_POPULATE_WRITE);
#endif
  }

  std::size_t Capacity() const { return mask_ + 1; }

  // Producer: the room left, reading the consumer's index only when the last look said full.
  std::size_t Room() {
    std::size_t used = head_ - tailSeen_;
    if (used > mask_) {
      tailSeen_ = tail_.load(std::memory_order_acquire);
      used = head_ - tailSeen_;
    }
    return Capacity() - used;
  }
  // Producer: how full the ring is by a fresh look at the consumer's index.
  std::size_t Fill() {
    tailSeen_ = tail_.load(std::memory_order_acquire);
    return head_ - tailSeen_;
  }
  // Producer: false when full.
  bool Push(const TraceRecord& record) {
    if (Room() == 0) return false;
    slots_.get()[head_ & mask_] = record;
    published_.store(++head_, std::memory_order_release);
    return true;
  }
  // Producer: records pushed so far.
  std::uint64_t Pushed() const { return head_; }

  // Consumer: the records from `from` up to what the producer has published.
  std::uint64_t Published() const { return published_.load(std::memory_order_acquire); }
  const TraceRecord& At(std::uint64_t index) const { return slots_.get()[index & mask_]; }
  // Consumer: the records before `index` are done with, their slots free again.
  void Release(std::uint64_t index) { tail_.store(index, std::memory_order_release); }

 private:
  // Each side's index on a cache line of its own, so neither side's writes slow the other's reads.
  static constexpr std::size_t kLine = 64;
  struct Free {
    void operator()(TraceRecord* slots) const { std::free(slots); }
  };
  std::unique_ptr<TraceRecord, Free> slots_;
  std::size_t mask_ = 0;
  // The producer's own.
  alignas(kLine) std::uint64_t head_ = 0;
  std::uint64_t tailSeen_ = 0;
  alignas(kLine) std::atomic<std::uint64_t> published_{0};
  alignas(kLine) std::atomic<std::uint64_t> tail_{0};
};

}  // namespace trace
