// SPDX-License-Identifier: MIT
// A libFuzzer target for the memory judgement. main.cpp is included whole
// (its main() renamed), so that the functions of its anonymous namespace
// can be called, and its system calls go through the namespace sys below,
// which fails them as an input asks. Every result is held against the
// tests' model of the kernel (tests/support/kernel_model.h), never against
// main.cpp's own reading:
// - the readers one by one: LineReader at capacities from 1 byte, copyPath,
//   parseMount, wayToCgroup, numberIn, v1Limits, holdsThisProcess,
//   cgroupPaths: exactly the model's reading of a text a kernel writes, and
//   of any other nothing that the text does not hold;
// - the whole judgement (memoryCgroupsLimit, or memoryLimit) over a tree of
//   cgroups and mounts that the input describes, made in a mount namespace
//   of the target's own: the target knows each cgroup's limits, the
//   process's cgroup and which mount covers which path, as it made them, and
//   writes /proc/self/mountinfo and cgroup from them. The judgement must
//   allocate nothing, leave no descriptor open, give no limit below what a
//   cgroup holding the process truly sets and, where every text it reads is
//   one a kernel writes and no call fails for good, what the views that show
//   the cgroup whole allow (the model's rule).
// The input's format is the README's.

#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64  // NOLINT(bugprone-reserved-identifier)
#endif

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sanitizer/allocator_interface.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/support/kernel_model.h"

namespace model = kernel_model;

namespace fuzzing {

// ---- Faults: what main.cpp's system calls meet

// While `active`: open number `failingOpen` fails with `openError`; reads
// of the files chosen (by an open's number from 0, or the start of the
// name's last component) fail with `readError` once `failAt` of their bytes
// came; each of a file's first reads gives `chunk` bytes at most (0: no
// bound); bit i of `interrupts` fails the ith read of each file, and the ith
// open, with EINTR at its first try alone; statx(2) call number
// `failingStatx` fails with ENOSYS, and tells no mount ID where
// `hideMountIds`; getdents64(2) call number `failingDents` fails with
// `dentsError`, and tells every entry's type as DT_UNKNOWN where
// `unknownTypes`.
struct Plan {
  bool active = false;
  int failingOpen = -1;
  int openError = ENOENT;
  int failingFile = -1;
  std::string failingName;
  std::size_t failAt = SIZE_MAX;
  int readError = EIO;
  std::size_t chunk = 0;
  std::uint64_t interrupts = 0;
  int failingStatx = -1;
  bool hideMountIds = false;
  int failingDents = -1;
  int dentsError = EIO;
  bool unknownTypes = false;
  std::optional<struct sysinfo> machine;  // the sizes sysinfo(2) tells

  int opens = 0;  // what happened so far
  int statxCalls = 0;
  int dentsCalls = 0;
  bool openInterrupted = false;

  // Whether a call fails for good: a short or interrupted one only makes
  // the caller go on or try again, and DT_UNKNOWN is what some file
  // systems tell. A failed open is judged once it has happened, and a
  // listing's failure is told to the model (unlisted).
  bool faulty() const {
    return (failAt != SIZE_MAX && (failingFile >= 0 || !failingName.empty())) ||
           failingStatx >= 0;
  }
};

Plan plan;
bool anOpenFailed = false;  // other than a listing's

// The directory whose listing could not be opened or read, by mount ID and
// inode; `known` false where statx(2) could not tell them, or a second one
// failed.
struct Unlisted {
  bool failed = false;
  bool known = false;
  std::uint64_t mountId = 0;
  std::uint64_t inode = 0;
} unlisted;

void unlist(int dir) {
  struct statx status {};
  const bool told =
      ::statx(dir, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &status) == 0 &&
      (status.stx_mask & STATX_MNT_ID) != 0;
  unlisted = {true, told && !unlisted.failed, status.stx_mnt_id,
              status.stx_ino};
}

// The files that refuse to be read as a kernel's do (a threaded cgroup's
// cgroup.procs, EOPNOTSUPP), by device and inode.
std::set<std::pair<dev_t, ino_t>> refusing;

bool refuses(int fd) {
  struct stat status {};
  return !refusing.empty() && ::fstat(fd, &status) == 0 &&
         refusing.count({status.st_dev, status.st_ino}) != 0;
}

// Each descriptor's reads since its open (or, the memfd's, since it was
// filled).
struct Reading {
  int reads = 0;
  std::size_t delivered = 0;
  bool failing = false;
  bool interrupted = false;
  bool refused = false;
};
constexpr int kDescriptors = 1024;
Reading readings[kDescriptors];

// The made-up tree's top, which an absolute path names while a plan is
// active, or -1.
int treeTop = -1;

// A plan for the calls made while it lives.
class Faults {
 public:
  explicit Faults(const Plan& chosen) {
    plan = chosen;
    plan.active = true;
  }
  ~Faults() { plan = Plan{}; }
  Faults(const Faults&) = delete;
  Faults& operator=(const Faults&) = delete;
};

// Whether call number `call` is interrupted now: only at its first try,
// which `interrupted` tells, so that a retry goes through.
bool interruptsNow(std::uint64_t mask, int call, bool& interrupted) {
  interrupted = !interrupted && call < 64 && ((mask >> call) & 1) != 0;
  return interrupted;
}

}  // namespace fuzzing

namespace {
namespace sys {

int openat(int dir, const char* name, int flags) {
  using fuzzing::plan;
  if (!plan.active) return ::openat(dir, name, flags);
  if (fuzzing::interruptsNow(plan.interrupts, plan.opens,
                             plan.openInterrupted)) {
    errno = EINTR;
    return -1;
  }
  const int index = plan.opens++;
  if (index == plan.failingOpen) {
    // The search opens a directory as "." to list it.
    if (std::string_view(name) == "." && (flags & O_PATH) == 0) {
      fuzzing::unlist(dir);
    } else {
      fuzzing::anOpenFailed = true;
    }
    errno = plan.openError;
    return -1;
  }
  // An absolute path is resolved in the tree, as in a chroot (".." and
  // symbolic links too), while the process keeps its own root, where
  // libFuzzer writes what it finds.
  int fd = -1;
  if (dir == AT_FDCWD && name[0] == '/' && fuzzing::treeTop >= 0) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_IN_ROOT;
    fd = static_cast<int>(
        ::syscall(SYS_openat2, fuzzing::treeTop, name, &how, sizeof how));
  } else {
    fd = ::openat(dir, name, flags);
  }
  if (fd >= 0 && fd < fuzzing::kDescriptors) {
    const std::string_view path = name;
    fuzzing::readings[fd] = {};
    fuzzing::readings[fd].failing =
        index == plan.failingFile ||
        (!plan.failingName.empty() &&
         path.substr(path.rfind('/') + 1).starts_with(plan.failingName));
    fuzzing::readings[fd].refused =
        (flags & O_PATH) == 0 && fuzzing::refuses(fd);
  }
  return fd;
}

ssize_t read(int fd, void* buffer, std::size_t size) {
  using fuzzing::plan;
  if (!plan.active || fd < 0 || fd >= fuzzing::kDescriptors) {
    return ::read(fd, buffer, size);
  }
  fuzzing::Reading& file = fuzzing::readings[fd];
  if (fuzzing::interruptsNow(plan.interrupts, file.reads, file.interrupted)) {
    errno = EINTR;
    return -1;
  }
  file.reads++;
  if (file.refused) {
    errno = EOPNOTSUPP;
    return -1;
  }
  std::size_t most = size;
  if (file.failing) {
    if (file.delivered >= plan.failAt) {
      errno = plan.readError;
      return -1;
    }
    most = std::min(most, plan.failAt - file.delivered);
  }
  // Short reads for a file's first 4096 reads alone: 64 MiB a byte at a
  // time would take minutes and show no more.
  if (plan.chunk != 0 && file.reads <= 4096) most = std::min(most, plan.chunk);
  const ssize_t got = ::read(fd, buffer, most);
  if (got > 0) file.delivered += static_cast<std::size_t>(got);
  return got;
}

ssize_t getdents64(int fd, void* buffer, std::size_t size) {
  using fuzzing::plan;
  if (plan.active && plan.dentsCalls++ == plan.failingDents) {
    fuzzing::unlist(fd);
    errno = plan.dentsError;
    return -1;
  }
  const ssize_t got = ::getdents64(fd, buffer, size);
  for (ssize_t at = 0; plan.active && plan.unknownTypes && at < got;) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    auto* entry = reinterpret_cast<dirent64*>(static_cast<char*>(buffer) + at);
    entry->d_type = DT_UNKNOWN;
    at += entry->d_reclen;
  }
  return got;
}

int statx(int dir, const char* name, int flags, unsigned int mask,
          struct statx* status) {
  using fuzzing::plan;
  if (plan.active && plan.statxCalls++ == plan.failingStatx) {
    errno = ENOSYS;
    return -1;
  }
  const int result = ::statx(dir, name, flags, mask, status);
  if (result == 0 && plan.active && plan.hideMountIds) {
    status->stx_mask &= ~static_cast<unsigned int>(STATX_MNT_ID);
    status->stx_mnt_id = 0;
  }
  return result;
}

int fstat(int fd, struct stat* status) { return ::fstat(fd, status); }

int sysinfo(struct sysinfo* info) {
  using fuzzing::plan;
  const int result = ::sysinfo(info);
  if (result == 0 && plan.active && plan.machine) {
    info->totalram = plan.machine->totalram;
    info->totalswap = plan.machine->totalswap;
    info->mem_unit = plan.machine->mem_unit;
  }
  return result;
}

int close(int fd) { return ::close(fd); }
pid_t getpid() { return ::getpid(); }

}  // namespace sys
}  // namespace

#define JUDGEMENT_FUZZ_CALLS
#define main dynamic_arrays_main
#include "main.cpp"
#undef main

#ifndef LINUX_MEMORY
#error "the judgement under test is the Linux one"
#endif

namespace fuzzing {

using model::kNone;

// The judgement's own bounds, which the kernel does not have, each with its
// reason: it reads at most 64 MiB of any file (LineReader: a huge file laid
// over one of /proc takes a moment, not years), and looks for a cgroup
// namespace's root at most 16 levels below a mount's top (main.cpp's
// kDeepest: deeper than any manager nests). Past either it may see what lies
// there or not: a judgement that does better passes too.
constexpr std::size_t kMostRead = 64 << 20;
constexpr int kDeepestSearched = 16;

// ---- Failing: what was expected and what came, in a line or two

// A text as a maintainer reads it: quoted, control bytes escaped, cut.
struct Quoted {
  std::string_view text;
};

std::ostream& operator<<(std::ostream& out, Quoted quoted) {
  out << '"';
  for (const char c : quoted.text.substr(0, 300)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out << escape;
    } else {
      out << c;
    }
  }
  return out << (quoted.text.size() > 300 ? "\"..." : "\"");
}

struct Limit {
  std::uint64_t value;
};

std::ostream& operator<<(std::ostream& out, Limit limit) {
  if (limit.value == kNone) return out << "none";
  return out << limit.value;
}

template <typename Items>
struct Each {
  const Items& items;
};

template <typename Items>
Each(const Items&) -> Each<Items>;

template <typename Items>
std::ostream& operator<<(std::ostream& out, Each<Items> each) {
  const char* separator = "";
  for (const auto& item : each.items) {
    if constexpr (std::is_same_v<std::decay_t<decltype(item)>, std::uint64_t>) {
      out << separator << Limit{item};
    } else {
      out << separator << Quoted{item};
    }
    separator = ", ";
  }
  return out;
}

// Ends the run as a crash, which libFuzzer saves as the input that made it,
// unless `holds`. The pieces are only put together where it does not.
template <typename... Pieces>
void check(bool holds, const Pieces&... pieces) {
  if (holds) return;
  std::ostringstream message;
  (message << ... << pieces);
  std::fprintf(stderr, "judgement-fuzz: %s\n", message.str().c_str());
  std::abort();
}

// A hash of `data`, different for each `salt`: how faults are chosen, so
// that one input always meets the same ones.
std::uint64_t hashOf(std::string_view data, std::uint64_t salt) {
  std::uint64_t hash = 0xcbf29ce484222325ULL ^ (salt * 0x9e3779b97f4a7c15ULL);
  for (const char c : data) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  return hash ^ (hash >> 33);
}

// The faults of one run of a reader over `size` bytes, from `hash`: a read
// error at some byte or none, interrupted calls, and short reads: often of
// a few bytes for the line reader alone, which each tells apart; elsewhere
// seldom, and of more, as each only costs a system call.
Plan planFor(std::uint64_t hash, std::size_t size, bool lineReader = false) {
  Plan chosen;
  const std::size_t at = (hash >> 8) % (size + 2);
  chosen.failAt = at > size ? SIZE_MAX : at;
  static constexpr int kErrors[] = {EIO, EOPNOTSUPP, EAGAIN, ENODEV};
  chosen.readError = kErrors[(hash >> 4) % std::size(kErrors)];
  if (lineReader) {
    chosen.chunk = (hash >> 20) % 4 != 0 ? 0 : 1 + (hash >> 24) % 16;
  } else {
    chosen.chunk = (hash >> 20) % 16 != 0 ? 0 : 64 + (hash >> 24) % 64;
  }
  chosen.interrupts = (hash >> 32) % 3 == 0 ? hash * 0x9e3779b97f4a7c15ULL : 0;
  return chosen;
}

// The same without a read error: what changes nothing of a result.
Plan harmless(std::uint64_t hash) {
  Plan chosen = planFor(hash, 0);
  chosen.failAt = SIZE_MAX;
  return chosen;
}

// The value of each line that is decimal digits, leading zeros and all:
// whatever a reader makes of a text, no other number is in it.
std::set<std::uint64_t> numbersIn(std::string_view text,
                                  std::string_view key = {}) {
  std::set<std::uint64_t> numbers;
  for (std::string_view line : model::linesOf(text)) {
    if (!key.empty() && !line.starts_with(std::string(key) + " ")) continue;
    line.remove_prefix(key.empty() ? 0 : key.size() + 1);
    if (const auto value = model::decimal(line, UINT64_MAX, false)) {
      numbers.insert(*value);
    }
  }
  return numbers;
}

// ---- The readers of text, one by one

// copyPath into a buffer of kSize bytes gives the path that the text names
// (its escapes decoded where `escaped`), or nothing where no kernel writes
// it so (no leading '/', a NUL, a bad escape) or it does not fit.
template <std::size_t kSize>
void checkCopyPath(std::string_view text, bool escaped) {
  static char buffer[kSize];
  const std::string_view copy = copyPath(text, escaped, buffer);
  auto path =
      escaped ? model::unescaped(text) : std::optional(std::string(text));
  if (path && (!path->starts_with('/') || path->size() >= kSize ||
               path->find('\0') != path->npos)) {
    path.reset();
  }
  check(copy == path.value_or("") &&
            (copy.empty() ||
             (copy.data() == buffer && copy.data()[copy.size()] == 0)),
        "copyPath(", Quoted{text}, escaped ? ", escaped, " : ", ", kSize,
        " bytes) gave ", Quoted{copy}, ", not ", Quoted{path.value_or("")});
}

// A path the kernel escaped decodes to itself.
void checkRoundTrip(std::string_view bytes) {
  std::string path = "/";
  std::copy_if(bytes.begin(), bytes.end(), std::back_inserter(path),
               [](char c) { return c != '\0'; });
  const std::string field = model::escaped(path);
  static char buffer[PATH_MAX];
  check(copyPath(field, true, buffer) == (path.size() < PATH_MAX ? path : ""),
        "the kernel's escaping of ", Quoted{path}, ", ", Quoted{field},
        ", does not decode to it");
}

// parseMount of a line a kernel writes takes what proc(5) says it holds.
void checkMountLine(std::string_view line) {
  Mount mount;
  const bool parsed = parseMount(line, mount);
  const auto kernel = model::parseMountLine(line);
  if (!kernel || !kernel->kernels) return;  // no claim on any other line
  check(parsed == kernel->memory() &&
            (!parsed ||
             (mount.id == kernel->id && mount.device == kernel->device &&
              mount.root == kernel->rawRoot &&
              mount.point == kernel->rawPoint && mount.v2 == kernel->v2())),
        "parseMount(", Quoted{line}, ") is ", parsed, ": ID ", mount.id,
        ", root ", Quoted{mount.root}, ", point ", Quoted{mount.point}, ", v2 ",
        mount.v2, "; a memory mount: ", kernel->memory());
}

// A line a kernel could write, made of pieces of the input.
void checkMadeUpMountLine(const std::vector<std::string_view>& pieces,
                          std::uint64_t hash) {
  // A path of the piece's names as a kernel's: no ".", "..", empty or
  // overlong one, no NUL.
  const auto path = [&](std::size_t i) {
    std::string text;
    for (auto name : model::split(pieces[(i + hash) % pieces.size()], '/')) {
      std::string kept(name.substr(0, NAME_MAX));
      std::erase(kept, '\0');
      if (!kept.empty() && kept != "." && kept != "..") text += "/" + kept;
    }
    return text.empty() ? "/" : text;
  };
  static constexpr const char* kTypes[] = {"cgroup", "cgroup2", "tmpfs",
                                           "cgroup1", "proc"};
  std::string options(pieces[(2 + hash) % pieces.size()]);
  std::replace_if(
      options.begin(), options.end(),
      [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == 0; }, ',');
  const std::string root = path(0);
  std::string line = std::to_string(1 + (hash >> 40)) + " " +
                     std::to_string(1 + ((hash >> 20) & 0xfff)) + " " +
                     std::to_string((hash >> 12) & 0xff) + ":" +
                     std::to_string(1 + ((hash >> 24) & 0xfffff)) + " " +
                     model::escaped(root) + " " + model::escaped(path(1)) +
                     " rw,relatime";
  if ((hash & 2) != 0) line += " shared:1 master:2";
  line += std::string(" - ") + kTypes[(hash >> 8) % std::size(kTypes)] +
          ((hash & 1) != 0 ? " cgroup " : "  ") +
          (options.empty() ? "rw" : "rw," + options);
  const auto kernel = model::parseMountLine(line);
  check(kernel && kernel->kernels && kernel->root == root,
        "the target made a line no kernel writes: ", Quoted{line});
  checkMountLine(line);
}

// wayToCgroup where a mount's root and the process's path are both
// kernel's: the model's place, or, past the judgement's depth bound, none;
// of any others, a depth within that bound and a way it can walk.
void checkWay(std::string_view root, std::string_view path) {
  int depth = -7;
  std::string_view way = "unchanged";
  const bool located = wayToCgroup(root, path, depth, way);
  const auto rootSteps = model::stepsOf(root);
  const auto pathSteps = model::stepsOf(path);
  if (!rootSteps || !pathSteps) {
    check(!located || (depth >= 0 && depth <= kDeepestSearched &&
                       way.data() >= path.data() &&
                       way.data() + way.size() <= path.data() + path.size()),
          "wayToCgroup(", Quoted{root}, ", ", Quoted{path}, ") gave depth ",
          depth, " and ", Quoted{way});
    return;
  }
  const auto place = model::placeOf(*rootSteps, *pathSteps);
  if (place && rootSteps->up > kDeepestSearched && !located) return;
  const std::string placeWay = place ? model::joined(place->way) : "";
  check(located == place.has_value() &&
            (!located || (depth == place->depth && way == placeWay)),
        "wayToCgroup(", Quoted{root}, ", ", Quoted{path}, ") is ", located,
        ", depth ", depth, ", way ", Quoted{way}, "; the kernel's place ",
        place.has_value(), ", depth ", place ? place->depth : 0, ", way ",
        Quoted{placeWay});
}

// ---- The line reader

// The input as a file: a memfd.
int memfd = -1;

// Makes the file `fd` hold `bytes` alone, after a hole of `hole` bytes (a
// sparse file), and read from its start.
bool fill(int fd, std::string_view bytes, std::size_t hole = 0) {
  if (::ftruncate(fd, 0) != 0 ||
      ::ftruncate(fd, static_cast<off_t>(hole)) != 0) {
    return false;
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(hole + done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return ::lseek(fd, 0, SEEK_SET) == 0;
}

// LineReader with a buffer of kCapacity bytes over a start of `data`,
// faults from `hash`: each line that its line end ends and that fits the
// buffer with it, in order, none cut short by a read error; and whether one
// failed.
template <std::size_t kCapacity>
void checkLinesAt(std::string_view data, std::uint64_t hash) {
  static char buffer[kCapacity];
  // Small reads over a long text only repeat themselves: some 32 reads'
  // worth is enough.
  const std::size_t chunk = planFor(hash, data.size(), true).chunk;
  const std::string_view bytes = data.substr(
      0, 32 * (chunk == 0 ? kCapacity : std::min(chunk, kCapacity)) + 4);
  const Plan faults = planFor(hash, bytes.size(), true);
  check(fill(memfd, bytes), "cannot write the memfd");
  std::vector<std::string> expected;
  for (const auto line :
       model::linesOf(bytes.substr(0, std::min(bytes.size(), faults.failAt)))) {
    if (line.size() + 1 <= kCapacity) expected.emplace_back(line);
  }
  std::vector<std::string> given;
  bool failed = false;
  {
    const Faults guard(faults);
    readings[memfd] = {0, 0, true, false};
    LineReader lines(memfd, buffer);
    while (lines.next()) given.emplace_back(lines.line());
    failed = lines.failed();
  }
  const bool shouldFail = faults.failAt <= bytes.size();
  check(given == expected && failed == shouldFail, "LineReader at ", kCapacity,
        " bytes over ", Quoted{bytes}, " (read error at byte ",
        Limit{faults.failAt}, ", reads of ", faults.chunk, ") gave [",
        Each{given}, "], failed ", failed, "; expected [", Each{expected},
        "], failed ", shouldFail);
}

template <std::size_t... kCapacities>
void checkLines(std::string_view data, std::index_sequence<kCapacities...>) {
  const std::uint64_t hash = hashOf(data, 1);
  (checkLinesAt<kCapacities>(data, hash + kCapacities), ...);
}

// ---- The world: trees of the target's own, in a mount namespace of its own

// Below /dev/shm, and so out of the judgement's sight: an input's tree (which
// the judgement sees as "/"), the file system of each hierarchy, one for
// what is laid over a path, each a tmpfs mounted for the input and detached
// after it, and a directory for the cgroup files read one by one.
const std::string kShm = "/dev/shm";
const std::string kTree = kShm + "/tree";
const std::string kHierarchyAt[] = {kShm + "/v1", kShm + "/v2", kShm + "/cpu"};
const std::string kScratch = kShm + "/scratch";

struct World {
  std::string why;          // why there is none, or empty
  int unit = -1;            // the directory of the cgroup files read one by one
  std::uint64_t shmId = 0;  // the mount that holds them all, and its device
  dev_t shmDevice = 0;
  // The tree's /proc/self/mountinfo and cgroup, written through these
  // whatever is laid over them.
  int proc[2] = {-1, -1};
};

World world;

bool ready() { return world.why.empty(); }

std::string deviceText(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// Writes `text` to the file at `path` (in `dir`), made if missing, after a
// hole of `hole` bytes.
bool writeFile(const std::string& path, std::string_view text,
               int dir = AT_FDCWD, std::size_t hole = 0) {
  const int fd =
      ::openat(dir, path.c_str(),
               O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
  const bool written = fd >= 0 && fill(fd, text, hole);
  return fd >= 0 && ::close(fd) == 0 && written;
}

// The text with the process's ID put in for "@PID@", so that a seed can
// list it.
std::string filledIn(std::string_view data) {
  std::string text(data);
  const std::string pid = std::to_string(::getpid());
  for (std::size_t at = 0; (at = text.find("@PID@", at)) != text.npos;
       at += pid.size()) {
    text.replace(at, 5, pid);
  }
  return text;
}

// The process's open descriptors, to find one left open.
std::set<int> openDescriptors() {
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  check(dir != nullptr, "cannot list /proc/self/fd");
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') fds.insert(std::atoi(entry->d_name));
  }
  ::closedir(dir);
  return fds;
}

// Allocations made by the judgement, counted while it runs.
thread_local bool judging = false;
std::size_t allocations = 0;

void countAllocation(const volatile void*, std::size_t) {
  if (judging) allocations++;
}

// The sanitizer takes the two hooks together or neither.
void countNothing(const volatile void*) {}

// A tmpfs of its own numbers its inodes from 1, as kernfs does each
// hierarchy's: two hierarchies' directories may share an inode number.
bool tmpfs(const std::string& at) {
  return ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                 "mode=755,size=80m,nr_inodes=65536") == 0;
}

// Mounts an input's file systems, the tree with its /proc/self files;
// whether it could.
bool mountTree() {
  for (const std::string& at :
       {kTree, kHierarchyAt[0], kHierarchyAt[1], kHierarchyAt[2], kScratch}) {
    if (!tmpfs(at)) return false;
  }
  treeTop = ::open(kTree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (treeTop < 0 || ::mkdir((kTree + "/proc").c_str(), 0755) != 0 ||
      ::mkdir((kTree + "/proc/self").c_str(), 0755) != 0) {
    return false;
  }
  for (const bool cgroup : {false, true}) {
    const std::string path =
        kTree + "/proc/self/" + (cgroup ? "cgroup" : "mountinfo");
    world.proc[cgroup] =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  }
  return world.proc[0] >= 0 && world.proc[1] >= 0;
}

// Takes them away again, whatever is mounted on them.
void unmountTree() {
  for (int* fd : {&treeTop, &world.proc[0], &world.proc[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  refusing.clear();
  for (const std::string& at :
       {kTree, kHierarchyAt[0], kHierarchyAt[1], kHierarchyAt[2], kScratch}) {
    ::umount2(at.c_str(), MNT_DETACH);
  }
}

// Mounts a tmpfs over /dev/shm, which nothing of the target uses, in a
// mount namespace of the process's own (and a user namespace, for a normal
// user): whatever ends the process, nothing of it is left behind.
bool setUpWorld() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const auto failed = [](const std::string& what) {
    world.why = what + ": " + std::strerror(errno);
    return false;
  };
  if (uid == 0 ? ::unshare(CLONE_NEWNS) != 0
               : ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return failed("unshare");
  }
  const auto map = [](const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) ==
                                        static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    return written;
  };
  if (uid != 0 &&
      (!map("/proc/self/setgroups", "deny") ||
       !map("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
       !map("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))) {
    return failed("a user namespace's ID maps");
  }
  // Nothing mounted here reaches the namespace it came from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return failed("private mounts");
  }
  if (!tmpfs(kShm)) return failed("mount a tmpfs over " + kShm);
  for (const std::string& dir : {kTree, kHierarchyAt[0], kHierarchyAt[1],
                                 kHierarchyAt[2], kScratch, kShm + "/unit"}) {
    if (::mkdir(dir.c_str(), 0755) != 0) return failed("mkdir " + dir);
  }
  world.unit =
      ::open((kShm + "/unit").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto unit = model::nodeAt(kShm + "/unit");
  if (world.unit < 0 || !unit || unit->mountId == 0) {
    return failed("statx of a mount (Linux 5.8 tells its ID)");
  }
  world.shmId = unit->mountId;
  world.shmDevice = unit->device;
  // openat2(2)'s RESOLVE_IN_ROOT (Linux 5.6) shows the tree as "/".
  if (!mountTree()) return failed("the made-up tree's mounts");
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_IN_ROOT;
  const long proc =
      ::syscall(SYS_openat2, treeTop, "/proc/self", &how, sizeof how);
  unmountTree();
  if (proc < 0) return failed("openat2 RESOLVE_IN_ROOT in the tree");
  ::close(static_cast<int>(proc));
  return true;
}

// ---- The cgroup files, one by one, in a directory of their own

void writeUnitFile(const char* name, std::string_view text) {
  check(writeFile(name, text, world.unit), "cannot write ", name);
}

// numberIn, holdsThisProcess, v1Limits: over a text a kernel writes, what
// the model reads; over any other, no number the text does not hold and no
// process it does not list. Of another mount's directory, nothing: numberIn
// says the file is covered, but a missing one is not.
void checkCgroupFiles(std::string_view data) {
  const std::string text = filledIn(data);
  const std::uint64_t hash = hashOf(data, 2);
  const bool elsewhere = (hash >> 1) % 8 == 0;
  Mount mount;
  mount.id = world.shmId + (elsewhere ? 1 : 0);
  mount.device = world.shmDevice;
  const long pid = ::getpid();
  const auto pidIn = [&](std::string_view file) {
    return numbersIn(file).count(static_cast<std::uint64_t>(pid)) != 0;
  };

  // Each line alone as memory.max and as cgroup.procs: numbers as the
  // kernel prints them, and no other.
  const auto lines = model::split(text, '\n');
  for (std::size_t i = 0; i < lines.size() && i < 8; i++) {
    const std::string file = std::string(lines[i]) + "\n";
    writeUnitFile("memory.max", file);
    writeUnitFile("cgroup.procs", file);
    std::uint64_t number = 0;
    std::uint64_t missing = 0;
    bool own = false;
    bool none = false;
    bool holds = false;
    {
      const Faults guard(harmless(hash + i));
      own = numberIn(world.unit, "memory.max", mount, number);
      none = numberIn(world.unit, "memory.none", mount, missing);
      holds = holdsThisProcess(world.unit, mount);
    }
    const auto limit = model::limitIn(file);
    const auto listed = model::lists(file, pid);
    check(none && missing == kNone, "numberIn of a missing file gave ", none,
          " and ", Limit{missing});
    check(elsewhere ? !own
          : limit   ? own && number == *limit
                    : own && (number == kNone || numbersIn(file).count(number)),
          "numberIn over ", Quoted{file}, " gave ", own, " and ", Limit{number},
          elsewhere ? ", of another mount" : "");
    check(listed ? holds == (*listed && !elsewhere) : !holds || pidIn(file),
          "holdsThisProcess over ", Quoted{file}, " (PID ", pid, ") is ", holds,
          elsewhere ? ", of another mount" : "");
  }

  // The whole text as memory.stat.
  writeUnitFile("memory.stat", text);
  std::uint64_t memory = kNone;
  std::uint64_t both = kNone;
  bool given = false;
  {
    const Faults guard(harmless(hash >> 3));
    given = v1Limits(world.unit, mount, memory, both);
  }
  if (const auto figures = model::figuresIn(text); figures || elsewhere) {
    check(given == !elsewhere &&
              (elsewhere ||
               (memory == figures->memory && both == figures->memoryAndSwap)),
          "v1Limits over ", Quoted{text}, " gave ", given, ", ", Limit{memory},
          " and ", Limit{both}, elsewhere ? ", of another mount" : "");
  } else {
    const auto memoryFigures = numbersIn(text, "hierarchical_memory_limit");
    const auto bothFigures = numbersIn(text, "hierarchical_memsw_limit");
    check((!given || memoryFigures.count(memory) != 0) &&
              (both == kNone || bothFigures.count(both) != 0),
          "v1Limits over ", Quoted{text}, " gave ", given, ", ", Limit{memory},
          " and ", Limit{both});
  }

  // The whole text as cgroup.procs, whose read may fail, and the process
  // alone or the rest of the text as cgroup.threads, which then counts.
  writeUnitFile("cgroup.procs", text);
  const std::string threads =
      (hash >> 7) % 2 == 0
          ? text.substr(std::min(text.size(), text.find('\n') + 1))
          : std::to_string(pid) + "\n";
  writeUnitFile("cgroup.threads", threads);
  Plan faults = planFor(hash >> 9, text.size());
  faults.failingName = "cgroup.procs";
  bool holds = false;
  {
    const Faults guard(faults);
    holds = holdsThisProcess(world.unit, mount);
  }
  const std::string_view read =
      std::string_view(text).substr(0, std::min(text.size(), faults.failAt));
  const bool failed = faults.failAt <= text.size();
  const auto procs = model::lists(read.substr(0, read.rfind('\n') + 1), pid);
  const auto inThreads = model::lists(threads, pid);
  if (procs && (!failed || *procs || inThreads)) {
    check(holds == (!elsewhere && (*procs || (failed && *inThreads))),
          "holdsThisProcess over cgroup.procs ", Quoted{text},
          " (read error at byte ", Limit{faults.failAt},
          ") and cgroup.threads ", Quoted{threads}, " is ", holds);
  } else {
    check(!holds || pidIn(text) || pidIn(threads), "holdsThisProcess over ",
          Quoted{text}, " and ", Quoted{threads}, " is true");
  }
}

// cgroupPaths over a /proc/self/cgroup a kernel writes gives the model's
// paths, and over any other only paths of its memory and v2 lines.
void checkCgroupPaths(std::string_view data) {
  const std::string text = filledIn(data);
  check(fill(world.proc[1], text), "cannot write proc/self/cgroup");
  std::string_view paths[2];
  {
    const Faults guard(harmless(hashOf(data, 3)));
    cgroupPaths(paths);
  }
  const model::ProcessPaths kernel = model::processPaths(text);
  for (const bool v2 : {false, true}) {
    const std::string path = kernel.of[v2].value_or("");
    const bool some = [&] {
      for (const std::string_view line : model::linesOf(text)) {
        if (line.ends_with(":" + std::string(paths[v2])) &&
            (v2 ? line.starts_with("0::") : line.find("memory") != line.npos)) {
          return true;
        }
      }
      return false;
    }();
    check(kernel.kernels
              ? paths[v2] == path
              : paths[v2].empty() || (paths[v2].starts_with('/') && some),
          "cgroupPaths over ", Quoted{text}, " gave the v", v2 ? 2 : 1,
          " path ", Quoted{paths[v2]}, kernel.kernels ? ", not " : "",
          Quoted{kernel.kernels ? path : ""});
  }
}

// ---- The tree an input describes

// The hierarchies, as an input names them: v1's that holds the memory
// controller ("1"), v2's ("2"), and a v1 one without it ("cpu"), whose
// files no judgement may take; mountinfo's type, source and super options of
// each one's mounts, and the start of its /proc/self/cgroup line.
enum Hierarchy : int { kV1, kV2, kCpu };
constexpr const char* kHierarchyWords[] = {"1", "2", "cpu"};
constexpr const char* kMountTypes[] = {"cgroup cgroup rw,memory",
                                       "cgroup2 cgroup2 rw,nsdelegate",
                                       "cgroup cgroup rw,cpu,cpuacct"};
constexpr const char* kCgroupLineStarts[] = {
    "4:memory:", "0::", "5:cpu,cpuacct:"};

// What v1's memory.stat says of a cgroup without a limit (PAGE_COUNTER_MAX
// pages of 4 KiB).
constexpr std::uint64_t kV1Unlimited = 9223372036854771712ULL;

using Names = std::vector<std::string>;  // a cgroup's path from the root

// A cgroup's limits: v2's memory.max and memory.swap.max as written ("" for
// no file), v1's memory and memory-and-swap limits, which memory.stat's
// figures take in with its ancestors'.
struct Cgroup {
  std::string max, swapMax;
  std::uint64_t limit = kNone;
  std::uint64_t memsw = kNone;
};

// A hierarchy as the input makes it.
struct Made {
  std::map<Names, Cgroup> cgroups;  // each with its ancestors
  std::optional<Names> process;     // the process's cgroup
  bool threaded = false;            // whose cgroup.procs refuses to be read
  Names namespaceRoot;              // the process's cgroup namespace's
  std::string garbled;              // how its /proc/self/cgroup line is
  // Cgroup files that are something else instead: "fifo" or "dir".
  std::vector<std::pair<Names, std::string>> replaced;
};

// A mount laid in the tree, in the order laid, as mountinfo lists it.
struct Laid {
  enum class Kind { kView, kFile, kZero, kFifo, kDir, kDecoy, kText } kind;
  int hierarchy = kV2;  // a view's
  Names root;           // a view's cgroup
  std::string point;    // below the tree's top
  std::string text;     // a file's; kText's: "mountinfo" or "cgroup"
};

struct Tree {
  Made made[3];
  std::vector<Laid> mounts;
  std::map<std::size_t, std::string> garbled;  // mountinfo's lines, from 0
  std::size_t pad = 0;  // bytes of a hole that mountinfo starts with
  bool swapAccounting = true;
  std::uint64_t swap = 0;
  std::uint64_t lowest = kNone;
  bool machine = false;
  Plan faults;
};

// A section line's words after its name, "\ooo" for a byte as in mountinfo.
using Words = std::vector<std::string>;

std::uint64_t number(const Words& words, std::size_t i,
                     std::uint64_t otherwise) {
  const auto value = i < words.size()
                         ? model::decimal(words[i], UINT64_MAX, false)
                         : std::nullopt;
  return value.value_or(otherwise);
}

int small(const Words& words, std::size_t i, int otherwise) {
  const auto value = i < words.size() ? model::decimal(words[i], 1 << 20, false)
                                      : std::nullopt;
  return value ? static_cast<int>(*value) : otherwise;
}

std::optional<int> hierarchyOf(const Words& words, std::size_t i) {
  for (int h = 0; h < 3; h++) {
    if (i < words.size() && words[i] == kHierarchyWords[h]) return h;
  }
  return std::nullopt;
}

// A name as the kernel gives a cgroup or a directory one: no ".", "..",
// empty or overlong one, no NUL, and no line end, which /proc/self/cgroup
// would not escape.
bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.size() <= NAME_MAX && name.find('\0') == name.npos &&
         name.find('\n') == name.npos;
}

// A cgroup's path, "/" for the root.
std::optional<Names> cgroupPath(const Words& words, std::size_t i) {
  if (i >= words.size() || !words[i].starts_with('/') ||
      words[i].size() > 2048) {
    return std::nullopt;
  }
  Names names;
  if (words[i] == "/") return names;
  for (const auto name :
       model::split(std::string_view(words[i]).substr(1), '/')) {
    if (!plainName(name) || names.size() >= 40) return std::nullopt;
    names.emplace_back(name);
  }
  return names;
}

// A path below the tree's top, with or without a leading '/': not the top
// itself, nor in /proc, whose files the target writes, unless `orProc` and
// it names one of those.
std::optional<std::string> pointOf(const Words& words, std::size_t i,
                                   bool orProc = false) {
  if (i >= words.size()) return std::nullopt;
  std::string_view path = words[i];
  while (path.starts_with('/')) path.remove_prefix(1);
  if (orProc && (path == "proc/self/mountinfo" || path == "proc/self/cgroup")) {
    return std::string(path);
  }
  // Unlike a cgroup's, a mount point's name may hold a line end, which
  // mountinfo escapes.
  std::string spaced(path);
  std::replace(spaced.begin(), spaced.end(), '\n', ' ');
  const auto names = model::split(spaced, '/');
  if (path.empty() || path.size() > 1024 || names.size() > 40 ||
      names[0] == "proc" ||
      !std::all_of(names.begin(), names.end(), plainName)) {
    return std::nullopt;
  }
  return std::string(path);
}

// The cgroup `names` of `made`, made with its ancestors where missing; none
// past 64 of them, nor one named as a cgroup's files are, as the kernel
// makes none (EEXIST).
Cgroup* cgroupOf(Made& made, const Names& names) {
  for (const std::string& name : names) {
    for (const char* file : {"cgroup.procs", "cgroup.threads", "memory.max",
                             "memory.swap.max", "memory.stat"}) {
      if (name == file) return nullptr;
    }
  }
  for (std::size_t size = 0; size <= names.size(); size++) {
    const Names upper(names.begin(), names.begin() + static_cast<long>(size));
    if (made.cgroups.count(upper) == 0 && made.cgroups.size() >= 64) {
      return nullptr;
    }
    made.cgroups.try_emplace(upper);
  }
  return &made.cgroups[names];
}

// A limit's text as a kernel writes it: "max" or a number of bytes.
bool limitText(std::string_view text) {
  return text == "max" || model::decimal(text).has_value();
}

void addMount(Tree& tree, Laid laid) {
  if (tree.mounts.size() < 16) tree.mounts.push_back(std::move(laid));
}

// What each section sets.
struct Section {
  std::string_view name;
  void (*set)(Tree&, const Words&);
};

constexpr Section kSections[] = {
    {"cgroup",
     [](Tree& t, const Words& w) {
       const auto h = hierarchyOf(w, 0);
       const auto names = cgroupPath(w, 1);
       Cgroup* cgroup = h && names ? cgroupOf(t.made[*h], *names) : nullptr;
       for (std::size_t i = 2; cgroup != nullptr && i < w.size(); i++) {
         const auto at = w[i].find('=');
         const std::string key = w[i].substr(0, at);
         const std::string value = at == w[i].npos ? "" : w[i].substr(at + 1);
         if (key == "max" && limitText(value)) cgroup->max = value;
         if (key == "swap.max" && limitText(value)) cgroup->swapMax = value;
         if (key == "limit") cgroup->limit = number({value}, 0, kNone);
         if (key == "memsw") cgroup->memsw = number({value}, 0, kNone);
       }
     }},
    {"process",
     [](Tree& t, const Words& w) {
       const auto h = hierarchyOf(w, 0);
       const auto names = cgroupPath(w, 1);
       if (!h || !names || cgroupOf(t.made[*h], *names) == nullptr) return;
       t.made[*h].process = names;
       t.made[*h].threaded = *h == kV2 && w.size() > 2 && w[2] == "threaded";
     }},
    {"namespace",
     [](Tree& t, const Words& w) {
       const auto h = hierarchyOf(w, 0);
       const auto names = cgroupPath(w, 1);
       if (h && names && cgroupOf(t.made[*h], *names) != nullptr) {
         t.made[*h].namespaceRoot = *names;
       }
     }},
    {"view",
     [](Tree& t, const Words& w) {
       const auto h = hierarchyOf(w, 0);
       const auto root = cgroupPath(w, 1);
       const auto point = pointOf(w, 2);
       if (h && root && point && cgroupOf(t.made[*h], *root) != nullptr) {
         addMount(t, {Laid::Kind::kView, *h, *root, *point, ""});
       }
     }},
    {"cover",
     [](Tree& t, const Words& w) {
       static constexpr std::pair<std::string_view, Laid::Kind> kKinds[] = {
           {"file", Laid::Kind::kFile},   {"zero", Laid::Kind::kZero},
           {"fifo", Laid::Kind::kFifo},   {"dir", Laid::Kind::kDir},
           {"decoy", Laid::Kind::kDecoy}, {"mountinfo", Laid::Kind::kText},
           {"cgroup", Laid::Kind::kText}};
       const auto point = pointOf(w, 0, true);
       for (const auto& [word, kind] : kKinds) {
         // Over a /proc/self file only what cannot be read, or its own text
         // from elsewhere: so a regular file there holds the kernel's text.
         const bool proc = point && point->starts_with("proc/");
         const bool allowed = kind == Laid::Kind::kText
                                  ? point == "proc/self/" + std::string(word)
                                  : !proc || kind == Laid::Kind::kZero ||
                                        kind == Laid::Kind::kFifo;
         if (point && allowed && w.size() > 1 && w[1] == word) {
           Laid laid{kind, kV2, {}, *point, ""};
           if (kind == Laid::Kind::kText) laid.text = word;
           addMount(t, std::move(laid));
         }
       }
     }},
    {"replace",
     [](Tree& t, const Words& w) {
       const auto h = hierarchyOf(w, 0);
       auto file = cgroupPath(w, 1);
       if (!h || !file || file->empty() || w.size() < 3 ||
           (w[2] != "fifo" && w[2] != "dir")) {
         return;
       }
       const Names dir(file->begin(), file->end() - 1);
       if (cgroupOf(t.made[*h], dir) != nullptr) {
         t.made[*h].replaced.emplace_back(*file, w[2]);
       }
     }},
    {"garble",
     [](Tree& t, const Words& w) {
       if (w.size() < 3) return;
       if (w[0] == "mountinfo") {
         t.garbled[static_cast<std::size_t>(small(w, 1, 0))] = w[2];
       } else if (const auto h = hierarchyOf(w, 1); h && w[0] == "cgroup") {
         t.made[*h].garbled = w[2];
       }
     }},
    {"pad",
     [](Tree& t, const Words& w) {
       t.pad = std::min(number(w, 0, 0), kMostRead + 4096);
     }},
    {"noswapaccounting",
     [](Tree& t, const Words&) { t.swapAccounting = false; }},
    {"swap", [](Tree& t, const Words& w) { t.swap = number(w, 0, 0); }},
    {"lowest", [](Tree& t, const Words& w) { t.lowest = number(w, 0, kNone); }},
    {"machine",
     [](Tree& t, const Words& w) {
       t.machine = true;
       if (w.size() < 3) return;
       struct sysinfo told {};
       told.totalram = number(w, 0, 0);
       told.totalswap = number(w, 1, 0);
       told.mem_unit = static_cast<unsigned int>(small(w, 2, 1));
       t.faults.machine = told;
     }},
    {"failread",
     [](Tree& t, const Words& w) {
       if (w.empty() || w[0].empty()) return;
       if (w[0].starts_with('#')) {
         t.faults.failingFile = small({w[0].substr(1)}, 0, -1);
       } else {
         t.faults.failingName = w[0];
       }
       t.faults.failAt = number(w, 1, 0);
       t.faults.readError = small(w, 2, EIO);
     }},
    {"failopen",
     [](Tree& t, const Words& w) {
       t.faults.failingOpen = small(w, 0, -1);
       t.faults.openError = small(w, 1, ENOENT);
     }},
    {"failstatx",
     [](Tree& t, const Words& w) { t.faults.failingStatx = small(w, 0, -1); }},
    {"faildents",
     [](Tree& t, const Words& w) {
       t.faults.failingDents = small(w, 0, -1);
       t.faults.dentsError = small(w, 1, EIO);
     }},
    {"unknowntypes",
     [](Tree& t, const Words&) { t.faults.unknownTypes = true; }},
    {"interrupt",
     [](Tree& t, const Words& w) { t.faults.interrupts = number(w, 0, 0); }},
    {"chunk",
     [](Tree& t, const Words& w) { t.faults.chunk = number(w, 0, 0); }},
    {"nomountid", [](Tree& t, const Words&) { t.faults.hideMountIds = true; }},
};

// The tree an input describes where it has a line "== WHAT": each line
// that starts so is a section, and the lines after a file's cover are its
// text.
std::optional<Tree> treeOf(std::string_view data) {
  if (!data.starts_with("== ") && data.find("\n== ") == data.npos) {
    return std::nullopt;
  }
  Tree tree;
  std::string* text = nullptr;  // the file that lines go to
  for (std::string_view rest = data; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == rest.npos ? rest.size() : end + 1);
    if (!line.starts_with("== ")) {
      if (text != nullptr) {
        *text += line;
        if (end != std::string_view::npos) *text += '\n';
      }
      continue;
    }
    const auto words = model::split(line.substr(3), ' ');
    Words args;
    for (std::size_t i = 1; i < words.size(); i++) {
      // A byte that mountinfo escapes, as it does; any other text as it is.
      args.push_back(
          model::unescaped(words[i]).value_or(std::string(words[i])));
    }
    const std::size_t mounts = tree.mounts.size();
    for (const Section& section : kSections) {
      if (section.name == words[0]) section.set(tree, args);
    }
    text = tree.mounts.size() > mounts &&
                   tree.mounts.back().kind == Laid::Kind::kFile
               ? &tree.mounts.back().text
               : nullptr;
  }
  return tree;
}

// ---- Laying the tree, and the /proc/self files a kernel would write of it

// A cgroup's path as the kernel writes it, relative to the cgroup
// namespace's root `root`: up to where they part, then down.
std::string relative(const Names& path, const Names& root) {
  std::size_t common = 0;
  while (common < path.size() && common < root.size() &&
         path[common] == root[common]) {
    common++;
  }
  std::string text;
  for (std::size_t i = common; i < root.size(); i++) text += "/..";
  for (std::size_t i = common; i < path.size(); i++) text += "/" + path[i];
  return text.empty() ? "/" : text;
}

Names prefixOf(const Names& names, std::size_t size) {
  return {names.begin(), names.begin() + static_cast<long>(size)};
}

// memory.stat's figures of a v1 cgroup: its limits with its ancestors'.
model::Figures figuresOf(const Tree& tree, const Names& names) {
  model::Figures figures{kV1Unlimited,
                         tree.swapAccounting ? kV1Unlimited : kNone};
  for (std::size_t size = 0; size <= names.size(); size++) {
    const Cgroup& cgroup = tree.made[kV1].cgroups.at(prefixOf(names, size));
    figures.memory = std::min(figures.memory, cgroup.limit);
    if (tree.swapAccounting) {
      figures.memoryAndSwap = std::min(figures.memoryAndSwap, cgroup.memsw);
    }
  }
  return figures;
}

// What laying a tree wrote: mountinfo's lines, the mount each lists (its
// index in the tree's, -1 for the tree's top), where each line ends in the
// file and which were made no kernel's, and the texts of
// /proc/self/mountinfo (after the hole) and cgroup.
struct Laying {
  std::vector<std::string> lines;
  std::vector<std::string> known;  // the same, as the kernel would write them
  std::vector<int> mounts;
  std::vector<std::size_t> ends;
  std::set<std::size_t> garbled;  // the lines made no kernel's
  std::string mountinfo;
  std::string cgroup;
  bool cgroupGarbled[3] = {};  // each hierarchy's line made no kernel's
};

// Makes the cgroups of each hierarchy, with the files the kernel gives them.
void makeHierarchies(const Tree& tree) {
  const std::string pid = std::to_string(::getpid()) + "\n";
  for (int h = 0; h < 3; h++) {
    const Made& made = tree.made[h];
    for (const auto& [names, cgroup] : made.cgroups) {
      const std::string dir = kHierarchyAt[h] + model::joined(names);
      if (!names.empty()) check(::mkdir(dir.c_str(), 0755) == 0, "mkdir ", dir);
      const bool holds = made.process == names;
      std::vector<std::pair<const char*, std::string>> files = {
          {"cgroup.procs", holds ? pid : ""}};
      if (h == kV2) {
        files.emplace_back("cgroup.threads", holds ? pid : "");
        if (!cgroup.max.empty())
          files.emplace_back("memory.max", cgroup.max + "\n");
        if (!cgroup.swapMax.empty()) {
          files.emplace_back("memory.swap.max", cgroup.swapMax + "\n");
        }
      } else if (h == kV1) {
        const model::Figures figures = figuresOf(tree, names);
        std::string stat = "cache 0\nrss 0\nhierarchical_memory_limit " +
                           std::to_string(figures.memory) + "\n";
        if (tree.swapAccounting) {
          stat += "hierarchical_memsw_limit " +
                  std::to_string(figures.memoryAndSwap) + "\n";
        }
        files.emplace_back("memory.stat", stat + "total_cache 0\n");
      } else if (cgroup.limit != kNone) {
        // Memory's files in a hierarchy without it: a decoy.
        files.emplace_back(
            "memory.stat",
            "hierarchical_memory_limit " + std::to_string(cgroup.limit) + "\n");
      }
      for (const auto& [name, text] : files) {
        check(writeFile(dir + "/" + name, text), "cannot write ", dir, "/",
              name);
      }
      if (holds && made.threaded) {
        struct stat procs {};
        check(::stat((dir + "/cgroup.procs").c_str(), &procs) == 0,
              "stat cgroup.procs");
        refusing.insert({procs.st_dev, procs.st_ino});
      }
    }
    for (const auto& [file, what] : made.replaced) {
      const std::string path = kHierarchyAt[h] + model::joined(file);
      ::unlink(path.c_str());
      if (what == "fifo") ::mkfifo(path.c_str(), 0644);
      if (what == "dir") ::mkdir(path.c_str(), 0755);
    }
  }
}

// Makes what lies at `path` below the tree's top where nothing does, a
// directory or a file as `directory` says, with the directories above it,
// only on the tree's own file system: never in a hierarchy seen through a
// view. Whether it is there, of that kind, now.
bool makePoint(const std::string& path, bool directory) {
  const auto top = model::nodeAt(kTree);
  std::string at = kTree;
  const auto names = model::split(path, '/');
  for (std::size_t i = 0; i < names.size(); i++) {
    const bool last = i + 1 == names.size();
    const std::string next = at + "/" + std::string(names[i]);
    if (const auto node = model::nodeAt(next)) {
      if (!last && node->type != S_IFDIR) return false;
      if (last) return (node->type == S_IFDIR) == directory;
    } else {
      const auto here = model::nodeAt(at);
      if (!top || !here || here->mountId != top->mountId) return false;
      if (last && !directory) return writeFile(next, "");
      if (::mkdir(next.c_str(), 0755) != 0) return false;
    }
    at = next;
  }
  return true;
}

// The mount's source: a cgroup of its hierarchy, or something of the
// scratch file system (its root there, as mountinfo names it), made now.
std::pair<std::string, std::string> sourceOf(const Tree& tree, const Laid& laid,
                                             std::size_t index) {
  const std::string name = "/m" + std::to_string(index);
  const std::string path = kScratch + name;
  const std::string pid = std::to_string(::getpid()) + "\n";
  switch (laid.kind) {
    case Laid::Kind::kView:
      return {kHierarchyAt[laid.hierarchy] + model::joined(laid.root),
              relative(laid.root, tree.made[laid.hierarchy].namespaceRoot)};
    case Laid::Kind::kZero:
      return {"/dev/zero", "/zero"};
    case Laid::Kind::kFile:
      writeFile(path, filledIn(laid.text));
      break;
    case Laid::Kind::kText:
      writeFile(path, "");
      break;
    case Laid::Kind::kFifo:
      ::mkfifo(path.c_str(), 0644);
      break;
    case Laid::Kind::kDir:
      ::mkdir(path.c_str(), 0755);
      break;
    case Laid::Kind::kDecoy:
      // All that a judgement which took another mount's files would take.
      ::mkdir(path.c_str(), 0755);
      for (const auto& [file, text] :
           {std::pair<const char*, std::string>{"memory.max", "4096\n"},
            {"memory.swap.max", "0\n"},
            {"memory.stat",
             "hierarchical_memory_limit 4096\nhierarchical_memsw_limit 4096\n"},
            {"cgroup.procs", pid},
            {"cgroup.threads", pid}}) {
        writeFile(path + "/" + file, text);
      }
      break;
  }
  return {path, name};
}

// Lays the tree: its hierarchies, then each mount in order (what cannot be
// laid is left out), and writes the /proc/self files from what was made.
Laying lay(const Tree& tree) {
  makeHierarchies(tree);
  Laying laying;
  const auto top = model::nodeAt(kTree);
  check(top.has_value(), "statx of the tree");
  laying.lines.push_back(
      std::to_string(top->mountId) + " " + std::to_string(world.shmId) + " " +
      deviceText(top->device) + " / / rw,relatime - tmpfs tmpfs rw");
  laying.mounts.push_back(-1);
  std::vector<std::string> texts[2];  // the sources that get mountinfo, cgroup
  for (std::size_t i = 0; i < tree.mounts.size(); i++) {
    const Laid& laid = tree.mounts[i];
    const auto [source, root] = sourceOf(tree, laid, i);
    const auto from = model::nodeAt(source);
    const std::string target = kTree + "/" + laid.point;
    if (!from || !makePoint(laid.point, from->type == S_IFDIR)) continue;
    const auto parent = model::nodeAt(target);
    if (!parent || ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND,
                           nullptr) != 0) {
      continue;
    }
    const auto mounted = model::nodeAt(target);
    check(mounted.has_value(), "statx of a mount laid");
    const bool view = laid.kind == Laid::Kind::kView;
    laying.lines.push_back(
        std::to_string(mounted->mountId) + " " +
        std::to_string(parent->mountId) + " " + deviceText(mounted->device) +
        " " + model::escaped(root) + " " + model::escaped("/" + laid.point) +
        (view ? " rw,nosuid,nodev,noexec,relatime - " +
                    std::string(kMountTypes[laid.hierarchy])
         : laid.kind == Laid::Kind::kZero ? " rw,nosuid - devtmpfs udev rw"
                                          : " rw,relatime - tmpfs tmpfs rw"));
    laying.mounts.push_back(static_cast<int>(i));
    if (laid.kind == Laid::Kind::kText) {
      texts[laid.text == "cgroup"].push_back(source);
    }
  }

  // mountinfo, some lines made no kernel's as the input asks.
  laying.known = laying.lines;
  for (std::size_t i = 0; i < laying.lines.size(); i++) {
    const auto garble = tree.garbled.find(i);
    const std::string how = garble == tree.garbled.end() ? "" : garble->second;
    std::string& line = laying.lines[i];
    const std::string before = line;
    const auto fields = model::split(line, ' ');
    const std::size_t point = fields[0].size() + fields[1].size() +
                              fields[2].size() + fields[3].size() + 4;
    const bool last = i + 1 == laying.lines.size();
    if (how == "relative") line.erase(point, 1);
    if (how == "rootless") line.erase(point - fields[3].size() - 1, 1);
    if (how == "backslash") line.insert(point + fields[4].size(), "\\");
    if (how == "nul") line.insert(point + 1, 1, '\0');
    if (how == "short") line.erase(line.rfind(' '));
    if ((how == "unended" && last) || (how != "unended" && line != before)) {
      laying.garbled.insert(i);
    }
    laying.mountinfo += line + (how == "unended" && last ? "" : "\n");
    laying.ends.push_back(tree.pad + (tree.pad > 0 ? 1 : 0) +
                          laying.mountinfo.size());
  }
  const std::string mountinfo = (tree.pad > 0 ? "\n" : "") + laying.mountinfo;

  // /proc/self/cgroup, a line for each hierarchy that holds the process,
  // some made no kernel's as the input asks.
  std::vector<int> listed;
  for (const int h : {kCpu, kV1, kV2}) {
    if (tree.made[h].process) listed.push_back(h);
  }
  for (const int h : listed) {
    const Made& made = tree.made[h];
    std::string path = relative(*made.process, made.namespaceRoot);
    const bool unended = made.garbled == "unended" && h == listed.back();
    if (made.garbled == "relative") path.erase(0, 1);
    if (made.garbled == "nul") path.insert(1, 1, '\0');
    laying.cgroupGarbled[h] =
        unended || made.garbled == "relative" || made.garbled == "nul";
    laying.cgroup += kCgroupLineStarts[h] + path + (unended ? "" : "\n");
  }
  check(fill(world.proc[0], mountinfo, tree.pad) &&
            fill(world.proc[1], laying.cgroup),
        "cannot write the made-up /proc/self files");
  for (const std::string& path : texts[0]) {
    check(writeFile(path, mountinfo, AT_FDCWD, tree.pad), "cannot write ",
          path);
  }
  for (const std::string& path : texts[1]) {
    check(writeFile(path, laying.cgroup), "cannot write ", path);
  }
  return laying;
}

// ---- What the judgement must give

// What the kernel holds the process to in hierarchy `h`, with the machine's
// `swap`: v2 the lowest memory.max and memory.swap.max of all the levels
// from the root down, v1 the cgroup's hierarchical figures.
std::uint64_t trueLimit(const Tree& tree, int h, std::uint64_t swap) {
  const Made& made = tree.made[h];
  if (!made.process || h == kCpu) return kNone;
  if (h == kV1) return model::v1Limit(figuresOf(tree, *made.process), swap);
  const auto value = [](const std::string& text) {
    return text.empty() ? kNone : model::limitIn(text + "\n").value_or(kNone);
  };
  std::uint64_t memory = kNone;
  std::uint64_t swapMax = kNone;
  for (std::size_t size = 0; size <= made.process->size(); size++) {
    const Cgroup& cgroup = made.cgroups.at(prefixOf(*made.process, size));
    memory = std::min(memory, value(cgroup.max));
    swapMax = std::min(swapMax, value(cgroup.swapMax));
  }
  return model::v2Limit(memory, swapMax, swap);
}

bool regularAt(const std::string& path) {
  const auto node = model::nodeAt(path);
  return node && node->type == S_IFREG;
}

// What the judgement may give over a laid tree: where `exact`, one of
// `results`; in any case nothing below `floor`, what the cgroups holding the
// process truly set.
struct Expected {
  std::set<std::uint64_t> results;
  std::uint64_t floor = kNone;
  bool exact = true;
  std::string views;  // what each view showed, for a failure's message
};

// The model's rule over what the target made: of each hierarchy, the lowest
// limit of the views that show the process's cgroup whole (each view's way
// there known from the tree: the levels a namespace hides are the process's
// cgroup's ancestors), with `lowest`.
Expected expect(const Tree& tree, const Laying& laying, std::uint64_t swap,
                std::uint64_t lowest) {
  Expected expected;
  expected.floor = std::min(
      {lowest, trueLimit(tree, kV1, swap), trueLimit(tree, kV2, swap)});
  model::Layout layout;
  layout.top = kTree;
  layout.mountIds = !tree.faults.hideMountIds;
  layout.read = [](const std::string& path) -> std::optional<std::string> {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 &&
        refusing.count({status.st_dev, status.st_ino}) != 0) {
      return std::nullopt;
    }
    return model::textOf(path);
  };

  // Every mount as the kernel knows it, and the lines of mountinfo where
  // the judgement finds the file (a regular one, of any file system): each
  // the kernel's but those made otherwise, which tell it nothing. Past the
  // file's first kMostRead bytes, less the MiB in which a reader may stop
  // short, it may take a line or not.
  const bool mountinfoRead = regularAt(kTree + "/proc/self/mountinfo");
  const bool cgroupRead = regularAt(kTree + "/proc/self/cgroup");
  std::vector<std::optional<model::MountLine>> lines;
  std::set<std::uint64_t> untold;  // mounts whose line it may not take
  for (std::size_t i = 0; i < laying.lines.size(); i++) {
    const auto known = model::parseMountLine(laying.known[i]);
    auto line = model::parseMountLine(laying.lines[i]);
    // A line without its line end is no line, whatever it holds.
    const bool garbled = laying.garbled.count(i) != 0;
    check(known && known->kernels &&
              (garbled != (line && line->kernels) ||
               (garbled && i + 1 == laying.lines.size())),
          "the target wrote a line wrong: ", Quoted{laying.lines[i]});
    layout.mounts.push_back(*known);
    if (garbled || !mountinfoRead) line.reset();
    if (!line || laying.ends[i] > kMostRead - (1 << 20)) {
      untold.insert(known->id);
    }
    lines.push_back(std::move(line));
  }

  std::set<std::uint64_t> results = {lowest};
  for (const int h : {kV1, kV2}) {
    const Made& made = tree.made[h];
    if (!made.process || !mountinfoRead || !cgroupRead ||
        laying.cgroupGarbled[h]) {
      continue;
    }
    const Names& process = *made.process;
    const auto path = model::stepsOf(relative(process, made.namespaceRoot));
    check(path.has_value(), "the target wrote a cgroup path no kernel writes");
    // The lowest limit of the views that must count, and those of the views
    // that the judgement's bounds or the faults leave free to count or not.
    std::uint64_t certain = kNone;
    std::vector<std::uint64_t> free;
    for (std::size_t i = 0; i < lines.size(); i++) {
      if (!lines[i] || laying.mounts[i] < 0) continue;
      const Laid& laid =
          tree.mounts[static_cast<std::size_t>(laying.mounts[i])];
      if (laid.kind != Laid::Kind::kView || laid.hierarchy != h ||
          laid.root.size() > process.size() ||
          !std::equal(laid.root.begin(), laid.root.end(), process.begin())) {
        continue;
      }
      const model::Steps root = *model::stepsOf(lines[i]->root);
      const auto depth =
          static_cast<std::size_t>(model::placeOf(root, *path)->depth);
      const auto below = process.begin() + static_cast<long>(laid.root.size());
      const Names hidden(below, below + static_cast<long>(depth));
      const Names way(below, process.end());
      const model::Shown shown =
          model::shownBy(layout, *lines[i], *path, hidden, ::getpid());
      expected.exact = expected.exact && shown.kernels;
      // Free: a view past the judgement's bounds; one whose way goes on on a
      // bind whose line mountinfo does not tell as a kernel would (the model
      // knows a bind by its line), or through a directory whose listing
      // failed.
      bool isFree =
          untold.count(lines[i]->id) != 0 || root.up > kDeepestSearched;
      for (const auto& [level, id] : shown.binds) {
        isFree = isFree || untold.count(id) != 0;
      }
      std::string dir = layout.pathOf(*lines[i]);
      for (std::size_t level = 0; unlisted.known && level <= way.size();
           level++) {
        const auto node = model::nodeAt(dir);
        isFree = isFree || (node && node->mountId == unlisted.mountId &&
                            node->inode == unlisted.inode);
        if (level < way.size()) dir += "/" + way[level];
      }
      const std::uint64_t limit = shown.limit(h == kV2, swap);
      if (isFree) {
        free.push_back(limit);
      } else {
        certain = std::min(certain, limit);
      }
      std::ostringstream view;
      view << "\n  " << Quoted{laying.lines[i]} << ": "
           << (!shown.whole  ? "not whole"
               : shown.holds ? "whole"
                             : "whole, not holding the process")
           << ", " << Limit{limit} << (isFree ? ", free" : "");
      expected.views += view.str();
    }
    std::set<std::uint64_t> next;
    for (const std::uint64_t before : results) {
      next.insert(std::min(before, certain));
      for (const std::uint64_t limit : free) {
        next.insert(std::min({before, certain, limit}));
      }
    }
    results = std::move(next);
  }
  expected.results = std::move(results);
  return expected;
}

// ---- The whole judgement

std::string context(std::uint64_t swap, std::uint64_t lowest,
                    const Expected& expected, std::string_view input) {
  std::ostringstream text;
  text << " (swap " << Limit{swap} << ", lowest " << Limit{lowest}
       << "; the model gives " << Each{expected.results}
       << (expected.exact ? "" : " or anything sound") << ", the cgroups set "
       << Limit{expected.floor} << "; the views:" << expected.views << ")\nfor "
       << Quoted{input};
  return text.str();
}

// Runs the judgement as `tree` asks and holds it to `expected`, which is
// worked out once the judgement has run (the faults it met count).
template <typename Expect>
void judge(const Tree& tree, std::string_view input, Expect expect) {
  const model::Machine machine =
      !tree.machine         ? model::Machine{tree.lowest, tree.swap}
      : tree.faults.machine ? model::machineOf(*tree.faults.machine)
                            : model::machine();
  const std::set<int> before = openDescriptors();
  allocations = 0;
  unlisted = {};
  anOpenFailed = false;
  std::uint64_t limit = 0;
  {
    const Faults guard(tree.faults);
    judging = true;
    limit = tree.machine ? memoryLimit()
                         : memoryCgroupsLimit(machine.swap, machine.memory);
    judging = false;
  }
  const std::set<int> after = openDescriptors();
  Expected expected = expect(machine.swap, machine.memory);
  expected.exact = expected.exact && !tree.faults.faulty() && !anOpenFailed &&
                   (!unlisted.failed || unlisted.known);
  const std::string about =
      context(machine.swap, machine.memory, expected, input);
  if (std::getenv("JUDGEMENT_FUZZ_SHOW") != nullptr) {
    std::ostringstream shown;
    shown << Limit{limit};
    std::fprintf(stderr, "judgement-fuzz: the judgement gave %s%s\n",
                 shown.str().c_str(), about.c_str());
  }
  check(allocations == 0, "the judgement allocated ", allocations, " times",
        about);
  check(before == after, "the judgement left a descriptor open", about);
  check(!expected.exact || expected.results.count(limit) != 0,
        "the judgement gave ", Limit{limit}, about);
  check(limit <= machine.memory &&
            limit >= std::min(expected.floor, *expected.results.begin()),
        "the judgement gave ", Limit{limit},
        ", below what the cgroups holding the process set", about);
}

// ---- The input

void fuzzOne(std::string_view data) {
  const auto lines = model::split(data, '\n');
  const std::uint64_t hash = hashOf(data, 0);
  checkCopyPath<PATH_MAX>(data, true);
  checkCopyPath<PATH_MAX>(data, false);
  checkRoundTrip(data);
  for (std::size_t i = 0; i < lines.size() && i < 64; i++) {
    const std::string_view line = lines[i];
    checkCopyPath<8>(line, true);
    checkCopyPath<8>(line, false);
    checkCopyPath<PATH_MAX>(line, true);
    checkMountLine(line);
    if (i + 1 < lines.size()) {
      checkWay(line, lines[i + 1]);
      checkWay("/" + std::string(line), "/" + std::string(lines[i + 1]));
    }
  }
  checkMadeUpMountLine(lines, hash);
  checkLines(
      data,
      std::index_sequence<1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 31, 64, 255, 4096>());
  if (!ready()) return;
  check(mountTree(), "cannot mount the made-up tree: ", std::strerror(errno));
  checkCgroupFiles(data);
  checkCgroupPaths(data);
  if (const auto tree = treeOf(data)) {
    const Laying laying = lay(*tree);
    judge(*tree, data, [&](std::uint64_t swap, std::uint64_t lowest) {
      return expect(*tree, laying, swap, lowest);
    });
  } else {
    // The input as both /proc/self files over a tree of nothing else: no
    // cgroup there holds the process, whatever the texts say.
    Tree bare;
    bare.swap = (hash & 0x100) != 0 ? 0 : hash >> 20;
    bare.lowest = (hash & 0x200) != 0 ? kNone : hash >> 10;
    bare.faults = planFor(hash >> 3, data.size());
    bare.faults.failingFile = static_cast<int>((hash >> 50) % 8);
    if ((hash >> 53) % 8 == 0) {
      bare.faults.failingStatx = static_cast<int>((hash >> 56) % 8);
    }
    if ((hash >> 59) % 8 == 0) bare.faults.failingDents = 0;
    bare.faults.unknownTypes = (hash >> 62) == 0;
    const std::string text = filledIn(data);
    check(fill(world.proc[0], text) && fill(world.proc[1], text),
          "cannot write the made-up /proc/self files");
    judge(bare, data, [](std::uint64_t, std::uint64_t lowest) {
      return Expected{{lowest}, lowest, true, ""};
    });
  }
  unmountTree();
}

}  // namespace fuzzing

// A report of undefined behaviour shows where it happened, as one of the
// address sanitizer's does.
extern "C" const char* __ubsan_default_options() {
  return "print_stacktrace=1";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::memfd = ::memfd_create("judgement-fuzz", MFD_CLOEXEC);
  if (fuzzing::memfd < 0 || fuzzing::memfd >= fuzzing::kDescriptors) {
    std::perror("judgement-fuzz: memfd_create");
    std::exit(1);
  }
  if (__sanitizer_install_malloc_and_free_hooks(fuzzing::countAllocation,
                                                fuzzing::countNothing) == 0) {
    std::fputs("judgement-fuzz: cannot count allocations\n", stderr);
    std::exit(1);
  }
  if (!fuzzing::setUpWorld()) {
    std::fprintf(stderr,
                 "judgement-fuzz: no made-up tree (%s): the cgroup files, "
                 "/proc/self/cgroup and the whole judgement are not run\n",
                 fuzzing::world.why.c_str());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  fuzzing::fuzzOne({reinterpret_cast<const char*>(data), size});
  return 0;
}
