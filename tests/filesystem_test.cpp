// SPDX-License-Identifier: MIT
// Standard output on a file system that fails as network file systems do
// (tests/fakes/faulty_fs.cpp, mounted afresh for each test): an error that only
// close(2) reports, a write(2) that takes nothing, and writes that take a
// few bytes each. The first two are failures, each reported with its line
// (where a read or a write failed before, that one alone); the third is not a
// failure at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "cases.h"
#include "faulty_mount.h"
#include "harness.h"
#include "transcript.h"

// Where libfuse3 was not found, the file system is not built and the tests
// say so.
#ifndef FAULTY_FS
#define FAULTY_FS ""
#endif

namespace {

using cases::PrintTo;
using namespace std::chrono_literals;

// The file system, mounted afresh for each test and gone after it, even
// after a failed one.
class FaultyFileSystem : public testing::Test {
 protected:
  void SetUp() override {
    fs_.emplace(FAULTY_FS);
    if (!fs_->skipReason().empty()) GTEST_SKIP() << fs_->skipReason();
    ASSERT_EQ(fs_->failure(), "");
    mountPoint_ = fs_->dir();
  }
  void TearDown() override { fs_.reset(); }

  std::optional<faulty::FaultyMount> fs_;
  std::string mountPoint_;
};

struct FileCase {
  const char* name;
  const char* file;
  int exitCode;
  std::string err;
  std::string arrived;  // what the file then holds
  harness::Stdin stdinFrom = harness::Stdin::kPipe;
};

class OutputFile : public FaultyFileSystem,
                   public testing::WithParamInterface<FileCase> {};

TEST_P(OutputFile, EndsAsItsWritesDid) {
  const std::string path = mountPoint_ + "/" + GetParam().file;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  harness::Options options;
  options.stdinFrom = GetParam().stdinFrom;
  options.stdoutFd = fd;
  const auto result = harness::run("3 4 5 6\n", options);

  std::string arrived(64 << 10, '\0');
  const ssize_t n = ::pread(fd, arrived.data(), arrived.size(), 0);
  // Our own close fails too on the file whose flush fails.
  ::close(fd);
  ASSERT_GE(n, 0) << std::strerror(errno);
  arrived.resize(static_cast<std::size_t>(n));

  transcript::expectEnded(
      result, {.exitCode = GetParam().exitCode, .err = GetParam().err});
  transcript::expectBytes(arrived, GetParam().arrived, "the file");
  // No write is retried once it took nothing: a few milliseconds of CPU.
  EXPECT_LT(result.cpuTime, 250ms);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFile,
    testing::Values(
        // Every write succeeds; only the close says the data was not kept.
        FileCase{"FlushFails", "flush-fails", 1,
                 "dynamic-arrays: cannot write standard output: Input/output "
                 "error\n",
                 transcript::full(3, "15")},
        // Retrying a write that took nothing would never end.
        FileCase{"WritesNothing", "writes-nothing", 1,
                 "dynamic-arrays: cannot write standard output: No space left "
                 "on device\n",
                 ""},
        // Short writes are not failures: the rest is written after them.
        FileCase{"WritesThreeBytes", "writes-three", 0, "",
                 transcript::full(3, "15")},
        // The close's failure comes second and must not replace the first.
        FileCase{"WritesNothingThenFlushFails", "writes-nothing-flush-fails", 1,
                 "dynamic-arrays: cannot write standard output: No space left "
                 "on device\n",
                 ""},
        // A read error ends input first; the close fails after the whole
        // dialogue is written, and must not replace it.
        FileCase{"ReadFailsThenFlushFails", "flush-fails", 1,
                 "dynamic-arrays: cannot read standard input: Is a "
                 "directory\n",
                 transcript::full(0, "0"), harness::Stdin::kDirectory}),
    cases::kByName);

}  // namespace
