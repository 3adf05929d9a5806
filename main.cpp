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
#include <optional>
#include <streambuf>
#include <string_view>
#include <utility>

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

// After a read or write failed with `error`, waits where it must and says
// whether to try it again: at once after a signal; after EAGAIN, once
// poll(2) finds it `ready`. A descriptor that the caller left non-blocking
// is waited on, rather than switched to blocking: its flags are the
// caller's too.
bool waitToRetry(int error, pollfd ready) {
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
    } else if (!waitToRetry(errno, {fd, POLLOUT, 0})) {
      return errno;
    }
  }
  return 0;
}

// Standard input and output for the dialogue, from construction to
// destruction: one streambuf serves both std::cin and std::cout, each way
// through a buffer of 64 KiB. Output is written when it is flushed, when its
// buffer is full and just before more input is read: whenever the program
// may wait, every prompt so far is visible (why not a tied std::cin:
// HACKING.md, "The console").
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
           waitToRetry(errno, {STDIN_FILENO, POLLIN, 0})) {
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
//
// Read it from the bottom up. memoryLimit() takes RAM and swap from
// sysinfo(2); memoryCgroupsLimit() reads each memory cgroup mount until each
// hierarchy was read through a view that shows the process's cgroup whole.
// shownBy() reads one mount: the way to the cgroup (searched for in a cgroup
// namespace), walked a directory at a time, its limits and its processes.
// openOn() tells a name that another mount covers from a missing one. Nothing
// allocates: the buffers are static (HACKING.md, "The threats that shaped
// the reading"). tests/fuzz/judgement_fuzz.cpp defines JUDGEMENT_FUZZ_CALLS
// and a sys of its own, includes this file and calls its readers by name.

#ifdef LINUX_MEMORY

#ifndef JUDGEMENT_FUZZ_CALLS
namespace sys {  // every system call of the judgement
using ::close, ::fstat, ::getdents64, ::getpid, ::openat, ::read, ::sysinfo;
#ifdef STATX_MNT_ID
using ::statx;
#endif
}  // namespace sys
#endif

// The block the allocator hands out for one record, a lower bound: its
// usable part, and glibc's size field where the allocator is the C library's
// own, as only a position-independent executable tells (HACKING.md, "The
// need").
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

// The text up to the next `separator`, taken off `rest` with it.
std::string_view take(std::string_view& rest, char separator) {
  const auto at = rest.find(separator);
  const std::string_view field = rest.substr(0, at);
  rest.remove_prefix(at == std::string_view::npos ? rest.size() : at + 1);
  return field;
}

template <typename Number>
bool parse(std::string_view text, Number& number) {
  const char* end = text.data() + text.size();
  Number parsed{};
  const auto [ptr, error] = std::from_chars(text.data(), end, parsed);
  if (error != std::errc() || ptr != end) return false;
  number = parsed;
  return true;
}

// Whether a list of controllers or mount options names the memory one.
bool holdsMemory(std::string_view list) {
  while (!list.empty()) {
    if (take(list, ',') == "memory") return true;
  }
  return false;
}

// Copies `text` into `buffer` with a terminating null, decoding mountinfo's
// escapes ("\040" for a space) where `escaped`: nothing for what the kernel
// never writes (no leading '/', a null, a bad escape) or what does not fit.
template <std::size_t kSize>
std::string_view copyPath(std::string_view text, bool escaped,
                          char (&buffer)[kSize]) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < text.size(); i++) {
    unsigned int c = static_cast<unsigned char>(text[i]);
    if (escaped && c == '\\') {
      const char* digits = text.data() + i + 1;
      if (text.size() - i < 4 ||
          std::from_chars(digits, digits + 3, c, 8).ptr != digits + 3 ||
          c > 0xff) {
        return {};
      }
      i += 3;
    }
    if (c == '\0' || size + 1 >= kSize) return {};
    buffer[size++] = static_cast<char>(c);
  }
  buffer[size] = '\0';
  return size > 0 && buffer[0] == '/' ? std::string_view(buffer, size)
                                      : std::string_view();
}

// A descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) sys::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A memory cgroup mount, from a line of mountinfo: "ID parent major:minor
// root point options [optional...] - type source super-options".
struct Mount {
  std::uint64_t id = 0;
  dev_t device = 0;
  std::string_view root;   // the cgroup the mount point shows, escaped
  std::string_view point;  // escaped
  bool v2 = false;         // also its hierarchy's index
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
  unsigned int major = 0;
  unsigned int minor = 0;
  if (!parse(id, mount.id) || !parse(take(device, ':'), major) ||
      !parse(device, minor)) {
    return false;
  }
  mount.device = makedev(major, minor);
  return mount.v2 || (type == "cgroup" && holdsMemory(line));
}

// Whether a file was told to be on a mount by its device alone, since the
// last judgement began: another cgroup's directory of the same hierarchy
// then passes for the mount's own.
bool byDeviceAlone = false;

// Which file a descriptor is: its type, device, inode and mount ID (0 where
// not told: before Linux 5.8, under Debian 12's qemu-user, and from fstat(2),
// where statx(2) is undeclared or refused by an old seccomp profile).
struct Identity {
  unsigned int type = 0;
  dev_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t mountId = 0;

  bool read(int fd) {
    if (fd < 0) return false;
#ifdef STATX_MNT_ID
    struct statx status {};
    if (sys::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
                   STATX_TYPE | STATX_INO | STATX_MNT_ID, &status) == 0) {
      type = status.stx_mode & S_IFMT;
      device = makedev(status.stx_dev_major, status.stx_dev_minor);
      inode = status.stx_ino;
      if ((status.stx_mask & STATX_MNT_ID) != 0) mountId = status.stx_mnt_id;
      byDeviceAlone = byDeviceAlone || mountId == 0;
      return true;
    }
#endif
    struct stat old {};
    if (sys::fstat(fd, &old) != 0) return false;
    type = old.st_mode & S_IFMT;
    device = old.st_dev;
    inode = old.st_ino;
    byDeviceAlone = true;
    return true;
  }

  // That very mount where the kernel tells mount IDs, else its file system.
  bool isOn(const Mount& mount) const {
    return mountId != 0 ? mountId == mount.id : device == mount.device;
  }
};

int openRetried(int dir, const char* name, int flags) {
  int fd = -1;
  do {
    fd = sys::openat(dir, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens `name` in `dir` (or AT_FDCWD): -1 unless it is a file or directory
// of `type` (S_IFREG, S_IFDIR) on `mount`, where one is given; where the name
// is there but is not that, it is covered. Nothing laid there can make it
// wait: a directory is only looked at (O_PATH), a file of a mount looked at
// before it is opened (one of /proc has no mount to be on).
int openOn(int dir, const char* name, unsigned int type, const Mount* mount,
           bool* covered = nullptr) {
  Descriptor fd;
  const auto fits = [&](int opened) {
    const bool there = opened >= 0 || errno != ENOENT;
    fd.reset(opened);
    Identity found;
    const bool fit = found.read(fd.get()) && found.type == type &&
                     (mount == nullptr || found.isOn(*mount));
    if (covered != nullptr) *covered = *covered || (there && !fit);
    return fit;
  };
  if (type == S_IFDIR || mount != nullptr) {
    if (!fits(openRetried(dir, name,
                          type == S_IFDIR ? O_PATH | O_DIRECTORY : O_PATH))) {
      return -1;
    }
    if (type == S_IFDIR) return fd.release();
  }
  return fits(openRetried(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY))
             ? fd.release()
             : -1;
}

// The lines of a file (none where `fd` is -1), one next() at a time, in the
// caller's buffer: only whole lines that fit it, within the first kMostRead
// bytes (far more than 100,000 mounts; a huge file laid over one of /proc
// takes a moment, not years).
class LineReader {
 public:
  static constexpr std::size_t kMostRead = 64 << 20;

  template <std::size_t kSize>
  LineReader(int fd, char (&buffer)[kSize])
      : fd_(fd), buffer_(buffer), size_(kSize) {}

  bool next() {
    for (bool skipping = false;;) {
      const std::string_view pending(buffer_ + start_, end_ - start_);
      if (const auto end = pending.find('\n'); end != std::string_view::npos) {
        start_ += end + 1;
        line_ = pending.substr(0, end);
        if (!std::exchange(skipping, false)) return true;
        continue;
      }
      if (start_ == 0 && end_ == size_) {
        skipping = true;  // too long: dropped up to its line end
        end_ = 0;
      }
      end_ -= start_;
      std::memmove(buffer_, buffer_ + start_, end_);
      start_ = 0;
      ssize_t n = 0;
      do {
        n = fd_ < 0 ? 0 : sys::read(fd_, buffer_ + end_, size_ - end_);
      } while (n < 0 && errno == EINTR);
      failed_ = n < 0;
      if (n <= 0 || (read_ += static_cast<std::size_t>(n)) > kMostRead) {
        return false;
      }
      end_ += static_cast<std::size_t>(n);
    }
  }
  std::string_view line() const { return line_; }
  bool failed() const { return failed_; }  // a read failed

 private:
  int fd_;
  char* buffer_;
  std::size_t size_, start_ = 0, end_ = 0, read_ = 0;
  bool failed_ = false;
  std::string_view line_;
};

char fileBuffer[4096];  // one cgroup file at a time: a PID, a figure a line

// The number on the one line of the cgroup file `name` in `dir` of `mount`,
// kNoLimit for "max", a missing file or anything else; false where the
// file is laid over.
bool numberIn(int dir, const char* name, const Mount& mount,
              std::uint64_t& number) {
  bool covered = false;
  const Descriptor file(openOn(dir, name, S_IFREG, &mount, &covered));
  LineReader lines(file.get(), fileBuffer);
  number = kNoLimit;
  if (lines.next()) parse(lines.line(), number);
  return !covered;
}

// The kernel's figures for the v1 cgroup at `dir` and those above it; false
// where none is.
bool v1Limits(int dir, const Mount& mount, std::uint64_t& memory,
              std::uint64_t& memoryAndSwap) {
  const Descriptor file(openOn(dir, "memory.stat", S_IFREG, &mount));
  bool given = false;
  for (LineReader lines(file.get(), fileBuffer); lines.next();) {
    std::string_view line = lines.line();
    const std::string_view key = take(line, ' ');
    if (key == "hierarchical_memory_limit") given = parse(line, memory);
    if (key == "hierarchical_memsw_limit") parse(line, memoryAndSwap);
  }
  return given;
}

// Whether the cgroup at `dir` holds this process. A threaded cgroup refuses
// to list its processes, but lists its threads, the main one's ID the PID.
bool holdsThisProcess(int dir, const Mount& mount) {
  const long self = sys::getpid();
  for (const char* name : {"cgroup.procs", "cgroup.threads"}) {
    const Descriptor file(openOn(dir, name, S_IFREG, &mount));
    LineReader lines(file.get(), fileBuffer);
    for (long pid = 0; lines.next();) {
      if (parse(lines.line(), pid) && pid == self) return true;
    }
    if (!lines.failed()) return false;
  }
  return false;
}

alignas(dirent64) char parentListing[4096];

// Whether `on`, the directory `name` of `parent` as another mount shows it,
// is that very directory bound over itself, as systemd-nspawn binds the
// container's cgroup: on the same file system, of the inode that the
// parent's listing, which no mount covers, gives the name. If so, `mount`
// becomes the bind.
bool boundOverItself(int parent, const char* name, const Identity& on,
                     Mount& mount) {
  if (on.mountId == 0 || on.device != mount.device) return false;
  const Descriptor listing(openRetried(parent, ".", O_RDONLY | O_DIRECTORY));
  for (ssize_t n = 0;
       listing.get() >= 0 && (n = sys::getdents64(listing.get(), parentListing,
                                                  sizeof parentListing)) > 0;) {
    for (ssize_t i = 0; i < n;) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
      const auto* entry = reinterpret_cast<const dirent64*>(parentListing + i);
      i += entry->d_reclen;
      if (std::strcmp(entry->d_name, name) != 0) continue;
      if (entry->d_ino != on.inode) return false;
      mount.id = on.mountId;
      return true;
    }
  }
  return false;
}

// The directory `name` of `dir`, only looked at, where it is on `mount` or
// bound over itself, whose mount `mount` then becomes; -1 elsewhere.
int enter(int dir, const char* name, Mount& mount) {
  Descriptor next(openRetried(dir, name, O_PATH | O_DIRECTORY));
  Identity on;
  if (!on.read(next.get()) ||
      (!on.isOn(mount) && !boundOverItself(dir, name, on, mount))) {
    return -1;
  }
  return next.release();
}

// Goes from `dir` down `way` ("/a/b") as enter() does; `visit` is shown each
// directory, the first too, and says whether its files are the mount's own.
// Whether all of them were; `dir` ends as the last.
template <typename Visit>
bool walkDown(Descriptor& dir, std::string_view way, Mount& mount,
              Visit visit) {
  while (visit(dir.get(), mount)) {
    while (way.starts_with('/')) way.remove_prefix(1);
    if (way.empty()) return true;
    const std::string_view name = take(way, '/');
    char component[NAME_MAX + 1];
    if (name.size() > NAME_MAX || name == "." || name == "..") return false;
    *std::copy(name.begin(), name.end(), component) = '\0';
    dir.reset(enter(dir.get(), component, mount));
    if (dir.get() < 0) return false;
  }
  return false;
}

// How far below a mount's top a cgroup namespace's root is searched for:
// deeper than any manager nests.
constexpr int kDeepest = 16;

// The way from a mount's top that a search found, and a listing a level.
char wayBuffer[PATH_MAX + kDeepest * (NAME_MAX + 1)];
alignas(dirent64) char listingBuffers[kDeepest][4096];

// Looks `depth` directories below `dir` for the one from which `rest`, as a
// cgroup namespace names it, leads to the cgroup holding this process; the
// end of the way written to wayBuffer from `at`, or 0.
std::size_t search(Descriptor& dir, int depth, std::string_view rest,
                   const Mount& mount, std::size_t at) {
  if (depth == 0) {
    Mount on = mount;
    if (rest.size() > sizeof wayBuffer - at ||
        !walkDown(dir, rest, on, [](int, auto&) { return true; }) ||
        !holdsThisProcess(dir.get(), on)) {
      return 0;
    }
    std::memcpy(wayBuffer + at, rest.data(), rest.size());
    return at + rest.size();
  }
  char* entries = listingBuffers[depth - 1];
  const Descriptor listing(openRetried(dir.get(), ".", O_RDONLY | O_DIRECTORY));
  for (ssize_t n = 0; listing.get() >= 0 &&
                      (n = sys::getdents64(listing.get(), entries,
                                           sizeof listingBuffers[0])) > 0;) {
    for (ssize_t i = 0; i < n;) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
      const auto* entry = reinterpret_cast<const dirent64*>(entries + i);
      i += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if ((entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) ||
          name == "." || name == ".." || name.size() >= sizeof wayBuffer - at) {
        continue;
      }
      Mount on = mount;
      Descriptor child(enter(dir.get(), entry->d_name, on));
      if (child.get() < 0) continue;
      wayBuffer[at] = '/';
      std::memcpy(wayBuffer + at + 1, name.data(), name.size());
      const std::size_t end =
          search(child, depth - 1, rest, on, at + 1 + name.size());
      if (end != 0) return end;
    }
  }
  return 0;
}

// Where a mount whose root is `root` shows the process's cgroup at `path`:
// `way` down from the mount's top, after `depth` directories that a cgroup
// namespace hides (one that keeps the host's mount shows its root as "/.."
// a level the namespace's root lies below it, a process outside that root
// as many). A container's root is often its own cgroup.
bool wayToCgroup(std::string_view root, std::string_view path, int& depth,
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

char pointBuffer[PATH_MAX];

// The limit that `mount`, whose root is `root`, shows on the process's
// cgroup at `path`, with the machine's `swap`; nothing where it does not
// show the cgroup whole, the way and each file read its own. Only a limit
// below `lowest` matters, and only then is the cgroup checked to hold the
// process. v2 bounds memory by the levels' memory.max, swap by their
// memory.swap.max.
std::optional<std::uint64_t> shownBy(
    Mount mount, std::string_view root, std::string_view path,
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
    std::uint64_t swap, std::uint64_t lowest) {
  int depth = 0;
  std::string_view way;
  if (copyPath(mount.point, true, pointBuffer).empty() ||
      !wayToCgroup(root, path, depth, way)) {
    return {};
  }
  Descriptor dir(openOn(AT_FDCWD, pointBuffer, S_IFDIR, &mount));
  if (dir.get() < 0) return {};
  if (depth > 0) {
    const std::size_t end = search(dir, depth, way, mount, 0);
    if (end == 0) return {};
    way = {wayBuffer, end};
  }
  std::uint64_t memory = kNoLimit;
  std::uint64_t swapLimit = kNoLimit;
  std::uint64_t both = kNoLimit;
  const auto lower = [&](int level, const Mount& on) {
    std::uint64_t max = kNoLimit;
    std::uint64_t swapMax = kNoLimit;
    const bool own =
        !on.v2 || (numberIn(level, "memory.max", on, max) &&
                   numberIn(level, "memory.swap.max", on, swapMax));
    memory = std::min(memory, max);
    swapLimit = std::min(swapLimit, swapMax);
    return own;
  };
  if (!walkDown(dir, way, mount, lower) ||
      (!mount.v2 && !v1Limits(dir.get(), mount, memory, both))) {
    return {};
  }
  const std::uint64_t limit =
      std::min(saturatingAdd(memory, std::min(swapLimit, swap)), both);
  if ((limit < lowest || byDeviceAlone) &&
      !holdsThisProcess(dir.get(), mount)) {
    return {};
  }
  return limit;
}

char cgroupBuffer[PATH_MAX + 256];  // a line of /proc/self/cgroup
char cgroupPathBuffers[2][PATH_MAX];

// The process's paths in the v1 hierarchy that holds the memory controller
// and in the v2 one, from lines "ID:controllers:path"; empty for none.
void cgroupPaths(std::string_view (&paths)[2]) {
  const Descriptor file(
      openOn(AT_FDCWD, "/proc/self/cgroup", S_IFREG, nullptr));
  for (LineReader lines(file.get(), cgroupBuffer); lines.next();) {
    std::string_view line = lines.line();
    const std::string_view id = take(line, ':');
    const std::string_view controllers = take(line, ':');
    const bool v2 = id == "0" && controllers.empty();
    if (v2 || holdsMemory(controllers)) {
      paths[v2] = copyPath(line, false, cgroupPathBuffers[v2]);
    }
  }
}

// Whether a v2 mount's `root` lies at or below `top` ("/.." is one up).
bool atOrBelow(std::string_view root, std::string_view top) {
  if (top == "/") top = {};
  const auto below = root.substr(std::min(root.size(), top.size()));
  return root.starts_with(top) && (below.empty() || below[0] == '/') &&
         !below.starts_with("/..");
}

char mountinfoBuffer[64 * 1024];
char rootBuffer[PATH_MAX];
char wholeRootBuffer[PATH_MAX];

// The lowest of `lowest` and the limits of the process's memory cgroups,
// with the machine's `swap`, in whatever order mountinfo lists the mounts.
// Once a view showed the cgroup whole, v1's other views give the same
// figures, and a v2 view at or below its root no level more.
std::uint64_t memoryCgroupsLimit(std::uint64_t swap, std::uint64_t lowest) {
  byDeviceAlone = false;
  std::string_view paths[2];
  cgroupPaths(paths);
  bool v1Whole = false;
  std::string_view v2WholeFrom;  // the root of the v2 view read whole
  const Descriptor file(
      openOn(AT_FDCWD, "/proc/self/mountinfo", S_IFREG, nullptr));
  for (LineReader lines(file.get(), mountinfoBuffer); lines.next();) {
    Mount mount;
    std::string_view root;
    if (!parseMount(lines.line(), mount) || paths[mount.v2].empty() ||
        (!mount.v2 && v1Whole) ||
        (root = copyPath(mount.root, true, rootBuffer)).empty() ||
        (mount.v2 && !v2WholeFrom.empty() && atOrBelow(root, v2WholeFrom))) {
      continue;
    }
    const auto limit = shownBy(mount, root, paths[mount.v2], swap, lowest);
    if (!limit) continue;
    lowest = std::min(lowest, *limit);
    if (mount.v2) v2WholeFrom = copyPath(root, false, wholeRootBuffer);
    v1Whole = v1Whole || !mount.v2;
  }
  return lowest;
}

// Physical memory plus swap, and no more than the memory cgroups allow.
std::uint64_t memoryLimit() {
  struct sysinfo machine {};
  if (sys::sysinfo(&machine) != 0) return kNoLimit;
  const std::uint64_t unit = machine.mem_unit;
  const std::uint64_t swap = machine.totalswap * unit;
  const std::uint64_t memory = saturatingAdd(machine.totalram * unit, swap);
  return memoryCgroupsLimit(swap, memory == 0 ? kNoLimit : memory);
}

// ---- The memory judgement elsewhere: the address space alone

#else

std::uint64_t recordBlock() { return sizeof(Num); }

// Unknown: an allocation that cannot be backed is left to fail by itself.
std::uint64_t memoryLimit() { return kNoLimit; }

#endif

// ---- The count judgement, on every system

// Whether `totalNumbers` numbers could ever be held at once (why it is
// asked: HACKING.md, "The memory judgement"). The least a number takes, its
// pointer and its record's block, must fit in what a pointer can address and
// in the memory the process can have. The array then fits in the largest
// object too: on a 64-bit system a count under 2^31 keeps it far below
// PTRDIFF_MAX, and on a 32-bit one a pointer and a record take 8 bytes at
// least, so the array is half the need at most.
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

// Memory ran out, for the array (`number` 0) or for record `number` (from
// 1): that is reported, unless a read or write of the console failed
// before, as only the first failure is.
int noMemory(const Console& console, int number, int totalNumbers) {
  if (const Failure earlier = console.failure(); earlier.error != 0) {
    return fail(earlier);
  }
  if (number == 0) {
    return fail("not enough memory for %d numbers", totalNumbers);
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
    return noMemory(console, 0, totalNumbers);
  }
  Num** myArray = new (std::nothrow)
      Num*[static_cast<std::size_t>(std::max(totalNumbers, 0))];
  if (myArray == nullptr) {
    return noMemory(console, 0, totalNumbers);
  }

  int tmp = 0;  // what a record gets if the input ends before any number
  for (int i = 0; i < totalNumbers; i++) {
    std::cout << "Enter a number: ";
    std::cin >> tmp;
    myArray[i] = new (std::nothrow) Num;
    if (myArray[i] == nullptr) {
      release(myArray, i);
      return noMemory(console, i + 1, totalNumbers);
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
