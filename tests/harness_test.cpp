// SPDX-License-Identifier: MIT
// The harness at its own edges: a wait that cannot end still has a deadline,
// and a harness that fails, or a test that gives up early, leaves neither a
// descriptor nor a child behind. (Standard descriptors closed in the test
// process are covered by running other tests so, in CMakeLists.txt.)
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "transcript.h"

namespace {

using std::chrono_literals::operator""ms;

std::set<std::string> openDescriptors() {
  std::set<std::string> fds;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    fds.insert(entry.path().filename().string());
  }
  return fds;
}

bool noChildLeft() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// Standard output is a pipe that the test never reads, so once it is full
// the program stops reading, and a send of more than its input pipe holds
// can only end at the deadline.
TEST(Harness, SendEndsAtTheDeadline) {
  int unread[2];
  ASSERT_EQ(::pipe2(unread, O_CLOEXEC), 0);
  harness::Options options;
  options.stdoutFd = unread[1];
  options.deadline = 300ms;
  {
    harness::Session session(options);
    std::string numbers = "10000000\n";
    while (numbers.size() < (8 << 20)) numbers += "1\n";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(session.send(numbers));
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              harness::scaled(options.deadline.value_or(0ms)) * 3);
    EXPECT_TRUE(session.finish().timedOut);
  }
  ::close(unread[0]);
  ::close(unread[1]);
}

TEST(Harness, FailureLeavesNoDescriptorOrChild) {
  const auto before = openDescriptors();
  constexpr int kClosed = 1000;
  ASSERT_EQ(::fcntl(kClosed, F_GETFD), -1);
  harness::Options options;
  options.stdoutFd = kClosed;  // fails once the input pipe exists
  EXPECT_THROW(harness::run("1\n2\n", options), std::runtime_error);
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_TRUE(noChildLeft());
}

// As when an assertion ends a test before finish().
TEST(Harness, AbandonedSessionLeavesNoChild) {
  const auto before = openDescriptors();
  {
    harness::Session session;
    session.awaitOutput(transcript::kOpening.size());
    ASSERT_TRUE(session.send("3\n1\n"));
  }
  EXPECT_TRUE(noChildLeft());
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
