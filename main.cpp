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
    __has_include(<malloc.h>) && __has_include(<dlfcn.h>)
#define LINUX_MEMORY 1
#include <dlfcn.h>
#include <malloc.h>
#include <sys/sysinfo.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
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
// destruction, each through a buffer of 64 KiB. Output is written out when it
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
    // would pass for whole output.
    if (writeError_ == 0) {
      writeError_ = writeAll(STDOUT_FILENO, pending);
      if (writeError_ != 0) record(kWrite, writeError_);
    }
    return writeError_ == 0 ? 0 : -1;
  }

  void record(const char* what, int error) {
    if (failure_.error == 0) failure_ = {what, error};
  }

  // Moves a file's offset back to just after the last character consumed,
  // as C's stdio does at exit, so that the next reader of the file starts
  // there. On a pipe, socket or terminal lseek fails, harmlessly.
  void giveBackUnread() {
    const off_t unread = egptr() - gptr();
    if (unread > 0) ::lseek(STDIN_FILENO, -unread, SEEK_CUR);
  }

  std::streambuf* savedInput_ = nullptr;
  std::streambuf* savedOutput_ = nullptr;
  std::ostream* savedTie_ = nullptr;
  int writeError_ = 0;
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
  // Flushes standard output, but leaves it open: closing stdout would leave
  // std::cout's last flush at exit on a closed stream.
  Failure close() {
    std::cout.flush();
    if (std::cout.fail() || std::ferror(stdout) != 0) return {kWrite, EIO};
    if (std::ferror(stdin) != 0) return {kRead, EIO};
    return {};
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
// bound.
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

std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
  return a > kNoLimit - b ? kNoLimit : a + b;
}

// The number of bytes a cgroup file holds on its one line; kNoLimit for
// "max", a file missing or unreadable, or text that does not parse.
std::uint64_t limitIn(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  if (!std::getline(file, text)) return kNoLimit;
  std::uint64_t bytes = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, bytes);
  return error == std::errc() && ptr == end ? bytes : kNoLimit;
}

// The most memory and swap together that the cgroup at `dir` lets its
// processes have.
std::uint64_t cgroupLimit(const std::string& dir, bool v2, std::uint64_t swap) {
  if (v2) {
    return plus(limitIn(dir + "/memory.max"),
                std::min(limitIn(dir + "/memory.swap.max"), swap));
  }
  return std::min(plus(limitIn(dir + "/memory.limit_in_bytes"), swap),
                  limitIn(dir + "/memory.memsw.limit_in_bytes"));
}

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

// The process's paths in the cgroup v1 hierarchy that holds the memory
// controller and in the v2 one, from lines "ID:controller,...:path"; empty
// where it has none.
struct CgroupPaths {
  std::string v1;
  std::string v2;
};

CgroupPaths memoryCgroupPaths() {
  CgroupPaths paths;
  std::ifstream file("/proc/self/cgroup");
  for (std::string line; std::getline(file, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers =
        std::string_view(line).substr(first + 1, second - first - 1);
    if (line.compare(0, second + 1, "0::") == 0) {
      paths.v2 = line.substr(second + 1);
    } else if (holdsMemory(controllers)) {
      paths.v1 = line.substr(second + 1);
    }
  }
  return paths;
}

// A mount, from a line of mountinfo: "ID parent major:minor root
// mount-point options... - type source options".
struct Mount {
  std::string root;  // for a cgroup file system, the cgroup the point shows
  std::string point;
  bool memory = false;  // a cgroup hierarchy with the memory controller
  bool v2 = false;      // ... and that hierarchy is cgroup v2's
};

// A path as mountinfo writes it, with a space, tab, line end or backslash
// as an octal escape ("\040"), decoded.
std::string unescaped(std::string_view field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); i++) {
    const auto octal = [&](std::size_t k) {
      return i + k < field.size() && field[i + k] >= '0' && field[i + k] <= '7';
    };
    if (field[i] == '\\' && octal(1) && octal(2) && octal(3)) {
      path +=
          static_cast<char>((field[i + 1] - '0') * 64 +
                            (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

Mount mountIn(const std::string& line) {
  std::istringstream fields(line);
  Mount mount;
  std::string skip;
  fields >> skip >> skip >> skip >> mount.root >> mount.point;
  mount.root = unescaped(mount.root);
  mount.point = unescaped(mount.point);
  while (fields >> skip && skip != "-") {
  }
  std::string type;
  std::string options;
  fields >> type >> skip >> options;
  mount.v2 = type == "cgroup2";
  mount.memory = mount.v2 || (type == "cgroup" && holdsMemory(options));
  return mount;
}

// The lowest limit of the cgroup at `path` and of those above it, as far up
// as `mount` shows; kNoLimit if the mount does not show that cgroup. Inside a
// container the mount's root is often the container's own cgroup, so the
// path is taken relative to it.
std::uint64_t limitUpFrom(const Mount& mount, std::string_view path,
                          std::uint64_t swap) {
  if (mount.root != "/") {
    if (!path.starts_with(mount.root) ||
        (path.size() > mount.root.size() && path[mount.root.size()] != '/')) {
      return kNoLimit;
    }
    path.remove_prefix(mount.root.size());
  }
  // A cgroup outside a cgroup namespace's root shows as "/../...": no
  // directory under the mount is it.
  if (path == "/.." || path.starts_with("/../")) return kNoLimit;
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string dir = mount.point;
  dir.append(path);
  std::uint64_t lowest = cgroupLimit(dir, mount.v2, swap);
  while (dir.size() > mount.point.size()) {
    dir.erase(dir.rfind('/'));
    // A v1 cgroup that does not count its children's memory as its own
    // (possible before Linux 5.11) limits neither them nor anything below.
    if (!mount.v2 && limitIn(dir + "/memory.use_hierarchy") == 0) break;
    lowest = std::min(lowest, cgroupLimit(dir, mount.v2, swap));
  }
  return lowest;
}

// The lowest limit of the process's memory cgroups, from its own up to the
// top that its mount namespace shows, in each hierarchy mounted that holds
// the memory controller.
std::uint64_t cgroupsLimit(std::uint64_t swap) {
  // A mount covers those listed before it on its mount point or below it:
  // what is read there is its files, not the kernel's.
  std::vector<Mount> mounts;
  std::ifstream file("/proc/self/mountinfo");
  for (std::string line; std::getline(file, line);) {
    Mount mount = mountIn(line);
    std::erase_if(mounts, [&](const Mount& covered) {
      const std::string_view below = covered.point;
      return mount.point == "/" || below == mount.point ||
             (below.starts_with(mount.point) &&
              below[mount.point.size()] == '/');
    });
    if (mount.memory) mounts.push_back(std::move(mount));
  }
  const CgroupPaths paths = memoryCgroupPaths();
  std::uint64_t lowest = kNoLimit;
  for (const Mount& mount : mounts) {
    const std::string& path = mount.v2 ? paths.v2 : paths.v1;
    if (!path.empty())
      lowest = std::min(lowest, limitUpFrom(mount, path, swap));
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
  return std::min(memory == 0 ? kNoLimit : memory, cgroupsLimit(swap));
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
// pointer can address and in the memory the process can have, and the array
// in the largest object (GCC's nothrow new throws beyond it). Under the
// kernel's overcommit an allocation too large to be backed still succeeds,
// and the records would then take the machine's memory until the kernel
// kills a process.
bool fitsInMemory(int totalNumbers) {
  if (totalNumbers <= 0) return true;
  const auto count = static_cast<std::uint64_t>(totalNumbers);
  // NOLINTNEXTLINE(bugprone-sizeof-expression): the array holds pointers.
  constexpr std::uint64_t kPointer = sizeof(Num*);
  constexpr std::uint64_t kAddressable = SIZE_MAX;
  if (count > PTRDIFF_MAX / kPointer) return false;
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
  // Standard input and output for the whole dialogue: every prompt is on
  // screen before the program waits for input, and no more writes are made
  // than that needs.
  Console console;

  std::cout << "Dyanmic Memory: Arrays\n";
  std::cout << "How many numbers would you like to add? ";
  int totalNumbers = 0;  // stays 0 if the input ends before the count
  std::cin >> totalNumbers;

  // A count that could never be held is refused before anything is
  // allocated. A negative count reads no numbers, like a count of 0.
  if (!fitsInMemory(totalNumbers)) {
    return fail("not enough memory for %d numbers", totalNumbers);
  }
  Num** myArray = new (std::nothrow)
      Num*[static_cast<std::size_t>(std::max(totalNumbers, 0))];
  if (myArray == nullptr) {
    return fail("not enough memory for %d numbers", totalNumbers);
  }

  int tmp = 0;  // what a record gets if the input ends before any number
  for (int i = 0; i < totalNumbers; i++) {
    std::cout << "Enter a number: ";
    std::cin >> tmp;
    myArray[i] = new (std::nothrow) Num;
    if (myArray[i] == nullptr) {
      release(myArray, i);
      return fail("not enough memory for number %d of %d", i + 1, totalNumbers);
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
    return fail("cannot %s: %s", failure.what, std::strerror(failure.error));
  }
  return 0;
}
