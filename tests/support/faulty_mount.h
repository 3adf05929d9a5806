// SPDX-License-Identifier: MIT
// The tests' FUSE file system (tests/fakes/faulty_fs.cpp) mounted on a
// directory of its own under TMPDIR for as long as a FaultyMount lives:
// unmounted, its process ended and its directory removed when it goes, whatever
// the test did.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "harness.h"
#include "kernel_model.h"

namespace faulty {

class FaultyMount {
 public:
  // Mounts the file system built at `program` ("" where libfuse3 was not
  // found), `threaded` where /never-opens is to be opened. Where this
  // machine cannot, skipReason() says why; where it should have and did
  // not, failure() does.
  explicit FaultyMount(std::string_view program, bool threaded = false) {
    using namespace std::chrono_literals;
    if (program.empty()) {
      skip_ =
          "libfuse3 was not found when the tests were configured "
          "(libfuse3-dev, pkg-config), so the file system was not built";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      skip_ = "FUSE cannot be used here: /dev/fuse: " +
              std::string(std::strerror(errno));
      return;
    }
    if (work_.path().empty()) {
      failure_ =
          "no directory under TMPDIR: " + std::string(std::strerror(errno));
      return;
    }
    const std::string dir = (work_.path() / "mount").string();
    struct stat parent {};
    if (::mkdir(dir.c_str(), 0700) != 0 ||
        ::stat(work_.path().c_str(), &parent) != 0) {
      failure_ = dir + ": " + std::strerror(errno);
      return;
    }
    dir_ = dir;
    int messages[2];
    if (::pipe2(messages, O_CLOEXEC) != 0) {
      failure_ = "pipe2: " + std::string(std::strerror(errno));
      return;
    }
    const std::string path(program);
    const pid_t test = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Should the test process die before this goes, the file system
      // unmounts itself on SIGTERM rather than stay mounted.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != test) ::_exit(1);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(messages[1], 1);
      ::dup2(messages[1], 2);
      if (threaded) {
        ::execl(path.c_str(), "faulty-fs", "-f", dir.c_str(),
                static_cast<char*>(nullptr));
      } else {
        ::execl(path.c_str(), "faulty-fs", "-f", "-s", dir.c_str(),
                static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    ::close(messages[1]);
    const harness::Fd said(messages[0]);
    if (pid_ < 0) {
      failure_ = "fork: " + std::string(std::strerror(errno));
      return;
    }
    // Mounted once the directory is on another device than its parent.
    const auto until =
        std::chrono::steady_clock::now() + harness::scaled(harness::kDeadline);
    for (;;) {
      struct stat now {};
      if (::stat(dir.c_str(), &now) == 0 && now.st_dev != parent.st_dev) {
        mounted_ = true;
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        std::string words = readAll(said.get());
        while (words.ends_with('\n')) words.pop_back();
        skip_ =
            "FUSE cannot be mounted here (fuse3 missing, or not allowed): "
            "faulty-fs exited with status " +
            std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
            ": " + words;
        return;
      }
      if (std::chrono::steady_clock::now() >= until) {
        failure_ = "faulty-fs did not mount " + dir + " by the deadline";
        return;
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  // The file system unmounts itself on SIGTERM, which also ends an open
  // it has not answered; where it cannot, it is killed, and its mount is
  // detached before the directory is removed.
  ~FaultyMount() {
    using namespace std::chrono_literals;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      if (!reapedBy(std::chrono::steady_clock::now() + 5s)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (dir_.empty()) return;
    if (mounted(dir_)) unmount(dir_);
    if (::rmdir(dir_.c_str()) != 0) {
      ADD_FAILURE() << dir_ << ": " << std::strerror(errno);
    }
  }

  FaultyMount(const FaultyMount&) = delete;
  FaultyMount& operator=(const FaultyMount&) = delete;

  // The mount point, once mounted; empty otherwise.
  std::string dir() const { return mounted_ ? dir_ : ""; }
  const std::string& skipReason() const { return skip_; }
  const std::string& failure() const { return failure_; }

 private:
  static std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }

  bool reapedBy(std::chrono::steady_clock::time_point until) const {
    using namespace std::chrono_literals;
    for (;;) {
      const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
      if (done == pid_) return true;
      if ((done < 0 && errno != EINTR) ||
          std::chrono::steady_clock::now() >= until) {
        return false;
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  // Whether `dir` is a mount point, as our mountinfo lists them (the
  // directory itself cannot be asked once its file system process is gone).
  static bool mounted(const std::string& dir) {
    std::ifstream mountinfo("/proc/self/mountinfo");
    for (std::string line; std::getline(mountinfo, line);) {
      const auto mount = kernel_model::parseMountLine(line);
      if (mount && mount->point == dir) return true;
    }
    return false;
  }

  // A file system that could not unmount itself: under fakeroot it takes
  // itself for root and calls umount2, which the kernel refuses. Only root
  // unmounts directly; anyone else through the setuid fusermount3 that a
  // normal user's mount was made with.
  static void unmount(const std::string& dir) {
    if (::umount2(dir.c_str(), MNT_DETACH) == 0) return;
    const int refused = errno;
    harness::Options options;
    options.command = "fusermount3";
    options.args = {"-u", "-z", "--", dir};
    options.deadline = std::chrono::seconds(10);
    const auto result = harness::run("", options);
    if (result.exitCode != 0 || mounted(dir)) {
      ADD_FAILURE() << dir
                    << " is left mounted: umount2: " << std::strerror(refused)
                    << "; fusermount3 -u -z: " << result.err;
    }
  }

  // The mount point's directory: removed only once the mount point in it is.
  harness::TemporaryDirectory work_{"faulty-fs"};
  std::string dir_;
  bool mounted_ = false;
  pid_t pid_ = -1;
  std::string skip_;
  std::string failure_;
};

}  // namespace faulty
