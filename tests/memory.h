// The program refuses, before it allocates anything, a count whose entries
// could not all be held at once on this machine. The tests work that
// judgement out the same way, so that they neither guess nor start a run
// that would take the machine's memory.
#pragma once

#include <dlfcn.h>
#include <malloc.h>
#include <sys/sysinfo.h>

#include <cstdint>
#include <cstdlib>

namespace memory {

// The block the allocator hands out for one 4-byte record: its usable size
// and, where the allocator is the C library's own, glibc's size field in
// front of it.
inline std::uint64_t recordBlock() {
  void* record = std::malloc(sizeof(std::int32_t));
  std::uint64_t block = malloc_usable_size(record);
  std::free(record);
  Dl_info allocator{};
  Dl_info library{};
  if (::dladdr(reinterpret_cast<void*>(&std::malloc), &allocator) != 0 &&
      ::dladdr(reinterpret_cast<void*>(&::sysinfo), &library) != 0 &&
      allocator.dli_fbase == library.dli_fbase) {
    block += sizeof(std::size_t);
  }
  return block;
}

// The least an entry takes: its pointer in the array and its record's block.
inline std::uint64_t perEntry() { return sizeof(void*) + recordBlock(); }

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
