// SPDX-License-Identifier: MIT
// Standard output on a file system that fails as network file systems do
// (tests/faulty_fs.cpp, mounted afresh for each test): an error that only
// close(2) reports, a write(2) that takes nothing, and writes that take a
// few bytes each. The first two are failures, each reported with its line
// (where a read or a write failed before, that one alone); the third is not a
// failure at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "cases.h"
#include "harness.h"
#include "transcript.h"

// Where libfuse3 was not found, the file system is not built and the tests
// say so.
#ifndef FAULTY_FS
#define FAULTY_FS ""
#endif

namespace {

using cases::PrintTo;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Reaps `pid` if it exits by `until`; its wait status, or -1.
int reapBy(pid_t pid, Clock::time_point until) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= until) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

class FaultyFileSystem : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string_view(FAULTY_FS).empty()) {
      GTEST_SKIP() << "libfuse3 was not found when the tests were configured "
                      "(libfuse3-dev, pkg-config), so the file system was not "
                      "built";
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "FUSE cannot be used here: /dev/fuse: "
                   << std::strerror(errno);
    }
    ASSERT_FALSE(work_.path().empty()) << std::strerror(errno);
    const std::string dir = (work_.path() / "mount").string();
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << std::strerror(errno);
    mountPoint_ = dir;
    struct stat parent {};
    ASSERT_EQ(::stat(work_.path().c_str(), &parent), 0);

    int messages[2];
    ASSERT_EQ(::pipe2(messages, O_CLOEXEC), 0);
    const pid_t test = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Should the test process die without its TearDown, the file system
      // unmounts itself on SIGTERM rather than stay mounted.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != test) ::_exit(1);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(messages[1], 1);
      ::dup2(messages[1], 2);
      ::execl(FAULTY_FS, "faulty-fs", "-f", "-s", dir.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(messages[1]);
    ASSERT_GT(pid_, 0) << std::strerror(errno);

    // Mounted once the directory is on another device than its parent.
    const auto until = Clock::now() + harness::scaled(harness::kDeadline);
    for (;;) {
      struct stat now {};
      if (::stat(dir.c_str(), &now) == 0 && now.st_dev != parent.st_dev) {
        break;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        std::string said = readAll(messages[0]);
        ::close(messages[0]);
        while (said.ends_with('\n')) said.pop_back();
        GTEST_SKIP() << "FUSE cannot be mounted here (fuse3 missing, or not "
                        "allowed): faulty-fs exited with status "
                     << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ": "
                     << said;
      }
      if (Clock::now() >= until) {
        ::close(messages[0]);
        FAIL() << "faulty-fs did not mount " << dir << " by the deadline";
      }
      std::this_thread::sleep_for(5ms);
    }
    ::close(messages[0]);
  }

  // Also after a failed test: the file system unmounts itself on SIGTERM;
  // where it cannot, it is killed, and its mount is detached before the
  // directory is removed.
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      if (reapBy(pid_, Clock::now() + 5s) == -1) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
    }
    if (!mountPoint_.empty()) {
      if (mounted(mountPoint_)) unmount(mountPoint_);
      EXPECT_EQ(::rmdir(mountPoint_.c_str()), 0)
          << mountPoint_ << ": " << std::strerror(errno);
    }
  }

  // Whether `dir` is a mount point, as our mountinfo lists them (the
  // directory itself cannot be asked once its file system process is gone).
  // There a space, a tab, a line end and a backslash are written as octal
  // escapes (\040), which TMPDIR may hold.
  static bool mounted(const std::string& dir) {
    std::ifstream mountinfo("/proc/self/mountinfo");
    for (std::string line; std::getline(mountinfo, line);) {
      std::istringstream fields(line);
      std::string field;
      int read = 0;
      while (read < 5 && fields >> field) read++;
      if (read == 5 && unescaped(field) == dir) return true;
    }
    return false;
  }

  static std::string unescaped(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); i++) {
      const auto octal = [&](std::size_t at) {
        return at < field.size() && field[at] >= '0' && field[at] <= '7';
      };
      if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
        text +=
            static_cast<char>((field[i + 1] - '0') * 64 +
                              (field[i + 2] - '0') * 8 + field[i + 3] - '0');
        i += 3;
      } else {
        text += field[i];
      }
    }
    return text;
  }

  // A file system that could not unmount itself: under fakeroot it takes
  // itself for root and calls umount2, which the kernel refuses. Only root
  // unmounts directly; anyone else, fakeroot's root too, through the setuid
  // fusermount3 that a normal user's mount was made with.
  static void unmount(const std::string& dir) {
    if (::umount2(dir.c_str(), MNT_DETACH) == 0) return;
    const int refused = errno;
    harness::Options options;
    options.command = "fusermount3";
    options.args = {"-u", "-z", "--", dir};
    options.deadline = 10s;
    const auto result = harness::run("", options);
    EXPECT_TRUE(result.exitCode == 0 && !mounted(dir))
        << dir << " is left mounted: umount2: " << std::strerror(refused)
        << "; fusermount3 -u -z: " << result.err;
  }

  // The mount point's directory, under TMPDIR: the mount point itself is
  // removed by TearDown only once it is unmounted.
  harness::TemporaryDirectory work_{"faulty-fs"};
  std::string mountPoint_;
  pid_t pid_ = -1;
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
