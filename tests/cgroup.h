// SPDX-License-Identifier: MIT
// Memory cgroups for the tests: where the test process's own one is, on
// either cgroup version, and cgroups made below it that take themselves away
// again, whatever the test did.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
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

// Whether the cgroup directory `dir` (a descriptor, or AT_FDCWD with a path
// in `name`) holds the process `pid`: its cgroup.procs lists it, or, where
// that cannot be read, its cgroup.threads.
inline bool holds(int dir, const std::string& name, long pid) {
  const std::string prefix = name.empty() ? "" : name + "/";
  auto listed = readWhole(dir, prefix + "cgroup.procs");
  if (!listed) listed = readWhole(dir, prefix + "cgroup.threads");
  std::istringstream in(listed.value_or(""));
  for (long each = 0; in >> each;) {
    if (each == pid) return true;
  }
  return false;
}

// A path as mountinfo writes it, its octal escapes ("\040") decoded; nothing
// for any other backslash or an escape beyond a byte, which no kernel writes.
inline std::optional<std::string> unescaped(std::string_view field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); i++) {
    if (field[i] != '\\') {
      path += field[i];
      continue;
    }
    if (field.size() - i < 4) return std::nullopt;
    int value = 0;
    for (std::size_t k = i + 1; k <= i + 3; k++) {
      if (field[k] < '0' || field[k] > '7') return std::nullopt;
      value = value * 8 + (field[k] - '0');
    }
    if (value > 0377) return std::nullopt;
    path += static_cast<char>(value);
    i += 3;
  }
  return path;
}

template <typename Number>
bool parsed(std::string_view text, Number& number) {
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, number);
  return error == std::errc() && ptr == end;
}

// A line of /proc/self/mountinfo, as proc(5) has it: single spaces; ID,
// parent ID, major:minor, root, mount point, options, optional fields up to
// a lone "-", type, source, super options.
struct MountLine {
  std::uint64_t id = 0;
  dev_t device = 0;
  std::string root;
  std::string point;
  std::string type;
  std::string superOptions;
};

// The line's fields, or nothing where one is missing or does not parse, or
// the root or mount point is not a whole path: the program ignores such a
// line, so the tests' reading does too.
inline std::optional<MountLine> parseMountLine(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t from = 0;;) {
    const auto space = line.find(' ', from);
    fields.push_back(line.substr(from, space - from));
    if (space == std::string_view::npos) break;
    from = space + 1;
  }
  std::size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") dash++;
  if (dash + 3 >= fields.size()) return std::nullopt;
  MountLine mount;
  const auto colon = fields[2].find(':');
  unsigned int major = 0;
  unsigned int minor = 0;
  if (!parsed(fields[0], mount.id) || colon == std::string_view::npos ||
      !parsed(fields[2].substr(0, colon), major) ||
      !parsed(fields[2].substr(colon + 1), minor)) {
    return std::nullopt;
  }
  mount.device = makedev(major, minor);
  const auto root = unescaped(fields[3]);
  const auto point = unescaped(fields[4]);
  if (!root || !point || !root->starts_with('/') || !point->starts_with('/')) {
    return std::nullopt;
  }
  mount.root = *root;
  mount.point = *point;
  mount.type = fields[dash + 1];
  mount.superOptions = fields[dash + 3];
  return mount;
}

// Whether `path` (below the directory `dir`) is on `mount` itself: statx's
// mount ID is the line's, or, where the kernel gives none (before Linux
// 5.8; qemu-user passes the mask on with an ID of 0), its device is.
inline bool onMount(int dir, const std::string& path, const MountLine& mount) {
  struct statx status {};
  if (::statx(dir, path.c_str(), 0, STATX_TYPE | STATX_MNT_ID, &status) != 0) {
    return false;
  }
  if ((status.stx_mask & STATX_MNT_ID) != 0 && status.stx_mnt_id != 0) {
    return status.stx_mnt_id == mount.id;
  }
  return makedev(status.stx_dev_major, status.stx_dev_minor) == mount.device;
}

// How deep the program looks for its cgroup below a mount whose root lies
// above a cgroup namespace's ("/../.."), as it does.
inline constexpr int kDeepest = 16;

// The directory `depth` levels below `dir` that has `rest` below it holding
// the process `pid`, on `mount`; empty where none does.
inline std::filesystem::path searched(const std::filesystem::path& dir,
                                      int depth, const std::string& rest,
                                      const MountLine& mount, long pid) {
  if (depth == 0) {
    const auto own = rest.empty() ? dir : dir / rest;
    return onMount(AT_FDCWD, own, mount) && holds(AT_FDCWD, own, pid)
               ? own
               : std::filesystem::path();
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (!entry.is_directory(error) || entry.is_symlink(error)) continue;
    auto found = searched(entry.path(), depth - 1, rest, mount, pid);
    if (!found.empty()) return found;
  }
  return {};
}

// The process `pid`'s cgroup at `path` in the hierarchy, as `mount` shows it,
// by the program's rule: the mount point is that mount; the cgroup is the
// path relative to the mount's root, or, where that root is "/.." k times
// (a cgroup namespace that keeps the host's mount), the directory k levels
// down that holds the process; it is on the mount too and holds the
// process. Empty where the mount does not show it.
inline std::filesystem::path shownBy(const MountLine& mount,
                                     const std::string& path, long pid) {
  if (!onMount(AT_FDCWD, mount.point, mount)) return {};
  const std::filesystem::path point(mount.point);
  const auto below = [&](std::string_view rest) {
    const std::filesystem::path relative =
        std::filesystem::path(std::string(rest)).relative_path();
    return relative.empty() ? point : point / relative;
  };
  std::filesystem::path own;
  if (mount.root == "/") {
    own = below(path);
  } else if (path == mount.root || path.starts_with(mount.root + "/")) {
    own = below(std::string_view(path).substr(mount.root.size()));
  } else {
    std::string_view up = mount.root;
    int levels = 0;
    for (; up.starts_with("/.."); up.remove_prefix(3)) levels++;
    if (!up.empty() || levels > kDeepest) return {};
    return searched(point, levels,
                    std::filesystem::path(path).relative_path().string(), mount,
                    pid);
  }
  return onMount(AT_FDCWD, own, mount) && holds(AT_FDCWD, own, pid)
             ? own
             : std::filesystem::path();
}

// The test process's memory cgroup in the hierarchy of `version`, or, in
// `reason`, why there is none.
struct Found {
  std::optional<Hierarchy> hierarchy;
  std::string reason;
};

// Where /proc/self/cgroup and /proc/self/mountinfo put the test process's
// memory cgroup, whether or not its limits can be set. Every mount of the
// hierarchy that shows the process's cgroup by the program's rule counts to
// the program, wherever mountinfo lists it (a chroot or container that binds
// /sys shows it twice); of those, the first below /sys/fs/cgroup, where the
// tests' views expect it, else the first.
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
    if ((v1 ? hasWord(controllers, "memory", ',')
            : id == "0" && controllers.empty()) &&
        line[second + 1] == '/') {
      path = line.substr(second + 1);
    }
  }
  if (!path) {
    return {std::nullopt, v1 ? "no cgroup v1 memory controller in "
                               "/proc/self/cgroup"
                             : "no cgroup v2 hierarchy in /proc/self/cgroup"};
  }
  const long pid = ::getpid();
  std::optional<Hierarchy> found;
  std::istringstream mounts(
      harness::readFile("/proc/self/mountinfo").value_or(""));
  for (std::string line; std::getline(mounts, line);) {
    const auto mount = parseMountLine(line);
    if (!mount || (v1 ? mount->type != "cgroup" ||
                            !hasWord(mount->superOptions, "memory", ',')
                      : mount->type != "cgroup2")) {
      continue;
    }
    const auto own = shownBy(*mount, *path, pid);
    if (own.empty()) continue;
    const Hierarchy shown{version, mount->point, own, *path};
    const auto inSys = [](const Hierarchy& h) {
      return h.mountPoint.string().starts_with("/sys/fs/cgroup/") ||
             h.mountPoint == "/sys/fs/cgroup";
    };
    if (!found || (!inSys(*found) && inSys(shown))) found = shown;
  }
  if (!found) {
    return {std::nullopt,
            "no mount of the hierarchy in /proc/self/mountinfo "
            "shows " +
                *path + " as the program would take it"};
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
