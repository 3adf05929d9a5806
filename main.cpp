// Reads a count and that many integers, keeps each one in its own heap
// record reached through a heap array of record pointers, and prints their
// total.
#include <algorithm>
#include <cerrno>
#include <charconv>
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

class Num {
 public:
  int value;
};

static_assert(std::numeric_limits<int>::digits == 31,
              "numbers are signed 32-bit integers");

namespace {

// The dialogue's standard input and output for the lifetime of the object.
// Where the system has POSIX descriptors, both go through one buffer of the
// program's own; elsewhere they are the standard streams as they are.
class Console {
 public:
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Why the first write to standard output that failed did, as an errno
  // value; 0 if none failed.
  static int writeError();
};

// Whether the machine could hold `totalNumbers` entries at once.
bool fitsInMemory(int totalNumbers);

// Writes "dynamic-arrays: " and the pieces as one line to standard error;
// returns the exit status of a failed run.
template <typename... Pieces>
int fail(const Pieces&... pieces);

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

  // A negative count reads no numbers, like a count of 0, and must not reach
  // an allocation of negative size. A count the machine cannot hold is
  // refused before the kernel's overcommit lets it take all memory.
  const auto entries =
      static_cast<std::size_t>(totalNumbers < 0 ? 0 : totalNumbers);
  Num** myArray =
      fitsInMemory(totalNumbers) ? new (std::nothrow) Num*[entries] : nullptr;
  if (myArray == nullptr) {
    return fail("not enough memory for ", totalNumbers, " numbers");
  }

  int tmp = 0;  // what a record gets if the input ends before any number
  for (int i = 0; i < totalNumbers; i++) {
    std::cout << "Enter a number: ";
    std::cin >> tmp;
    myArray[i] = new (std::nothrow) Num;
    if (myArray[i] == nullptr) {
      release(myArray, i);
      return fail("not enough memory for number ", i + 1, " of ", totalNumbers);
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

  if (Console::writeError() != 0) {
    return fail("cannot write standard output: ",
                std::strerror(Console::writeError()));
  }
  return 0;
}

namespace {

// A line built in place: reporting that memory ran out must need none.
class Line {
 public:
  void append(std::string_view text) {
    const std::size_t n = std::min(text.size(), sizeof text_ - size_);
    std::memcpy(text_ + size_, text.data(), n);
    size_ += n;
  }
  void append(int number) {
    size_ = static_cast<std::size_t>(
        std::to_chars(text_ + size_, text_ + sizeof text_, number).ptr - text_);
  }
  std::string_view text() const { return {text_, size_}; }

 private:
  char text_[256];
  std::size_t size_ = 0;
};

// Writes `line` to standard error, whole where the system allows.
void writeStandardError(std::string_view line);

template <typename... Pieces>
int fail(const Pieces&... pieces) {
  // The dialogue's output first, so that on a shared terminal the line comes
  // after it, and so that a last failed write is on record.
  std::cout.flush();
  Line line;
  line.append("dynamic-arrays: ");
  (line.append(pieces), ...);
  line.append("\n");
  writeStandardError(line.text());
  return EXIT_FAILURE;
}

}  // namespace

// What needs POSIX or Linux, with the standard streams as the fallback.
#if !defined(_WIN32) && __has_include(<unistd.h>) && __has_include(<poll.h>)
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// After a read or write failed with `error`, whether to try it again. A
// descriptor that the caller left non-blocking is waited on with poll(2) until
// it is `ready`, rather than switched to blocking: its flags are shared with
// the caller.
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
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    const int error = errno;
    if (!retryAfter(error, {fd, POLLOUT, 0})) return error;
  }
  return 0;
}

// Standard input and standard output, each through a large buffer. Output is
// written out when flushed, when its buffer is full and just before more
// input is read: whenever the program may wait for input, every prompt
// written so far is visible, yet numbers already waiting in a pipe cost no
// write system call each, as a flush before every read (a tied std::cin)
// would.
class ConsoleBuffer : public std::streambuf {
 public:
  void install() {
    savedInput_ = std::cin.rdbuf(this);
    savedOutput_ = std::cout.rdbuf(this);
    savedTie_ = std::cin.tie(nullptr);
    setp(output_, output_ + sizeof output_);
  }

  void uninstall() {
    sync();
    giveBackUnread();
    std::cin.tie(savedTie_);
    std::cout.rdbuf(savedOutput_);
    std::cin.rdbuf(savedInput_);
  }

  int writeError() const { return writeError_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Once output is lost, the dialogue reads nothing more and so never
    // waits on a prompt nobody sees.
    if (sync() != 0) return traits_type::eof();
    ssize_t n = 0;
    while ((n = ::read(STDIN_FILENO, input_, sizeof input_)) < 0 &&
           retryAfter(errno, {STDIN_FILENO, POLLIN, 0})) {
    }
    // A read error (a closed descriptor, a directory) ends input like EOF.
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
    // would read as whole output.
    if (writeError_ == 0) writeError_ = writeAll(STDOUT_FILENO, pending);
    return writeError_ == 0 ? 0 : -1;
  }

 private:
  // Sets a file's offset back to just after the last character consumed, as
  // C's stdio does at exit, so that the next reader of the file starts there.
  void giveBackUnread() {
    const off_t unread = egptr() - gptr();
    struct stat input {};
    if (unread > 0 && ::fstat(STDIN_FILENO, &input) == 0 &&
        (S_ISREG(input.st_mode) || S_ISBLK(input.st_mode))) {
      ::lseek(STDIN_FILENO, -unread, SEEK_CUR);
    }
    setg(input_, input_, input_);
  }

  std::streambuf* savedInput_ = nullptr;
  std::streambuf* savedOutput_ = nullptr;
  std::ostream* savedTie_ = nullptr;
  int writeError_ = 0;
  char input_[64 * 1024];
  char output_[64 * 1024];
};

// Static, so that a small stack limit still runs the dialogue.
ConsoleBuffer buffer;

// One write, so that the line reaches a shared standard error whole, and a
// wait where standard error is non-blocking and full for the moment.
void writeStandardError(std::string_view line) {
  writeAll(STDERR_FILENO, line);
}

}  // namespace

Console::Console() { buffer.install(); }
Console::~Console() { buffer.uninstall(); }
int Console::writeError() { return buffer.writeError(); }

#else

// The standard streams as they are, std::cin tied to std::cout; a failed
// write leaves std::cout failed, without a reason of its own.
Console::Console() = default;
Console::~Console() = default;
int Console::writeError() { return std::cout.fail() ? EIO : 0; }

namespace {

// Standard error is unbuffered: one call, so that the line reaches it whole.
void writeStandardError(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

#endif

#if defined(__linux__) && __has_include(<sys/sysinfo.h>) && \
    __has_include(<malloc.h>) && __has_include(<dlfcn.h>)
#include <dlfcn.h>
#include <malloc.h>
#include <sys/sysinfo.h>

namespace {

// The block the allocator hands out for one record: its usable part, found
// out by asking for one, and, where the allocator is the C library's own
// (the one sysinfo comes from, not one preloaded in its place), the size
// field that glibc keeps in front of it. Nothing else is counted, so that
// the figure stays a lower bound.
std::uint64_t recordBlock() {
  Num* probe = new (std::nothrow) Num;
  if (probe == nullptr) return sizeof(Num);
  std::uint64_t block = malloc_usable_size(probe);
  delete probe;
#ifdef __GLIBC__
  Dl_info allocator{};
  Dl_info library{};
  if (::dladdr(reinterpret_cast<void*>(&std::malloc), &allocator) != 0 &&
      ::dladdr(reinterpret_cast<void*>(&::sysinfo), &library) != 0 &&
      allocator.dli_fbase == library.dli_fbase) {
    block += sizeof(std::size_t);
  }
#endif
  return block;
}

// The count times the least an entry takes (its pointer and its record's
// block), against physical memory plus swap. Under overcommit an allocation
// too large to be backed still succeeds, and the records would then take the
// machine's memory until the kernel kills a process. Where the machine's
// size is unknown, nothing is refused.
bool fitsInMemory(int totalNumbers) {
  struct sysinfo machine {};
  if (totalNumbers <= 0 || ::sysinfo(&machine) != 0) return true;
  const std::uint64_t memory =
      (static_cast<std::uint64_t>(machine.totalram) + machine.totalswap) *
      machine.mem_unit;
  if (memory == 0) return true;
  // NOLINTNEXTLINE(bugprone-sizeof-expression): the array holds pointers.
  const std::uint64_t entry = sizeof(Num*) + recordBlock();
  return static_cast<std::uint64_t>(totalNumbers) * entry <= memory;
}

}  // namespace

#else

namespace {

// Elsewhere an allocation that cannot be backed is left to fail by itself.
bool fitsInMemory(int /*totalNumbers*/) { return true; }

}  // namespace

#endif
