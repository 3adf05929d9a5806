// SPDX-License-Identifier: MIT
// Memory cgroups for the tests: where the test process's own one is, on
// either cgroup version, and cgroups made below it that take themselves away
// again, whatever the test did.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include <vector>

#include "harness.h"

namespace cgroup {

enum class Version { kV1, kV2 };

struct Hierarchy {
  Version version;
  std::filesystem::path mountPoint;
  std::filesystem::path own;  // the test process's memory cgroup
};

// What writing `value` to a cgroup file says: "" or the system's reason.
// One write(2), as the kernel takes a control file's value from one call.
inline std::string write(const std::filesystem::path& file,
                         std::string_view value) {
  std::FILE* out = std::fopen(file.c_str(), "we");
  if (out == nullptr) return file.string() + ": " + std::strerror(errno);
  std::string error;
  if (std::fwrite(value.data(), 1, value.size(), out) != value.size() ||
      std::fflush(out) != 0) {
    error = file.string() + ": " + std::strerror(errno);
  }
  if (std::fclose(out) != 0 && error.empty()) {
    error = file.string() + ": " + std::strerror(errno);
  }
  return error;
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

// The test process's memory cgroup in the hierarchy of `version`, or, in
// `reason`, why there is none.
struct Found {
  std::optional<Hierarchy> hierarchy;
  std::string reason;
};

// Where /proc/self/cgroup and /proc/self/mountinfo put the test process's
// memory cgroup, whether or not its limits can be set.
inline Found locate(Version version) {
  const bool v1 = version == Version::kV1;
  std::optional<std::string> path;
  std::istringstream groups(
      harness::readFile("/proc/self/cgroup").value_or(""));
  for (std::string line; std::getline(groups, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string id = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    if (v1 ? hasWord(controllers, "memory", ',')
           : id == "0" && controllers.empty()) {
      path = line.substr(second + 1);
    }
  }
  if (!path) {
    return {std::nullopt, v1 ? "no cgroup v1 memory controller in "
                               "/proc/self/cgroup"
                             : "no cgroup v2 hierarchy in /proc/self/cgroup"};
  }
  // The last mount of the hierarchy that holds the path: a later one covers
  // an earlier one at the same place.
  std::optional<Hierarchy> found;
  std::istringstream mounts(
      harness::readFile("/proc/self/mountinfo").value_or(""));
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    std::size_t dash = 0;
    while (dash < fields.size() && fields[dash] != "-") dash++;
    if (dash < 5 || dash + 3 >= fields.size()) continue;
    const std::string& type = fields[dash + 1];
    const std::string& options = fields[dash + 3];
    if (v1 ? type != "cgroup" || !hasWord(options, "memory", ',')
           : type != "cgroup2") {
      continue;
    }
    const std::string& root = fields[3];
    std::string rest;
    if (root == "/") {
      rest = *path;
    } else if (*path == root || path->starts_with(root + "/")) {
      rest = path->substr(root.size());
    } else {
      continue;
    }
    const std::filesystem::path below =
        std::filesystem::path(rest).relative_path();
    found = Hierarchy{
        version, fields[4],
        below.empty() ? std::filesystem::path(fields[4]) : fields[4] / below};
  }
  if (!found) {
    return {std::nullopt, "no mount of the hierarchy that holds " + *path +
                              " in /proc/self/mountinfo"};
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
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::istringstream procs(
          harness::readFile(dir_ / "cgroup.procs").value_or(""));
      for (long pid = 0; procs >> pid;) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
      }
      if (::rmdir(dir_.c_str()) == 0 || errno == ENOENT) return;
      // Busy while a killed process is still on its way out.
      if (errno != EBUSY || std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "cannot remove " << dir_ << ": "
                      << std::strerror(errno);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

}  // namespace cgroup
