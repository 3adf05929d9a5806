// SPDX-License-Identifier: MIT
// Reads a count and that many integers, keeps each one in its own heap
// record reached through a heap array of record pointers, and prints their
// total.
//
// The file, in order:
// - the console: standard input and output through buffers of the
//   program's own on POSIX, the standard streams elsewhere;
// - the memory judgement: on Linux, the most memory the process can ever
//   have, from sysinfo(2) and the memory cgroups; elsewhere, none known;
// - the count judgement, on every system, and the error line;
// - the dialogue itself, main() at the end.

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

// After a read or write failed with `error`, whether to try it again: at
// once after a signal; after EAGAIN, once poll(2) finds it `ready`. A
// descriptor that the caller left non-blocking is waited on, rather than
// switched to blocking: its flags are the caller's too.
bool waitUntilRetryable(int error, pollfd ready) {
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
    } else if (!waitUntilRetryable(errno, {fd, POLLOUT, 0})) {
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
           waitUntilRetryable(errno, {STDIN_FILENO, POLLIN, 0})) {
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

  // Writes out the pending output, unless output is lost already.
  int sync() override {
    if (!outputLost_) {
      const std::string_view pending(
          pbase(), static_cast<std::size_t>(pptr() - pbase()));
      if (const int error = writeAll(STDOUT_FILENO, pending); error != 0) {
        loseOutput(error);
      }
    }
    setp(output_, output_ + sizeof output_);
    return outputLost_ ? -1 : 0;
  }

  // After a failed write nothing more is written: what followed the gap
  // would pass for whole output. Nor is more input taken, even what the
  // buffer holds, so that a file's next reader starts where the dialogue
  // stopped: with all of a number that the buffer's end cut short.
  void loseOutput(int error) {
    outputLost_ = true;
    record(kWrite, error);
    untaken_ = egptr() - gptr();
    if (untaken_ == 0 && inputGoesOnWithADigit()) {
      untaken_ = signAndDigitsAtTheEnd();
    }
    setg(gptr(), gptr(), gptr());
  }

  // How many characters, all consumed, the input block ends with that may
  // begin a number it cut short: a sign and digits.
  off_t signAndDigitsAtTheEnd() const {
    const char* start = gptr();
    while (start > eback() && start[-1] >= '0' && start[-1] <= '9') start--;
    if (start > eback() && (start[-1] == '+' || start[-1] == '-')) start--;
    return gptr() - start;
  }

  // Whether standard input, a file, goes on with a digit, read without
  // taking it.
  static bool inputGoesOnWithADigit() {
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
  bool outputLost_ = false;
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

// How deep below a mount's top a cgroup namespace's root may be searched
// for, as the mount's root "/../.." says: far deeper than any manager nests.
constexpr int kDeepest = 16;

// A way down from a mount's top to a cgroup, "/a/b": the process's path,
// under PATH_MAX as the kernel writes it, after as many names as a search
// may put before it.
using Way = char[PATH_MAX + kDeepest * (NAME_MAX + 1)];

// The judgement's every buffer. Reporting that memory ran out must need no
// memory, so the judgement allocates none: each file is read through a
// descriptor into one of these and parsed in place. Each holds the longest
// line the kernel writes there (a mountinfo line: two paths, a byte as
// four escaped), and a longer one is skipped whole.
struct Buffers {
  char mountinfo[64 * 1024];
  char cgroupLines[PATH_MAX + 256];  // /proc/self/cgroup
  char file[4096];                   // one cgroup file at a time
  char paths[2][PATH_MAX];           // the process's v1 and v2 cgroup
  char root[PATH_MAX];               // a mount's root, decoded
  char point[PATH_MAX];              // a mount point, decoded
  Way found[2];                      // a search's result, for each version
  alignas(dirent64) char entries[kDeepest][4096];  // a search's levels
} buffers;

// The text up to the next `separator`, taken off `rest` with it; all of
// `rest` where none is left.
std::string_view take(std::string_view& rest, char separator) {
  const auto at = rest.find(separator);
  const std::string_view field = rest.substr(0, at);
  rest.remove_prefix(at == std::string_view::npos ? rest.size() : at + 1);
  return field;
}

template <typename Number>
bool parse(std::string_view text, Number& number) {
  Number parsed{};
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, parsed);
  if (error != std::errc() || ptr != end || text.empty()) return false;
  number = parsed;
  return true;
}

// Whether a comma-separated list of cgroup controllers or mount options
// names the memory controller.
bool holdsMemory(std::string_view list) {
  while (!list.empty()) {
    if (take(list, ',') == "memory") return true;
  }
  return false;
}

// Copies `text` into `buffer` with a terminating null, decoding what
// mountinfo escapes ("\040" for a space) where `escaped`: the copy, or
// false for what the kernel never writes there (no leading '/', a null, a
// stray backslash, an escape beyond a byte) or what does not fit.
template <std::size_t kSize>
bool copyPath(std::string_view text, bool escaped, char (&buffer)[kSize],
              std::string_view& copy) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < text.size(); i++) {
    unsigned int c = static_cast<unsigned char>(text[i]);
    if (escaped && c == '\\') {
      const char* digits = text.data() + i + 1;
      if (text.size() - i < 4 ||
          std::from_chars(digits, digits + 3, c, 8).ptr != digits + 3 ||
          c > 0xff) {
        return false;
      }
      i += 3;
    }
    if (c == '\0' || size + 1 >= kSize) return false;
    buffer[size++] = static_cast<char>(c);
  }
  buffer[size] = '\0';
  if (size == 0 || buffer[0] != '/') return false;
  copy = {buffer, size};
  return true;
}

// A descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A mount of a cgroup hierarchy that holds the memory controller, from a
// line of mountinfo: "ID parent major:minor root point options
// [optional...] - type source super-options".
struct Mount {
  std::uint64_t id = 0;
  dev_t device = 0;
  std::string_view root;   // the cgroup the mount point shows, escaped
  std::string_view point;  // escaped
  bool v2 = false;

  std::size_t version() const { return v2 ? 1 : 0; }
};

bool parseMount(std::string_view line, Mount& mount) {
  const std::string_view id = take(line, ' ');
  take(line, ' ');  // the parent's ID
  std::string_view device = take(line, ' ');
  mount.root = take(line, ' ');
  mount.point = take(line, ' ');
  take(line, ' ');  // the mount's options
  while (!line.empty() && take(line, ' ') != "-") {
  }
  const std::string_view type = take(line, ' ');
  take(line, ' ');                 // the source, which may be empty
  if (line.empty()) return false;  // the kernel always writes "rw" or "ro"
  mount.v2 = type == "cgroup2";
  unsigned int deviceMajor = 0;
  unsigned int deviceMinor = 0;
  if (!parse(id, mount.id) || !parse(take(device, ':'), deviceMajor) ||
      !parse(device, deviceMinor)) {
    return false;
  }
  mount.device = makedev(deviceMajor, deviceMinor);
  return mount.v2 || (type == "cgroup" && holdsMemory(line));
}

enum class Kind : unsigned int { kFile = S_IFREG, kDirectory = S_IFDIR };

// What says which file an open descriptor is: its type, its device and,
// where the kernel tells it (Linux 5.8), its mount's ID (0 where not told).
struct Identity {
  unsigned int type = 0;
  dev_t device = 0;
  std::uint64_t mountId = 0;
};

// fstat(2) where statx(2) is not declared or is refused (a seccomp profile
// older than it).
bool identify(int fd, Identity& identity) {
#ifdef STATX_MNT_ID
  struct statx status {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
              STATX_TYPE | STATX_MNT_ID, &status) == 0) {
    identity.type = status.stx_mode & S_IFMT;
    identity.device = makedev(status.stx_dev_major, status.stx_dev_minor);
    // A cgroup mount never has ID 0, which is what Debian 12's qemu-user
    // (7.2) gives: it passes on the kernel's mask, but not the ID.
    if ((status.stx_mask & STATX_MNT_ID) != 0) {
      identity.mountId = status.stx_mnt_id;
    }
    return true;
  }
#endif
  struct stat old {};
  if (::fstat(fd, &old) != 0) return false;
  identity.type = old.st_mode & S_IFMT;
  identity.device = old.st_dev;
  return true;
}

// Opens `name` in the directory `dir` (or AT_FDCWD) with `flags`: -1 unless
// it is of that `kind` and on `mount` (where one is given), that very mount
// where the kernel tells mount IDs, else its file system.
int openIfOn(int dir, const char* name, int flags, Kind kind,
             const Mount* mount) {
  int fd = -1;
  while ((fd = ::openat(dir, name, flags | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  Identity is;
  if (fd < 0 ||
      (identify(fd, is) && is.type == static_cast<unsigned int>(kind) &&
       (mount == nullptr || (is.mountId != 0 ? is.mountId == mount->id
                                             : is.device == mount->device)))) {
    return fd;
  }
  ::close(fd);
  return -1;
}

// Opens `name` in `dir` so that nothing there can make the judgement wait:
// -1 unless it is of that `kind` on `mount`. So a FIFO, device or socket
// where a file should be, a file laid over a cgroup file, a directory bound
// within the hierarchy or another mount at the mount point is as unreadable
// as a missing file. A directory is only looked at (O_PATH), and a file of
// a mount looked at first: opening a file of a FUSE file system waits for
// its server, even non-blocking. Without a mount (the files of /proc), a
// regular file of any file system is read.
int openOn(int dir, const char* name, Kind kind, const Mount* mount) {
  if (kind == Kind::kDirectory) {
    return openIfOn(dir, name, O_PATH | O_DIRECTORY, kind, mount);
  }
  if (mount != nullptr) {
    const int looked = openIfOn(dir, name, O_PATH, kind, mount);
    if (looked < 0) return -1;
    ::close(looked);
  }
  return openIfOn(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY, kind, mount);
}

// The most bytes the judgement reads of one file: far more than a
// mountinfo of a hundred thousand mounts, yet a huge file laid over one of
// /proc takes a moment, not years.
constexpr std::size_t kMostRead = 64 << 20;

// Gives `use` each line of the file `name` in `dir` until it returns true,
// and says whether one did; `readFailed`, where given, whether a read
// failed. A line must end with its line end and fit `buffer` with it: a
// longer one is skipped, and one that a read error, the end or kMostRead
// cuts short is not given.
template <std::size_t kSize, typename Use>
bool findLine(int dir, const char* name, const Mount* mount,
              char (&buffer)[kSize], Use use, bool* readFailed = nullptr) {
  const Descriptor file(openOn(dir, name, Kind::kFile, mount));
  if (file.get() < 0) return false;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t total = 0;
  bool skipping = false;
  for (;;) {
    const std::string_view pending(buffer + start, end - start);
    if (const auto newline = pending.find('\n');
        newline != std::string_view::npos) {
      start += newline + 1;
      if (!skipping && use(pending.substr(0, newline))) return true;
      skipping = false;
      continue;
    }
    if (start == 0 && end == kSize) {
      skipping = true;  // too long: dropped up to its line end
      end = 0;
    }
    std::memmove(buffer, buffer + start, end - start);
    end -= start;
    start = 0;
    ssize_t n = 0;
    while ((n = ::read(file.get(), buffer + end, kSize - end)) < 0 &&
           errno == EINTR) {
    }
    if (n < 0 && readFailed != nullptr) *readFailed = true;
    if (n <= 0 || (total += static_cast<std::size_t>(n)) > kMostRead) {
      return false;
    }
    end += static_cast<std::size_t>(n);
  }
}

// The number on the one line of the cgroup file `name` in `dir`; kNoLimit
// for "max", or for a file that is missing, not the mount's own or holds
// anything else.
std::uint64_t numberIn(int dir, const char* name, const Mount& mount) {
  std::uint64_t number = kNoLimit;
  findLine(dir, name, &mount, buffers.file, [&](std::string_view line) {
    parse(line, number);
    return true;
  });
  return number;
}

// The most memory and swap together that the cgroup at `dir` lets its
// processes have: in v2 its own limits, in v1 the kernel's figures for it
// and those above it (which take a parent that does not count its
// children's memory, and one a container's view hides, into account).
std::uint64_t cgroupLimit(int dir, const Mount& mount, std::uint64_t swap) {
  if (mount.v2) {
    return saturatingAdd(
        numberIn(dir, "memory.max", mount),
        std::min(numberIn(dir, "memory.swap.max", mount), swap));
  }
  std::uint64_t memory = kNoLimit;
  std::uint64_t memoryAndSwap = kNoLimit;
  findLine(dir, "memory.stat", &mount, buffers.file,
           [&](std::string_view line) {
             const std::string_view key = take(line, ' ');
             if (key == "hierarchical_memory_limit") parse(line, memory);
             if (key == "hierarchical_memsw_limit") parse(line, memoryAndSwap);
             return false;
           });
  return std::min(saturatingAdd(memory, swap), memoryAndSwap);
}

// Whether the cgroup at `dir` holds this process. A threaded cgroup refuses
// to list its processes, but lists its threads, the main one's ID the PID.
bool holdsThisProcess(int dir, const Mount& mount) {
  const long self = ::getpid();
  const auto isSelf = [self](std::string_view line) {
    long pid = 0;
    return parse(line, pid) && pid == self;
  };
  bool readFailed = false;
  return findLine(dir, "cgroup.procs", &mount, buffers.file, isSelf,
                  &readFailed) ||
         (readFailed &&
          findLine(dir, "cgroup.threads", &mount, buffers.file, isSelf));
}

// Goes from `dir`, a directory of `mount`, down `way` ("/a/b") one
// directory at a time, each on `mount`, and shows each to `visit`, the
// first too; false where the way leaves the mount. `dir` ends as the last.
template <typename Visit>
bool walkDown(Descriptor& dir, std::string_view way, const Mount& mount,
              Visit visit) {
  for (;;) {
    visit(dir.get());
    while (way.starts_with('/')) way.remove_prefix(1);
    if (way.empty()) return true;
    const std::string_view name = take(way, '/');
    char component[NAME_MAX + 1];
    if (name.size() > NAME_MAX || name == "." || name == "..") return false;
    std::memcpy(component, name.data(), name.size());
    component[name.size()] = '\0';
    dir.reset(openOn(dir.get(), component, Kind::kDirectory, &mount));
    if (dir.get() < 0) return false;
  }
}

// What the last search for the process's cgroup in a cgroup namespace gave,
// for each version: for which depth it was made, whether it found the
// cgroup, and the way there from the mount's top. A search that could not
// look into every directory (one was of another mount, or could not be
// opened) and did not find the cgroup is not kept: another mount may show
// it.
struct Search {
  int depth = -1;
  bool found = false;
  bool complete = true;
  std::size_t size = 0;
};
Search searches[2];

// Looks `depth` directories below `dir` for the one that holds this process
// `rest` below it, and writes the way there, `rest` included, to the
// version's `buffers.found`, as the version's entry in `searches` says;
// each level reads its directory into a buffer of its own.
bool search(Descriptor& dir, int depth, std::string_view rest,
            const Mount& mount) {
  Search& cache = searches[mount.version()];
  Way& way = buffers.found[mount.version()];
  const auto append = [&](std::string_view part) {
    if (part.size() > sizeof way - cache.size) return false;
    std::memcpy(way + cache.size, part.data(), part.size());
    cache.size += part.size();
    return true;
  };
  if (depth == 0) {
    return append(rest) && walkDown(dir, rest, mount, [](int) {}) &&
           holdsThisProcess(dir.get(), mount);
  }
  char* entries = buffers.entries[depth - 1];
  const std::size_t keep = cache.size;
  // Only looked at so far; a directory of the mount opens without waiting.
  const Descriptor listing(
      ::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ssize_t n = 0;
  while (listing.get() >= 0 &&
         (n = ::getdents64(listing.get(), entries, sizeof buffers.entries[0])) >
             0) {
    for (ssize_t at = 0; at < n;) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if ((entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) ||
          name == "." || name == "..") {
        continue;
      }
      Descriptor child(
          openOn(dir.get(), entry->d_name, Kind::kDirectory, &mount));
      cache.size = keep;
      if (child.get() < 0) cache.complete = false;
      if (child.get() >= 0 && append("/") && append(name) &&
          search(child, depth - 1, rest, mount)) {
        return true;
      }
    }
  }
  if (listing.get() < 0 || n < 0) cache.complete = false;
  cache.size = keep;
  return false;
}

// Where `mount`, whose root is `root`, shows the process's cgroup at `path`
// in its hierarchy: `way` down from the mount's top, after `depth`
// directories that a cgroup namespace hides. Inside a container the root is
// often the container's own cgroup, so the path is taken relative to it. A
// cgroup namespace that keeps the host's mount shows the mount's root as
// "/.." once for each level it lies above the namespace's root, and a
// process in a cgroup outside the namespace's root is above as many.
bool locate(std::string_view root, std::string_view path, int& depth,
            std::string_view& way) {
  while (root.ends_with('/')) root.remove_suffix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  depth = 0;
  if (path.starts_with(root) &&
      (path.size() == root.size() || path[root.size()] == '/')) {
    path.remove_prefix(root.size());
  } else {
    for (; root.starts_with("/.."); root.remove_prefix(3)) depth++;
    if (!root.empty() || depth > kDeepest) return false;
  }
  for (; path == "/.." || path.starts_with("/../"); path.remove_prefix(3)) {
    depth--;
  }
  way = path;
  return depth >= 0;
}

// The lowest limit that `mount` shows on the process's cgroup at `path` and
// on those above it up to the mount's top, where that is below `lowest`;
// kNoLimit where it shows none. Whether the cgroup holds the process
// matters only for a limit that would count. A cgroup namespace's search is
// kept for the next mount of the hierarchy at the same depth, however many
// there are.
std::uint64_t limitThrough(const Mount& mount, std::uint64_t swap,
                           std::string_view path, std::uint64_t lowest) {
  std::string_view root;
  std::string_view point;
  std::string_view way;
  int depth = 0;
  if (!copyPath(mount.root, true, buffers.root, root) ||
      !copyPath(mount.point, true, buffers.point, point) ||
      !locate(root, path, depth, way)) {
    return kNoLimit;
  }
  Descriptor dir(openOn(AT_FDCWD, buffers.point, Kind::kDirectory, &mount));
  if (dir.get() < 0) return kNoLimit;
  if (depth > 0) {
    Search& cache = searches[mount.version()];
    if (cache.depth != depth || (!cache.found && !cache.complete)) {
      cache = {depth, false, true, 0};
      cache.found = search(dir, depth, way, mount);
    }
    if (!cache.found) return kNoLimit;
    way = {buffers.found[mount.version()], cache.size};
  }
  // v2 counts every level's own limits, v1 the kernel's figures for the
  // last.
  std::uint64_t limit = kNoLimit;
  const auto lower = [&](int level) {
    if (mount.v2) limit = std::min(limit, cgroupLimit(level, mount, swap));
  };
  if (!walkDown(dir, way, mount, lower)) return kNoLimit;
  if (!mount.v2) limit = cgroupLimit(dir.get(), mount, swap);
  return limit < lowest && holdsThisProcess(dir.get(), mount) ? limit
                                                              : kNoLimit;
}

// The process's paths in the cgroup v1 hierarchy that holds the memory
// controller and in the v2 one, from lines "ID:controllers:path"; empty
// where it has none.
void findCgroupPaths(std::string_view (&paths)[2]) {
  findLine(AT_FDCWD, "/proc/self/cgroup", nullptr, buffers.cgroupLines,
           [&](std::string_view line) {
             const std::string_view id = take(line, ':');
             const std::string_view controllers = take(line, ':');
             const bool v2 = id == "0" && controllers.empty();
             if (v2 || holdsMemory(controllers)) {
               std::string_view& path = paths[v2 ? 1 : 0];
               if (!copyPath(line, false, buffers.paths[v2 ? 1 : 0], path)) {
                 path = {};
               }
             }
             return false;
           });
}

// The lowest of `lowest` and the limits of the process's memory cgroups,
// through every mount of a hierarchy that holds the memory controller and
// really shows the process's cgroup, whatever the order in which mountinfo
// lists them.
std::uint64_t memoryCgroupsLimit(std::uint64_t swap, std::uint64_t lowest) {
  std::string_view paths[2];
  findCgroupPaths(paths);
  findLine(AT_FDCWD, "/proc/self/mountinfo", nullptr, buffers.mountinfo,
           [&](std::string_view line) {
             Mount mount;
             if (parseMount(line, mount) && !paths[mount.version()].empty()) {
               lowest = std::min(
                   lowest,
                   limitThrough(mount, swap, paths[mount.version()], lowest));
             }
             return false;
           });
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

// Whether `totalNumbers` numbers could ever be held at once. The least a
// number takes, its pointer and its record's block, must fit in what a
// pointer can address and in the memory the process can have. The array
// then fits in the largest object too: on a 64-bit system a count under
// 2^31 keeps it far below PTRDIFF_MAX, and on a 32-bit one a pointer and a
// record take 8 bytes at least, so the array is half the need at most.
// Under the kernel's overcommit an allocation too large to be backed still
// succeeds, and the records would then take the machine's memory until the
// kernel kills a process.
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

// Memory ran out, for the array or for record `number` (from 1): that is
// reported, unless a read or write of the console failed before, as only
// the first failure is.
int noMemoryForArray(const Console& console, int totalNumbers) {
  if (const Failure earlier = console.failure(); earlier.error != 0) {
    return fail(earlier);
  }
  return fail("not enough memory for %d numbers", totalNumbers);
}

int noMemoryForRecord(const Console& console, int number, int totalNumbers) {
  if (const Failure earlier = console.failure(); earlier.error != 0) {
    return fail(earlier);
  }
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
    return noMemoryForArray(console, totalNumbers);
  }
  Num** myArray = new (std::nothrow)
      Num*[static_cast<std::size_t>(std::max(totalNumbers, 0))];
  if (myArray == nullptr) {
    return noMemoryForArray(console, totalNumbers);
  }

  int tmp = 0;  // what a record gets if the input ends before any number
  for (int i = 0; i < totalNumbers; i++) {
    std::cout << "Enter a number: ";
    std::cin >> tmp;
    myArray[i] = new (std::nothrow) Num;
    if (myArray[i] == nullptr) {
      release(myArray, i);
      return noMemoryForRecord(console, i + 1, totalNumbers);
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
