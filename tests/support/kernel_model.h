// SPDX-License-Identifier: MIT
// The tests' model of the kernel's rules that the memory judgement reads,
// for the cgroup tests (cgroup.h) and the fuzz target (fuzz/): written from
// the kernel's documentation, never from the program.
//
// - Texts: /proc/PID/mountinfo and /proc/PID/cgroup as proc(5) defines
//   them, mountinfo's octal escapes as getmntent(3) names them, and a
//   cgroup's memory.max, memory.swap.max, cgroup.procs, cgroup.threads
//   (Documentation/admin-guide/cgroup-v2.rst, "Core Interface Files",
//   "Memory Interface Files") and v1's memory.stat
//   (Documentation/admin-guide/cgroup-v1/memory.rst, "stat file"). Each
//   reader says whether the text is one a kernel writes (`kernels`): of any
//   other the model claims nothing exact.
// - Places: a path in a cgroup namespace is relative to its root, with
//   "/.." once for each level up (cgroup_namespaces(7); cgroup-v2.rst,
//   "Namespace", "The Root and Views"), and so is a cgroup mount's root.
// - Limits: v2 bounds memory by the lowest memory.max from the top of the
//   hierarchy down and swap by the lowest memory.swap.max ("Limits",
//   "Top-down Constraint"); v1's memory.stat gives the cgroup's own figures
//   with all its ancestors' ("Swap Extension": memsw is memory plus swap).
// - The file system: which directory of a mount shows which cgroup, a bind
//   of a cgroup of the hierarchy over its own place (systemd-nspawn's
//   view), and who a cgroup holds (cgroup-v2.rst, "Threads").
// Only the C++ library and the system's headers: no test framework.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kernel_model {

// No limit.
inline constexpr std::uint64_t kNone = UINT64_MAX;

// The longest lines the kernel writes, line end included: a /proc/PID/cgroup
// line (a hierarchy ID; v1's controllers, every one's name and a name= of
// 64 bytes within 192; a path shorter than PATH_MAX, as a longer one fails
// the read); a mountinfo line of a cgroup mount (root and mount point
// shorter than PATH_MAX, each byte escaped as four at most, and the rest,
// a source such as "cgroup" among it, within 1 KiB); a line of a cgroup's
// files (a memory.stat key and a 20-digit number).
inline constexpr std::size_t kLongestCgroupLine = 10 + 1 + 192 + 1 + PATH_MAX;
inline constexpr std::size_t kLongestMountLine = 2 * 4 * PATH_MAX + 1024;
inline constexpr std::size_t kLongestFileLine = 64;

// How far below a mount's top the judgement searches for a cgroup
// namespace's root: its documented bound (HACKING.md, "16 at most"), not
// the kernel's, which has none.
inline constexpr int kDeepestSearched = 16;

// ---- Texts

// Splits at every `separator`: "a,,b" gives "a", "", "b".
inline std::vector<std::string_view> split(std::string_view text,
                                           char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto at = text.find(separator);
    fields.push_back(text.substr(0, at));
    if (at == text.npos) return fields;
    text.remove_prefix(at + 1);
  }
}

inline bool names(std::string_view list, std::string_view name) {
  const auto items = split(list, ',');
  return std::find(items.begin(), items.end(), name) != items.end();
}

// The lines of `text` that its line end ends, without it: what follows the
// last is not yet a line.
inline std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto end = text.find('\n'); end != text.npos; end = text.find('\n')) {
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Decimal digits as a number no more than `most`; `asPrinted`, only as the
// kernel prints one ("%u"): no leading zero.
inline std::optional<std::uint64_t> decimal(std::string_view text,
                                            std::uint64_t most = UINT64_MAX,
                                            bool asPrinted = true) {
  if (text.empty() || (asPrinted && text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (most - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A path field of mountinfo decoded: an octal escape "\ooo" is a byte (the
// kernel so writes a space, tab, line end and backslash, getmntent(3));
// nothing for any other backslash, an escape above \377, or a NUL, which no
// path holds.
inline std::optional<std::string> unescaped(std::string_view field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); i++) {
    unsigned int byte = static_cast<unsigned char>(field[i]);
    if (byte == '\\') {
      if (field.size() - i < 4) return std::nullopt;
      byte = 0;
      for (const char digit : field.substr(i + 1, 3)) {
        if (digit < '0' || digit > '7') return std::nullopt;
        byte = byte * 8 + static_cast<unsigned int>(digit - '0');
      }
      if (byte > 0377) return std::nullopt;
      i += 3;
    }
    if (byte == 0) return std::nullopt;
    path += static_cast<char>(byte);
  }
  return path;
}

// A path as the kernel writes it in mountinfo.
inline std::string escaped(std::string_view path) {
  std::string field;
  for (const char c : path) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const auto byte = static_cast<unsigned char>(c);
      field += '\\';
      for (const int shift : {6, 3, 0}) {
        field += static_cast<char>('0' + ((byte >> shift) & 7));
      }
    } else {
      field += c;
    }
  }
  return field;
}

// A cgroup path as the kernel writes one, relative to the cgroup
// namespace's root: "/", or "/.." once for each level up, then the names
// down. None for any other text ("/a/", "/a/../b", a "." or empty name, a
// name longer than NAME_MAX).
struct Steps {
  int up = 0;
  std::vector<std::string> down;
};

inline std::optional<Steps> stepsOf(std::string_view path) {
  if (path == "/") return Steps{};
  if (!path.starts_with('/') || path.find('\0') != path.npos) {
    return std::nullopt;
  }
  Steps steps;
  for (const std::string_view name : split(path.substr(1), '/')) {
    if (name.empty() || name == "." || name.size() > NAME_MAX ||
        (name == ".." && !steps.down.empty())) {
      return std::nullopt;
    }
    if (name == "..") {
      steps.up++;
    } else {
      steps.down.emplace_back(name);
    }
  }
  return steps;
}

// A mount point as the kernel writes one: names down from "/", no ".",
// "..", empty name or trailing '/'.
inline bool plainPath(std::string_view path) {
  const auto steps = stepsOf(path);
  return steps && steps->up == 0;
}

// A line of /proc/PID/mountinfo (proc(5)): single spaces; (1) mount ID, (2)
// parent ID, (3) major:minor, st_dev of its files, (4) root, the directory
// of the file system that the mount shows at (5) its mount point, (6)
// options, (7) optional fields, (8) "-", (9) type, (10) source, (11) super
// options.
struct MountLine {
  std::uint64_t id = 0;
  dev_t device = 0;
  std::string rawRoot, rawPoint;  // as written
  std::string root, point;        // decoded, absolute
  std::string type, superOptions;
  bool kernels = false;  // a line a kernel writes

  bool v2() const { return type == "cgroup2"; }
  // A mount of the v2 hierarchy or of the v1 one with the memory controller
  // (a v1 mount's super options name its controllers).
  bool memory() const {
    return v2() || (type == "cgroup" && names(superOptions, "memory"));
  }
};

// The line's fields; none where one is missing or does not parse, or the
// root or mount point is no absolute path.
inline std::optional<MountLine> parseMountLine(std::string_view line) {
  const auto fields = split(line, ' ');
  std::size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") dash++;
  if (dash + 3 >= fields.size()) return std::nullopt;
  const auto device = split(fields[2], ':');
  const auto number = [&](std::string_view text, std::uint64_t most) {
    return decimal(text, most, false);
  };
  const auto id = number(fields[0], UINT64_MAX);
  const auto major = number(device[0], UINT_MAX);
  const auto minor =
      device.size() == 2 ? number(device[1], UINT_MAX) : std::nullopt;
  auto root = unescaped(fields[3]);
  auto point = unescaped(fields[4]);
  if (!id || !major || !minor || !root || !point || !root->starts_with('/') ||
      !point->starts_with('/')) {
    return std::nullopt;
  }
  MountLine mount{*id,
                  makedev(static_cast<unsigned int>(*major),
                          static_cast<unsigned int>(*minor)),
                  std::string(fields[3]),
                  std::string(fields[4]),
                  std::move(*root),
                  std::move(*point),
                  std::string(fields[dash + 1]),
                  std::string(fields[dash + 3]),
                  false};
  // Only a kernel's line has every field but the source, numbers as it
  // prints them, three fields after "-", a plain mount point, a root that
  // is a cgroup path on a cgroup mount, and no more than its longest.
  bool kernels =
      line.size() < kLongestMountLine && dash + 4 == fields.size() &&
      decimal(fields[0]) && decimal(fields[1]) && decimal(device[0]) &&
      decimal(device[1]) && plainPath(mount.point) &&
      escaped(mount.root) == mount.rawRoot &&
      escaped(mount.point) == mount.rawPoint &&
      (mount.type.starts_with("cgroup") ? stepsOf(mount.root).has_value()
                                        : plainPath(mount.root));
  for (std::size_t i = 0; i < fields.size(); i++) {
    kernels = kernels && (!fields[i].empty() || i == dash + 2);
  }
  mount.kernels = kernels;
  return mount;
}

// The process's path in each memory hierarchy, from /proc/PID/cgroup
// (proc(5): a line "hierarchy-ID:controller-list:cgroup-path" for each
// hierarchy; v2's is "0::PATH"): [0] in the v1 one whose controllers name
// memory, [1] in v2's.
struct ProcessPaths {
  std::optional<std::string> of[2];
  bool kernels = true;
};

inline ProcessPaths processPaths(std::string_view text) {
  ProcessPaths paths;
  std::set<std::string_view> ids;
  int memoryLines = 0;
  for (const std::string_view line : linesOf(text)) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    // A line that names no memory controller and whose ID cannot be v2's
    // matters to no reader ("0" alone may be read as v2's without a path).
    const bool matters =
        line.find("memory") != line.npos || line.starts_with('0');
    if (second == line.npos) {
      paths.kernels = paths.kernels && !matters;
      continue;
    }
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers =
        line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    const bool v2 = id == "0" && controllers.empty();
    const bool memory = names(controllers, "memory");
    memoryLines += memory ? 1 : 0;
    const bool kernels = line.size() < kLongestCgroupLine && decimal(id) &&
                         path.size() < PATH_MAX && stepsOf(path) &&
                         ids.insert(id).second &&
                         (v2 || (id != "0" && !controllers.empty()));
    paths.kernels = paths.kernels && (kernels || !matters);
    if (v2 || memory) {
      paths.of[v2] = path.starts_with('/') ? std::optional(std::string(path))
                                           : std::nullopt;
    }
  }
  paths.kernels = paths.kernels && memoryLines <= 1;
  return paths;
}

// memory.max or memory.swap.max: "max" or a number of bytes, one line
// ("Memory Interface Files"; none where the text is not that).
inline std::optional<std::uint64_t> limitIn(std::string_view text) {
  if (text == "max\n") return kNone;
  if (!text.ends_with('\n')) return std::nullopt;
  return decimal(text.substr(0, text.size() - 1));
}

// v1's memory.stat ("stat file"): lines "key value"; among them
// hierarchical_memory_limit and, where swap is accounted,
// hierarchical_memsw_limit, the cgroup's limits with its ancestors'.
struct Figures {
  std::uint64_t memory = kNone;
  std::uint64_t memoryAndSwap = kNone;
};

inline std::optional<Figures> figuresIn(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  Figures figures;
  int memory = 0;
  int both = 0;
  for (const std::string_view line : linesOf(text)) {
    const auto fields = split(line, ' ');
    const auto value = fields.size() == 2 ? decimal(fields[1]) : std::nullopt;
    if (!value || fields[0].empty() || line.size() >= kLongestFileLine) {
      return std::nullopt;
    }
    if (fields[0] == "hierarchical_memory_limit" && memory++ == 0) {
      figures.memory = *value;
    } else if (fields[0] == "hierarchical_memsw_limit" && both++ == 0) {
      figures.memoryAndSwap = *value;
    } else if (fields[0].starts_with("hierarchical_")) {
      return std::nullopt;  // one of the two again
    }
  }
  if (memory != 1) return std::nullopt;
  return figures;
}

// Whether cgroup.procs or cgroup.threads lists `id` (one ID a line, "Core
// Interface Files"; none where the text is not that).
inline std::optional<bool> lists(std::string_view text, long id) {
  if (!text.empty() && !text.ends_with('\n')) return std::nullopt;
  bool listed = false;
  for (const std::string_view line : linesOf(text)) {
    const auto each = decimal(line, INT_MAX);
    if (!each) return std::nullopt;
    listed = listed || static_cast<long>(*each) == id;
  }
  return listed;
}

inline std::uint64_t sum(std::uint64_t a, std::uint64_t b) {
  return a > kNone - b ? kNone : a + b;
}

// What a v1 cgroup allows, with the machine's `swap`: its memory limit with
// all the swap, or memory and swap together, the lower.
inline std::uint64_t v1Limit(const Figures& figures, std::uint64_t swap) {
  return std::min(sum(figures.memory, swap), figures.memoryAndSwap);
}

// What v2 allows: memory up to the lowest memory.max on the way down,
// swap up to the lowest memory.swap.max and the machine's `swap`.
inline std::uint64_t v2Limit(std::uint64_t memory, std::uint64_t swapLimit,
                             std::uint64_t swap) {
  return sum(memory, std::min(swapLimit, swap));
}

// The machine's RAM and swap together, and its swap (sysinfo(2): in units
// of mem_unit bytes).
struct Machine {
  std::uint64_t memory = kNone;
  std::uint64_t swap = 0;
};

// sysinfo(2) gives its sizes in units of mem_unit bytes; a machine whose
// memory and swap come to nothing tells nothing of them.
inline Machine machineOf(const struct sysinfo& info) {
  const std::uint64_t unit = info.mem_unit;
  const std::uint64_t swap = info.totalswap * unit;  // widened first
  const std::uint64_t memory = sum(info.totalram * unit, swap);
  return {memory == 0 ? kNone : memory, swap};
}

inline Machine machine() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return {};
  return machineOf(info);
}

// ---- Places

// Where a mount whose root is `root` shows the cgroup at `path` (both
// relative to one cgroup namespace's root): `depth` levels below its top,
// which only a search can name (its root is "/.." k times: the namespace's
// root lies k levels below the top, the process's cgroup's ancestor j
// levels above that root k - j below it), then the names `way`. None where
// the cgroup is not below the top, or lies deeper than the judgement looks.
struct Place {
  int depth = 0;
  std::vector<std::string> way;
};

inline std::optional<Place> placeOf(const Steps& root, const Steps& path) {
  if (root.up == path.up && root.down.size() <= path.down.size() &&
      std::equal(root.down.begin(), root.down.end(), path.down.begin())) {
    return Place{
        0,
        {path.down.begin() + static_cast<std::ptrdiff_t>(root.down.size()),
         path.down.end()}};
  }
  if (root.down.empty() && root.up > path.up && root.up <= kDeepestSearched) {
    return Place{root.up - path.up, path.down};
  }
  return std::nullopt;
}

// Whether the cgroup at `upper` is the one at `lower` or one of its
// ancestors. A root that goes up and then down ("/../b") is off the way
// to the namespace's root, as the kernel goes up only as far as needed.
inline bool atOrAbove(const Steps& upper, const Steps& lower) {
  if (upper.up != lower.up) return upper.up > lower.up && upper.down.empty();
  return upper.down.size() <= lower.down.size() &&
         std::equal(upper.down.begin(), upper.down.end(), lower.down.begin());
}

inline std::string joined(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names) path += "/" + name;
  return path;
}

// ---- The file system

// What statx(2) tells of a path, following symbolic links where `follow`.
struct Node {
  unsigned int type = 0;  // S_IFMT's bits
  std::uint64_t mountId = 0;
  dev_t device = 0;
  std::uint64_t inode = 0;
};

// Where the paths of mountinfo lie: below `top` ("" for the root), whether
// statx's mount IDs are to be trusted, and the one directory, by mount ID
// and inode, that cannot be listed (getdents64(2) fails there), if any.
struct View {
  std::string top;
  bool mountIds = true;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> unlistable;
};

inline std::optional<Node> nodeAt(const std::string& path, bool follow = true) {
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_INO | STATX_MNT_ID, &status) != 0) {
    return std::nullopt;
  }
  return Node{static_cast<unsigned int>(status.stx_mode & S_IFMT),
              (status.stx_mask & STATX_MNT_ID) != 0 ? status.stx_mnt_id : 0,
              makedev(status.stx_dev_major, status.stx_dev_minor),
              status.stx_ino};
}

// Whether `node` is of the mount `line`: its mount ID is the line's, or,
// where the kernel tells none (before Linux 5.8; 0 under qemu-user) or the
// view trusts none, its device is.
inline bool isOf(const View& view, const Node& node, const MountLine& line) {
  return view.mountIds && node.mountId != 0 ? node.mountId == line.id
                                            : node.device == line.device;
}

// The whole of a file, or nothing where it cannot be opened or read.
inline std::optional<std::string> textOf(const std::string& path) {
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && status.st_size > 0) {
    text.reserve(static_cast<std::size_t>(status.st_size));
  }
  char block[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, block, sizeof block)) > 0) {
    text.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

// The file `name` of the directory `dir` of `mount`: `there` where it is a
// regular file of that mount, `text` where it could be read too.
struct File {
  bool there = false;
  std::optional<std::string> text;
};

inline File fileOf(const View& view, const std::string& dir, const char* name,
                   const MountLine& mount) {
  const std::string path = dir + "/" + name;
  const auto node = nodeAt(path);
  if (!node || node->type != S_IFREG || !isOf(view, *node, mount)) return {};
  return {true, textOf(path)};
}

// One cgroup that a mount shows the process in.
struct Shown {
  std::string dir;
  bool holds = false;           // cgroup.procs lists the process (or threads)
  bool figures = false;         // v1: memory.stat gives the cgroup's figures
  std::uint64_t limit = kNone;  // what it allows
};

// What one mount line shows of the process's cgroup at `path`.
struct Showing {
  bool isTop = false;  // its mount point is that very mount
  std::optional<Place> place;
  bool complete = true;        // a search looked into every directory there
  std::vector<Shown> cgroups;  // more than one only where no kernel's tree
  bool kernels = true;         // every file read is a kernel's text
};

// How the mount line `mount` of `mounts` shows the process `pid`'s cgroup
// at `path`, with the machine's `swap`. Down from the mount point every
// directory is of the mount; where the way is named (no namespace search),
// a directory on it may be covered by another mount of the hierarchy whose
// root is exactly the cgroup reached, and the way goes on on that one.
inline Showing shownBy(const View& view, const std::vector<MountLine>& mounts,
                       const MountLine& mount, const Steps& path, long pid,
                       std::uint64_t swap) {
  Showing showing;
  const std::string top =
      view.top + (mount.point == "/" && !view.top.empty() ? "" : mount.point);
  const auto topNode = nodeAt(top);
  showing.isTop =
      topNode && topNode->type == S_IFDIR && isOf(view, *topNode, mount);
  const auto root = stepsOf(mount.root);
  if (root) showing.place = placeOf(*root, path);
  if (!showing.isTop || !showing.place) return showing;

  // The directory `name` of `dir` on `on`, or on a bind of the cgroup
  // `reached`, which `on` then is: whether it is.
  const auto step = [&](const std::string& dir, const MountLine*& on,
                        const std::string* reached) {
    const auto node = nodeAt(dir);
    if (!node || node->type != S_IFDIR) return false;
    if (isOf(view, *node, *on)) return true;
    if (reached == nullptr || !view.mountIds || node->mountId == 0 ||
        node->device != on->device) {
      return false;
    }
    for (const MountLine& bind : mounts) {
      if (bind.id == node->mountId && bind.memory() && bind.v2() == on->v2() &&
          bind.device == on->device && bind.root == *reached) {
        on = &bind;
        return true;
      }
    }
    return false;
  };
  // The levels from the top down `way`: each directory and its mount; none
  // where the way leaves them.
  const auto levels = [&](const std::vector<std::string>& way, bool binds) {
    std::vector<std::pair<std::string, const MountLine*>> found = {
        {top, &mount}};
    std::string reached = mount.root == "/" ? "" : mount.root;
    for (const std::string& name : way) {
      const MountLine* on = found.back().second;
      reached += "/" + name;
      std::string dir = found.back().first + "/" + name;
      if (!step(dir, on, binds ? &reached : nullptr)) return decltype(found)();
      found.emplace_back(std::move(dir), on);
    }
    return found;
  };
  const auto holds = [&](const std::string& dir, const MountLine& on) {
    for (const char* name : {"cgroup.procs", "cgroup.threads"}) {
      const File file = fileOf(view, dir, name, on);
      if (!file.there) return false;
      if (file.text) {
        const auto listed = lists(*file.text, pid);
        showing.kernels = showing.kernels && listed;
        return listed.value_or(false);
      }
    }
    return false;
  };

  // The ways down: the one named, or, below a namespace's hidden levels,
  // each directory at that depth below which the named way leads to a
  // cgroup that holds the process.
  std::vector<std::vector<std::string>> ways;
  if (showing.place->depth == 0) {
    ways.push_back(showing.place->way);
  } else {
    std::vector<std::string> below;
    int budget = 100000;  // directories looked into, for a tree of loops
    const auto search = [&](const auto& self, const std::string& dir,
                            int depth) -> void {
      if (depth == 0) {
        auto way = below;
        way.insert(way.end(), showing.place->way.begin(),
                   showing.place->way.end());
        const auto found = levels(way, false);
        if (!found.empty() && holds(found.back().first, *found.back().second)) {
          ways.push_back(std::move(way));
        }
        return;
      }
      const auto here = nodeAt(dir);
      DIR* listing =
          here && view.unlistable &&
                  *view.unlistable == std::pair(here->mountId, here->inode)
              ? nullptr
              : ::opendir(dir.c_str());
      showing.complete = showing.complete && listing != nullptr;
      if (listing == nullptr) return;
      std::vector<std::string> children;
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") children.emplace_back(name);
      }
      ::closedir(listing);
      for (const std::string& name : children) {
        const auto node = nodeAt(dir + "/" + name, false);
        if (budget-- <= 0) showing.kernels = false;
        if (budget <= 0 || !node || node->type != S_IFDIR) continue;
        // Another mount over a directory hides what is below it there.
        if (!isOf(view, *node, mount)) {
          showing.complete = false;
          continue;
        }
        below.push_back(name);
        self(self, dir + "/" + name, depth - 1);
        below.pop_back();
      }
    };
    search(search, top, showing.place->depth);
  }

  for (const auto& way : ways) {
    const auto found = levels(way, showing.place->depth == 0);
    if (found.empty()) continue;
    const auto limitAt = [&](const std::string& dir, const MountLine& on,
                             const char* name) {
      const File file = fileOf(view, dir, name, on);
      if (!file.there) return kNone;
      const auto limit = file.text ? limitIn(*file.text) : std::nullopt;
      showing.kernels = showing.kernels && limit;
      return limit.value_or(kNone);
    };
    const auto& [dir, on] = found.back();
    Shown shown{dir, holds(dir, *on), false, kNone};
    if (mount.v2()) {
      std::uint64_t memory = kNone;
      std::uint64_t swapLimit = kNone;
      for (const auto& [level, itsMount] : found) {
        memory = std::min(memory, limitAt(level, *itsMount, "memory.max"));
        swapLimit =
            std::min(swapLimit, limitAt(level, *itsMount, "memory.swap.max"));
      }
      shown.limit = v2Limit(memory, swapLimit, swap);
    } else if (const File stat = fileOf(view, dir, "memory.stat", *on);
               stat.there) {
      const auto figures = stat.text ? figuresIn(*stat.text) : std::nullopt;
      showing.kernels = showing.kernels && figures;
      shown.figures = figures.has_value();
      if (figures) shown.limit = v1Limit(*figures, swap);
    }
    showing.cgroups.push_back(std::move(shown));
  }
  return showing;
}

// What the judgement may give, with the machine's `swap`, knowing no more
// than `lowest`: the lowest of it and of what each memory mount of
// `mountinfo` allows where it shows the cgroup of `cgroup` that holds the
// process `pid`. `exact` where every text read is a kernel's and each
// cgroup version has one hierarchy (one device), as on every system.
//
// Every mount of a hierarchy shows the same cgroups, so a mount whose top
// is at or below an earlier one's that reached the process's cgroup, or
// lies as far below a namespace's root as an earlier one's whose search
// looked into every directory, or (v1) any after one that gave the
// cgroup's own figures (which are the cgroup's, whatever the view), adds
// nothing, and the judgement may pass it by; in a made-up tree that lays a
// file in one view only, it still may, so its limit may count or not.
struct Judged {
  std::set<std::uint64_t> results;
  bool exact = true;
};

inline Judged judge(const View& view, std::string_view mountinfo,
                    std::string_view cgroup, std::uint64_t swap,
                    std::uint64_t lowest, long pid) {
  Judged judged{{lowest}, true};
  const ProcessPaths paths = processPaths(cgroup);
  judged.exact = paths.kernels;
  std::vector<MountLine> mounts;
  std::set<std::uint64_t> ids;
  std::set<dev_t> devices[2];
  for (const std::string_view line : linesOf(mountinfo)) {
    if (line.find("cgroup") == line.npos) continue;  // no cgroup mount
    auto mount = parseMountLine(line);
    if (!mount || !mount->kernels || !ids.insert(mount->id).second) {
      judged.exact = false;
      continue;
    }
    if (!mount->memory()) continue;
    devices[mount->v2()].insert(mount->device);
    mounts.push_back(std::move(*mount));
  }
  judged.exact =
      judged.exact && devices[0].size() <= 1 && devices[1].size() <= 1;

  struct Seen {
    const MountLine* mount;
    Steps root;
    Showing showing;
  };
  std::vector<Seen> seen;
  for (const MountLine& mount : mounts) {
    const auto path =
        paths.of[mount.v2()] ? stepsOf(*paths.of[mount.v2()]) : std::nullopt;
    if (!path) continue;
    Seen now{&mount, *stepsOf(mount.root),
             shownBy(view, mounts, mount, *path, pid, swap)};
    judged.exact = judged.exact && now.showing.kernels;
    // A kernel's line names the device of its files.
    const auto top = nodeAt(view.top + mount.point);
    judged.exact = judged.exact &&
                   (!now.showing.isTop || !top || top->device == mount.device);
    bool optional = false;
    for (const Seen& earlier : seen) {
      const Showing& was = earlier.showing;
      if (earlier.mount->v2() != mount.v2() || !was.isTop || !was.place) {
        continue;
      }
      const bool reached = !was.cgroups.empty();
      const bool gaveFigures =
          reached && std::any_of(was.cgroups.begin(), was.cgroups.end(),
                                 [](const Shown& c) { return c.figures; });
      optional = optional ||
                 (atOrAbove(earlier.root, now.root) &&
                  (reached || (was.place->depth > 0 && was.complete))) ||
                 (!mount.v2() && gaveFigures);
    }
    std::set<std::uint64_t> limits;
    for (const Shown& shown : now.showing.cgroups) {
      limits.insert(shown.holds ? shown.limit : kNone);
    }
    if (limits.empty() || optional) limits.insert(kNone);
    std::set<std::uint64_t> next;
    for (const std::uint64_t before : judged.results) {
      for (const std::uint64_t limit : limits) {
        next.insert(std::min(before, limit));
      }
    }
    judged.results = std::move(next);
    seen.push_back(std::move(now));
  }
  return judged;
}

}  // namespace kernel_model
