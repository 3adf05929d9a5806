// SPDX-License-Identifier: MIT
// Reads a count and that many integers, keeps each one in its own heap
// record reached through a heap array of record pointers, and prints their
// total.

// 64-bit file offsets on 32-bit systems too, so that no offset of standard
// input overflows where it is a file past 2 GiB.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64  // NOLINT(bugprone-reserved-identifier)
#endif

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <streambuf>
#include <string_view>

#if !defined(_WIN32) && __has_include(<unistd.h>) && __has_include(<poll.h>)
#define POSIX_CONSOLE 1
#include <poll.h>
#include <unistd.h>
#endif

#if defined(__linux__) && __has_include(<sys/sysinfo.h>) && \
    __has_include(<malloc.h>) && __has_include(<dlfcn.h>) && \
    __has_include(<dirent.h>) && __has_include(<fcntl.h>)
#define LINUX_MEMORY 1
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#endif

class Num {
 public:
  int value;
};

static_assert(std::numeric_limits<int>::digits == 31,
              "numbers are signed 32-bit integers");

namespace {

// What memoryLimit() gives where nothing limits the process, or nothing can
// be known of it.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

constexpr const char* kRead = "read standard input";
constexpr const char* kWrite = "write standard output";

// The first read or write of the console that failed: kRead or kWrite, and
// why, as an errno value (0 if nothing failed).
struct Failure {
  const char* what = nullptr;
  int error = 0;
};

// ---- The console on POSIX: descriptors 0 and 1 through buffers of our own

#ifdef POSIX_CONSOLE

// After a read or write failed with `error`, whether to try it again. A
// descriptor that the caller left non-blocking is waited on until it is
// `ready`, rather than switched to blocking: its flags are the caller's too.
bool retryAfter(int error, pollfd ready) {
  if (error == EINTR) return true;
  if (error != EAGAIN && error != EWOULDBLOCK) return false;
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Writes all of `bytes` to `fd`; 0, or why a write failed as an errno value.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      return ENOSPC;  // retried, it would take nothing again, forever
    } else if (!retryAfter(errno, {fd, POLLOUT, 0})) {
      return errno;
    }
  }
  return 0;
}

// Standard input and output for the dialogue, from construction to
// destruction: one streambuf serves both std::cin and std::cout, each way
// through a buffer of 64 KiB. Output is written out when it
// is flushed, when its buffer is full and just before more input is read:
// whenever the program may wait for input, every prompt so far is visible,
// yet numbers already waiting in a pipe cost no write each, as flushing
// before every read (a tied std::cin) would.
class Console : private std::streambuf {
 public:
  Console() {
    savedInput_ = std::cin.rdbuf(this);
    savedOutput_ = std::cout.rdbuf(this);
    savedTie_ = std::cin.tie(nullptr);
    setp(output_, output_ + sizeof output_);
  }

  ~Console() override {
    sync();
    giveBackUnread();
    std::cin.tie(savedTie_);
    std::cout.rdbuf(savedOutput_);
    std::cin.rdbuf(savedInput_);
  }

  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The first failure of the run so far.
  Failure failure() const { return failure_; }

  // Flushes and closes standard output, and returns the first failure of
  // the run. A network file system may report a write it could not store
  // only when the file is closed.
  Failure close() {
    sync();
    if (::close(STDOUT_FILENO) != 0) record(kWrite, errno);
    return failure_;
  }

 private:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Once output is lost, input counts as ended: the dialogue never waits
    // at a prompt nobody sees.
    if (sync() != 0) return traits_type::eof();
    ssize_t n = 0;
    while ((n = ::read(STDIN_FILENO, input_, sizeof input_)) < 0 &&
           retryAfter(errno, {STDIN_FILENO, POLLIN, 0})) {
    }
    // A read error ends input as its end does, and is reported at exit.
    if (n < 0) record(kRead, errno);
    if (n <= 0) return traits_type::eof();
    setg(input_, input_, input_ + n);
    return traits_type::to_int_type(*gptr());
  }

  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  int sync() override {
    const std::string_view pending(pbase(),
                                   static_cast<std::size_t>(pptr() - pbase()));
    setp(output_, output_ + sizeof output_);
    // After a failed write nothing more is written: what followed the gap
    // would pass for whole output. Nor is more input taken, even what the
    // buffer holds, so that a file's next reader starts where the dialogue
    // stopped: with all of a number that the buffer's end cut short.
    if (writeError_ == 0) {
      writeError_ = writeAll(STDOUT_FILENO, pending);
      if (writeError_ != 0) {
        record(kWrite, writeError_);
        untaken_ = egptr() - gptr();
        if (untaken_ == 0 && goesOnWithADigit()) untaken_ = numberAtTheEnd();
        setg(gptr(), gptr(), gptr());
      }
    }
    return writeError_ == 0 ? 0 : -1;
  }

  // How many of the characters consumed last may be the start of a number
  // that goes on past the buffer's end, all of it read: its sign and
  // digits.
  off_t numberAtTheEnd() const {
    const char* start = gptr();
    while (start > eback() && start[-1] >= '0' && start[-1] <= '9') start--;
    if (start > eback() && (start[-1] == '+' || start[-1] == '-')) start--;
    return gptr() - start;
  }

  // Whether standard input, a file, goes on with a digit, read without
  // taking it.
  static bool goesOnWithADigit() {
    const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    char next = 0;
    return at >= 0 && ::pread(STDIN_FILENO, &next, 1, at) == 1 && next >= '0' &&
           next <= '9';
  }

  void record(const char* what, int error) {
    if (failure_.error == 0) failure_ = {what, error};
  }

  // Moves a file's offset back to just after the last character consumed,
  // as C's stdio does at exit, so that the next reader of the file starts
  // there. On a pipe, socket or terminal lseek fails, harmlessly.
  void giveBackUnread() {
    const off_t unread = untaken_ + (egptr() - gptr());
    if (unread > 0) ::lseek(STDIN_FILENO, -unread, SEEK_CUR);
  }

  std::streambuf* savedInput_ = nullptr;
  std::streambuf* savedOutput_ = nullptr;
  std::ostream* savedTie_ = nullptr;
  int writeError_ = 0;
  off_t untaken_ = 0;  // left in the buffer when output was lost
  Failure failure_;
  // Static, so that a small stack limit still runs the dialogue.
  inline static char input_[64 * 1024];
  inline static char output_[64 * 1024];
};

void writeStandardError(std::string_view line) {
  writeAll(STDERR_FILENO, line);
}

// ---- The console elsewhere: the standard streams as they are

#else

// std::cin tied to std::cout. The streams keep no reason for a failure, and
// which failed first is not known: a failed write is reported first.
class Console {
 public:
  Failure failure() const {
    if (std::cout.fail() || std::ferror(stdout) != 0) return {kWrite, EIO};
    if (std::ferror(stdin) != 0) return {kRead, EIO};
    return {};
  }

  // Flushes standard output, but leaves it open: closing stdout would leave
  // std::cout's last flush at exit on a closed stream.
  Failure close() {
    std::cout.flush();
    return failure();
  }
};

void writeStandardError(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
}

#endif

// ---- The memory judgement on Linux: what the process can ever have

#ifdef LINUX_MEMORY

// The block the allocator hands out for one record: its usable part, found
// out by asking for one, and, where the allocator is the C library's own
// (the one sysinfo comes from, not one preloaded in its place; in a static
// program nothing can be preloaded), the size field that glibc keeps in
// front of it. Nothing else is counted, so that the figure stays a lower
// bound. The comparison needs a position-independent executable, as the
// build makes: elsewhere the executable's own stubs stand for both.
std::uint64_t recordBlock() {
  Num* probe = new (std::nothrow) Num;
  if (probe == nullptr) return sizeof(Num);
  std::uint64_t block = malloc_usable_size(probe);
  delete probe;
#ifdef __GLIBC__
  Dl_info allocator{};
  Dl_info library{};
  const bool linkedStatically =
      ::dladdr(reinterpret_cast<void*>(&::sysinfo), &library) == 0;
  if (linkedStatically ||
      (::dladdr(reinterpret_cast<void*>(&std::malloc), &allocator) != 0 &&
       allocator.dli_fbase == library.dli_fbase)) {
    block += sizeof(std::size_t);
  }
#endif
  return block;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > kNoLimit - b ? kNoLimit : a + b;
}

// The judgement allocates nothing, as reporting that memory ran out does
// not: every file is read through a descriptor into a fixed buffer and
// parsed in place, and every path is built in one of these.
class Path {
 public:
  // False, and the path marked too long to open, if `part` does not fit.
  bool append(std::string_view part) {
    if (part.size() > sizeof text_ - 1 - size_) {
      tooLong_ = true;
      return false;
    }
    std::memcpy(text_ + size_, part.data(), part.size());
    size_ += part.size();
    text_[size_] = '\0';
    return true;
  }
  void truncate(std::size_t size) {
    size_ = size;
    text_[size_] = '\0';
    tooLong_ = false;
  }
  void assign(std::string_view text) {
    truncate(0);
    append(text);
  }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {text_, size_}; }
  bool tooLong() const { return tooLong_; }
  // A path that fails to open where the whole one did not fit.
  const char* c_str() const { return tooLong_ ? "" : text_; }

 private:
  char text_[PATH_MAX];
  std::size_t size_ = 0;
  bool tooLong_ = false;
};

// A file's lines, read through a descriptor into `buffer`. A line longer
// than the buffer is skipped whole; none that the judgement needs can be.
class Lines {
 public:
  Lines(const char* path, char* buffer, std::size_t capacity)
      : fd_(::open(path, O_RDONLY | O_CLOEXEC)),
        buffer_(buffer),
        capacity_(capacity) {}
  ~Lines() {
    if (fd_ >= 0) ::close(fd_);
  }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  int fd() const { return fd_; }

  // The next line without its line end; false at the end or on an error.
  bool next(std::string_view& line) {
    bool skipping = false;
    for (;;) {
      const std::string_view pending(buffer_ + start_, end_ - start_);
      if (const auto newline = pending.find('\n');
          newline != std::string_view::npos) {
        start_ += newline + 1;
        if (skipping) {
          skipping = false;
          continue;
        }
        line = pending.substr(0, newline);
        return true;
      }
      if (ended_) {
        start_ = end_;
        line = pending;
        return !skipping && !pending.empty();
      }
      if (start_ == 0 && end_ == capacity_) {
        skipping = true;  // too long: dropped up to its line end
        end_ = 0;
      } else {
        std::memmove(buffer_, buffer_ + start_, end_ - start_);
        end_ -= start_;
      }
      start_ = 0;
      if (fd_ < 0) {
        ended_ = true;
        continue;
      }
      const ssize_t n = ::read(fd_, buffer_ + end_, capacity_ - end_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ended_ = true;
      if (n > 0) end_ += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  char* buffer_;
  std::size_t capacity_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

template <typename Number>
bool parse(std::string_view text, Number& number) {
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, number);
  return error == std::errc() && ptr == end;
}

// Whether the open file `fd` is on `device`, a mount's: the cgroup file
// system of that mount, not a file system of the user's laid over it, nor
// another mount at the same path.
bool onDevice(int fd, dev_t device) {
  struct stat status {};
  return fd >= 0 && ::fstat(fd, &status) == 0 && status.st_dev == device;
}

// The path of the file `name` ("/memory.max") in the directory `dir`.
const char* fileIn(const Path& dir, const char* name) {
  static Path file;
  file.assign(dir.view());
  file.append(name);
  return file.c_str();
}

// The number a cgroup file holds on its one line; kNoLimit for "max", a
// file missing, unreadable or not of the mount's device, or text that does
// not parse.
std::uint64_t numberIn(const Path& dir, const char* name, dev_t device) {
  char text[32];
  Lines lines(fileIn(dir, name), text, sizeof text);
  std::string_view line;
  std::uint64_t number = 0;
  if (!onDevice(lines.fd(), device) || !lines.next(line) ||
      !parse(line, number)) {
    return kNoLimit;
  }
  return number;
}

// Whether the cgroup directory `dir`, on `device`, holds this process.
bool holdsThisProcess(const Path& dir, dev_t device) {
  char buffer[4096];
  Lines lines(fileIn(dir, "/cgroup.procs"), buffer, sizeof buffer);
  if (!onDevice(lines.fd(), device)) return false;
  static const long self = ::getpid();
  long pid = 0;
  for (std::string_view line; lines.next(line);) {
    if (parse(line, pid) && pid == self) return true;
  }
  return false;
}

// A mount of a cgroup hierarchy that holds the memory controller, from a
// line of mountinfo.
struct CgroupMount {
  dev_t device = 0;
  std::string_view root;   // the cgroup the mount point shows, escaped
  std::string_view point;  // escaped
  bool v2 = false;
};

// Whether a comma-separated list of cgroup controllers or mount options
// names the memory controller.
bool holdsMemory(std::string_view list) {
  for (;;) {
    const auto comma = list.find(',');
    if (list.substr(0, comma) == "memory") return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// The fields of a mountinfo line, each followed by one space: "ID parent
// major:minor root point options [optional...] - type source options",
// where the source may be empty. False for a line of another file system.
bool parseCgroupMount(std::string_view line, CgroupMount& mount) {
  std::string_view fields[6];
  bool more = true;
  const auto nextField = [&]() {
    const auto space = line.find(' ');
    const std::string_view field = line.substr(0, space);
    more = space != std::string_view::npos;
    line.remove_prefix(more ? space + 1 : line.size());
    return field;
  };
  for (auto& field : fields) {
    if (!more) return false;
    field = nextField();
  }
  while (more && nextField() != "-") {
  }
  if (!more) return false;
  const std::string_view type = nextField();
  if (!more) return false;
  nextField();  // the source
  const std::string_view options = nextField();
  const bool v2 = type == "cgroup2";
  if (!v2 && (type != "cgroup" || !holdsMemory(options))) return false;
  const std::string_view device = fields[2];
  const auto colon = device.find(':');
  unsigned int deviceMajor = 0;
  unsigned int deviceMinor = 0;
  if (colon == std::string_view::npos ||
      !parse(device.substr(0, colon), deviceMajor) ||
      !parse(device.substr(colon + 1), deviceMinor)) {
    return false;
  }
  mount = {makedev(deviceMajor, deviceMinor), fields[3], fields[4], v2};
  return true;
}

// Appends a path as mountinfo writes it, with a space, tab, line end or
// backslash as an octal escape ("\040"), decoded.
void appendUnescaped(Path& path, std::string_view field) {
  for (std::size_t i = 0; i < field.size(); i++) {
    const auto octal = [&](std::size_t k) {
      return i + k < field.size() && field[i + k] >= '0' && field[i + k] <= '7';
    };
    char c = field[i];
    if (c == '\\' && octal(1) && octal(2) && octal(3)) {
      c = static_cast<char>((field[i + 1] - '0') * 64 +
                            (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    }
    path.append({&c, 1});
  }
}

// The most memory and swap together that the cgroup at `dir` lets its
// processes have.
std::uint64_t cgroupLimit(const Path& dir, const CgroupMount& mount,
                          std::uint64_t swap) {
  if (mount.v2) {
    return saturatingAdd(
        numberIn(dir, "/memory.max", mount.device),
        std::min(numberIn(dir, "/memory.swap.max", mount.device), swap));
  }
  return std::min(
      saturatingAdd(numberIn(dir, "/memory.limit_in_bytes", mount.device),
                    swap),
      numberIn(dir, "/memory.memsw.limit_in_bytes", mount.device));
}

// The lowest limit of the cgroup at `dir` and of those above it up to the
// mount point, the first `top` bytes of `dir`.
std::uint64_t lowestLimitUpFrom(Path& dir, std::size_t top,
                                const CgroupMount& mount, std::uint64_t swap) {
  std::uint64_t lowest = cgroupLimit(dir, mount, swap);
  while (dir.size() > top) {
    const auto slash = dir.view().rfind('/');
    dir.truncate(std::max(slash, top));
    // A v1 cgroup that does not count its children's memory as its own
    // (possible before Linux 5.11) limits neither them nor anything below.
    if (!mount.v2 && numberIn(dir, "/memory.use_hierarchy", mount.device) == 0)
      break;
    lowest = std::min(lowest, cgroupLimit(dir, mount, swap));
  }
  return lowest;
}

// How deep below a mount's root a cgroup namespace's root may be searched
// for, as the mount's root "/../.." says: far deeper than any manager nests.
constexpr int kDeepest = 16;

// Looks for this process's cgroup `depth` directories below `dir`, then
// `rest` below that, and leaves it in `dir`; each level reads its directory
// into a buffer of its own.
bool findThisProcess(Path& dir, int depth, std::string_view rest,
                     dev_t device) {
  const std::size_t keep = dir.size();
  if (depth == 0) {
    if (dir.append(rest) && holdsThisProcess(dir, device)) return true;
    dir.truncate(keep);
    return false;
  }
  alignas(dirent64) static char entries[kDeepest][4096];
  char* buffer = entries[depth - 1];
  const int fd = ::open(dir.size() == 0 ? "/" : dir.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool found = false;
  ssize_t n = 0;
  while (!found && (n = ::getdents64(fd, buffer, sizeof entries[0])) > 0) {
    for (ssize_t offset = 0; !found && offset < n;) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if ((entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) ||
          name == "." || name == "..") {
        continue;
      }
      found = dir.append("/") && dir.append(name) &&
              findThisProcess(dir, depth - 1, rest, device);
      if (!found) dir.truncate(keep);
    }
  }
  ::close(fd);
  return found;
}

// The lowest limit that `mount` shows on the process's cgroup, at `path` in
// its hierarchy, and on those above it, where that is below `lowest`;
// kNoLimit where the mount does not show the process's cgroup. Inside a
// container the mount's root is often the container's own cgroup, so the path
// is taken relative to it. A cgroup namespace that keeps the host's mount shows
// that mount's root as "/.." once for each level it lies above the namespace's
// root, and the process's cgroup is then searched for at that depth.
std::uint64_t limitThrough(const CgroupMount& mount, std::uint64_t swap,
                           std::string_view path, std::uint64_t lowest) {
  static Path root;
  static Path dir;
  root.assign("");
  appendUnescaped(root, mount.root);
  dir.assign("");
  appendUnescaped(dir, mount.point);
  if (root.tooLong() || dir.tooLong()) return kNoLimit;
  while (dir.view().ends_with('/')) dir.truncate(dir.size() - 1);
  const std::size_t top = dir.size();
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string_view shown = root.view();
  while (shown.ends_with('/')) shown.remove_suffix(1);
  int levelsAbove = 0;
  if (path.starts_with(shown) &&
      (path.size() == shown.size() || path[shown.size()] == '/')) {
    path.remove_prefix(shown.size());
  } else {
    // Only a root of nothing but "/.." lies above the process's cgroup.
    for (; shown.starts_with("/.."); shown.remove_prefix(3)) levelsAbove++;
    if (!shown.empty() || levelsAbove > kDeepest) return kNoLimit;
  }
  // A process in a cgroup outside the namespace's root is above as many.
  for (; path == "/.." || path.starts_with("/../"); path.remove_prefix(3)) {
    levelsAbove--;
  }
  if (levelsAbove < 0) return kNoLimit;
  if (levelsAbove == 0) {
    // Whether the directory holds the process matters only for a limit
    // that would count.
    static Path own;
    if (!dir.append(path)) return kNoLimit;
    own.assign(dir.view());
    const std::uint64_t limit = lowestLimitUpFrom(dir, top, mount, swap);
    return limit < lowest && holdsThisProcess(own, mount.device) ? limit
                                                                 : kNoLimit;
  }
  if (!findThisProcess(dir, levelsAbove, path, mount.device)) return kNoLimit;
  return lowestLimitUpFrom(dir, top, mount, swap);
}

// The process's paths in the cgroup v1 hierarchy that holds the memory
// controller and in the v2 one, from lines "ID:controller,...:path"; empty
// where it has none.
struct CgroupPaths {
  Path v1;
  Path v2;
};

void findCgroupPaths(CgroupPaths& paths) {
  static char buffer[PATH_MAX + 64];
  Lines lines("/proc/self/cgroup", buffer, sizeof buffer);
  for (std::string_view line; lines.next(line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view path = line.substr(second + 1);
    if (line.starts_with("0::")) {
      paths.v2.assign(path);
    } else if (holdsMemory(line.substr(first + 1, second - first - 1))) {
      paths.v1.assign(path);
    }
  }
}

// The lowest of `lowest` and the limits of the process's memory cgroups,
// from its own up to the top that its mounts show, through every mount of a
// hierarchy that holds the memory controller and really shows the process's
// cgroup, whatever the order in which mountinfo lists them.
std::uint64_t memoryCgroupsLimit(std::uint64_t swap, std::uint64_t lowest) {
  static CgroupPaths paths;
  findCgroupPaths(paths);
  // Room for the longest line a cgroup mount can have: two escaped paths.
  static char buffer[64 * 1024];
  Lines lines("/proc/self/mountinfo", buffer, sizeof buffer);
  CgroupMount mount;
  for (std::string_view line; lines.next(line);) {
    if (!parseCgroupMount(line, mount)) continue;
    const Path& path = mount.v2 ? paths.v2 : paths.v1;
    if (path.size() != 0) {
      lowest = std::min(lowest, limitThrough(mount, swap, path.view(), lowest));
    }
  }
  return lowest;
}

// The most memory the process can ever have: physical memory plus swap,
// and no more than its memory cgroups allow.
std::uint64_t memoryLimit() {
  struct sysinfo machine {};
  if (::sysinfo(&machine) != 0) return kNoLimit;
  const std::uint64_t unit = machine.mem_unit;
  const std::uint64_t swap = machine.totalswap * unit;
  const std::uint64_t memory = machine.totalram * unit + swap;
  return memoryCgroupsLimit(swap, memory == 0 ? kNoLimit : memory);
}

// ---- The memory judgement elsewhere: the address space alone

#else

std::uint64_t recordBlock() { return sizeof(Num); }

// Unknown: an allocation that cannot be backed is left to fail by itself.
std::uint64_t memoryLimit() { return kNoLimit; }

#endif

// ---- The count judgement, on every system

// Whether `totalNumbers` entries could ever be held at once. The least an
// entry takes, its pointer and its record's block, must fit in what a
// pointer can address and in the memory the process can have; the array,
// a third of that at most, then fits in the largest object too. Under the
// kernel's overcommit an allocation too large to be backed still succeeds,
// and the records would then take the machine's memory until the kernel
// kills a process.
bool fitsInMemory(int totalNumbers) {
  if (totalNumbers <= 0) return true;
  const auto count = static_cast<std::uint64_t>(totalNumbers);
  // NOLINTNEXTLINE(bugprone-sizeof-expression): the array holds pointers.
  constexpr std::uint64_t kPointer = sizeof(Num*);
  constexpr std::uint64_t kAddressable = SIZE_MAX;
  const std::uint64_t need = count * (kPointer + recordBlock());
  if (need > kAddressable) return false;
  return need <= memoryLimit();
}

// ---- The error line

// Writes "dynamic-arrays: " and the message as one line to standard error
// and returns the status of a failed run. Built in place: reporting that
// memory ran out must need none.
[[gnu::format(printf, 1, 2)]] int fail(const char* format, ...) {
  // The dialogue's output first, so that the line comes after it where both
  // go to one file.
  std::cout.flush();
  char line[256] = "dynamic-arrays: ";
  const std::size_t prefix = std::strlen(line);
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(line + prefix, sizeof line - prefix, format, args);
  va_end(args);
  // The line end takes the terminating null's place.
  std::size_t size = std::strlen(line);
  line[size++] = '\n';
  writeStandardError({line, size});
  return EXIT_FAILURE;
}

int fail(Failure failure) {
  return fail("cannot %s: %s", failure.what, std::strerror(failure.error));
}

// Memory ran out, for the array or (`number` from 1) for a record: that is
// reported, unless a read or write of the console failed before, as only
// the first failure is.
int outOfMemory(const Console& console, int totalNumbers, int number = 0) {
  if (const Failure earlier = console.failure(); earlier.error != 0) {
    return fail(earlier);
  }
  if (number == 0)
    return fail("not enough memory for %d numbers", totalNumbers);
  return fail("not enough memory for number %d of %d", number, totalNumbers);
}

// ---- The dialogue

// Two's complement wrap-around without signed overflow, which would be
// undefined behaviour.
int wrappingAdd(int a, int b) {
  return static_cast<int>(static_cast<std::uint32_t>(a) +
                          static_cast<std::uint32_t>(b));
}

// Releases the first `count` records and the array itself.
void release(Num** myArray, int count) {
  for (int i = 0; i < count; i++) delete myArray[i];
  delete[] myArray;
}

}  // namespace

int main() {
  Console console;

  std::cout << "Dyanmic Memory: Arrays\n";
  std::cout << "How many numbers would you like to add? ";
  int totalNumbers = 0;  // stays 0 if the input ends before the count
  std::cin >> totalNumbers;

  // A count that could never be held is refused before anything is
  // allocated. A negative count reads no numbers, like a count of 0.
  if (!fitsInMemory(totalNumbers)) {
    return outOfMemory(console, totalNumbers);
  }
  Num** myArray = new (std::nothrow)
      Num*[static_cast<std::size_t>(std::max(totalNumbers, 0))];
  if (myArray == nullptr) {
    return outOfMemory(console, totalNumbers);
  }

  int tmp = 0;  // what a record gets if the input ends before any number
  for (int i = 0; i < totalNumbers; i++) {
    std::cout << "Enter a number: ";
    std::cin >> tmp;
    myArray[i] = new (std::nothrow) Num;
    if (myArray[i] == nullptr) {
      release(myArray, i);
      return outOfMemory(console, totalNumbers, i + 1);
    }
    myArray[i]->value = tmp;
  }

  int sum = 0;
  for (int i = 0; i < totalNumbers; i++) {
    sum = wrappingAdd(sum, myArray[i]->value);
    delete myArray[i];
  }

  std::cout << "The sum is " << sum << std::endl;
  delete[] myArray;
  std::cout << "Done!" << std::endl;

  if (const Failure failure = console.close(); failure.error != 0) {
    return fail(failure);
  }
  return 0;
}
