#include "trace/record_ring.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

namespace trace {

namespace {

static_assert((std::size_t{64} << 10) % sizeof(TraceRecord) == 0,
              "a block holds whole records and starts on a page");

constexpr std::size_t kHuge = std::size_t{2} << 20;

std::size_t PageSize() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

RecordRing::RecordRing(std::size_t records) {
  std::size_t size = 16;
  while (size < records) size *= 2;
  mask_ = size - 1;
  bytes_ = (size * sizeof(TraceRecord) + kHuge - 1) / kHuge * kHuge;
  // Address space only, on a huge page's boundary: a page is backed when it is first written.
  const std::size_t reserved = bytes_ + kHuge;
  void* memory = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  char* const start = static_cast<char*>(memory);
  char* const aligned = reinterpret_cast<char*>(
      (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) / kHuge * kHuge);
  if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  if (const std::size_t after = reserved - static_cast<std::size_t>(aligned - start) - bytes_)
    ::munmap(aligned + bytes_, after);
  // The first huge page's worth in small pages: a session of a few words (most of them, and each
  // of vorlik-run's parallel scenarios) then holds a few KiB of the ring, not 2 MiB. Past it in
  // huge pages where the system has them: a flood's pass through small pages takes a page fault
  // every 256 records, a cost on either thread that outweighs the rest of a traced word.
  ::madvise(aligned, kHuge, MADV_NOHUGEPAGE);
  if (bytes_ > kHuge) ::madvise(aligned + kHuge, bytes_ - kHuge, MADV_HUGEPAGE);
  slots_ = reinterpret_cast<TraceRecord*>(aligned);
}

RecordRing::~RecordRing() { ::munmap(slots_, bytes_); }

void RecordRing::Claim() {
  const std::uint64_t end = claimEnd_ + kBlockRecords;
  claimed_.store(end, std::memory_order_seq_cst);
  // The consumer gives memory back only once records have stopped coming, and for as long as
  // one call to the system takes: a word that comes just then waits that long.
  while (end > limit_.load(std::memory_order_seq_cst)) std::this_thread::yield();
  claimEnd_ = end;
}

bool RecordRing::GiveBack() {
  // A ring of a few blocks is small enough to keep.
  if (Capacity() < 4 * kBlockRecords) return true;
  const std::uint64_t claimed = claimed_.load(std::memory_order_seq_cst);
  limit_.store(claimed, std::memory_order_seq_cst);
  bool done = false;
  if (claimed_.load(std::memory_order_seq_cst) == claimed) {
    // The producer writes below `claimed` and waits before it writes above it; the slots from
    // there round to the oldest record not released hold nothing that is still to be read.
    const std::uint64_t end = tail_.load(std::memory_order_relaxed) + Capacity();
    if (end > claimed)
      Advise(claimed, static_cast<std::size_t>(end - claimed), MADV_DONTNEED, true);
    done = true;
  }
  limit_.store(UINT64_MAX, std::memory_order_seq_cst);
  return done;
}

void RecordRing::Prepare(std::uint64_t from, std::size_t records) {
#ifdef MADV_POPULATE_WRITE
  Advise(from, std::min(records, Capacity()), MADV_POPULATE_WRITE, false);
#else
  (void)from;
  (void)records;
#endif
}

void RecordRing::Advise(std::uint64_t from, std::size_t count, int advice, bool within) const {
  const std::size_t page = PageSize();
  while (count > 0) {
    const auto slot = static_cast<std::size_t>(from & mask_);
    const std::size_t run = std::min(count, Capacity() - slot);
    std::size_t begin = slot * sizeof(TraceRecord);
    std::size_t end = (slot + run) * sizeof(TraceRecord);
    // madvise takes a page-aligned start and rounds the length up to whole pages.
    begin = within ? (begin + page - 1) / page * page : begin / page * page;
    if (within) end = end / page * page;
    if (end > begin) ::madvise(reinterpret_cast<char*>(slots_) + begin, end - begin, advice);
    from += run;
    count -= run;
  }
}

std::size_t RecordRing::ResidentBytes() const {
  const std::size_t page = PageSize();
  std::vector<unsigned char> resident(bytes_ / page);
  if (::mincore(slots_, bytes_, resident.data()) != 0) return bytes_;
  const auto pages = std::count_if(resident.begin(), resident.end(),
                                   [](unsigned char flags) { return (flags & 1) != 0; });
  return static_cast<std::size_t>(pages) * page;
}

}  // namespace trace
