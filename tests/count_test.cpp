// SPDX-License-Identifier: MIT
// The count judged against the machine before anything is allocated: a count
// that the machine's memory and swap, or a 32-bit address space, could never
// hold is refused at once, with status 1 and one line; every count that fits
// runs. The judgement against memory cgroups is in cgroup_test.cpp, and on a
// real cgroup v2 kernel in vm_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <limits>
#include <string>

#include "cases.h"
#include "harness.h"
#include "memory.h"
#include "transcript.h"

namespace {

using cases::PrintTo;

using transcript::kOpening;

// A count that the machine could not hold is refused before anything is
// allocated, at once and small. Where this machine could hold it, it is not
// run: it would take gigabytes. No address-space limit here, as one would
// make the allocation fail cleanly and hide the fault.
struct HugeCountCase {
  const char* name;
  const char* input;
  std::int64_t count;  // as read
};

class HugeCount : public testing::TestWithParam<HugeCountCase> {};

TEST_P(HugeCount, IsRefusedAtOnce) {
  const HugeCountCase& c = GetParam();
  if (!memory::refuses(c.count)) {
    GTEST_SKIP() << "this machine could hold " << c.count << " numbers";
  }
  harness::Options options;
  options.deadline = std::chrono::seconds(3);
  transcript::expectRefusedAtOnce(harness::run(c.input, options), c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HugeCount,
    testing::Values(HugeCountCase{"OverflowingDigits", "99999999999\n",
                                  2147483647},
                    HugeCountCase{"Limit", "2147483647\n1\n", 2147483647},
                    HugeCountCase{"OneBillion", "1000000000\n", 1000000000}),
    cases::kByName);

// The edge of the judgement, from what this machine shows: an entry takes at
// least its pointer and its record's whole block (the allocator's addresses
// give the block, bookkeeping included), and all of them must fit in
// physical memory plus swap. Under a limit on the address space that the
// array fits and the records do not, a count that is not refused runs out
// midway, cleanly and small.
class CountJudgement : public testing::Test {
 protected:
  void SetUp() override {
#ifdef DYNAMIC_ARRAYS_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime needs more address space than the "
                    "limit these tests set, and allocates records otherwise";
#endif
    if (harness::launched()) {
      GTEST_SKIP() << "a launcher replaces the allocator";
    }
    if (harness::build().elf32 != (sizeof(void*) == 4)) {
      GTEST_SKIP() << harness::program()
                   << " is of another word size than these tests, whose "
                      "allocator is the one measured here";
    }
    largest_ = memory::machine() / memory::perEntry();
    if (largest_ >= std::numeric_limits<std::int32_t>::max()) {
      GTEST_SKIP() << "this machine could hold any count";
    }
    options_.addressSpace = largest_ * sizeof(void*) + (64 << 20);
    options_.deadline = std::chrono::seconds(10);
  }

  std::uint64_t largest_ = 0;  // the most entries of that size that fit
  harness::Options options_;
};

TEST_F(CountJudgement, RefusesTheFirstCountThatCannotFit) {
  transcript::expectRefusedAtOnce(
      harness::run(std::to_string(largest_ + 1) + "\n", options_),
      static_cast<std::int64_t>(largest_ + 1));
}

TEST_F(CountJudgement, AcceptsTheLargestCountThatFits) {
  if (memory::cgroupLimit() < memory::machine()) {
    GTEST_SKIP() << "this process's memory cgroup allows less than physical "
                    "memory plus swap";
  }
  transcript::expectRanOutAtARecord(
      harness::run(std::to_string(largest_) + "\n", options_),
      static_cast<std::int64_t>(largest_));
}

// The least an entry of a 32-bit program takes: its 4-byte pointer and the
// 16-byte block that glibc gives a record (12 usable, and the size field).
constexpr std::uint64_t k32BitEntry = 20;

// Why the program may refuse `count` numbers that the machine holds, as it is
// told less memory than there is; empty where it is told all of it. Only
// qemu-user does that, to a 32-bit program (memory::toldTheProgram()).
std::string toldTooLittleFor(std::uint64_t count) {
  const std::uint64_t told = memory::toldTheProgram();
  if (told == memory::machine() || count * k32BitEntry <= told) return "";
  return "qemu-user tells a 32-bit program only the low 32 bits of the "
         "machine's memory and swap, here " +
         std::to_string(told) + " bytes, too few for " + std::to_string(count) +
         " numbers";
}

// Nothing that the machine can hold is refused: millions of entries and no
// number for any of them run to the end.
TEST(LargeCount, RunsToTheEndWhereTheMachineCanHoldIt) {
  ASSERT_FALSE(memory::refuses(3000000));
  if (const auto why = toldTooLittleFor(3000000); !why.empty()) {
    GTEST_SKIP() << why;
  }
  transcript::expectCompleted(harness::run("3000000\n"),
                              transcript::full(3000000, "0"));
}

// Counts against a 32-bit address space: the array or the least the entries
// take exceeds what it can hold (2^29 pointers are 2 GiB, more than the
// largest object), so they are refused at once, whatever the machine's
// memory. Run only where the program is 32-bit.
struct AddressSpaceCase {
  const char* name;
  int count;
};

class BeyondA32BitAddressSpace
    : public testing::TestWithParam<AddressSpaceCase> {};

TEST_P(BeyondA32BitAddressSpace, IsRefusedAtOnce) {
  const AddressSpaceCase& c = GetParam();
  if (!harness::build().elf32) {
    GTEST_SKIP() << harness::program()
                 << " is not a 32-bit program: its address space could hold "
                 << c.count << " numbers";
  }
  harness::Options options;
  options.deadline = std::chrono::seconds(3);
  transcript::expectRefusedAtOnce(
      harness::run(std::to_string(c.count) + "\n1\n2\n", options), c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BeyondA32BitAddressSpace,
    testing::Values(
        // Past 4 GiB even at 16 bytes an entry (no size field counted),
        // while the array alone, 1.2 GB, fits: refused only where the
        // records are counted at all.
        AddressSpaceCase{"ThreeHundredMillion", 300000000},
        // Past 4 GiB only with the 4-byte size field that glibc keeps in
        // front of each 12-byte record: 20 bytes an entry, static build or
        // not.
        AddressSpaceCase{"TwoHundredFiftyMillion", 250000000},
        // The array alone is more than the largest object, or than the
        // address space: its allocation could not succeed either, so these
        // two hold even for a program that judged nothing. Worked out in 32
        // bits, their need would wrap around (to 2 GiB, and to 2.8 GB).
        AddressSpaceCase{"TwoToThe29", 536870912},
        AddressSpaceCase{"OneBillion", 1000000000},
        // The first count past the edge at 20 bytes an entry: 4 bytes more
        // than 2^32 - 1, the most a 32-bit size can say (in which its need
        // would wrap around to 4 bytes). One less is accepted
        // (AtTheEdgeOfA32BitAddressSpace).
        AddressSpaceCase{"FirstCountPastTheEdge", 214748365}),
    cases::kByName);

// The largest count whose entries fit in a 32-bit address space at 20
// bytes each, 4,294,967,280 bytes: accepted, so the dialogue starts. It is
// not gone through (it would take those 4 GiB): the run is stopped at the
// first number's prompt, where it has taken little memory.
TEST(AtTheEdgeOfA32BitAddressSpace, TheLargestCountThatFitsStartsTheDialogue) {
  constexpr std::uint64_t kCount = 214748364;
  constexpr std::uint64_t kNeed = kCount * k32BitEntry;
  if (!harness::build().elf32) {
    GTEST_SKIP() << harness::program()
                 << " is not a 32-bit program: its edge is elsewhere";
  }
  if (const auto why = toldTooLittleFor(kCount); !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (memory::machine() < kNeed) {
    GTEST_SKIP() << "this machine's memory and swap are less than the " << kNeed
                 << " bytes the count needs";
  }
  if (memory::cgroupLimit() < kNeed) {
    GTEST_SKIP() << "this process's memory cgroup allows less than the "
                 << kNeed << " bytes the count needs";
  }
  harness::Options options;
  options.deadline = std::chrono::seconds(10);
  transcript::expectTakenAndWaiting(options, kCount);
}

// Counts with their numbers that fit in a 32-bit address space run to the
// end on every build.
class WithinA32BitAddressSpace
    : public testing::TestWithParam<AddressSpaceCase> {};

TEST_P(WithinA32BitAddressSpace, RunsToTheEnd) {
  const AddressSpaceCase& c = GetParam();
  if (const auto why = toldTooLittleFor(static_cast<std::uint64_t>(c.count));
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  std::string input = std::to_string(c.count) + "\n";
  std::int64_t sum = 0;
  for (int i = 0; i < c.count; i++) {
    input += std::to_string(i % 2001 - 1000) + (i % 8 == 7 ? "\n" : " ");
    sum += i % 2001 - 1000;
  }
  transcript::expectCompleted(harness::run(input),
                              transcript::full(c.count, std::to_string(sum)));
}

INSTANTIATE_TEST_SUITE_P(Cases, WithinA32BitAddressSpace,
                         testing::Values(AddressSpaceCase{"OneMillionPipedIn",
                                                          1000000}),
                         cases::kByName);

}  // namespace
