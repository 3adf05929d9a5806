// SPDX-License-Identifier: MIT
// What the tests know of this machine's memory, measured here rather than
// worked out as the program does, to decide which counts are safe to run.
#pragma once

#include <malloc.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"
#include "kernel_model.h"

namespace memory {

inline struct sysinfo machineInfo() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) std::abort();
  return info;
}

// Physical memory plus swap.
inline std::uint64_t machine() {
  const auto info = machineInfo();
  return (static_cast<std::uint64_t>(info.totalram) + info.totalswap) *
         info.mem_unit;
}

// Physical memory plus swap as the program is told them. qemu-user copies
// sysinfo(2)'s sizes to a 32-bit program's 32-bit fields as they are, where
// the kernel would raise mem_unit until they fit, so such a program is told
// only their low 32 bits, however much the machine has.
inline std::uint64_t toldTheProgram() {
  if (!harness::underQemu() || !harness::build().elf32) return machine();
  const auto info = machineInfo();
  const auto low = [](unsigned long size) {
    return static_cast<std::uint64_t>(size) & 0xffffffff;
  };
  return (low(info.totalram) + low(info.totalswap)) * info.mem_unit;
}

inline std::uint64_t swap() {
  const auto info = machineInfo();
  return static_cast<std::uint64_t>(info.totalswap) * info.mem_unit;
}

// The usable size of the block this process's allocator gives for a 4-byte
// record: no allocator could give a record less.
inline std::uint64_t usableBlock() {
  void* record = std::malloc(sizeof(std::int32_t));
  const std::uint64_t usable = malloc_usable_size(record);
  std::free(record);
  return usable;
}

// The least distance between two of many 4-byte blocks allocated in a row:
// the whole block one record takes, bookkeeping included, as the addresses
// show it.
inline std::uint64_t smallestBlock() {
  std::vector<std::uintptr_t> addresses;
  std::vector<void*> blocks;
  for (int i = 0; i < 1000; i++) {
    blocks.push_back(std::malloc(sizeof(std::int32_t)));
    addresses.push_back(reinterpret_cast<std::uintptr_t>(blocks.back()));
  }
  for (void* block : blocks) std::free(block);
  std::sort(addresses.begin(), addresses.end());
  std::uintptr_t least = std::numeric_limits<std::uintptr_t>::max();
  for (std::size_t i = 1; i < addresses.size(); i++) {
    least = std::min(least, addresses[i] - addresses[i - 1]);
  }
  return least;
}

// The least an entry takes, as this machine shows it: its pointer and its
// record's whole block.
inline std::uint64_t perEntry() { return sizeof(void*) + smallestBlock(); }

// Whether the program refuses `count` (as read, so within 32 bits) whatever
// its allocator: even at a pointer and a record's usable size an entry, the
// entries exceed physical memory plus swap.
inline bool refuses(std::int64_t count) {
  return count > 0 &&
         static_cast<std::uint64_t>(count) * (sizeof(void*) + usableBlock()) >
             machine();
}

// The lowest limit of this process's memory cgroups, with the machine's
// swap, that a mount showing them whole sets (kernel_model.h), or none: what
// the program's judgement takes too.
inline std::uint64_t cgroupLimit() {
  return kernel_model::lowestShown(
      kernel_model::layoutOf(
          harness::readFile("/proc/self/mountinfo").value_or("")),
      kernel_model::processPaths(
          harness::readFile("/proc/self/cgroup").value_or("")),
      kernel_model::machine().swap, ::getpid());
}

}  // namespace memory
