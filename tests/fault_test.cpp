// Failures of the environment: memory that runs out and standard output that
// cannot be written. Each ends with status 1 and one line on standard error,
// never with a signal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "harness.h"
#include "memory.h"
#include "transcript.h"

namespace {

using transcript::kOpening;
using transcript::kPrompt;

void expectOneErrorLine(const harness::Result& result) {
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.err.ends_with('\n') &&
              result.err.find('\n') == result.err.size() - 1)
      << '"' << result.err << '"';
}

// Enough for the program to start, far too little for what it is asked.
constexpr rlim_t kAddressSpace = 32 << 20;

class OutOfMemory : public testing::Test {
 protected:
  void SetUp() override {
#ifdef DYNAMIC_ARRAYS_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime needs more address space than the "
                    "limit these tests set";
#endif
    options_.addressSpace = kAddressSpace;
  }
  harness::Options options_;
};

TEST_F(OutOfMemory, ForTheArray) {
  const auto result = harness::run("100000000\n1\n", options_);
  expectOneErrorLine(result);
  EXPECT_EQ(result.out, kOpening);
  EXPECT_EQ(result.err,
            "dynamic-arrays: not enough memory for 100000000 numbers\n");
}

// The array fits, but not a record for every entry.
TEST_F(OutOfMemory, ForARecordMidway) {
  const auto result = harness::run("2000000\n7\n", options_);
  expectOneErrorLine(result);
  const auto failed = transcript::numberBetween(
      result.err, "dynamic-arrays: not enough memory for number ",
      " of 2000000\n");
  ASSERT_TRUE(failed) << result.err;
  EXPECT_GT(*failed, 1);
  EXPECT_LT(*failed, 2000000);
  // Every prompt up to the failing entry has been written, nothing after.
  EXPECT_EQ(result.out,
            kOpening + transcript::prompts(static_cast<int>(*failed)));
}

// The address-space limit above cannot say what the failing path leaves
// allocated, and valgrind and the sanitizers, which could, either need more
// address space than such a limit allows or cannot make one allocation fail.
// So a small allocator preloaded into the program fails exactly the
// allocation chosen and reports at exit how many blocks of the array and the
// records are still held: the failure is then at a known record, not
// wherever memory happened to run out, and every leak shows as a count.
struct FailureCase {
  const char* name;
  int failing;  // the record whose allocation fails; 0: the array's
  std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// An array size that nothing but the array asks for.
constexpr int kCount = 4099;

class AllocationFails : public testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override {
#ifndef FAILING_ALLOCATOR
    GTEST_SKIP() << "the sanitizers' runtime must come first in the program "
                    "and replaces the allocator, so none can be preloaded";
#else
    if (harness::launched()) {
      GTEST_SKIP() << "a launcher replaces the allocator";
    }
    char name[] = "/tmp/held-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    report_ = name;
    options_.env = {
        std::string("LD_PRELOAD=") + FAILING_ALLOCATOR,
        "FAILING_ALLOCATOR_ARRAY=" + std::to_string(kCount * sizeof(void*)),
        "FAILING_ALLOCATOR_RECORD=" + std::to_string(sizeof(std::int32_t)),
        "FAILING_ALLOCATOR_FAIL=" + std::to_string(GetParam().failing),
        "FAILING_ALLOCATOR_REPORT=" + report_.string()};
#endif
  }
  void TearDown() override {
    if (!report_.empty()) std::filesystem::remove(report_);
  }

  std::string report() const {
    std::ifstream file(report_);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  std::filesystem::path report_;
  harness::Options options_;
};

TEST_P(AllocationFails, ReleasesEverythingAllocated) {
  const auto result =
      harness::run(std::to_string(kCount) + "\n5\n6\n7\n8\n", options_);
  expectOneErrorLine(result);
  EXPECT_EQ(result.err, "dynamic-arrays: " + GetParam().message + "\n");
  EXPECT_EQ(result.out, kOpening + transcript::prompts(GetParam().failing));
  EXPECT_EQ(report(), "array 1 failed 1 held 0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AllocationFails,
    testing::Values(
        FailureCase{"TheArray", 0, "not enough memory for 4099 numbers"},
        FailureCase{"FirstRecord", 1, "not enough memory for number 1 of 4099"},
        FailureCase{"FourthRecord", 4,
                    "not enough memory for number 4 of 4099"}),
    [](const auto& test) { return std::string(test.param.name); });

struct UnwritableCase {
  const char* name;
  harness::Stdout stdoutTo;
  const char* reason;
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class UnwritableOutput : public testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableOutput, IsReportedAsFailure) {
  harness::Options options;
  options.stdoutTo = GetParam().stdoutTo;
  const auto result = harness::run("3\n4\n5\n6\n", options);
  expectOneErrorLine(result);
  EXPECT_EQ(result.err, std::string("dynamic-arrays: cannot write standard "
                                    "output: ") +
                            GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableOutput,
    testing::Values(UnwritableCase{"DevFull", harness::Stdout::kDevFull,
                                   "No space left on device"},
                    UnwritableCase{"Closed", harness::Stdout::kClosed,
                                   "Bad file descriptor"}),
    [](const auto& test) { return std::string(test.param.name); });

// Standard input that cannot be read ends input like an empty pipe: not a
// failure, and no abort.
class UnreadableInput : public testing::TestWithParam<harness::Stdin> {};

TEST_P(UnreadableInput, ReadsAsNoInput) {
  harness::Options options;
  options.stdinFrom = GetParam();
  const auto result = harness::run("", options);
  transcript::expectCompleted(result, transcript::full(0, "0"));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableInput,
                         testing::Values(harness::Stdin::kClosed,
                                         harness::Stdin::kDirectory),
                         [](const auto& test) {
                           return test.param == harness::Stdin::kClosed
                                      ? "Closed"
                                      : "Directory";
                         });

// A count that the machine could not hold is refused before anything is
// allocated, at once and small. Where this machine could hold it, it is not
// run: it would take gigabytes. No address-space limit here, as one would
// make the allocation fail cleanly and hide the fault.
struct HugeCountCase {
  const char* name;
  const char* input;
  std::int64_t count;  // as read
};

void PrintTo(const HugeCountCase& c, std::ostream* os) { *os << c.name; }

class HugeCount : public testing::TestWithParam<HugeCountCase> {};

TEST_P(HugeCount, IsRefusedAtOnce) {
  const HugeCountCase& c = GetParam();
  if (!memory::refuses(c.count)) {
    GTEST_SKIP() << "this machine could hold " << c.count << " numbers";
  }
  harness::Options options;
  options.deadline = std::chrono::seconds(3);
  const auto result = harness::run(c.input, options);
  expectOneErrorLine(result);
  // Not printed whole: a program that goes on writes gigabytes of prompts.
  EXPECT_TRUE(result.out == kOpening)
      << result.out.size() << " bytes: " << result.out.substr(0, 200);
  EXPECT_EQ(result.err, "dynamic-arrays: not enough memory for " +
                            std::to_string(c.count) + " numbers\n");
  EXPECT_LT(result.peakRssKiB, 64 << 10);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HugeCount,
    testing::Values(HugeCountCase{"OverflowingDigits", "99999999999\n",
                                  2147483647},
                    HugeCountCase{"Limit", "2147483647\n1\n", 2147483647},
                    HugeCountCase{"OneBillion", "1000000000\n", 1000000000}),
    [](const auto& test) { return std::string(test.param.name); });

// The judgement is exact at its edge: the largest count the machine could
// hold is not refused (a limit on the address space then makes its records
// run out midway, cleanly and small), and one more is.
TEST(CountJudgement, RefusesFromTheFirstCountTheMachineCannotHold) {
#ifdef DYNAMIC_ARRAYS_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime needs more address space than the "
                  "limit this test sets";
#endif
  if (harness::launched()) GTEST_SKIP() << "a launcher replaces the allocator";
  const std::uint64_t largest = memory::machine() / memory::perEntry();
  if (largest >= std::numeric_limits<std::int32_t>::max()) {
    GTEST_SKIP() << "this machine could hold any count";
  }
  harness::Options options;
  options.addressSpace = largest * sizeof(void*) + (64 << 20);
  options.deadline = std::chrono::seconds(10);

  const auto held = harness::run(std::to_string(largest) + "\n", options);
  expectOneErrorLine(held);
  const auto failed = transcript::numberBetween(
      held.err, "dynamic-arrays: not enough memory for number ",
      " of " + std::to_string(largest) + "\n");
  ASSERT_TRUE(failed) << held.err;
  EXPECT_EQ(
      held.out.size(),
      kOpening.size() + static_cast<std::size_t>(*failed) * kPrompt.size());

  const auto refused =
      harness::run(std::to_string(largest + 1) + "\n", options);
  expectOneErrorLine(refused);
  EXPECT_EQ(refused.err, "dynamic-arrays: not enough memory for " +
                             std::to_string(largest + 1) + " numbers\n");
  EXPECT_EQ(refused.out, kOpening);
}

// Nothing that the machine can hold is refused: millions of entries and no
// number for any of them run to the end.
TEST(LargeCount, RunsToTheEndWhereTheMachineCanHoldIt) {
  ASSERT_FALSE(memory::refuses(3000000));
  transcript::expectCompleted(harness::run("3000000\n"),
                              transcript::full(3000000, "0"));
}

// The program's buffers are not on the stack.
TEST(SmallStack, RunsTheDialogue) {
  harness::Options options;
  options.stackLimit = 128 << 10;
  transcript::expectCompleted(harness::run("3 4 5 6\n", options),
                              transcript::full(3, "15"));
}

}  // namespace
