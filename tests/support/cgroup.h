// SPDX-License-Identifier: MIT
// Memory cgroups for the tests: where the test process's own one is, on
// either cgroup version, and cgroups made below it that take themselves away
// again, whatever the test did.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"
#include "kernel_model.h"

namespace cgroup {

enum class Version { kV1, kV2 };

struct Hierarchy {
  Version version;
  std::filesystem::path mountPoint;
  std::filesystem::path own;  // the test process's memory cgroup
  std::string path;           // the same, as /proc/self/cgroup names it
};

// What writing `value` to the cgroup file `name` of the directory `dir` (a
// descriptor, or AT_FDCWD with a path) says: "" or the system's reason. One
// write(2), as the kernel takes a control file's value from one call.
inline std::string writeAt(int dir, const std::string& name,
                           std::string_view value) {
  harness::Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.open()) return name + ": " + std::strerror(errno);
  const ssize_t n = ::write(fd.get(), value.data(), value.size());
  if (n < 0) return name + ": " + std::strerror(errno);
  if (static_cast<std::size_t>(n) != value.size()) {
    return name + ": " + std::to_string(n) + " bytes of " +
           std::to_string(value.size()) + " written";
  }
  return "";
}

inline std::string write(const std::filesystem::path& file,
                         std::string_view value) {
  return writeAt(AT_FDCWD, file.string(), value);
}

inline bool hasWord(std::string_view list, std::string_view word,
                    char separator) {
  std::istringstream in{std::string(list)};
  for (std::string item; std::getline(in, item, separator);) {
    while (!item.empty() &&
           std::isspace(static_cast<unsigned char>(item.back())) != 0) {
      item.pop_back();
    }
    if (item == word) return true;
  }
  return false;
}

// The whole of a file, read through read(2) as the program reads it: only
// a regular file, and nothing where it cannot be opened or a read fails (as
// cgroup.procs does in a threaded v2 cgroup, EOPNOTSUPP).
inline std::optional<std::string> readWhole(int dir, const std::string& name) {
  harness::Fd fd(::openat(dir, name.c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status {};
  if (!fd.open() || ::fstat(fd.get(), &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  std::string text;
  for (char buffer[4096];;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0 && errno != EINTR) return std::nullopt;
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The test process's memory cgroup in the hierarchy of `version`, or, in
// `reason`, why there is none.
struct Found {
  std::optional<Hierarchy> hierarchy;
  std::string reason;
};

// Where /proc/self/cgroup and /proc/self/mountinfo put the test process's
// memory cgroup, whether or not its limits can be set: a mount of the
// hierarchy that shows it whole (kernel_model.h), wherever mountinfo lists it
// (a chroot or container that binds /sys shows it twice); of those, the first
// below /sys/fs/cgroup, where the tests' views expect it, else the first.
inline Found locate(Version version) {
  const bool v2 = version == Version::kV2;
  const auto paths = kernel_model::processPaths(
      harness::readFile("/proc/self/cgroup").value_or(""));
  const auto& path = paths.of[v2];
  const auto steps = path ? kernel_model::stepsOf(*path) : std::nullopt;
  if (!steps) {
    return {std::nullopt, v2 ? "no cgroup v2 hierarchy in /proc/self/cgroup"
                             : "no cgroup v1 memory controller in "
                               "/proc/self/cgroup"};
  }
  const auto layout = kernel_model::layoutOf(
      harness::readFile("/proc/self/mountinfo").value_or(""));
  const auto inSys = [](const Hierarchy& h) {
    return h.mountPoint.string().starts_with("/sys/fs/cgroup/") ||
           h.mountPoint == "/sys/fs/cgroup";
  };
  std::optional<Hierarchy> found;
  for (const auto& [view, shown] :
       kernel_model::wholeViews(layout, *steps, v2, ::getpid())) {
    const Hierarchy seen{version, view.point, shown.dir, *path};
    if (!found || (!inSys(*found) && inSys(seen))) found = seen;
  }
  if (!found) {
    return {std::nullopt,
            "no mount of the hierarchy in /proc/self/mountinfo "
            "shows " +
                *path + " whole"};
  }
  return {found, ""};
}

// The test process's memory cgroup, as locate() finds it, where tests can
// make limited cgroups below it; otherwise why not.
inline Found find(Version version) {
  const Found located = locate(version);
  const auto& found = located.hierarchy;
  if (!found) return located;
  if (version == Version::kV1) {
    if (!std::filesystem::exists(found->own / "memory.limit_in_bytes")) {
      return {std::nullopt,
              "no memory.limit_in_bytes in " + found->own.string()};
    }
    return {found, ""};
  }
  // cgroup v2 gives a cgroup's children the memory controller only if its
  // cgroup.subtree_control says so, and lets that be said only of a cgroup
  // that holds no processes (the root aside): the tests' own cgroup holds
  // the test process, so they cannot turn it on themselves.
  const std::string controllers =
      harness::readFile(found->own / "cgroup.controllers").value_or("");
  if (!hasWord(controllers, "memory", ' ')) {
    return {std::nullopt,
            "the cgroup v2 hierarchy has no memory controller for " +
                found->own.string() + " (its cgroup.controllers: \"" +
                controllers.substr(0, controllers.find('\n')) + "\")"};
  }
  if (!hasWord(
          harness::readFile(found->own / "cgroup.subtree_control").value_or(""),
          "memory", ' ')) {
    return {std::nullopt,
            "the memory controller is not enabled for the "
            "children of " +
                found->own.string() +
                " (cgroup.subtree_control), and cgroup v2 lets "
                "a cgroup holding processes enable none"};
  }
  return {found, ""};
}

// Kills whatever is still in the cgroup `name` of the directory `parent` (a
// descriptor, or AT_FDCWD) and removes it; "" or why it could not.
inline std::string remove(int parent, const std::string& name) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::istringstream procs(
        readWhole(parent, name + "/cgroup.procs").value_or(""));
    for (long pid = 0; procs >> pid;) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ||
        errno == ENOENT) {
      return "";
    }
    // Busy while a killed process is still on its way out.
    if (errno != EBUSY || std::chrono::steady_clock::now() > until) {
      return "cannot remove " + name + ": " + std::strerror(errno);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A cgroup made below `parent`, under a name no other test process takes.
// When it goes, it kills whatever is still in it and removes itself, so that
// a failing test leaves nothing behind.
class Cgroup {
 public:
  explicit Cgroup(const std::filesystem::path& parent) {
    static int made = 0;
    // A space in the name, which mountinfo writes as an escape ("\040")
    // where a mount shows this cgroup as its root.
    dir_ = parent / ("cgroup test-" + std::to_string(::getpid()) + "-" +
                     std::to_string(++made));
    if (::mkdir(dir_.c_str(), 0755) != 0) {
      error_ = "cannot make " + dir_.string() + ": " + std::strerror(errno);
      dir_.clear();
    }
  }
  ~Cgroup() {
    if (dir_.empty()) return;
    if (const auto why = remove(AT_FDCWD, dir_.string()); !why.empty()) {
      ADD_FAILURE() << why;
    }
  }
  Cgroup(const Cgroup&) = delete;
  Cgroup& operator=(const Cgroup&) = delete;

  // Empty if it could not be made; error() then says why.
  const std::filesystem::path& dir() const { return dir_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path dir_;
  std::string error_;
};

// Cgroups made one inside the other below `parent`, each reached from the one
// above through a descriptor, so that the deepest may lie further from "/"
// than a path can name. Removed deepest first, like a Cgroup.
class Chain {
 public:
  Chain(const std::filesystem::path& parent, std::vector<std::string> names)
      : names_(std::move(names)) {
    harness::Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.open()) {
      error_ = "cannot open " + parent.string() + ": " + std::strerror(errno);
      return;
    }
    dirs_.push_back(std::move(dir));
    for (const auto& name : names_) {
      if (::mkdirat(dirs_.back().get(), name.c_str(), 0755) != 0) {
        error_ = "cannot make a cgroup " + std::to_string(dirs_.size()) +
                 " deep below " + parent.string() + ": " + std::strerror(errno);
        return;
      }
      harness::Fd made(::openat(dirs_.back().get(), name.c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!made.open()) {
        error_ =
            "cannot open a cgroup made: " + std::string(std::strerror(errno));
        return;
      }
      dirs_.push_back(std::move(made));
    }
  }
  ~Chain() {
    // dirs_[i + 1] is names_[i] in dirs_[i]; the last name tried may have
    // been made yet not opened, or not made.
    for (std::size_t i = std::min(names_.size(), dirs_.size()); i-- > 0;) {
      if (i + 1 < dirs_.size()) dirs_[i + 1].close();
      if (const auto why = remove(dirs_[i].get(), names_[i]); !why.empty()) {
        ADD_FAILURE() << why << " (" << i + 1 << " deep)";
      }
    }
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  // "" where every cgroup was made, else why not.
  const std::string& error() const { return error_; }
  // The descriptor of the cgroup `depth` below the parent (0 is the parent).
  int dir(std::size_t depth) const { return dirs_[depth].get(); }
  // The deepest cgroup's path from the parent.
  std::string relative() const {
    std::string path;
    for (const auto& name : names_) path += (path.empty() ? "" : "/") + name;
    return path;
  }

 private:
  std::vector<std::string> names_;
  std::vector<harness::Fd> dirs_;
  std::string error_;
};

}  // namespace cgroup
