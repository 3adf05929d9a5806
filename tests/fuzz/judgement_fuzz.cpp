// SPDX-License-Identifier: MIT
// A libFuzzer target for the memory judgement's readers of text from outside
// the program: mountinfo lines, controller lists, /proc/self/cgroup lines,
// memory.stat and the one-number cgroup files, mountinfo's escapes, how a
// mount's root and the process's path relate, and the line reader at every
// small capacity. Each is held against a plain reading of its own here, which
// may allocate as it likes. Then the whole judgement runs over a made-up tree
// in a mount namespace of the target's own, and must allocate nothing, leave
// no descriptor open and give no limit that the tree does not hold for the
// process.
//
// main.cpp is included whole, so that the functions of its anonymous
// namespace can be called; its main() is renamed, and its read(2), openat(2)
// and statx(2) calls go through functions here that can fail them, cut reads
// short or answer as a kernel without mount IDs does, as an input asks.
//
// An input is text. Every reader gets all of it (the mountinfo reader as
// mountinfo, the cgroup reader as /proc/self/cgroup, and so on), with faults
// chosen by a hash of it. Where it has a line "== mountinfo", it also
// describes a tree, in sections that each start with a line "== WHAT ...":
//   == mountinfo / == cgroup      the text of /proc/self/mountinfo and cgroup
//   == file PATH                  a file with the lines that follow
//   == dir PATH, == fifo PATH     a directory, a FIFO
//   == zero PATH                  /dev/zero bound over a file there
//   == bind FROM TO               a bind mount within the tree (at most 4)
//                                 (these two also over proc/self/mountinfo
//                                 or proc/self/cgroup)
//   == swap N, == lowest N        the judgement's arguments
//   == machine                    memoryLimit() instead, from sysinfo(2)
//   == failread WHICH BYTE [ERRNO]  reads of the file opened as WHICH (a
//                                 name, or #N for the Nth open from 0) fail
//                                 from BYTE on
//   == failopen N [ERRNO]         the Nth open fails
//   == failstatx N                the Nth statx(2) fails
//   == interrupt MASK, == chunk N  bit i of MASK fails the ith read of each
//                                 file and the ith open once with EINTR;
//                                 each read gives N bytes at most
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

// Every header that main.cpp includes comes first, so that the names
// redirected below change main.cpp's own calls alone.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

ssize_t fuzzRead(int fd, void* buffer, std::size_t size);
int fuzzOpenat(int dir, const char* name, int flags);
int fuzzStatx(int dir, const char* name, int flags, unsigned int mask,
              struct statx* status);

#define main dynamic_arrays_main
#define read(...) fuzzRead(__VA_ARGS__)
#define openat(...) fuzzOpenat(__VA_ARGS__)
#define statx(...) fuzzStatx(__VA_ARGS__)
#include "main.cpp"
#undef statx
#undef openat
#undef read
#undef main

#ifndef LINUX_MEMORY
#error "the judgement under test is the Linux one"
#endif

namespace fuzzing {

// ---- Faults: what main.cpp's reads, opens and statx calls meet

// While `active`: reads of the file chosen (by its open's number from 0, or
// by its name's last component) fail with `error` once `failAt` of its bytes
// came; each read gives `chunk` bytes at most (0: no bound); bit i of
// `interrupts` fails the ith read of each file, and the ith open, once with
// EINTR; open number `failingOpen` fails with `openError`, statx(2) call
// number `failingStatx` with ENOSYS; and statx(2) tells no mount ID where
// `hideMountIds`.
struct Plan {
  bool active = false;
  int failingFile = -1;
  std::string failingName;
  std::size_t failAt = SIZE_MAX;
  int error = EIO;
  std::size_t chunk = 0;
  std::uint64_t interrupts = 0;
  int failingOpen = -1;
  int openError = ENOENT;
  int failingStatx = -1;  // which statx(2) call fails, with ENOSYS
  bool hideMountIds = false;

  // What happened so far.
  int opens = 0;
  int statxCalls = 0;
  int reads = 0;  // of the file opened last
  std::size_t delivered = 0;
  bool failing = false;  // the file opened last is the chosen one
  bool interruptedOpen = false;

  // Whether a read or an open fails (an interrupted one is retried, a
  // short one goes on).
  bool faulty() const {
    return (failAt != SIZE_MAX && (failingFile >= 0 || !failingName.empty())) ||
           failingOpen >= 0 || failingStatx >= 0;
  }
};

Plan plan;

bool interrupted(std::uint64_t mask, int call) {
  return call < 64 && ((mask >> call) & 1) != 0;
}

}  // namespace fuzzing

ssize_t fuzzRead(int fd, void* buffer, std::size_t size) {
  fuzzing::Plan& plan = fuzzing::plan;
  if (!plan.active) return ::read(fd, buffer, size);
  if (fuzzing::interrupted(plan.interrupts, plan.reads++)) {
    errno = EINTR;
    return -1;
  }
  std::size_t most = size;
  if (plan.failing) {
    if (plan.delivered >= plan.failAt) {
      errno = plan.error;
      return -1;
    }
    most = std::min(most, plan.failAt - plan.delivered);
  }
  if (plan.chunk != 0) most = std::min(most, plan.chunk);
  const ssize_t got = ::read(fd, buffer, most);
  if (got > 0) plan.delivered += static_cast<std::size_t>(got);
  return got;
}

int fuzzOpenat(int dir, const char* name, int flags) {
  fuzzing::Plan& plan = fuzzing::plan;
  if (plan.active) {
    const int index = plan.opens;
    if (!plan.interruptedOpen && fuzzing::interrupted(plan.interrupts, index)) {
      plan.interruptedOpen = true;  // the retry is the same open
      errno = EINTR;
      return -1;
    }
    plan.interruptedOpen = false;
    plan.opens++;
    plan.reads = 0;
    plan.delivered = 0;
    const std::string_view path = name;
    const std::string_view last = path.substr(path.rfind('/') + 1);
    plan.failing = plan.failingFile == index ||
                   (!plan.failingName.empty() && last == plan.failingName);
    if (index == plan.failingOpen) {
      errno = plan.openError;
      return -1;
    }
  }
  return ::openat(dir, name, flags);
}

int fuzzStatx(int dir, const char* name, int flags, unsigned int mask,
              struct statx* status) {
  if (fuzzing::plan.active &&
      fuzzing::plan.statxCalls++ == fuzzing::plan.failingStatx) {
    errno = ENOSYS;
    return -1;
  }
  const int result = ::statx(dir, name, flags, mask, status);
  if (result == 0 && fuzzing::plan.active && fuzzing::plan.hideMountIds) {
    status->stx_mask &= ~static_cast<unsigned int>(STATX_MNT_ID);
    status->stx_mnt_id = 0;
  }
  return result;
}

namespace fuzzing {

// ---- Failing: what was expected, what came, and the input's part

std::string shown(std::string_view text) {
  std::string out = "\"";
  for (const char c : text.substr(0, 300)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  if (text.size() > 300) out += "...";
  return out + "\"";
}

std::string shown(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (std::size_t i = 0; i < lines.size() && i < 20; i++) {
    out += (i == 0 ? "" : ", ") + shown(lines[i]);
  }
  return out + (lines.size() > 20 ? ", ...]" : "]");
}

std::string shown(std::uint64_t number) {
  return number == kNoLimit ? "none" : std::to_string(number);
}

// Ends the run as a crash, which libFuzzer saves as the input that made it.
[[noreturn]] void violated(const std::string& what) {
  std::fprintf(stderr, "judgement-fuzz: %s\n", what.c_str());
  std::abort();
}

// The message is made only where it is needed: most of the time it is not.
template <typename Message>
void expect(bool holds, Message message) {
  if (!holds) violated(message());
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
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  return hash ^ (hash >> 33);
}

// ---- The plain readings

// Splits at every `separator`: "a,,b," gives "a", "", "b", "".
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t at = text.find(separator);
    fields.emplace_back(text.substr(0, at));
    if (at == text.npos) return fields;
    text.remove_prefix(at + 1);
  }
}

// The field before the first `separator` (all where there is none); what
// follows that separator stays in `rest`.
std::string cut(std::string& rest, char separator) {
  const std::size_t at = rest.find(separator);
  if (at == std::string::npos) return std::exchange(rest, "");
  std::string field = rest.substr(0, at);
  rest.erase(0, at + 1);
  return field;
}

// The lines that a reader with a buffer of `capacity` bytes gives of
// `bytes`: those ended by a line end that fit the buffer with it.
std::vector<std::string> linesOf(std::string_view bytes, std::size_t capacity) {
  std::vector<std::string> lines;
  for (std::size_t end = 0; (end = bytes.find('\n')) != bytes.npos;) {
    if (end + 1 <= capacity) lines.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

// Decimal digits alone, no more than `most`.
std::optional<std::uint64_t> unsignedIn(std::string_view text,
                                        std::uint64_t most) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (most - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<long> longIn(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  constexpr auto kMost = static_cast<std::uint64_t>(LONG_MAX);
  const auto magnitude = unsignedIn(text, negative ? kMost + 1 : kMost);
  if (!magnitude) return std::nullopt;
  if (!negative) return static_cast<long>(*magnitude);
  return *magnitude == kMost + 1 ? LONG_MIN : -static_cast<long>(*magnitude);
}

bool namesMemory(std::string_view list) {
  for (const std::string& name : split(list, ',')) {
    if (name == "memory") return true;
  }
  return false;
}

// A path as mountinfo has it: "\ooo" for a space, tab, line end and
// backslash, every other byte as it is.
std::string escaped(std::string_view path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const auto byte = static_cast<unsigned char>(c);
      out += '\\';
      out += static_cast<char>('0' + ((byte >> 6) & 7));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
    } else {
      out += c;
    }
  }
  return out;
}

// The path that `text` stands for, decoding "\ooo" where `isEscaped`; none
// for what the kernel never writes (no leading '/', a null byte, a
// backslash without three octal digits, an escape beyond a byte) or what
// does not fit `capacity` bytes with a terminating null.
std::optional<std::string> pathOf(std::string_view text, bool isEscaped,
                                  std::size_t capacity) {
  std::string path;
  for (std::size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (isEscaped && c == '\\') {
      if (i + 3 >= text.size()) return std::nullopt;
      unsigned int value = 0;
      for (std::size_t j = i + 1; j <= i + 3; j++) {
        if (text[j] < '0' || text[j] > '7') return std::nullopt;
        value = value * 8 + static_cast<unsigned int>(text[j] - '0');
      }
      if (value > 0xff) return std::nullopt;
      c = static_cast<char>(value);
      i += 3;
    }
    if (c == '\0') return std::nullopt;
    path += c;
  }
  if (path.empty() || path[0] != '/' || path.size() + 1 > capacity) {
    return std::nullopt;
  }
  return path;
}

// A mountinfo line exactly as the kernel writes one: "ID PARENT MAJOR:MINOR
// ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS", single
// spaces, no field but the source empty.
struct KernelMount {
  std::uint64_t id = 0;
  unsigned int major = 0;
  unsigned int minor = 0;
  std::string root;
  std::string point;
  bool v2 = false;
  bool memory = false;  // a cgroup hierarchy with the memory controller
};

std::optional<KernelMount> kernelMount(std::string_view line) {
  const std::vector<std::string> fields = split(line, ' ');
  const auto dash = std::find(
      fields.begin() +
          static_cast<std::ptrdiff_t>(std::min<std::size_t>(6, fields.size())),
      fields.end(), "-");
  if (fields.size() < 10 || dash == fields.end() || fields.end() - dash != 4) {
    return std::nullopt;
  }
  for (auto field = fields.begin(); field != fields.end(); ++field) {
    if (field->empty() && field != dash + 2) return std::nullopt;
  }
  KernelMount mount;
  std::string device = fields[2];
  const auto id = unsignedIn(fields[0], UINT64_MAX);
  const auto parent = unsignedIn(fields[1], UINT64_MAX);
  const auto major = unsignedIn(cut(device, ':'), UINT_MAX);
  const auto minor = unsignedIn(device, UINT_MAX);
  if (!id || !parent || !major || !minor) return std::nullopt;
  mount.id = *id;
  mount.major = static_cast<unsigned int>(*major);
  mount.minor = static_cast<unsigned int>(*minor);
  mount.root = fields[3];
  mount.point = fields[4];
  const std::string& type = dash[1];
  mount.v2 = type == "cgroup2";
  mount.memory = mount.v2 || (type == "cgroup" && namesMemory(dash[3]));
  return mount;
}

// Where a mount whose root is `root` shows the cgroup at `path` (both as
// the kernel writes them, relative to the cgroup namespace's root): how many
// unknown directories below the mount's top the namespace's root lies
// (`depth`), and the way from there. Each path is some "/.." steps up from
// the namespace's root, then names down. The mount shows the cgroup where
// both go up as far and the root's names begin the path's; or where the
// root only goes up, further than the path, and no more than 16 steps.
struct Place {
  int depth = 0;
  std::string way;
};

struct Steps {
  int up = 0;
  std::vector<std::string> down;
};

// None for a path that is not a kernel's: "/", or names after '/' each, the
// "..", if any, first; no ".", no empty name.
std::optional<Steps> stepsOf(std::string_view path) {
  if (path == "/") return Steps{};
  if (!path.starts_with('/')) return std::nullopt;
  Steps steps;
  for (const std::string& name : split(path.substr(1), '/')) {
    if (name.empty() || name == ".") return std::nullopt;
    if (name == "..") {
      if (!steps.down.empty()) return std::nullopt;
      steps.up++;
    } else {
      steps.down.push_back(name);
    }
  }
  return steps;
}

// Whether the judgement's reading applies: both paths a kernel's.
std::optional<std::optional<Place>> placeOf(std::string_view root,
                                            std::string_view path) {
  const auto rootSteps = stepsOf(root);
  const auto pathSteps = stepsOf(path);
  if (!rootSteps || !pathSteps) return std::nullopt;
  const auto join = [](const std::vector<std::string>& names,
                       std::size_t from) {
    std::string way;
    for (std::size_t i = from; i < names.size(); i++) way += "/" + names[i];
    return way;
  };
  std::optional<Place> place;
  if (rootSteps->up == pathSteps->up &&
      rootSteps->down.size() <= pathSteps->down.size() &&
      std::equal(rootSteps->down.begin(), rootSteps->down.end(),
                 pathSteps->down.begin())) {
    place = Place{0, join(pathSteps->down, rootSteps->down.size())};
  } else if (rootSteps->down.empty() && rootSteps->up > pathSteps->up &&
             rootSteps->up <= kDeepest) {
    place = Place{rootSteps->up - pathSteps->up, join(pathSteps->down, 0)};
  }
  return place;
}

// ---- The parsers, one by one

void checkTake(std::string_view text, char separator) {
  std::string_view rest = text;
  std::string plainRest(text);
  const std::string_view field = take(rest, separator);
  const std::string plainField = cut(plainRest, separator);
  expect(field == plainField && rest == plainRest, [&] {
    return std::string("take(" + shown(text) + ") gave " + shown(field) +
                       " and " + shown(rest) + ", not " + shown(plainField) +
                       " and " + shown(plainRest));
  });
}

void checkNumbers(std::string_view text) {
  std::uint64_t big = 7;
  const bool bigParsed = parse(text, big);
  const auto plainBig = unsignedIn(text, UINT64_MAX);
  expect(bigParsed == plainBig.has_value() && big == plainBig.value_or(7), [&] {
    return std::string("parse<uint64_t>(" + shown(text) + ") gave " +
                       (bigParsed ? std::to_string(big) : "nothing"));
  });
  long signedNumber = 7;
  const bool longParsed = parse(text, signedNumber);
  const auto plainLong = longIn(text);
  expect(longParsed == plainLong.has_value() &&
             signedNumber == plainLong.value_or(7),
         [&] {
           return std::string(
               "parse<long>(" + shown(text) + ") gave " +
               (longParsed ? std::to_string(signedNumber) : "nothing"));
         });
  unsigned int small = 7;
  const bool smallParsed = parse(text, small);
  const auto plainSmall = unsignedIn(text, UINT_MAX);
  expect(
      smallParsed == plainSmall.has_value() && small == plainSmall.value_or(7),
      [&] {
        return std::string("parse<unsigned>(" + shown(text) + ") gave " +
                           (smallParsed ? std::to_string(small) : "nothing"));
      });
}

void checkHoldsMemory(std::string_view list) {
  expect(holdsMemory(list) == namesMemory(list), [&] {
    return std::string("holdsMemory(" + shown(list) + ") is " +
                       (holdsMemory(list) ? "true" : "false"));
  });
}

// copyPath into a buffer of `kSize` bytes, against the plain decoding; what
// it gives always starts with '/', ends at its null and holds no other.
template <std::size_t kSize>
void checkCopyPath(std::string_view text, bool isEscaped) {
  static char buffer[kSize];
  std::string_view copy = "unchanged";
  const bool copied = copyPath(text, isEscaped, buffer, copy);
  const auto plain = pathOf(text, isEscaped, kSize);
  expect(copied == plain.has_value(), [&] {
    return std::string("copyPath(" + shown(text) +
                       (isEscaped ? ", escaped" : "") + ", " +
                       std::to_string(kSize) + " bytes) " +
                       (copied ? "gave " + shown(copy) : "failed") + ", not " +
                       (plain ? shown(*plain) : "nothing"));
  });
  if (!copied) return;
  expect(copy == *plain && copy.data() == buffer && buffer[copy.size()] == 0 &&
             copy.starts_with('/') && copy.find('\0') == copy.npos,
         [&] {
           return std::string("copyPath(" + shown(text) + ") gave " +
                              shown(copy) + ", not " + shown(*plain));
         });
  // Decoded escapes come back as they were written where the kernel writes
  // them so, and a path the kernel escaped decodes to itself.
  if (isEscaped) {
    const std::string again = escaped(copy);
    std::string_view twice;
    expect(copyPath(again, true, buffer, twice) && twice == *plain, [&] {
      return std::string("copyPath(" + shown(again) + ") does not give back " +
                         shown(*plain));
    });
  }
}

// A path of the kernel's, escaped as mountinfo has it, decodes to itself.
void checkRoundTrip(std::string_view bytes) {
  std::string path = "/";
  for (const char c : bytes) {
    if (c != '\0') path += c;
  }
  const std::string text = escaped(path);
  std::string_view copy;
  const bool fits = path.size() < sizeof buffers.point;
  expect(copyPath(text, true, buffers.point, copy) == fits &&
             (!fits || copy == path),
         [&] {
           return std::string("the kernel's escaping of " + shown(path) + ", " +
                              shown(text) + ", does not decode to it");
         });
}

void checkLocate(std::string_view root, std::string_view path) {
  int depth = -7;
  std::string_view way = "unchanged";
  const bool located = locate(root, path, depth, way);
  if (located) {
    expect(depth >= 0 && depth <= kDeepest &&
               (way.empty() || way.starts_with('/')) &&
               way.data() >= path.data() &&
               way.data() + way.size() <= path.data() + path.size(),
           [&] {
             return std::string("locate(" + shown(root) + ", " + shown(path) +
                                ") gave depth " + std::to_string(depth) +
                                " and " + shown(way));
           });
  }
  const auto plain = placeOf(root, path);
  if (!plain) return;  // not the kernel's paths: only the above holds
  const std::optional<Place>& place = *plain;
  expect(located == place.has_value() &&
             (!located || (depth == place->depth && way == place->way)),
         [&] {
           return std::string("locate(" + shown(root) + ", " + shown(path) +
                              ") " +
                              (located ? "gave depth " + std::to_string(depth) +
                                             " and " + shown(way)
                                       : "failed") +
                              ", not " +
                              (place ? "depth " + std::to_string(place->depth) +
                                           " and " + shown(place->way)
                                     : "nothing"));
         });
}

// parseMount on any line: where the kernel could have written it, what the
// plain reading finds; and whatever it takes of any line, root and point
// decode to absolute paths or to nothing.
void checkMountLine(std::string_view line) {
  Mount mount;
  const bool parsed = parseMount(line, mount);
  if (const auto plain = kernelMount(line)) {
    expect(parsed == plain->memory, [&] {
      return std::string("parseMount(" + shown(line) + ") is " +
                         (parsed ? "true" : "false"));
    });
    if (parsed) {
      expect(mount.id == plain->id &&
                 mount.device == makedev(plain->major, plain->minor) &&
                 mount.root == plain->root && mount.point == plain->point &&
                 mount.v2 == plain->v2,
             [&] {
               return std::string("parseMount(" + shown(line) + ") read id " +
                                  std::to_string(mount.id) + ", root " +
                                  shown(mount.root) + ", point " +
                                  shown(mount.point));
             });
    }
  }
  if (!parsed) return;
  checkCopyPath<PATH_MAX>(mount.root, true);
  checkCopyPath<PATH_MAX>(mount.point, true);
}

// A line the kernel could write, made of pieces of the input: it is read as
// written, and its paths decode back to themselves.
void checkMadeUpMountLine(const std::vector<std::string>& pieces,
                          std::uint64_t hash) {
  const auto piece = [&](std::size_t i) -> std::string {
    if (pieces.empty()) return "";
    std::string text = pieces[(i + hash) % pieces.size()];
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
  };
  const auto plainPath = [](std::string text) {
    return text.starts_with('/') ? text : "/" + text;
  };
  const std::string root = plainPath(piece(0));
  const std::string point = plainPath(piece(1));
  std::string options = piece(2);
  std::replace_if(
      options.begin(), options.end(),
      [](char c) { return c == ' ' || c == '\t' || c == '\n'; }, ',');
  if (options.empty()) options = "rw";
  static constexpr const char* kTypes[] = {"cgroup", "cgroup2", "tmpfs",
                                           "cgroup1", "proc"};
  const std::string type = kTypes[(hash >> 8) % std::size(kTypes)];
  std::string line = std::to_string(hash >> 40) + " " +
                     std::to_string((hash >> 20) & 0xfff) + " " +
                     std::to_string((hash >> 12) & 0xff) + ":" +
                     std::to_string((hash >> 24) & 0xfffff) + " " +
                     escaped(root) + " " + escaped(point) + " rw,relatime";
  for (std::uint64_t i = 0; i < ((hash >> 4) & 3); i++) {
    line += i % 2 == 0 ? " shared:" : " master:";
    line += std::to_string(i + 1);
  }
  line += " - " + type + ((hash & 1) != 0 ? " cgroup " : "  ") + options;
  const auto plain = kernelMount(line);
  expect(plain.has_value(),
         [&] { return std::string("not a kernel's line: " + shown(line)); });
  Mount mount;
  expect(parseMount(line, mount) == plain->memory, [&] {
    return std::string("parseMount(" + shown(line) + ") is not " +
                       (plain->memory ? "true" : "false"));
  });
  checkMountLine(line);
  std::string_view decoded;
  const bool fits = root.size() < sizeof buffers.root;
  expect(copyPath(escaped(root), true, buffers.root, decoded) == fits &&
             (!fits || decoded == root),
         [&] {
           return std::string("the root of " + shown(line) +
                              " does not decode to " + shown(root));
         });
}

// ---- The line reader

// The input as a file, and its name: a memfd, opened by the reader
// through /proc/self/fd as any file by its name.
int memfd = -1;
std::string memfdName;

// What the memfd holds: a part of this input, or nothing known.
std::size_t memfdSize = SIZE_MAX;

bool fill(int fd, std::string_view bytes) {
  if (fd == memfd && bytes.size() == memfdSize) return true;
  if (fd == memfd) memfdSize = SIZE_MAX;
  if (::ftruncate(fd, 0) != 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  if (fd == memfd) memfdSize = bytes.size();
  return true;
}

// The faults of one run of a reader, from `hash`: a read error at some
// byte of `size` or none, interrupted reads and opens, and short reads:
// often of a few bytes for the line reader alone, which each tells apart;
// elsewhere seldom, and of more, as each only costs a system call.
Plan planFor(std::uint64_t hash, std::size_t size, bool lineReader = false) {
  Plan chosen;
  chosen.active = true;
  const std::size_t at = (hash >> 8) % (size + 2);
  chosen.failAt = at > size ? SIZE_MAX : at;
  static constexpr int kErrors[] = {EIO, EOPNOTSUPP, EAGAIN, ENODEV};
  chosen.error = kErrors[(hash >> 4) % std::size(kErrors)];
  if (lineReader) {
    chosen.chunk = (hash >> 20) % 4 != 0 ? 0 : 1 + (hash >> 24) % 16;
  } else {
    chosen.chunk = (hash >> 20) % 16 != 0 ? 0 : 64 + (hash >> 24) % 64;
  }
  chosen.interrupts = (hash >> 32) % 3 == 0 ? hash * 0x9e3779b97f4a7c15ULL : 0;
  return chosen;
}

// findLine with a buffer of kCapacity bytes over the first bytes of `data`,
// its use stopping at line `stopAt` (0: never), faults from `hash`: it
// gives each whole line that fits, in order, none cut short by the end or a
// read error, and says whether a read failed.
template <std::size_t kCapacity>
void checkLinesAt(std::string_view data, std::uint64_t hash,
                  char (&buffer)[kCapacity]) {
  // Small reads over a long text only repeat themselves, a system call at
  // a time: some 32 reads' worth is enough.
  const std::size_t chunk = planFor(hash, data.size(), true).chunk;
  const std::size_t perRead =
      chunk == 0 ? kCapacity : std::min(chunk, kCapacity);
  const std::string_view bytes = data.substr(0, 32 * perRead + 4);
  if (!fill(memfd, bytes)) violated("cannot write the memfd");
  const std::size_t delivered =
      std::min(bytes.size(), planFor(hash, bytes.size(), true).failAt);
  const std::vector<std::string> whole =
      linesOf(bytes.substr(0, delivered), kCapacity);
  const std::size_t stopAt = (hash >> 40) % (whole.size() + 2);
  std::vector<std::string> given;
  bool readFailed = false;
  plan = planFor(hash, bytes.size(), true);
  plan.failingFile = 0;
  const bool stopped = findLine(
      AT_FDCWD, memfdName.c_str(), nullptr, buffer,
      [&](std::string_view line) {
        given.emplace_back(line);
        return given.size() == stopAt;
      },
      &readFailed);
  const Plan ran = plan;
  plan = {};
  const bool shouldStop = stopAt != 0 && stopAt <= whole.size();
  std::vector<std::string> expected = whole;
  if (shouldStop) expected.resize(stopAt);
  const bool shouldFail = !shouldStop && ran.failAt <= bytes.size();
  expect(given == expected && stopped == shouldStop && readFailed == shouldFail,
         [&] {
           return std::string(
               "findLine at " + std::to_string(kCapacity) + " bytes over " +
               shown(bytes) + " (read error at byte " +
               (ran.failAt == SIZE_MAX ? "none" : std::to_string(ran.failAt)) +
               ", reads of " + std::to_string(ran.chunk) + ", stop at line " +
               std::to_string(stopAt) + ") gave " + shown(given) +
               (stopped ? ", stopped" : "") +
               (readFailed ? ", read failed" : "") + "; expected " +
               shown(expected) + (shouldStop ? ", stopped" : "") +
               (shouldFail ? ", read failed" : ""));
         });
}

template <std::size_t kCapacity>
void checkLinesAt(std::string_view data, std::uint64_t hash) {
  static char buffer[kCapacity];
  checkLinesAt(data, hash, buffer);
}

template <std::size_t... kCapacities>
void checkLinesAtEach(std::string_view data, std::uint64_t hash,
                      std::index_sequence<kCapacities...>) {
  (checkLinesAt<kCapacities + 1>(data, hash + kCapacities), ...);
}

void checkLines(std::string_view data) {
  const std::uint64_t hash = hashOf(data, 1);
  memfdSize = SIZE_MAX;  // each a start of this input, from here on
  checkLinesAtEach(data, hash, std::make_index_sequence<8>());
  checkLinesAt<12>(data, hash + 12);
  checkLinesAt<16>(data, hash + 16);
  checkLinesAt<31>(data, hash + 31);
  checkLinesAt<64>(data, hash + 64);
  checkLinesAt<255>(data, hash + 255);
  checkLinesAt(data, hash + 1000, buffers.file);
  checkLinesAt(data, hash + 1001, buffers.cgroupLines);
  checkLinesAt(data, hash + 1002, buffers.mountinfo);
}

// ---- The world: a tree of the target's own, in a mount namespace of its own

struct World {
  std::string why;    // why there is none, or empty
  std::string top;    // where it is mounted, outside it
  int realRoot = -1;  // the process's own root and working directory
  int cwd = -1;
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
  std::vector<dev_t> bindDevices;
};

World world;

bool ready() { return world.why.empty(); }

std::string deviceText(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

std::string replaced(std::string text, std::string_view from,
                     const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != text.npos;
       at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The text with the world's placeholders put in.
std::string filledIn(std::string text) {
  if (text.find('@') == text.npos) return text;
  text = replaced(text, "@PID@", std::to_string(::getpid()));
  text = replaced(text, "@R@", std::to_string(world.ids[0]));
  text = replaced(text, "@DR@", deviceText(world.devices[0]));
  text = replaced(text, "@D0@", deviceText(world.devices[1]));
  text = replaced(text, "@D1@", deviceText(world.devices[2]));
  for (std::size_t i = 0; i < 4; i++) {
    text = replaced(text, "@M" + std::to_string(i) + "@",
                    std::to_string(world.ids[i + 1]));
    text = replaced(text, "@B" + std::to_string(i) + "@",
                    i < world.bindIds.size() ? std::to_string(world.bindIds[i])
                                             : std::string("0"));
  }
  return text;
}

// Writes `text` to the file at `path` (in `dir`), made if missing.
bool writeFile(const std::string& path, std::string_view text,
               int dir = AT_FDCWD) {
  const int fd = ::openat(
      dir, path.c_str(),
      O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) break;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0 && text.empty();
}

// The whole of the file `name` in `dir` (or AT_FDCWD), or nothing where it
// cannot be read.
std::optional<std::string> readFileAt(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char block[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, block, sizeof block)) > 0) {
    text.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

std::optional<std::string> readFile(const std::string& path) {
  return readFileAt(AT_FDCWD, path.c_str());
}

struct Status {
  unsigned int type = 0;  // S_IFMT's bits
  std::uint64_t mountId = 0;
  dev_t device = 0;
};

std::optional<Status> statusOf(const std::string& path) {
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_MNT_ID, &status) != 0 ||
      (status.stx_mask & STATX_MNT_ID) == 0) {
    return std::nullopt;
  }
  return Status{static_cast<unsigned int>(status.stx_mode & S_IFMT),
                status.stx_mnt_id,
                makedev(status.stx_dev_major, status.stx_dev_minor)};
}

// The process's open descriptors, to find one left open.
std::set<int> openDescriptors() {
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) violated("cannot list /proc/self/fd");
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

// Runs `judge` as the process would, but with the tree's top as its root:
// the made-up /proc/self files there, every mount point below it.
template <typename Judge>
void inWorld(const Plan& faults, Judge judge) {
  if (::chroot(world.top.c_str()) != 0) violated("cannot chroot");
  plan = faults;
  plan.active = true;
  judging = true;
  judge();
  judging = false;
  plan = {};
  if (::fchdir(world.realRoot) != 0 || ::chroot(".") != 0 ||
      ::fchdir(world.cwd) != 0) {
    violated("cannot leave the made-up tree");
  }
}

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
  const auto unitStatus = statusOf(top);
  if (world.unit < 0 || !unitStatus || !tmpfs(top)) {
    return failed("mount a tmpfs over " + top);
  }
  world.unitId = unitStatus->mountId;
  world.unitDevice = unitStatus->device;
  std::error_code error;
  for (const char* dir : {"proc/self", "m0", "m1", "m2", "m3"}) {
    std::filesystem::create_directories(top + "/" + dir, error);
  }
  // The sanitizers' reports read the process's maps, also while the
  // judgement runs with the tree as its root.
  world.mountinfo = ::open((top + "/proc/self/mountinfo").c_str(),
                           O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  world.cgroup = ::open((top + "/proc/self/cgroup").c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (world.mountinfo < 0 || world.cgroup < 0 ||
      !writeFile(top + "/proc/self/maps", "") ||
      ::mount("/proc/self/maps", (top + "/proc/self/maps").c_str(), nullptr,
              MS_BIND, nullptr) != 0 ||
      !tmpfs(top + "/m0") || !tmpfs(top + "/m1") ||
      !std::filesystem::create_directory(top + "/m0/sub", error) ||
      ::mount((top + "/m0").c_str(), (top + "/m2").c_str(), nullptr, MS_BIND,
              nullptr) != 0 ||
      ::mount((top + "/m0/sub").c_str(), (top + "/m3").c_str(), nullptr,
              MS_BIND, nullptr) != 0) {
    return failed("the made-up tree's mounts");
  }
  const char* points[] = {"", "/m0", "/m1", "/m2", "/m3"};
  for (std::size_t i = 0; i < 5; i++) {
    const auto status = statusOf(top + points[i]);
    if (!status) return failed("statx of a mount (Linux 5.8 tells its ID)");
    world.ids[i] = status->mountId;
    world.devices[i] = status->device;
  }
  world.realRoot = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  world.cwd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (world.realRoot < 0 || world.cwd < 0) {
    return failed("open the roots");
  }
  // chroot(2) itself is tried once here, where a failure can still be told.
  if (::chroot(top.c_str()) != 0) return failed("chroot");
  if (::fchdir(world.realRoot) != 0 || ::chroot(".") != 0 ||
      ::fchdir(world.cwd) != 0) {
    violated("cannot leave the made-up tree");
  }
  return true;
}

// Takes away what an input laid there, the last first.
void clearWorld() {
  for (auto laid = world.laid.rbegin(); laid != world.laid.rend(); ++laid) {
    const char* path = laid->path.c_str();
    if (laid->mount ? ::umount2(path, MNT_DETACH) != 0
                    : ::unlink(path) != 0 && ::rmdir(path) != 0) {
      violated("cannot take away what the input laid: " + laid->path + ": " +
               std::strerror(errno));
    }
  }
  world.laid.clear();
  world.bindIds.clear();
  world.bindDevices.clear();
}

// ---- The files read one by one, in a directory of their own

Mount unitMount(bool v2, bool ofAnotherMount) {
  Mount mount;
  mount.id = world.unitId + (ofAnotherMount ? 1 : 0);
  mount.device = world.unitDevice;
  mount.v2 = v2;
  return mount;
}

void writeUnitFile(const char* name, std::string_view text) {
  if (!writeFile(name, text, world.unit)) {
    violated(std::string("cannot write ") + name);
  }
}

std::uint64_t numberOf(std::string_view text) {
  const std::vector<std::string> lines = linesOf(text, sizeof buffers.file);
  if (lines.empty()) return kNoLimit;
  return unsignedIn(lines[0], UINT64_MAX).value_or(kNoLimit);
}

// v1's memory.stat: the last of each of the two figures that reads as a
// number counts.
std::uint64_t statLimit(std::string_view text, std::uint64_t swap) {
  std::uint64_t memory = kNoLimit;
  std::uint64_t memoryAndSwap = kNoLimit;
  for (std::string line : linesOf(text, sizeof buffers.file)) {
    const std::string key = cut(line, ' ');
    const auto value = unsignedIn(line, UINT64_MAX);
    if (key == "hierarchical_memory_limit" && value) memory = *value;
    if (key == "hierarchical_memsw_limit" && value) memoryAndSwap = *value;
  }
  return std::min(saturatingAdd(memory, swap), memoryAndSwap);
}

bool listsPid(std::string_view text) {
  for (const std::string& line : linesOf(text, sizeof buffers.file)) {
    if (longIn(line) == static_cast<long>(::getpid())) return true;
  }
  return false;
}

void checkCgroupFiles(std::string_view data) {
  const std::string text = filledIn(std::string(data));
  const std::uint64_t hash = hashOf(data, 2);
  const std::uint64_t swap = (hash & 1) != 0 ? 0 : hash >> 3;
  const bool ofAnotherMount = (hash >> 1) % 8 == 0;
  const std::string afterFirstLine =
      text.substr(std::min(text.size(), text.find('\n') + 1));

  // v1: memory.stat.
  writeUnitFile("memory.stat", text);
  Plan faults = planFor(hash >> 2, text.size());
  faults.failingName = "memory.stat";
  plan = faults;
  std::uint64_t got =
      cgroupLimit(world.unit, unitMount(false, ofAnotherMount), swap);
  plan = {};
  std::uint64_t expected =
      ofAnotherMount ? kNoLimit
                     : statLimit(std::string_view(text).substr(
                                     0, std::min(text.size(), faults.failAt)),
                                 swap);
  expect(got == expected, [&] {
    return std::string("memory.stat " + shown(text) + " with swap " +
                       shown(swap) + " gave " + shown(got) + ", not " +
                       shown(expected));
  });

  // v2: memory.max and memory.swap.max.
  writeUnitFile("memory.max", text);
  writeUnitFile("memory.swap.max", afterFirstLine);
  const bool swapFails = (hash >> 5) % 2 == 0;
  const std::string& failing = swapFails ? afterFirstLine : text;
  faults = planFor(hash >> 6, failing.size());
  faults.failingName = swapFails ? "memory.swap.max" : "memory.max";
  const auto upTo = [&](const std::string& file) {
    return std::string_view(file).substr(
        0,
        &file == &failing ? std::min(file.size(), faults.failAt) : file.size());
  };
  plan = faults;
  got = cgroupLimit(world.unit, unitMount(true, ofAnotherMount), swap);
  plan = {};
  expected =
      ofAnotherMount
          ? kNoLimit
          : saturatingAdd(numberOf(upTo(text)),
                          std::min(numberOf(upTo(afterFirstLine)), swap));
  expect(got == expected, [&] {
    return std::string("memory.max " + shown(text) + ", memory.swap.max " +
                       shown(afterFirstLine) + " with swap " + shown(swap) +
                       " gave " + shown(got) + ", not " + shown(expected));
  });

  // cgroup.procs, and cgroup.threads where it cannot be read.
  writeUnitFile("cgroup.procs", text);
  const std::string threads =
      (hash >> 7) % 2 == 0 ? afterFirstLine : std::to_string(::getpid()) + "\n";
  writeUnitFile("cgroup.threads", threads);
  faults = planFor(hash >> 9, text.size());
  faults.failingName = "cgroup.procs";
  plan = faults;
  const bool holds =
      holdsThisProcess(world.unit, unitMount(false, ofAnotherMount));
  plan = {};
  const bool procsHold = listsPid(
      std::string_view(text).substr(0, std::min(text.size(), faults.failAt)));
  const bool shouldHold =
      !ofAnotherMount &&
      (procsHold || (faults.failAt <= text.size() && listsPid(threads)));
  expect(holds == shouldHold, [&] {
    return std::string("cgroup.procs " + shown(text) + ", cgroup.threads " +
                       shown(threads) + " (read error at byte " +
                       std::to_string(faults.failAt) +
                       "): holdsThisProcess is " + (holds ? "true" : "false"));
  });
}

// ---- /proc/self/cgroup

void checkCgroupLines(std::string_view data) {
  const std::string text = filledIn(std::string(data));
  if (!fill(world.cgroup, text)) {
    violated("cannot write proc/self/cgroup");
  }
  Plan faults = planFor(hashOf(data, 3), text.size());
  faults.failingName = "cgroup";
  std::string_view paths[2] = {"unchanged", "unchanged"};
  inWorld(faults, [&] {
    paths[0] = paths[1] = {};
    findCgroupPaths(paths);
  });
  std::optional<std::string> expected[2];
  for (std::string line : linesOf(std::string_view(text).substr(
                                      0, std::min(text.size(), faults.failAt)),
                                  sizeof buffers.cgroupLines)) {
    const std::string id = cut(line, ':');
    const std::string controllers = cut(line, ':');
    const bool v2 = id == "0" && controllers.empty();
    if (v2 || namesMemory(controllers)) {
      expected[v2 ? 1 : 0] = pathOf(line, false, PATH_MAX);
    }
  }
  for (std::size_t v = 0; v < 2; v++) {
    expect(paths[v] == expected[v].value_or("") &&
               (paths[v].empty() || paths[v].starts_with('/')),
           [&] {
             return std::string(
                 "/proc/self/cgroup " + shown(text) + " (read error at byte " +
                 std::to_string(faults.failAt) + ") gave the v" +
                 std::to_string(v + 1) + " path " + shown(paths[v]) + ", not " +
                 shown(expected[v].value_or("")));
           });
  }
}

// ---- The whole judgement over a made-up tree

struct Entry {
  enum class Kind { kFile, kDir, kFifo, kZero, kBind } kind;
  std::string path;
  std::string from;  // a bind mount's source
  std::string text;  // a file's
};

struct Tree {
  std::string mountinfo;
  std::string cgroup;
  std::vector<Entry> entries;
  std::uint64_t swap = 0;
  std::uint64_t lowest = kNoLimit;
  bool machine = false;
  Plan faults;
};

// A path below the top, as an input may name one: no way up or out, and not
// into /proc, whose files the texts give.
bool safe(std::string_view path) {
  if (path.empty() || path.size() > 200) return false;
  const std::vector<std::string> names = split(path, '/');
  if (names.size() > 24 || names[0] == "proc") return false;
  for (const std::string& name : names) {
    if (name.empty() || name == "." || name == ".." ||
        name.find('\0') != name.npos) {
      return false;
    }
  }
  return true;
}

// A word of a section's line, with "\ooo" for a byte as in mountinfo: a
// space in a path is "\040".
std::string unescaped(std::string_view word) {
  std::string text;
  for (std::size_t i = 0; i < word.size(); i++) {
    const std::string_view digits = word.substr(i + 1, 3);
    if (word[i] == '\\' && digits.size() == 3 &&
        std::all_of(digits.begin(), digits.end(),
                    [](char c) { return c >= '0' && c <= '7'; })) {
      text += static_cast<char>(std::stoi(std::string(digits), nullptr, 8));
      i += 3;
    } else {
      text += word[i];
    }
  }
  return text;
}

// The made-up /proc/self files, which a bind mount may cover.
bool overProc(std::string_view path) {
  return path == "proc/self/mountinfo" || path == "proc/self/cgroup";
}

std::optional<Tree> treeOf(std::string_view data) {
  if (!data.starts_with("== mountinfo\n") &&
      data.find("\n== mountinfo\n") == data.npos) {
    return std::nullopt;
  }
  Tree tree;
  std::string* text = nullptr;  // the section that lines go to
  std::size_t binds = 0;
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
    text = nullptr;
    std::vector<std::string> words = split(line.substr(3), ' ');
    const std::string& what = words[0];
    const std::string first = words.size() > 1 ? unescaped(words[1]) : "";
    const std::string second = words.size() > 2 ? unescaped(words[2]) : "";
    const auto number = [](const std::string& word, std::uint64_t otherwise) {
      return unsignedIn(word, UINT64_MAX).value_or(otherwise);
    };
    const auto small = [](const std::string& word, int otherwise) {
      const auto value = unsignedIn(word, 1 << 20);
      return value ? static_cast<int>(*value) : otherwise;
    };
    if (what == "mountinfo") {
      text = &tree.mountinfo;
    } else if (what == "cgroup") {
      text = &tree.cgroup;
    } else if (tree.entries.size() >= 64) {
      continue;
    } else if (what == "file" && safe(first)) {
      tree.entries.push_back({Entry::Kind::kFile, first, "", ""});
      text = &tree.entries.back().text;
    } else if (what == "dir" && safe(first)) {
      tree.entries.push_back({Entry::Kind::kDir, first, "", ""});
    } else if (what == "fifo" && safe(first)) {
      tree.entries.push_back({Entry::Kind::kFifo, first, "", ""});
    } else if (what == "zero" && (safe(first) || overProc(first))) {
      tree.entries.push_back({Entry::Kind::kZero, first, "", ""});
    } else if (what == "bind" && safe(first) &&
               (safe(second) || overProc(second)) && binds < 4) {
      binds++;
      tree.entries.push_back({Entry::Kind::kBind, second, first, ""});
    } else if (what == "swap") {
      tree.swap = number(first, 0);
    } else if (what == "lowest") {
      tree.lowest = number(first, kNoLimit);
    } else if (what == "machine") {
      tree.machine = true;
    } else if (what == "failread" && !first.empty()) {
      if (first.starts_with('#')) {
        tree.faults.failingFile = small(first.substr(1), -1);
      } else {
        tree.faults.failingName = first;
      }
      tree.faults.failAt = number(second, 0);
      if (words.size() > 3) tree.faults.error = small(words[3], EIO);
    } else if (what == "failstatx") {
      tree.faults.failingStatx = small(first, -1);
    } else if (what == "failopen") {
      tree.faults.failingOpen = small(first, -1);
      if (!second.empty()) tree.faults.openError = small(second, ENOENT);
    } else if (what == "interrupt") {
      tree.faults.interrupts = number(first, 0);
    } else if (what == "chunk") {
      tree.faults.chunk = number(first, 0);
    } else if (what == "nomountid") {
      tree.faults.hideMountIds = true;
    }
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

// Lays the tree's entries; what cannot be laid is left out.
void lay(const Tree& tree) {
  for (const Entry& entry : tree.entries) {
    const std::string path = world.top + "/" + entry.path;
    if (!makeDirectories(entry.path, entry.kind == Entry::Kind::kDir)) {
      continue;
    }
    switch (entry.kind) {
      case Entry::Kind::kFile:
        if (makeFile(path)) writeFile(path, filledIn(entry.text));
        break;
      case Entry::Kind::kDir:
        break;
      case Entry::Kind::kFifo:
        if (::mkfifo(path.c_str(), 0644) == 0) {
          world.laid.push_back({path, false});
        }
        break;
      case Entry::Kind::kZero: {
        const auto target = statusOf(path);
        if ((target ? target->type == S_IFREG : makeFile(path)) &&
            ::mount("/dev/zero", path.c_str(), nullptr, MS_BIND, nullptr) ==
                0) {
          world.laid.push_back({path, true});
        }
        break;
      }
      case Entry::Kind::kBind: {
        const std::string from = world.top + "/" + entry.from;
        const auto source = statusOf(from);
        if (!source) break;
        // A directory over a directory, anything else over anything else.
        const auto target = statusOf(path);
        const bool there =
            target
                ? (target->type == S_IFDIR) == (source->type == S_IFDIR)
                : (source->type == S_IFDIR ? makeDirectories(entry.path, true)
                                           : makeFile(path));
        if (!there || ::mount(from.c_str(), path.c_str(), nullptr, MS_BIND,
                              nullptr) != 0) {
          break;
        }
        world.laid.push_back({path, true});
        if (const auto bound = statusOf(path)) {
          world.bindIds.push_back(bound->mountId);
          world.bindDevices.push_back(bound->device);
        }
        break;
      }
    }
  }
}

// Every limit that the tree holds for the process: for each directory that
// could be a mount's top, and each below it on the same mount that holds
// the process, v2's lowest limit from the top down to it and v1's
// hierarchical figure of its own, each file read only if it is a regular
// file of that mount. "The same mount" is the same mount ID, or, where the
// judgement is told none, the same device. With faults, also what a read
// error or a failed open could leave of each: a limit missing, or fewer
// lines of memory.stat.
class Limits {
 public:
  Limits(std::uint64_t swap, bool byDevice, bool faulty)
      : swap_(swap), byDevice_(byDevice), faulty_(faulty) {
    collect(AT_FDCWD, world.top.c_str(), 0);
    for (std::size_t top = 0; top < nodes_.size(); top++) {
      walk(top, nodes_[top].key, {});
    }
  }

  const std::set<std::uint64_t>& all() const { return limits_; }

 private:
  // A directory, and what its files allow where it holds the process.
  struct Node {
    std::uint64_t key = 0;
    std::vector<std::size_t> children;
    std::optional<std::string> files[5];  // as kFiles names them
    std::set<std::uint64_t> own;          // v2's own limits
    bool holds = false;
    std::set<std::uint64_t> stat;  // v1's figures
  };

  static constexpr const char* kFiles[] = {"memory.max", "memory.swap.max",
                                           "memory.stat", "cgroup.procs",
                                           "cgroup.threads"};

  std::uint64_t keyOf(const struct statx& status) const {
    return byDevice_ ? makedev(status.stx_dev_major, status.stx_dev_minor)
                     : status.stx_mnt_id;
  }

  // Reads the directory `name` in `parent`, and those below it.
  std::size_t collect(int parent, const char* name, int depth) {
    const std::size_t at = nodes_.size();
    nodes_.emplace_back();
    const int fd =
        ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct statx status {};
    if (fd < 0) return at;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr || ::statx(fd, "", AT_EMPTY_PATH,
                                  STATX_TYPE | STATX_MNT_ID, &status) != 0) {
      dir == nullptr ? ::close(fd) : ::closedir(dir);
      return at;
    }
    nodes_[at].key = keyOf(status);
    std::vector<std::string> children;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view entryName = entry->d_name;
      if (entryName == "." || entryName == "..") continue;
      if (entry->d_type == DT_DIR) {
        children.emplace_back(entryName);
        continue;
      }
      for (std::size_t i = 0; i < std::size(kFiles); i++) {
        if (entryName != kFiles[i]) continue;
        // Only a regular file of the directory's own mount counts.
        struct statx file {};
        if (::statx(fd, kFiles[i], AT_SYMLINK_NOFOLLOW,
                    STATX_TYPE | STATX_MNT_ID, &file) == 0 &&
            (file.stx_mode & S_IFMT) == S_IFREG &&
            keyOf(file) == nodes_[at].key) {
          nodes_[at].files[i] = contentOf(fd, kFiles[i]);
        }
      }
    }
    read(nodes_[at]);
    if (depth < 40 && nodes_.size() < 2000) {
      for (const std::string& child : children) {
        const std::size_t index = collect(fd, child.c_str(), depth + 1);
        nodes_[at].children.push_back(index);
      }
    }
    ::closedir(dir);
    return at;
  }

  static std::optional<std::string> contentOf(int dir, const char* name) {
    return readFileAt(dir, name);
  }

  // A v2 cgroup's own limits (with faults, also what either missing
  // gives), whether it holds the process (with faults, in cgroup.threads
  // too), and v1's figures (with faults, also of memory.stat cut after any
  // of its lines).
  void read(Node& dir) const {
    const auto& [max, swapMax, stat, procs, threads] = dir.files;
    const std::uint64_t memory = max ? numberOf(*max) : kNoLimit;
    const std::uint64_t swap = swapMax ? numberOf(*swapMax) : kNoLimit;
    dir.own = {saturatingAdd(memory, std::min(swap, swap_))};
    if (faulty_) {
      dir.own.insert(saturatingAdd(kNoLimit, std::min(swap, swap_)));
      dir.own.insert(saturatingAdd(memory, swap_));
      dir.own.insert(kNoLimit);
    }
    dir.holds = (procs && listsPid(*procs)) ||
                (faulty_ && threads && listsPid(*threads));
    if (stat) {
      dir.stat.insert(statLimit(*stat, swap_));
      if (faulty_) {
        dir.stat.insert(statLimit("", swap_));
        for (std::size_t end = stat->find('\n'); end != stat->npos;
             end = stat->find('\n', end + 1)) {
          dir.stat.insert(statLimit(stat->substr(0, end + 1), swap_));
        }
      }
    }
  }

  // `chain` is what each directory from the top down to `at`'s parent
  // allows, alone.
  void walk(std::size_t at, std::uint64_t key,
            std::vector<const std::set<std::uint64_t>*> chain) {
    const Node& dir = nodes_[at];
    if (dir.key != key) return;
    chain.push_back(&dir.own);
    if (dir.holds) {
      // v2: the lowest of each level's; with faults, any level's may be the
      // one that counts, every other one lost.
      std::uint64_t lowest = kNoLimit;
      for (const auto* level : chain) {
        lowest = std::min(lowest, *level->begin());
        if (faulty_) limits_.insert(level->begin(), level->end());
      }
      limits_.insert(lowest);
      limits_.insert(dir.stat.begin(), dir.stat.end());
    }
    for (const std::size_t child : dir.children) walk(child, key, chain);
  }

  std::uint64_t swap_;
  bool byDevice_;
  bool faulty_;
  std::vector<Node> nodes_;
  std::set<std::uint64_t> limits_;
};

// The judgement as its rules have it, read plainly off the tree, where
// every text it acts on is one a kernel could write: the results it may
// give (more than one where a namespace search finds the process's cgroup
// below more than one directory, as the first found counts); none where a
// text is not a kernel's. Each mountinfo line of a memory hierarchy whose
// cgroup path the process has: its root and point decoded; where the root
// shows the path (placeOf), the point must be a directory of that mount
// (its ID, or its device where none is told); a namespace search (once a
// version, for one depth at a time) finds the directories `depth` below the
// top, of that mount, below which the way leads to a cgroup holding the
// process; down the way, each directory of that mount, v2 takes each
// level's own limits, v1 the last one's memory.stat. A limit counts where
// it is below the lowest so far and the cgroup lists the process.
class Rules {
 public:
  Rules(std::uint64_t swap, bool byDevice) : swap_(swap), byDevice_(byDevice) {}

  std::optional<std::set<std::uint64_t>> results(const std::string& mountinfo,
                                                 const std::string& cgroup,
                                                 std::uint64_t lowest) {
    std::optional<std::string> paths[2];
    for (std::string line : linesOf(cgroup, sizeof buffers.cgroupLines)) {
      const std::string id = cut(line, ':');
      const std::string controllers = cut(line, ':');
      const bool v2 = id == "0" && controllers.empty();
      if (v2 || namesMemory(controllers)) {
        paths[v2 ? 1 : 0] = pathOf(line, false, PATH_MAX);
      }
    }
    std::set<std::uint64_t> results = {lowest};
    for (const std::string& line :
         linesOf(mountinfo, sizeof buffers.mountinfo)) {
      const auto mount = kernelMount(line);
      Mount parsed;
      if (!mount) {
        if (parseMount(line, parsed)) return std::nullopt;
        continue;
      }
      if (!mount->memory || !paths[mount->v2 ? 1 : 0]) continue;
      const auto values = limitsThrough(*mount, *paths[mount->v2 ? 1 : 0]);
      if (!values) return std::nullopt;
      std::set<std::uint64_t> next;
      for (const std::uint64_t before : results) {
        for (const std::uint64_t value : *values) {
          next.insert(std::min(before, value));
        }
      }
      results = std::move(next);
    }
    return results;
  }

 private:
  std::uint64_t keyOf(const Status& status) const {
    return byDevice_ ? status.device : status.mountId;
  }

  // Whether `path` is a directory of the mount `key`.
  bool isDirectoryOf(const std::string& path, std::uint64_t key) const {
    const auto status = statusOf(path);
    return status && status->type == S_IFDIR && keyOf(*status) == key;
  }

  std::optional<std::string> fileOf(const std::string& dir, const char* name,
                                    std::uint64_t key) const {
    const std::string path = dir + "/" + name;
    const auto status = statusOf(path);
    if (!status || status->type != S_IFREG || keyOf(*status) != key) {
      return std::nullopt;
    }
    return readFile(path);
  }

  std::uint64_t numberIn(const std::string& dir, const char* name,
                         std::uint64_t key) const {
    const auto text = fileOf(dir, name, key);
    return text ? numberOf(*text) : kNoLimit;
  }

  // What the cgroup `way` below `top` gives: its limit where it holds the
  // process, else none.
  std::uint64_t limitDown(const std::string& top, std::string_view way,
                          std::uint64_t key, bool v2) const {
    std::string dir = top;
    std::uint64_t limit = kNoLimit;
    for (const std::string& name : split(way, '/')) {
      if (!name.empty()) dir += "/" + name;
      if (!isDirectoryOf(dir, key)) return kNoLimit;
      if (v2) {
        limit = std::min(
            limit, saturatingAdd(
                       numberIn(dir, "memory.max", key),
                       std::min(numberIn(dir, "memory.swap.max", key), swap_)));
      }
    }
    if (!v2) {
      const auto stat = fileOf(dir, "memory.stat", key);
      limit = stat ? statLimit(*stat, swap_) : kNoLimit;
    }
    const auto procs = fileOf(dir, "cgroup.procs", key);
    return procs && listsPid(*procs) ? limit : kNoLimit;
  }

  // The ways from `top` down `depth` directories of the mount, then down
  // `way`, to a cgroup that holds the process.
  void find(const std::string& top, const std::string& below, int depth,
            const std::string& way, std::uint64_t key,
            std::vector<std::string>& found) const {
    if (depth == 0) {
      std::string dir = top + below;
      bool down = true;
      for (const std::string& name : split(way, '/')) {
        if (!name.empty()) dir += "/" + name;
        down = down && isDirectoryOf(dir, key);
      }
      const auto procs = fileOf(dir, "cgroup.procs", key);
      if (down && procs && listsPid(*procs)) found.push_back(below + way);
      return;
    }
    DIR* listing = ::opendir((top + below).c_str());
    if (listing == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : names) {
      if (isDirectoryOf(top + below + "/" + name, key)) {
        find(top, below + "/" + name, depth - 1, way, key, found);
      }
    }
  }

  std::optional<std::set<std::uint64_t>> limitsThrough(
      const KernelMount& mount, const std::string& path) {
    const auto root = pathOf(mount.root, true, PATH_MAX);
    const auto point = pathOf(mount.point, true, PATH_MAX);
    if (!root || !point) return std::set<std::uint64_t>{kNoLimit};
    // A point the kernel would write names each directory once, plainly:
    // only such a one is found here as the judgement finds it.
    if (*point != "/") {
      for (const std::string& name :
           split(std::string_view(*point).substr(1), '/')) {
        if (name.empty() || name == "." || name == "..") return std::nullopt;
      }
    }
    const auto place = placeOf(*root, path);
    if (!place) return std::nullopt;
    if (!*place) return std::set<std::uint64_t>{kNoLimit};
    const std::uint64_t key =
        byDevice_ ? makedev(mount.major, mount.minor) : mount.id;
    const std::string top = world.top + (*point == "/" ? "" : *point);
    if (!isDirectoryOf(top, key)) return std::set<std::uint64_t>{kNoLimit};
    std::vector<std::string> ways = {(*place)->way};
    if ((*place)->depth > 0) {
      Search& search = searches_[mount.v2 ? 1 : 0];
      if (search.depth != (*place)->depth) {
        search = {(*place)->depth, {}};
        find(top, "", search.depth, (*place)->way, key, search.ways);
      }
      ways = search.ways;
    }
    std::set<std::uint64_t> limits;
    for (const std::string& way : ways) {
      limits.insert(limitDown(top, way, key, mount.v2));
    }
    if (limits.empty()) limits.insert(kNoLimit);
    return limits;
  }

  struct Search {
    int depth = -1;
    std::vector<std::string> ways;
  };

  std::uint64_t swap_;
  bool byDevice_;
  Search searches_[2];
};

void checkJudgement(const Tree& tree, std::string_view input) {
  lay(tree);
  const std::string mountinfo = filledIn(tree.mountinfo);
  const std::string cgroup = filledIn(tree.cgroup);
  if (!fill(world.mountinfo, mountinfo) || !fill(world.cgroup, cgroup)) {
    violated("cannot write the made-up /proc/self files");
  }
  std::uint64_t swap = tree.swap;
  std::uint64_t lowest = tree.lowest;
  if (tree.machine) {
    struct sysinfo machine {};
    if (::sysinfo(&machine) != 0) {
      swap = 0;
      lowest = kNoLimit;
    } else {
      const std::uint64_t unit = machine.mem_unit;
      swap = machine.totalswap * unit;
      const std::uint64_t memory = machine.totalram * unit + swap;
      lowest = memory == 0 ? kNoLimit : memory;
    }
  }
  const Limits limits(swap, tree.faults.hideMountIds, tree.faults.faulty());
  for (const std::string& line : split(mountinfo, '\n')) checkMountLine(line);
  // The /proc/self files as the judgement finds them, where the tree may
  // have laid another file over them: only a regular file is read.
  const auto seen = [](const char* name) {
    const std::string path = world.top + "/proc/self/" + name;
    const auto status = statusOf(path);
    return status && status->type == S_IFREG ? readFile(path).value_or("") : "";
  };
  const auto ruled =
      tree.faults.faulty()
          ? std::nullopt
          : Rules(swap, tree.faults.hideMountIds)
                .results(seen("mountinfo"), seen("cgroup"), lowest);

  const std::set<int> before = openDescriptors();
  allocations = 0;
  searches[0] = searches[1] = {};  // the program judges once a run
  std::uint64_t limit = 0;
  inWorld(tree.faults, [&] {
    limit = tree.machine ? memoryLimit() : memoryCgroupsLimit(swap, lowest);
  });
  const std::set<int> after = openDescriptors();

  const auto context = [&] {
    std::string held;
    for (const std::uint64_t each : limits.all()) held += " " + shown(each);
    std::string rules = ruled ? "" : "; no plain reading";
    for (const std::uint64_t each : ruled.value_or(std::set<std::uint64_t>{})) {
      rules += (rules.empty() ? "; its rules give " : " ") + shown(each);
    }
    return " (with swap " + shown(swap) + ", lowest " + shown(lowest) +
           "; the tree holds:" + held + rules + ") for " + shown(input);
  };
  if (std::getenv("JUDGEMENT_FUZZ_SHOW") != nullptr) {
    std::fprintf(stderr, "judgement-fuzz: the judgement gave %s%s\n",
                 shown(limit).c_str(), context().c_str());
  }
  expect(allocations == 0, [&] {
    return std::string("the judgement allocated " +
                       std::to_string(allocations) + " times" + context());
  });
  expect(before == after, [&] {
    return std::string("the judgement left a descriptor open" + context());
  });
  expect(!ruled || ruled->count(limit) != 0, [&] {
    std::string results;
    for (const std::uint64_t each : *ruled) results += " " + shown(each);
    return "the judgement gave " + shown(limit) + ", where its rules give" +
           results + context();
  });
  expect(limit <= lowest && (limit == lowest || limits.all().count(limit) != 0),
         [&] {
           return std::string(
               "the judgement gave " + shown(limit) +
               ", a limit the tree does not hold for the process" + context());
         });
}

// ---- The input

void fuzzOne(std::string_view data) {
  // One by one, on the whole input and on each line.
  std::vector<std::string> lines = split(data, '\n');
  const std::uint64_t hash = hashOf(data, 0);
  checkTake(data, static_cast<char>(hash));
  checkTake(data, ' ');
  checkNumbers(data);
  checkHoldsMemory(data);
  checkCopyPath<PATH_MAX>(data, true);
  checkCopyPath<PATH_MAX>(data, false);
  checkRoundTrip(data);
  for (std::size_t i = 0; i < lines.size() && i < 64; i++) {
    const std::string& line = lines[i];
    checkTake(line, ':');
    checkNumbers(line);
    checkHoldsMemory(line);
    checkCopyPath<8>(line, true);
    checkCopyPath<8>(line, false);
    checkCopyPath<PATH_MAX>(line, true);
    checkMountLine(line);
    if (i + 1 < lines.size()) {
      std::string_view root;
      std::string_view path;
      // locate() takes the paths that copyPath gives.
      if (copyPath(line, true, buffers.root, root) &&
          copyPath(lines[i + 1], false, buffers.paths[0], path)) {
        checkLocate(root, path);
      }
      if (copyPath("/" + line, true, buffers.root, root) &&
          copyPath("/" + lines[i + 1], false, buffers.paths[0], path)) {
        checkLocate(root, path);
      }
    }
  }
  checkMadeUpMountLine(lines, hash);
  checkLines(data);
  if (!ready()) return;
  checkCgroupFiles(data);
  checkCgroupLines(data);
  // The whole judgement: over the tree the input describes, else with the
  // input as both /proc/self files over the bare tree.
  Tree tree;
  if (auto described = treeOf(data)) {
    tree = std::move(*described);
  } else {
    tree.mountinfo = tree.cgroup = std::string(data);
    tree.swap = (hash & 0x100) != 0 ? 0 : hash >> 20;
    tree.lowest = (hash & 0x200) != 0 ? kNoLimit : hash >> 10;
    tree.faults = planFor(hash >> 3, data.size());
    tree.faults.failingFile = static_cast<int>((hash >> 50) % 8);
    if ((hash >> 53) % 8 == 0) {
      tree.faults.failingStatx = static_cast<int>((hash >> 56) % 8);
    }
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
  using fuzzing::world;
  // A report's stack is symbolized by a process started now, while the
  // process's root is its own, and the modules are listed now too.
  char frame[256];
  __sanitizer_symbolize_pc(reinterpret_cast<void*>(&LLVMFuzzerInitialize),
                           "%p %F %L", frame, sizeof frame);
  fuzzing::memfd = ::memfd_create("judgement-fuzz", MFD_CLOEXEC);
  if (fuzzing::memfd < 0) {
    std::perror("judgement-fuzz: memfd_create");
    std::exit(1);
  }
  fuzzing::memfdName = "/proc/self/fd/" + std::to_string(fuzzing::memfd);
  if (__sanitizer_install_malloc_and_free_hooks(fuzzing::countAllocation,
                                                fuzzing::countNothing) == 0) {
    std::fputs("judgement-fuzz: cannot count allocations\n", stderr);
    std::exit(1);
  }
  if (!fuzzing::setUpWorld()) {
    std::fprintf(stderr,
                 "judgement-fuzz: no made-up tree (%s): the cgroup files, "
                 "/proc/self/cgroup and the whole judgement are not run\n",
                 world.why.c_str());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  fuzzing::fuzzOne({reinterpret_cast<const char*>(data), size});
  return 0;
}
