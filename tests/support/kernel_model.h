// SPDX-License-Identifier: MIT
// The tests' model of the kernel that the memory judgement reads, for the
// cgroup tests (cgroup.h, memory.h) and the fuzz target (fuzz/): written from
// the kernel's documentation and the state of the system judged, never from
// the program.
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
// - Views: which mount shows the process's cgroup whole, and what it then
//   allows (below).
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
#include <functional>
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
  bool operator==(const Steps&) const = default;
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
// which a namespace hides (its root is "/.." k times: the namespace's root
// lies k levels below the top, the process's cgroup's ancestor j levels
// above that root k - j below it), then the names `way`. None where the
// cgroup is not at or below the mount's root.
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
  if (root.down.empty() && root.up > path.up) {
    return Place{root.up - path.up, path.down};
  }
  return std::nullopt;
}

inline std::string joined(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names) path += "/" + name;
  return path;
}

// ---- Views
//
// A mount of a cgroup hierarchy shows the cgroup at its root at its mount
// point, and each cgroup below it as a directory ("The Root and Views"). It
// shows the process's cgroup whole where every directory on the way from its
// top down to that cgroup, and every file that the limits and the membership
// are read from, is the hierarchy's own on that mount. A mount of the same
// hierarchy whose root is the very cgroup reached shows that cgroup too (as
// systemd-nspawn binds a container's cgroup over itself): the way goes on on
// it. Any other name laid there, another cgroup's directory, the other
// hierarchy's, a file of another file system, a FIFO, covers it: the view
// shows nothing. A missing name covers nothing: a level without the memory
// controller has no memory.max, and limits nothing.

// What statx(2) tells of a path (a symbolic link followed, as open(2) does).
struct Node {
  unsigned int type = 0;  // S_IFMT's bits
  std::uint64_t mountId = 0;
  dev_t device = 0;
  std::uint64_t inode = 0;
};

inline std::optional<Node> nodeAt(const std::string& path) {
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_INO | STATX_MNT_ID,
              &status) != 0) {
    return std::nullopt;
  }
  return Node{static_cast<unsigned int>(status.stx_mode & S_IFMT),
              (status.stx_mask & STATX_MNT_ID) != 0 ? status.stx_mnt_id : 0,
              makedev(status.stx_dev_major, status.stx_dev_minor),
              status.stx_ino};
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

// A system's mounts and how its kernel tells their files apart.
struct Layout {
  std::string top;                // where mountinfo's paths lie, "" for "/"
  std::vector<MountLine> mounts;  // as its mountinfo lists them
  bool mountIds = true;           // statx(2) tells mount IDs (Linux 5.8)
  // A file's text; none where reading it fails, as a threaded cgroup's
  // cgroup.procs does (EOPNOTSUPP, "Threads").
  std::function<std::optional<std::string>(const std::string&)> read = textOf;

  std::string pathOf(const MountLine& mount) const {
    return top + (mount.point == "/" && !top.empty() ? "" : mount.point);
  }
  // Whether `node` is of `mount`: that very mount, or, where the kernel
  // tells no mount ID (before Linux 5.8), its file system.
  bool isOf(const Node& node, const MountLine& mount) const {
    return mountIds && node.mountId != 0 ? node.mountId == mount.id
                                         : node.device == mount.device;
  }
};

// What a view shows of the process's cgroup.
struct Shown {
  bool whole = false;  // the way and every file read are the hierarchy's own
  bool holds = false;  // and the cgroup there lists the process
  std::string dir;     // the cgroup's directory
  std::uint64_t memory = kNone;   // v2: the levels' lowest memory.max
  std::uint64_t swapMax = kNone;  // and lowest memory.swap.max
  Figures figures;                // v1: memory.stat's
  // The levels (0 the view's top) where the way went on on a bind of the
  // cgroup reached, and that mount's ID.
  std::vector<std::pair<std::size_t, std::uint64_t>> binds;
  bool kernels = true;  // every text read is one a kernel writes

  // What the view allows, with the machine's `swap`: nothing unless it
  // shows the cgroup whole and the cgroup holds the process.
  std::uint64_t limit(bool v2, std::uint64_t swap) const {
    if (!whole || !holds) return kNone;
    return v2 ? v2Limit(memory, swapMax, swap) : v1Limit(figures, swap);
  }
};

// What `view`, a mount of `layout`, shows of the process `pid`'s cgroup
// `process`, given the names of the levels that a cgroup namespace hides
// below the view's top on the way there (`hidden`: as many as its place's
// depth).
inline Shown shownBy(const Layout& layout, const MountLine& view,
                     const Steps& process,
                     const std::vector<std::string>& hidden, long pid) {
  Shown shown;
  const auto root = stepsOf(view.root);
  const auto place = root ? placeOf(*root, process) : std::nullopt;
  if (!view.memory() || !place ||
      hidden.size() != static_cast<std::size_t>(place->depth)) {
    return shown;
  }
  std::vector<std::string> way = hidden;
  way.insert(way.end(), place->way.begin(), place->way.end());

  enum class Is { kMissing, kCovered, kRefused, kRead };
  struct File {
    Is is;
    std::string text;
  };
  const auto fileOf = [&](const std::string& dir, const char* name,
                          const MountLine& on) -> File {
    const std::string path = dir + "/" + name;
    const auto node = nodeAt(path);
    if (!node) return {Is::kMissing, ""};
    if (node->type != S_IFREG || !layout.isOf(*node, on)) {
      return {Is::kCovered, ""};
    }
    auto text = layout.read(path);
    return text ? File{Is::kRead, std::move(*text)} : File{Is::kRefused, ""};
  };
  const auto limitOf = [&](const File& file) {
    const auto limit = file.is == Is::kRead ? limitIn(file.text) : kNone;
    shown.kernels = shown.kernels && limit;
    return limit.value_or(kNone);
  };

  // Down from the top: each level's directory, of the mount it is on, and
  // the cgroup it is (relative to the namespace's root, as mountinfo names a
  // mount's root: the levels hidden are the namespace root's ancestors).
  const MountLine* on = &view;
  std::string dir = layout.pathOf(view);
  Steps cgroup = *root;
  for (std::size_t level = 0;; level++) {
    const auto node = nodeAt(dir);
    if (!node || node->type != S_IFDIR) return shown;
    if (!layout.isOf(*node, *on)) {
      const auto bind = std::find_if(
          layout.mounts.begin(), layout.mounts.end(), [&](const MountLine& m) {
            return m.id == node->mountId && m.memory() && m.v2() == on->v2() &&
                   m.device == on->device && stepsOf(m.root) == cgroup;
          });
      if (level == 0 || bind == layout.mounts.end()) return shown;
      on = &*bind;
      shown.binds.emplace_back(level, bind->id);
    }
    if (view.v2()) {
      const File max = fileOf(dir, "memory.max", *on);
      const File swapMax = fileOf(dir, "memory.swap.max", *on);
      if (max.is == Is::kCovered || swapMax.is == Is::kCovered) return shown;
      shown.memory = std::min(shown.memory, limitOf(max));
      shown.swapMax = std::min(shown.swapMax, limitOf(swapMax));
    }
    if (level == way.size()) break;
    dir += "/" + way[level];
    if (level < hidden.size()) {
      cgroup.up--;
    } else {
      cgroup.down.push_back(way[level]);
    }
  }
  if (!view.v2()) {
    const File stat = fileOf(dir, "memory.stat", *on);
    if (stat.is == Is::kCovered) return shown;
    if (stat.is == Is::kRead) {
      const auto figures = figuresIn(stat.text);
      shown.kernels = shown.kernels && figures;
      shown.figures = figures.value_or(Figures{});
    }
  }
  // cgroup.procs lists the cgroup's processes; a threaded cgroup refuses to,
  // and cgroup.threads lists its threads, the main one's ID the process's.
  for (const char* name : {"cgroup.procs", "cgroup.threads"}) {
    const File members = fileOf(dir, name, *on);
    if (members.is == Is::kCovered) return shown;
    if (members.is == Is::kRefused) continue;
    if (members.is == Is::kRead) {
      const auto listed = lists(members.text, pid);
      shown.kernels = shown.kernels && listed;
      shown.holds = listed.value_or(false);
    }
    break;
  }
  shown.whole = true;
  shown.dir = dir;
  return shown;
}

// ---- This machine

// This machine's mounts, from its mountinfo.
inline Layout layoutOf(std::string_view mountinfo) {
  Layout layout;
  for (const std::string_view line : linesOf(mountinfo)) {
    if (auto mount = parseMountLine(line)) {
      layout.mounts.push_back(std::move(*mount));
    }
  }
  return layout;
}

// Each way of names that a cgroup namespace may hide below `view`'s top on
// the way to the cgroup `process`: every directory as deep as the view's
// place says, as only looking tells which holds the process.
inline std::vector<std::vector<std::string>> hiddenWays(const Layout& layout,
                                                        const MountLine& view,
                                                        const Steps& process) {
  const auto root = stepsOf(view.root);
  const auto place = root ? placeOf(*root, process) : std::nullopt;
  if (!place) return {};
  std::vector<std::vector<std::string>> ways;
  std::vector<std::string> way;
  const auto look = [&](const auto& self, const std::string& dir) -> void {
    if (way.size() == static_cast<std::size_t>(place->depth)) {
      ways.push_back(way);
      return;
    }
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return;
    std::vector<std::string> children;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (entry->d_type == DT_DIR && name != "." && name != "..") {
        children.emplace_back(name);
      }
    }
    ::closedir(listing);
    for (const std::string& child : children) {
      way.push_back(child);
      self(self, dir + "/" + child);
      way.pop_back();
    }
  };
  look(look, layout.pathOf(view));
  return ways;
}

// The views of `layout` that show the process `pid`'s cgroup `process` of
// one version whole, holding it.
inline std::vector<std::pair<MountLine, Shown>> wholeViews(const Layout& layout,
                                                           const Steps& process,
                                                           bool v2, long pid) {
  std::vector<std::pair<MountLine, Shown>> views;
  for (const MountLine& view : layout.mounts) {
    if (!view.memory() || view.v2() != v2) continue;
    for (const auto& hidden : hiddenWays(layout, view, process)) {
      Shown shown = shownBy(layout, view, process, hidden, pid);
      if (shown.whole && shown.holds)
        views.emplace_back(view, std::move(shown));
    }
  }
  return views;
}

// The lowest limit that the process `pid`'s memory cgroups of `paths` set
// through the views of `layout` that show them whole, with the machine's
// `swap`; kNone where none does.
inline std::uint64_t lowestShown(const Layout& layout,
                                 const ProcessPaths& paths, std::uint64_t swap,
                                 long pid) {
  std::uint64_t lowest = kNone;
  for (const bool v2 : {false, true}) {
    const auto process = paths.of[v2] ? stepsOf(*paths.of[v2]) : std::nullopt;
    if (!process) continue;
    for (const auto& [view, shown] : wholeViews(layout, *process, v2, pid)) {
      lowest = std::min(lowest, shown.limit(v2, swap));
    }
  }
  return lowest;
}

}  // namespace kernel_model
