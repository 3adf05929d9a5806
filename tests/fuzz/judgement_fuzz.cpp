// SPDX-License-Identifier: MIT
// A libFuzzer target for the memory judgement. main.cpp is included whole
// (its main() renamed), so that the functions of its anonymous namespace
// can be called, and its system calls go through the namespace sys below,
// which fails them as an input asks. Every result is held against the
// tests' model of the kernel's rules (tests/support/kernel_model.h), never
// against main.cpp's own reading:
// - the readers one by one: LineReader at capacities from 1 byte, copyPath,
//   parseMount, wayToCgroup, numberIn, v1Limits, holdsThisProcess,
//   cgroupPaths: exactly the model's reading of a text a kernel writes, and
//   of any other nothing that the text does not hold;
// - the whole judgement (memoryCgroupsLimit, or memoryLimit) over a
//   made-up tree in a mount namespace of the target's own: it allocates
//   nothing, leaves no descriptor open, gives no limit that the tree does
//   not hold for the process, and, where every text it reads is one a
//   kernel writes, no call fails for good (but a listing, of which the
//   model is told) and each cgroup version has one hierarchy, what the
//   model gives.
//
// An input is text. Each reader gets all of it, and each of its lines.
// Where it has a line "== mountinfo", it also describes a tree, in sections
// that each start with a line "== WHAT ...":
//   == mountinfo / == cgroup      the text of /proc/self/mountinfo and cgroup
//   == file PATH [HOLE]           a file with the lines that follow, after a
//                                 hole of HOLE bytes (a sparse file)
//   == dir PATH, == fifo PATH     a directory, a FIFO
//   == zero PATH                  /dev/zero bound over a file there
//   == bind FROM TO               a bind mount within the tree, at most 4
//                                 (FROM may be TO: a directory over itself)
//                                 (these two also over proc/self/mountinfo
//                                 or proc/self/cgroup)
//   == swap N, == lowest N        the judgement's arguments
//   == machine [RAM SWAP UNIT]    memoryLimit() instead, from sysinfo(2),
//                                 which tells these sizes where given
//   == failread WHICH BYTE [ERRNO]  reads of the files opened as WHICH
//                                 (the start of a name, or #N for the Nth
//                                 open from 0) fail from BYTE on
//   == failopen N [ERRNO]         the Nth open fails
//   == failstatx N                the Nth statx(2) fails, ENOSYS
//   == faildents N [ERRNO]        the Nth getdents64(2) fails
//   == unknowntypes               getdents64(2) tells every type DT_UNKNOWN
//   == interrupt MASK             bit i fails the ith read of each file and
//                                 the ith open once, with EINTR
//   == chunk N                    each of the first 4096 reads of a file
//                                 gives N bytes at most
//   == nomountid                  statx(2) tells no mount ID
// PATH is relative to the tree's top (mounted over /dev/shm), which the
// judgement sees as "/", with "\ooo" for a byte (a space is "\040"): m0 and
// m1 are tmpfs mounts, m2 a bind mount of m0, m3 one of m0/sub. In every
// text, @R@, @M0@ to @M3@ and @B0@ to @B3@ stand for the mount IDs of the
// top, of m0 to m3 and of the bind mounts; @DR@, @D0@ and @D1@ for the
// devices (major:minor) of the top, m0 and m1; @PID@ for the process's ID.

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
// name's last component) fail with `readError` once `failAt` of its bytes came;
// each of its first reads gives `chunk` bytes at most (0: no bound); bit i of
// `interrupts`
// fails the ith read of each file, and the ith open, with EINTR at its
// first try alone; statx(2) call number `failingStatx` fails with ENOSYS,
// and tells no mount ID where `hideMountIds`; getdents64(2) call number
// `failingDents` fails with `dentsError`, and tells every entry's type as
// DT_UNKNOWN where `unknownTypes`.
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
  // systems tell. A failed open is judged once it has happened, as a
  // listing's failure is told to the model (unlisted).
  bool faulty() const {
    return (failAt != SIZE_MAX && (failingFile >= 0 || !failingName.empty())) ||
           failingStatx >= 0;
  }
};

Plan plan;
bool anOpenFailed = false;  // other than a listing's

// The directory whose listing could not be opened or read, by mount ID and
// inode, as the model takes it; `known` false where statx(2) could not tell
// them, or a second one failed.
struct Unlisted {
  bool failed = false;
  bool known = false;
  std::uint64_t mountId = 0;
  std::uint64_t inode = 0;
} unlisted;

void unlist(int dir, const char* name) {
  struct statx status {};
  const bool told = ::statx(dir, name, AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID,
                            &status) == 0 &&
                    (status.stx_mask & STATX_MNT_ID) != 0;
  unlisted = {true, told && !unlisted.failed, status.stx_mnt_id,
              status.stx_ino};
}

// Each descriptor's reads since its open (or, the memfd's, since it was
// filled).
struct Reading {
  int reads = 0;
  std::size_t delivered = 0;
  bool failing = false;
  bool interrupted = false;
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
      fuzzing::unlist(dir, "");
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
    fuzzing::unlist(fd, "");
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

// The judgement's own bound (HACKING.md: LineReader "reads at most 64 MiB
// of any file"): no line past it counts.
constexpr std::size_t kMostRead = 64 << 20;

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
// kernel's: the model's place; of any others, a depth and way it can walk.
void checkWay(std::string_view root, std::string_view path) {
  int depth = -7;
  std::string_view way = "unchanged";
  const bool located = wayToCgroup(root, path, depth, way);
  const auto rootSteps = model::stepsOf(root);
  const auto pathSteps = model::stepsOf(path);
  if (!rootSteps || !pathSteps) {
    check(!located || (depth >= 0 && depth <= model::kDeepestSearched &&
                       way.data() >= path.data() &&
                       way.data() + way.size() <= path.data() + path.size()),
          "wayToCgroup(", Quoted{root}, ", ", Quoted{path}, ") gave depth ",
          depth, " and ", Quoted{way});
    return;
  }
  const auto place = model::placeOf(*rootSteps, *pathSteps);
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

bool fill(int fd, std::string_view bytes) {
  if (::ftruncate(fd, 0) != 0) return false;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(done));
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

// ---- The world: a tree of the target's own, in a mount namespace of its own

struct World {
  std::string why;  // why there is none, or empty
  std::string top;  // where it is mounted
  // A tmpfs of its own for the files read one by one, below the tree's
  // mount and so out of the judgement's sight: its top, ID and device.
  int unit = -1;
  std::uint64_t unitId = 0;
  dev_t unitDevice = 0;
  // The made-up /proc/self files, written through these even where an
  // input lays something over them.
  int mountinfo = -1;
  int cgroup = -1;
  // The mount IDs and devices of the top and m0 to m3.
  std::uint64_t ids[5] = {};
  dev_t devices[5] = {};
  // What this input laid, each file, directory and mount in the order it
  // came, undone after it in the other: so that each path names again what
  // it named when it was laid, whatever was mounted over its way later.
  struct Laid {
    std::string path;
    bool mount;
  };
  std::vector<Laid> laid;
  std::vector<std::uint64_t> bindIds;
};

World world;

bool ready() { return world.why.empty(); }

std::string deviceText(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The text with the world's placeholders put in.
std::string filledIn(std::string_view data) {
  std::string text(data);
  if (text.find('@') == text.npos) return text;
  const auto id = [](std::uint64_t value) { return std::to_string(value); };
  std::vector<std::pair<std::string, std::string>> names = {
      {"@PID@", id(static_cast<std::uint64_t>(::getpid()))},
      {"@R@", id(world.ids[0])},
      {"@DR@", deviceText(world.devices[0])},
      {"@D0@", deviceText(world.devices[1])},
      {"@D1@", deviceText(world.devices[2])}};
  for (std::size_t i = 0; i < 4; i++) {
    names.emplace_back("@M" + id(i) + "@", id(world.ids[i + 1]));
    names.emplace_back("@B" + id(i) + "@",
                       id(i < world.bindIds.size() ? world.bindIds[i] : 0));
  }
  for (const auto& [from, to] : names) {
    for (std::size_t at = 0; (at = text.find(from, at)) != text.npos;
         at += to.size()) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// Writes `text` to the file at `path` (in `dir`), made if missing, after a
// hole of `hole` bytes.
bool writeFile(const std::string& path, std::string_view text,
               int dir = AT_FDCWD, std::size_t hole = 0) {
  const int fd = ::openat(
      dir, path.c_str(),
      O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = ::ftruncate(fd, static_cast<off_t>(hole)) == 0;
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done,
                               static_cast<off_t>(hole + done));
    written = n > 0;
    done += written ? static_cast<std::size_t>(n) : 0;
  }
  return ::close(fd) == 0 && written;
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

// Mounts the tree over /dev/shm, which nothing of the target uses, in a
// mount namespace of the process's own (and a user namespace, for a normal
// user): whatever ends the process, nothing of the tree is left behind.
bool setUpWorld() {
  world.top = "/dev/shm";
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
  const std::string& top = world.top;
  const auto tmpfs = [](const std::string& at) {
    return ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                   "mode=755,size=64m,nr_inodes=65536") == 0;
  };
  if (!tmpfs(top)) return failed("mount a tmpfs over " + top);
  world.unit = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto unit = model::nodeAt(top);
  if (world.unit < 0 || !unit || !tmpfs(top)) {
    return failed("mount a tmpfs over " + top);
  }
  world.unitId = unit->mountId;
  world.unitDevice = unit->device;
  for (const char* dir : {"/proc", "/proc/self", "/m0", "/m1", "/m2", "/m3"}) {
    if (::mkdir((top + dir).c_str(), 0755) != 0) return failed("mkdir");
  }
  world.mountinfo = ::open((top + "/proc/self/mountinfo").c_str(),
                           O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  world.cgroup = ::open((top + "/proc/self/cgroup").c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (world.mountinfo < 0 || world.cgroup < 0 || !tmpfs(top + "/m0") ||
      !tmpfs(top + "/m1") || ::mkdir((top + "/m0/sub").c_str(), 0755) != 0 ||
      ::mount((top + "/m0").c_str(), (top + "/m2").c_str(), nullptr, MS_BIND,
              nullptr) != 0 ||
      ::mount((top + "/m0/sub").c_str(), (top + "/m3").c_str(), nullptr,
              MS_BIND, nullptr) != 0) {
    return failed("the made-up tree's mounts");
  }
  const char* points[] = {"", "/m0", "/m1", "/m2", "/m3"};
  for (std::size_t i = 0; i < 5; i++) {
    const auto node = model::nodeAt(top + points[i]);
    if (!node || node->mountId == 0) {
      return failed("statx of a mount (Linux 5.8 tells its ID)");
    }
    world.ids[i] = node->mountId;
    world.devices[i] = node->device;
  }
  // openat2(2)'s RESOLVE_IN_ROOT (Linux 5.6) shows the tree as "/".
  treeTop = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_IN_ROOT;
  const long proc =
      ::syscall(SYS_openat2, treeTop, "/proc/self", &how, sizeof how);
  if (proc < 0) return failed("openat2 RESOLVE_IN_ROOT in the tree");
  ::close(static_cast<int>(proc));
  return true;
}

// Takes away what an input laid there, the last first.
void clearWorld() {
  for (auto laid = world.laid.rbegin(); laid != world.laid.rend(); ++laid) {
    const char* path = laid->path.c_str();
    check(laid->mount ? ::umount2(path, MNT_DETACH) == 0
                      : ::unlink(path) == 0 || ::rmdir(path) == 0,
          "cannot take away what the input laid: ", laid->path, ": ",
          std::strerror(errno));
  }
  world.laid.clear();
  world.bindIds.clear();
}

// ---- The cgroup files, one by one, in a directory of their own

void writeUnitFile(const char* name, std::string_view text) {
  check(writeFile(name, text, world.unit), "cannot write ", name);
}

// numberIn, holdsThisProcess, v1Limits: over a text a kernel writes, what
// the model reads; over any other, no number the text does not hold and no
// process it does not list. Of another mount's directory, nothing.
void checkCgroupFiles(std::string_view data) {
  const std::string text = filledIn(data);
  const std::uint64_t hash = hashOf(data, 2);
  const bool elsewhere = (hash >> 1) % 8 == 0;
  Mount mount;
  mount.id = world.unitId + (elsewhere ? 1 : 0);
  mount.device = world.unitDevice;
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
    bool holds = false;
    {
      const Faults guard(harmless(hash + i));
      number = numberIn(world.unit, "memory.max", mount);
      holds = holdsThisProcess(world.unit, mount);
    }
    const auto limit = model::limitIn(file);
    const auto listed = model::lists(file, pid);
    check(limit ? number == (elsewhere ? kNone : *limit)
                : number == kNone || numbersIn(file).count(number) != 0,
          "numberIn over ", Quoted{file}, " gave ", Limit{number},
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
  check(fill(world.cgroup, text), "cannot write proc/self/cgroup");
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

struct Entry {
  enum class Kind { kFile, kDir, kFifo, kZero, kBind } kind;
  std::string path;
  std::string from;  // a bind mount's source
  std::string text;  // a file's
  std::size_t hole = 0;
};

struct Tree {
  std::string mountinfo;
  std::string cgroup;
  std::vector<Entry> entries;
  std::uint64_t swap = 0;
  std::uint64_t lowest = kNone;
  bool machine = false;
  Plan faults;
  int binds = 0;
};

// A path below the top, as an input may name one: no way up or out, and
// not into /proc, whose files the texts give, unless `orProc` names one.
bool safe(std::string_view path, bool orProc = false) {
  if (orProc && (path == "proc/self/mountinfo" || path == "proc/self/cgroup")) {
    return true;
  }
  const auto names = model::split(path, '/');
  if (path.empty() || path.size() > 200 || names.size() > 24 ||
      names[0] == "proc") {
    return false;
  }
  return std::none_of(names.begin(), names.end(), [](std::string_view name) {
    return name.empty() || name == "." || name == ".." ||
           name.find('\0') != name.npos;
  });
}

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

// Adds an entry at the path of the first word; whether it did.
bool add(Tree& tree, Entry::Kind kind, const Words& words,
         bool orProc = false) {
  if (tree.entries.size() >= 64 || words.empty() || !safe(words[0], orProc)) {
    return false;
  }
  tree.entries.push_back({kind, words[0], "", "", 0});
  return true;
}

// What each section sets.
struct Section {
  std::string_view name;
  void (*set)(Tree&, const Words&);
};

constexpr Section kSections[] = {
    {"mountinfo", [](Tree&, const Words&) {}},
    {"cgroup", [](Tree&, const Words&) {}},
    {"file",
     [](Tree& t, const Words& w) {
       // At most a little over the judgement's bound of a file.
       if (add(t, Entry::Kind::kFile, w)) {
         t.entries.back().hole = std::min(number(w, 1, 0), kMostRead + 4096);
       }
     }},
    {"dir", [](Tree& t, const Words& w) { add(t, Entry::Kind::kDir, w); }},
    {"fifo", [](Tree& t, const Words& w) { add(t, Entry::Kind::kFifo, w); }},
    {"zero",
     [](Tree& t, const Words& w) { add(t, Entry::Kind::kZero, w, true); }},
    {"bind",
     [](Tree& t, const Words& w) {
       if (w.size() >= 2 && safe(w[0]) && t.binds < 4 &&
           add(t, Entry::Kind::kBind, {w[1]}, true)) {
         t.entries.back().from = w[0];
         t.binds++;
       }
     }},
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

std::optional<Tree> treeOf(std::string_view data) {
  if (!data.starts_with("== mountinfo\n") &&
      data.find("\n== mountinfo\n") == data.npos) {
    return std::nullopt;
  }
  Tree tree;
  std::string* text = nullptr;  // the section that lines go to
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
    const std::size_t entries = tree.entries.size();
    for (const Section& section : kSections) {
      if (section.name == words[0]) section.set(tree, args);
    }
    text = words[0] == "mountinfo" ? &tree.mountinfo
           : words[0] == "cgroup"  ? &tree.cgroup
           : words[0] == "file" && tree.entries.size() > entries
               ? &tree.entries.back().text
               : nullptr;
  }
  return tree;
}

// Makes the directories up to `path` (relative to the top), `path` too
// where `itself`; whether it is there now.
bool makeDirectories(std::string_view path, bool itself) {
  std::string dir = world.top;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end == path.size() && !itself) return true;
    dir += "/";
    dir += path.substr(at, end - at);
    if (::mkdir(dir.c_str(), 0755) == 0) {
      world.laid.push_back({dir, false});
    } else if (errno != EEXIST) {
      return false;
    }
    at = end + 1;
  }
  return true;
}

// Makes an empty file at `path` where there is none.
bool makeFile(const std::string& path) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
    world.laid.push_back({path, false});
    return true;
  }
  return errno == EEXIST;
}

bool bindMount(const std::string& from, const std::string& path) {
  if (::mount(from.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return false;
  }
  world.laid.push_back({path, true});
  return true;
}

// Lays the tree's entries; what cannot be laid is left out.
void lay(const Tree& tree) {
  for (const Entry& entry : tree.entries) {
    const std::string path = world.top + "/" + entry.path;
    if (!makeDirectories(entry.path, entry.kind == Entry::Kind::kDir)) {
      continue;
    }
    const auto target = model::nodeAt(path);
    switch (entry.kind) {
      case Entry::Kind::kFile:
        if (makeFile(path)) {
          writeFile(path, filledIn(entry.text), AT_FDCWD, entry.hole);
        }
        break;
      case Entry::Kind::kDir:
        break;
      case Entry::Kind::kFifo:
        if (::mkfifo(path.c_str(), 0644) == 0) {
          world.laid.push_back({path, false});
        }
        break;
      case Entry::Kind::kZero:
        if (target ? target->type == S_IFREG : makeFile(path)) {
          bindMount("/dev/zero", path);
        }
        break;
      case Entry::Kind::kBind: {
        const std::string from = world.top + "/" + entry.from;
        const auto source = model::nodeAt(from);
        if (!source) break;
        // A directory over a directory, anything else over anything else.
        const bool isDir = source->type == S_IFDIR;
        if ((target ? (target->type == S_IFDIR) == isDir
                    : (isDir ? makeDirectories(entry.path, true)
                             : makeFile(path))) &&
            bindMount(from, path)) {
          if (const auto bound = model::nodeAt(path)) {
            world.bindIds.push_back(bound->mountId);
          }
        }
        break;
      }
    }
  }
}

// ---- What the tree holds

// Every limit the tree holds for the process, whatever a judgement's view
// or faults: for each directory as a mount's top, and each below it that
// holds the process, down directories of its file system, v2's memory.max
// of any level on the way (or none) with memory.swap.max of any (or none),
// and v1's memory.stat figures of its own; each file read only where it is
// a regular file of its directory's mount (its ID, or, where the judgement
// is told none, its device).
class Held {
 public:
  Held(std::uint64_t swap, bool byDevice) : swap_(swap), byDevice_(byDevice) {
    collect(world.top, 0);
    for (std::size_t top = 0; top < dirs_.size(); top++) walk(top, {}, {});
  }

  bool holds(std::uint64_t limit) const { return limits_.count(limit) != 0; }
  const std::set<std::uint64_t>& all() const { return limits_; }

 private:
  struct Dir {
    dev_t device = 0;
    std::vector<std::size_t> children;
    std::set<std::uint64_t> max, swapMax, stat;
    bool holds = false;
  };

  std::size_t collect(const std::string& path, int depth) {
    const std::size_t at = dirs_.size();
    dirs_.emplace_back();
    const auto node = model::nodeAt(path);
    DIR* listing = node ? ::opendir(path.c_str()) : nullptr;
    if (listing == nullptr) return at;
    // The directory's own mount, as the model tells a file of it.
    model::MountLine own;
    own.id = node->mountId;
    own.device = node->device;
    std::vector<std::string> children;
    std::optional<std::string> files[5];
    static constexpr const char* kFiles[] = {"memory.max", "memory.swap.max",
                                             "memory.stat", "cgroup.procs",
                                             "cgroup.threads"};
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      const auto child = model::nodeAt(path + "/" + name);
      if (name == "." || name == ".." || !child) continue;
      if (child->type == S_IFDIR) children.push_back(name);
      for (std::size_t i = 0; i < std::size(kFiles); i++) {
        if (name == kFiles[i] && child->type == S_IFREG &&
            model::isOf({"", !byDevice_, std::nullopt}, *child, own)) {
          files[i] = model::textOf(path + "/" + name);
        }
      }
    }
    ::closedir(listing);
    const long pid = ::getpid();
    const auto lists = [&](const std::optional<std::string>& text) {
      return text && numbersIn(*text).count(static_cast<std::uint64_t>(pid));
    };
    Dir& dir = dirs_[at];
    dir.device = node->device;
    dir.max = numbersIn(files[0].value_or(""));
    dir.swapMax = numbersIn(files[1].value_or(""));
    for (const std::uint64_t memory :
         numbersIn(files[2].value_or(""), "hierarchical_memory_limit")) {
      auto both = numbersIn(files[2].value_or(""), "hierarchical_memsw_limit");
      both.insert(kNone);
      for (const std::uint64_t each : both) {
        dir.stat.insert(model::v1Limit({memory, each}, swap_));
      }
    }
    dir.holds = lists(files[3]) || lists(files[4]);
    if (depth < 40 && dirs_.size() < 2000) {
      for (const std::string& child : children) {
        const std::size_t index = collect(path + "/" + child, depth + 1);
        dirs_[at].children.push_back(index);
      }
    }
    return at;
  }

  void walk(std::size_t at, std::set<std::uint64_t> max,
            std::set<std::uint64_t> swapMax) {
    const Dir& dir = dirs_[at];
    max.insert(dir.max.begin(), dir.max.end());
    swapMax.insert(dir.swapMax.begin(), dir.swapMax.end());
    if (dir.holds) {
      max.insert(kNone);
      swapMax.insert(kNone);
      for (const std::uint64_t memory : max) {
        for (const std::uint64_t swapLimit : swapMax) {
          limits_.insert(model::v2Limit(memory, swapLimit, swap_));
        }
      }
      limits_.insert(dir.stat.begin(), dir.stat.end());
    }
    for (const std::size_t child : dir.children) {
      if (dirs_[child].device == dir.device) walk(child, max, swapMax);
    }
  }

  std::uint64_t swap_;
  bool byDevice_;
  std::vector<Dir> dirs_;
  std::set<std::uint64_t> limits_;
};

// ---- The whole judgement over the tree

// A /proc/self file as the judgement finds it (a regular file of any file
// system, of which it reads no more than kMostRead), and whether the model
// knows which of its lines the judgement takes: not where a line ends in
// the MiB before that bound, which a reader may stop short of.
std::pair<std::string, bool> procFile(const char* name) {
  const std::string path = world.top + "/proc/self/" + name;
  const auto node = model::nodeAt(path);
  std::string text =
      node && node->type == S_IFREG ? model::textOf(path).value_or("") : "";
  if (text.size() <= kMostRead) return {text, true};
  text.resize(kMostRead);
  // memrchr(3), as a search of the target's own would trace each byte.
  const void* end = ::memrchr(text.data(), '\n', text.size());
  return {text, end == nullptr || static_cast<const char*>(end) <
                                      text.data() + kMostRead - (1 << 20)};
}

void checkJudgement(const Tree& tree, std::string_view input) {
  lay(tree);
  check(fill(world.mountinfo, filledIn(tree.mountinfo)) &&
            fill(world.cgroup, filledIn(tree.cgroup)),
        "cannot write the made-up /proc/self files");
  const model::Machine machine =
      !tree.machine         ? model::Machine{tree.lowest, tree.swap}
      : tree.faults.machine ? model::machineOf(*tree.faults.machine)
                            : model::machine();
  const std::uint64_t swap = machine.swap;
  const std::uint64_t lowest = machine.memory;
  const auto [mountinfo, allOfMountinfo] = procFile("mountinfo");
  const auto [cgroup, allOfCgroup] = procFile("cgroup");
  const Held held(swap, tree.faults.hideMountIds);

  const std::set<int> before = openDescriptors();
  searches[0] = searches[1] = {};  // the program judges once a run
  allocations = 0;
  unlisted = {};
  anOpenFailed = false;
  std::uint64_t limit = 0;
  {
    const Faults guard(tree.faults);
    judging = true;
    limit = tree.machine ? memoryLimit() : memoryCgroupsLimit(swap, lowest);
    judging = false;
  }
  const std::set<int> after = openDescriptors();

  model::View view{world.top, !tree.faults.hideMountIds, std::nullopt};
  if (unlisted.known) view.unlistable = {unlisted.mountId, unlisted.inode};
  const model::Judged judged =
      model::judge(view, mountinfo, cgroup, swap, lowest, ::getpid());
  const bool exact = judged.exact && allOfMountinfo && allOfCgroup &&
                     !tree.faults.faulty() && !anOpenFailed &&
                     (!unlisted.failed || unlisted.known);

  std::ostringstream context;
  context << " (swap " << Limit{swap} << ", lowest " << Limit{lowest}
          << "; the kernel's rules give " << Each{judged.results}
          << (exact ? "" : " or anything sound") << "; the tree holds "
          << Each{held.all()} << ") for " << Quoted{input};
  if (std::getenv("JUDGEMENT_FUZZ_SHOW") != nullptr) {
    std::ostringstream shown;
    shown << Limit{limit};
    std::fprintf(stderr, "judgement-fuzz: the judgement gave %s%s\n",
                 shown.str().c_str(), context.str().c_str());
  }
  check(allocations == 0, "the judgement allocated ", allocations, " times",
        context.str());
  check(before == after, "the judgement left a descriptor open", context.str());
  check(!exact || judged.results.count(limit) != 0, "the judgement gave ",
        Limit{limit}, context.str());
  check(limit == lowest || (limit < lowest && held.holds(limit)),
        "the judgement gave ", Limit{limit},
        ", a limit the tree does not hold for the process", context.str());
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
  checkCgroupFiles(data);
  checkCgroupPaths(data);
  // The whole judgement: over the tree the input describes, else with the
  // input as both /proc/self files over the bare tree.
  Tree tree;
  if (auto described = treeOf(data)) {
    tree = std::move(*described);
  } else {
    tree.mountinfo = tree.cgroup = std::string(data);
    tree.swap = (hash & 0x100) != 0 ? 0 : hash >> 20;
    tree.lowest = (hash & 0x200) != 0 ? kNone : hash >> 10;
    tree.faults = planFor(hash >> 3, data.size());
    tree.faults.failingFile = static_cast<int>((hash >> 50) % 8);
    if ((hash >> 53) % 8 == 0) {
      tree.faults.failingStatx = static_cast<int>((hash >> 56) % 8);
    }
    if ((hash >> 59) % 8 == 0) tree.faults.failingDents = 0;
    tree.faults.unknownTypes = (hash >> 62) == 0;
  }
  checkJudgement(tree, data);
  clearWorld();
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
