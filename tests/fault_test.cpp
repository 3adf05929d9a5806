// SPDX-License-Identifier: MIT
// Failures of the environment: memory that runs out and standard streams
// that cannot be used. Each ends with status 1 and one line on standard
// error, never with a signal. Beside them, runs that the same environment
// must not make fail (a complete run under the failing allocator, a small
// stack) end with status 0 and the whole transcript.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>

#include "cases.h"
#include "harness.h"
#include "memory.h"
#include "transcript.h"

namespace {

using cases::PrintTo;

using transcript::kOpening;

// Enough for the program to start, far too little for what it is asked.
constexpr rlim_t kAddressSpace = 32 << 20;

// Memory runs out for the array, or for a record midway. Without a sanitizer
// a limit on the address space makes it run out. The sanitizer's runtime
// cannot start under such a limit, so there its allocator is told to fail
// instead (a large array outright, records once the resident set passes a
// soft limit), which runs the failing path under its checks: a record or an
// array released the wrong way is reported there.
class OutOfMemory : public testing::Test {
 protected:
#ifdef DYNAMIC_ARRAYS_SANITIZED
  // Enough records that the soft limit, checked every 100 ms, is passed
  // long before the last.
  static constexpr int kMidway = 20000000;

  void SetUp() override {
    const char* given = std::getenv("ASAN_OPTIONS");
    options_.env = {std::string("ASAN_OPTIONS=") +
                    (given != nullptr ? std::string(given) + ":" : "") +
                    "allocator_may_return_null=1:max_allocation_size_mb=256:"
                    "soft_rss_limit_mb=64"};
  }

  // Standard error without the runtime's notes that it failed an
  // allocation as told: anything else it writes is an error of its own.
  static std::string programsOwn(const std::string& err) {
    std::istringstream lines(err);
    std::string own;
    for (std::string line; std::getline(lines, line);) {
      const bool note =
          line.starts_with("==") &&
          (line.find("==AddressSanitizer: soft rss limit exhausted") !=
               std::string::npos ||
           line.find("==WARNING: AddressSanitizer failed to allocate") !=
               std::string::npos);
      if (!note) own += line + (lines.eof() ? "" : "\n");
    }
    return own;
  }
#else
  static constexpr int kMidway = 2000000;

  void SetUp() override {
    if (harness::launched()) {
      GTEST_SKIP() << "a launcher runs the program and needs more address "
                      "space than the limit these tests set (qemu-user's own "
                      "translation buffer alone takes 128 MiB)";
    }
    options_.addressSpace = kAddressSpace;
  }

  static std::string programsOwn(const std::string& err) { return err; }
#endif

  harness::Result run(const std::string& input) const {
    auto result = harness::run(input, options_);
    result.err = programsOwn(result.err);
    return result;
  }

  harness::Options options_;
};

TEST_F(OutOfMemory, ForTheArray) {
  transcript::expectEnded(
      run("100000000\n1\n"),
      {1, kOpening,
       "dynamic-arrays: not enough memory for 100000000 numbers\n"});
}

// The array fits, but not a record for every entry.
TEST_F(OutOfMemory, ForARecordMidway) {
  const auto failed = transcript::expectRanOutAtARecord(
      run(std::to_string(kMidway) + "\n7\n"), kMidway);
  EXPECT_GT(failed, 1);
  EXPECT_LT(failed, kMidway);
}

// The environment entry that preloads the failing allocator into the
// program, made here alone; or, in `unusable`, why none can be.
struct Preload {
  std::string entry = "";
  std::string unusable = "";
};

Preload failingAllocator() {
#ifndef FAILING_ALLOCATOR
  return {.unusable =
              "the sanitizers' runtime must come first in the program "
              "and replaces the allocator, so none can be preloaded"};
#else
  if (harness::launched()) {
    return {.unusable = "a launcher replaces the allocator"};
  }
  if (!harness::build().dynamic) {
    return {.unusable = harness::program() +
                        " names no dynamic linker (a static build), so "
                        "nothing can be preloaded into it"};
  }
  // LD_PRELOAD splits its value at spaces and colons, which the build
  // directory's path may hold.
  const std::string alias = harness::plainAlias(FAILING_ALLOCATOR);
  if (alias.empty()) {
    return {.unusable =
                std::string(FAILING_ALLOCATOR) + ": " + std::strerror(errno)};
  }
  return {.entry = "LD_PRELOAD=" + alias};
#endif
}

// The address-space limit above cannot say what the failing path leaves
// allocated, and valgrind and the sanitizers, which could, either need more
// address space than such a limit allows or cannot make one allocation fail.
// So a small allocator preloaded into the program fails exactly the
// allocation chosen and reports at exit how many blocks of the array and the
// records are still held: the failure is then at a known record, not
// wherever memory happened to run out, and every leak shows as a count.
class PreloadedAllocator : public testing::Test {
 protected:
  // An array size that nothing but the array asks for.
  static constexpr int kCount = 4099;

  void SetUp() override {
    const Preload preload = failingAllocator();
    if (!preload.unusable.empty()) GTEST_SKIP() << preload.unusable;
    preload_ = preload.entry;
    ASSERT_FALSE(work_.path().empty()) << std::strerror(errno);
    report_ = work_.path() / "held";
  }

  // A run whose `failing`-th record fails (0: the array), if it comes.
  harness::Options failing(int record) const {
    harness::Options options;
    options.env = {
        preload_,
        "FAILING_ALLOCATOR_ARRAY=" + std::to_string(kCount * sizeof(void*)),
        "FAILING_ALLOCATOR_RECORD=" + std::to_string(sizeof(std::int32_t)),
        "FAILING_ALLOCATOR_FAIL=" + std::to_string(record),
        "FAILING_ALLOCATOR_REPORT=" + report_.string()};
    return options;
  }

  static std::string input() {
    return std::to_string(kCount) + "\n5\n6\n7\n8\n";
  }

  std::string report() const { return harness::readFile(report_).value_or(""); }

  // The report's directory, under TMPDIR.
  harness::TemporaryDirectory work_{"held"};
  std::filesystem::path report_;
  std::string preload_;  // the LD_PRELOAD entry
};

// A complete run: the summing pass deletes every record, and the array goes
// too. The entries after the fourth repeat its 8.
TEST_F(PreloadedAllocator, CompleteRunHoldsNothingAtExit) {
  transcript::expectCompleted(
      harness::run(input(), failing(kCount + 1)),
      transcript::full(kCount, std::to_string(5 + 6 + 7 + 8 * (kCount - 3))));
  EXPECT_EQ(report(), "array 1 failed 0 held 0\n");
}

struct FailureCase {
  const char* name;
  int failing;  // the record whose allocation fails; 0: the array's
  std::string message;
};

class AllocationFails : public PreloadedAllocator,
                        public testing::WithParamInterface<FailureCase> {};

TEST_P(AllocationFails, ReleasesEverythingAllocated) {
  transcript::expectEnded(
      harness::run(input(), failing(GetParam().failing)),
      {1, kOpening + transcript::prompts(GetParam().failing),
       "dynamic-arrays: " + GetParam().message + "\n"});
  EXPECT_EQ(report(), "array 1 failed 1 held 0\n");
}

// Standard output and standard error on one file, as on a terminal or in
// `>log 2>&1`: the prompts still waiting in the buffer go out before the
// error line.
TEST_P(AllocationFails, ErrorLineComesAfterTheDialogue) {
  const harness::Fd file(::memfd_create("output", MFD_CLOEXEC));
  ASSERT_TRUE(file.open()) << std::strerror(errno);
  auto options = failing(GetParam().failing);
  options.stdoutFd = file.get();
  options.stderrFd = file.get();
  // Neither stream is the harness's pipe: the file holds them both.
  transcript::expectEnded(harness::run(input(), options), {.exitCode = 1});
  std::string written(1 << 16, '\0');
  const ssize_t n = ::pread(file.get(), written.data(), written.size(), 0);
  ASSERT_GE(n, 0) << std::strerror(errno);
  written.resize(static_cast<std::size_t>(n));
  transcript::expectBytes(written,
                          kOpening + transcript::prompts(GetParam().failing) +
                              "dynamic-arrays: " + GetParam().message + "\n",
                          "the file");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AllocationFails,
    testing::Values(
        FailureCase{"TheArray", 0, "not enough memory for 4099 numbers"},
        FailureCase{"FirstRecord", 1, "not enough memory for number 1 of 4099"},
        FailureCase{"FourthRecord", 4,
                    "not enough memory for number 4 of 4099"}),
    cases::kByName);

// Every allocation of a short run fails in turn, alone and with every one
// after it: wherever memory runs out once main has begun, the run
// ends as every memory failure does, with the dialogue so far and the one
// line, or, where the allocation was not needed, as if nothing had failed.
// Never a signal.
class EveryAllocationFails : public PreloadedAllocator {
 protected:
  static constexpr int kShortCount = 3;
  static constexpr const char* kShortInput = "3\n4\n5\n6\n";

  // A run whose `nth` allocation from main's start fails (0: none), and
  // with `onward` every one after it too.
  harness::Options failingAny(long nth, bool onward) const {
    harness::Options options;
    options.env = {
        preload_, "FAILING_ALLOCATOR_NTH=" + std::to_string(nth),
        std::string("FAILING_ALLOCATOR_ONWARD=") + (onward ? "1" : "0"),
        "FAILING_ALLOCATOR_REPORT=" + report_.string()};
    return options;
  }

  // What is wrong with the end of a run in which memory may have run out,
  // or "".
  static std::string misfit(const harness::Result& result) {
    const std::string complete = transcript::full(kShortCount, "15");
    if (result.timedOut) return "still running at the deadline";
    if (result.signal != 0) {
      return "ended by signal " + std::to_string(result.signal) + ", " +
             "standard error \"" + result.err.substr(0, 200) + "\"";
    }
    if (result.exitCode == 0) {
      if (result.out == complete && result.err.empty()) return "";
      return "status 0 with standard output \"" + result.out.substr(0, 200) +
             "\" and standard error \"" + result.err.substr(0, 200) + "\"";
    }
    const std::string of = " of " + std::to_string(kShortCount) + "\n";
    std::string dialogue;
    if (result.err == "dynamic-arrays: not enough memory for " +
                          std::to_string(kShortCount) + " numbers\n") {
      dialogue = kOpening;
    } else if (const auto number = transcript::numberBetween(
                   result.err, "dynamic-arrays: not enough memory for number ",
                   of);
               number && *number >= 1 && *number <= kShortCount) {
      dialogue = kOpening + transcript::prompts(static_cast<int>(*number));
    } else {
      return "status " + std::to_string(result.exitCode) +
             " with standard error \"" + result.err.substr(0, 200) + "\"";
    }
    if (result.exitCode != 1) {
      return "status " + std::to_string(result.exitCode) + " after \"" +
             result.err.substr(0, 200) + "\"";
    }
    if (result.out != dialogue) {
      return "standard output \"" + result.out.substr(0, 200) + "\" before \"" +
             result.err.substr(0, 200) + "\"";
    }
    return "";
  }
};

TEST_F(EveryAllocationFails, EndsAsEveryMemoryFailureDoes) {
  // How many allocations the run asks for from main on.
  const auto whole = harness::run(kShortInput, failingAny(0, false));
  transcript::expectCompleted(whole, transcript::full(kShortCount, "15"));
  const auto total =
      transcript::numberBetween(report(), "allocations ", " failed 0\n");
  ASSERT_TRUE(total && *total > 0)
      << "the allocator's report: \"" << report() << '"';
  RecordProperty("allocations", std::to_string(*total));
  int runs = 0;
  int misfits = 0;
  std::string shown;
  for (long nth = 1; nth <= *total; nth++) {
    for (const bool onward : {false, true}) {
      std::filesystem::remove(report_);  // a run that aborts writes none
      const auto result = harness::run(kShortInput, failingAny(nth, onward));
      runs++;
      std::string wrong = misfit(result);
      // Every allocation from the nth on includes the last record's, which
      // the dialogue needs.
      if (wrong.empty() && onward && result.exitCode == 0) {
        wrong = "completed although every allocation from there on failed";
      }
      if (wrong.empty() && report().find(" failed 0\n") != std::string::npos) {
        wrong = "the allocation never came: \"" + report() + '"';
      }
      if (wrong.empty()) continue;
      if (++misfits <= 3) {
        shown += "\n  allocation " + std::to_string(nth) +
                 (onward ? " and every one after" : " alone") + ": " + wrong;
      }
    }
  }
  EXPECT_EQ(misfits, 0) << misfits << " of " << runs << " runs over " << *total
                        << " allocations ended otherwise; the first:" << shown;
}

// A standard stream that cannot be used: the dialogue runs to its end as if
// input had ended (once output is lost, nothing more is read), and the
// failure is reported after it.
struct UnusableCase {
  const char* name;
  harness::Stdin stdinFrom;
  harness::Stdout stdoutTo;
  const char* line;  // on standard error
  // Memory runs out after the failure too: every allocation from main's
  // start fails (the array's first), and the earlier failure is the one
  // reported.
  bool memoryRunsOut = false;
};

class UnusableStream : public testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableStream, IsReportedAfterTheDialogue) {
  const UnusableCase& c = GetParam();
  harness::Options options;
  if (c.memoryRunsOut) {
    const Preload preload = failingAllocator();
    if (!preload.unusable.empty()) GTEST_SKIP() << preload.unusable;
    options.env = {preload.entry, "FAILING_ALLOCATOR_NTH=1",
                   "FAILING_ALLOCATOR_ONWARD=1"};
  }
  options.stdinFrom = c.stdinFrom;
  options.stdoutTo = c.stdoutTo;
  // Standard output is read back only where it is the harness's pipe; where
  // memory runs out, the dialogue ends with the opening.
  const std::string out = c.stdoutTo != harness::Stdout::kPipe ? ""
                          : c.memoryRunsOut                    ? kOpening
                                            : transcript::full(0, "0");
  transcript::expectEnded(
      harness::run("3\n4\n5\n6\n", options),
      {1, out, std::string("dynamic-arrays: ") + c.line + "\n"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableStream,
    testing::Values(
        UnusableCase{"OutputOnDevFull", harness::Stdin::kPipe,
                     harness::Stdout::kDevFull,
                     "cannot write standard output: No space left on device"},
        UnusableCase{"OutputClosed", harness::Stdin::kPipe,
                     harness::Stdout::kClosed,
                     "cannot write standard output: Bad file descriptor"},
        UnusableCase{"InputClosed", harness::Stdin::kClosed,
                     harness::Stdout::kPipe,
                     "cannot read standard input: Bad file descriptor"},
        UnusableCase{"InputADirectory", harness::Stdin::kDirectory,
                     harness::Stdout::kPipe,
                     "cannot read standard input: Is a directory"},
        // The opening's write fails before the count is read, so the count
        // is 0 and the array is the allocation that fails.
        UnusableCase{"OutputOnDevFullThenNoMemory", harness::Stdin::kPipe,
                     harness::Stdout::kDevFull,
                     "cannot write standard output: No space left on device",
                     true},
        UnusableCase{"InputClosedThenNoMemory", harness::Stdin::kClosed,
                     harness::Stdout::kPipe,
                     "cannot read standard input: Bad file descriptor", true}),
    cases::kByName);

// As the rows above where memory runs out after a failure, but at a record,
// not the array: the write must then fail after the count is read. Output is
// a pipe whose reader goes away once it has the opening (SIGPIPE ignored, as
// many launchers leave it), so the first prompt's write fails; input then
// counts as ended, the records are still made, the fourth fails, and the
// write's failure, the first, is the one reported.
TEST_F(PreloadedAllocator, OutputLostThenNoMemoryForARecord) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
  harness::Fd reader(ends[0]);
  harness::Fd writer(ends[1]);
  // Ours alone: the program's end stays blocking.
  ASSERT_EQ(::fcntl(reader.get(), F_SETFL, O_NONBLOCK), 0)
      << std::strerror(errno);
  auto options = failing(4);
  options.stdoutFd = writer.get();
  options.ignoreSigpipe = true;
  harness::Session session(options);
  writer.reset();
  ASSERT_TRUE(session.awaitReadingOrExited())
      << transcript::atTheDeadline(session.written());
  // Waiting for the count, it has written all it will before it: read
  // without waiting.
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  transcript::expectBytes(out, kOpening, "the pipe");

  reader.reset();  // no reader: writing the first prompt fails
  ASSERT_TRUE(session.send(std::to_string(kCount) + "\n"))
      << transcript::atTheDeadline(session.written());
  transcript::expectEnded(
      session.finish(),
      {.exitCode = 1,
       .err = "dynamic-arrays: cannot write standard output: Broken pipe\n"});
  EXPECT_EQ(report(), "array 1 failed 1 held 0\n");
}

// The program's buffers are not on the stack.
TEST(SmallStack, RunsTheDialogue) {
  harness::Options options;
  options.stackLimit = 128 << 10;
  transcript::expectCompleted(harness::run("3 4 5 6\n", options),
                              transcript::full(3, "15"));
}

}  // namespace
