// The program refuses, before it allocates anything, a count whose entries
// could not all be held at once on this machine. The tests work that
// judgement out the same way, so that they neither guess nor start a run
// that would take the machine's memory.
#pragma once

#include <malloc.h>
#include <sys/sysinfo.h>

#include <cstdint>
#include <cstdlib>

namespace memory {

// The least an entry takes: its pointer in the array plus the usable size of
// the block the allocator hands out for one 4-byte record.
inline std::uint64_t perEntry() {
  void* record = std::malloc(sizeof(std::int32_t));
  const std::uint64_t usable = malloc_usable_size(record);
  std::free(record);
  return sizeof(void*) + usable;
}

// Physical memory plus swap.
inline std::uint64_t machine() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) std::abort();
  return (static_cast<std::uint64_t>(info.totalram) + info.totalswap) *
         info.mem_unit;
}

// Whether the program refuses `count` (as read, so within 32 bits).
inline bool refuses(std::int64_t count) {
  return count > 0 &&
         static_cast<std::uint64_t>(count) * perEntry() > machine();
}

}  // namespace memory
