#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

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
//
// The ring's memory follows its use: its slots are address space, backed by pages as the
// producer first writes them, and kept while records pass (a flood goes round the same pages,
// with no page faults after its first pass). Once they stop passing and everything is written,
// the consumer gives the pages back: the producer then holds the block it writes in alone. The
// producer moves on a block at a time, announcing each before it writes there, so that the
// consumer never gives back a page the producer is writing.
class RecordRing {
 public:
  // Room for at least `records` (rounded up to a power of two), no memory held yet.
  explicit RecordRing(std::size_t records);
  ~RecordRing();
  RecordRing(const RecordRing&) = delete;
  RecordRing& operator=(const RecordRing&) = delete;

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
    if (head_ == claimEnd_) Claim();
    slots_[head_ & mask_] = record;
    published_.store(++head_, std::memory_order_release);
    return true;
  }
  // Producer: records pushed so far.
  std::uint64_t Pushed() const { return head_; }

  // Consumer: the records from `from` up to what the producer has published.
  std::uint64_t Published() const { return published_.load(std::memory_order_acquire); }
  const TraceRecord& At(std::uint64_t index) const { return slots_[index & mask_]; }
  // Consumer: the records before `index` are done with, their slots free again.
  void Release(std::uint64_t index) { tail_.store(index, std::memory_order_release); }
  // Consumer: has the system back the slots of the next `records` the producer will push after
  // `from` with memory now, so that the producer's first pass takes no page faults on its
  // thread. It leaves what is in the slots as it is, so the producer may be pushing meanwhile.
  // Where the system cannot, the producer takes the faults instead.
  void Prepare(std::uint64_t from, std::size_t records);
  // Consumer: gives back the memory of every slot but those of the producer's block and of the
  // records not yet released. False (nothing done) when the producer moved to a new block
  // meanwhile.
  bool GiveBack();

  // The bytes of the ring the system holds memory for now (any thread; for tests and figures).
  std::size_t ResidentBytes() const;

  // The records of a block, the producer's step (64 KiB).
  static constexpr std::size_t kBlockRecords = (std::size_t{64} << 10) / sizeof(TraceRecord);

 private:
  // Producer: announces the next block, waiting while the consumer gives its memory back.
  void Claim();
  // `advice` over the slots of the records [from, from + count), which may wrap; with `within`,
  // over the whole pages among them only.
  void Advise(std::uint64_t from, std::size_t count, int advice, bool within) const;

  TraceRecord* slots_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t mask_ = 0;
  // Each side's index on a cache line of its own, so neither side's writes slow the other's reads.
  static constexpr std::size_t kLine = 64;
  // The producer's own.
  alignas(kLine) std::uint64_t head_ = 0;
  std::uint64_t tailSeen_ = 0;
  std::uint64_t claimEnd_ = 0;  // the end of the block it writes in
  alignas(kLine) std::atomic<std::uint64_t> published_{0};
  alignas(kLine) std::atomic<std::uint64_t> tail_{0};
  // The producer's claim (claimEnd_, announced) and the consumer's bound on it while it gives
  // memory back: each side stores its own and then reads the other's.
  alignas(kLine) std::atomic<std::uint64_t> claimed_{0};
  alignas(kLine) std::atomic<std::uint64_t> limit_{UINT64_MAX};
};

}  // namespace trace
