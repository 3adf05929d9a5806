// SPDX-License-Identifier: MIT
// Runs the built program as a child process through pipes, so that tests
// see exactly what a user or a calling program sees: the bytes of standard
// output and standard error and the exit status. Every wait has a deadline,
// and a child that passes it is killed with its whole process group.
//
// The environment may change what runs and how:
//   DYNAMIC_ARRAYS_PROGRAM         the program to run instead of the built one
//   DYNAMIC_ARRAYS_LAUNCHER        words put before it (valgrind, wine)
//   DYNAMIC_ARRAYS_CRLF=1          "\r\n" in its output reads as "\n"
//   DYNAMIC_ARRAYS_DEADLINE_SCALE  a factor for every deadline (default 1)
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {

// Long enough for a child under a sanitizer on a loaded machine, short
// enough that a hang fails the test instead of the whole CI run. Slow
// launchers scale it rather than race it.
inline constexpr std::chrono::milliseconds kDeadline{20'000};

// A directory of the test's own under $TMPDIR (or /tmp), named from
// `prefix`, removed with all it holds when it goes, so that a failing test
// leaves nothing behind. Its path is empty where it could not be made.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(std::string_view prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string name =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" +
        std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Owns a descriptor, so that no error path leaves one open.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1);
  void close() { reset(); }

 private:
  int fd_ = -1;
};

// The program that runs: DYNAMIC_ARRAYS_PROGRAM or the built one, as
// execve is given it.
std::string program();

// What the ELF header of the program that runs says of it; all false where
// it is no ELF file (a Windows build) or cannot be read.
struct Build {
  bool elf32 = false;  // a 32-bit program
  // It names a dynamic linker (PT_INTERP), so that LD_PRELOAD reaches it; a
  // static one ignores the variable.
  bool dynamic = false;
};
Build build();

// A name for `path` that holds neither a space nor a colon, for the
// variables that split their value at them (LD_PRELOAD, LOCPATH) while the
// build directory or TMPDIR may hold both: /proc/PID/fd/N of a descriptor
// that this process keeps open on it until it exits. Empty where `path`
// cannot be opened.
std::string plainAlias(const std::filesystem::path& path);

// The whole of a file, or nothing if it cannot be opened or read.
std::optional<std::string> readFile(const std::string& path);

// `deadline` times DYNAMIC_ARRAYS_DEADLINE_SCALE.
std::chrono::milliseconds scaled(std::chrono::milliseconds deadline);

// Whether DYNAMIC_ARRAYS_LAUNCHER puts something before the program, so that
// what runs is not the program alone (valgrind replaces its allocator).
bool launched();

// Whether that launcher is qemu-user, which tells a 32-bit program only the
// low 32 bits of each of sysinfo(2)'s sizes.
bool underQemu();

struct Result {
  std::string out;  // empty unless standard output was the harness's pipe
  std::string err;
  int exitCode = -1;  // -1 unless the child exited normally
  int signal = 0;     // the signal that ended the child, if one did
  bool timedOut = false;
  long peakRssKiB = 0;  // the child's peak resident memory (ru_maxrss)
  std::chrono::microseconds cpuTime{0};  // the child's user + system time
};

enum class Stdin { kPipe, kClosed, kDirectory };
enum class Stdout { kPipe, kDevFull, kClosed };

struct Options {
  Stdin stdinFrom = Stdin::kPipe;  // other than a pipe: no input written
  Stdout stdoutTo = Stdout::kPipe;
  // A descriptor of the test's own that the child gets a duplicate of as
  // standard input or output (the same open file description, so a file's
  // offset after the run shows what the child did with it); it overrides
  // stdinFrom or stdoutTo. The test keeps and closes its own.
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;  // likewise; Result.err then stays empty
  // O_NONBLOCK on the open file description the child gets as descriptor 0
  // or 1. With stdinFd or stdoutFd that description is the test's too.
  bool nonBlockingStdin = false;
  bool nonBlockingStdout = false;
  // run() only: standard output is not read until this long after the start
  // (a slow reader), while standard input is written all the same.
  std::chrono::milliseconds outputDelay{0};
  std::optional<rlim_t> addressSpace;  // RLIMIT_AS for the child, bytes
  std::optional<rlim_t> stackLimit;    // RLIMIT_STACK for the child, bytes
  bool ignoreSigpipe = false;          // the child starts with SIGPIPE ignored
  // RLIMIT_FSIZE for the child, bytes, with SIGXFSZ ignored: a write to a
  // regular file past it then fails (EFBIG) instead of killing the child.
  std::optional<rlim_t> fileSizeLimit;
  // In place of kDeadline, scaled the same way: for run() the whole run, for
  // a Session each of its waits.
  std::optional<std::chrono::milliseconds> deadline;
  // Another command to run in place of the program (and of any launcher),
  // for what a test needs made first; looked up on PATH.
  std::string command;
  std::vector<std::string> args;  // after the program's name
  // NAME=value, added to ours. A standard descriptor that the child gets
  // closed (kClosed) stays closed: an LD_PRELOAD of ours is then not passed
  // on, as a preloaded library that opens a file as it loads (libfaketime)
  // would be given its number. One set here is.
  std::vector<std::string> env;
};

// Starts the program, writes `input` to it and closes its standard input,
// then collects everything it writes until it exits.
Result run(std::string_view input, const Options& options = {});

// An interactive run: standard input stays open until closeInput(), so each
// test decides what the program has been given at every moment. Options
// apply as for run(), except outputDelay. After one deadline has passed, no
// later call waits, and finish() reports the run as timed out.
class Session {
 public:
  explicit Session(const Options& options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Waits until standard output holds at least `size` bytes, or ends, or the
  // deadline passes; returns everything written so far.
  const std::string& awaitOutput(std::size_t size);
  // True if nothing more is written within `quiet`: the program is waiting.
  // False too when standard output is not the harness's pipe.
  bool staysQuiet(std::chrono::milliseconds quiet);
  // Writes all of `text`, reading the program's output meanwhile; false if
  // the program closed its input or the deadline passed first.
  bool send(std::string_view text);
  // Waits until the program is blocked reading its standard input (in read
  // or readv on it, as /proc/PID/syscall shows) or has exited, reading its
  // output meanwhile; false if the deadline passed first.
  bool awaitReadingOrExited();
  void closeInput();
  // What the program has written so far, for the message of a test that
  // gives up on it.
  const Result& written() const;
  // Collects the rest of the output and the exit status without closing
  // standard input, so a program that waits for more input times out.
  Result finish();
  // Kills the program's process group now and collects what it wrote, its
  // peak memory and its end (signal 9), for a run that is only wanted up to
  // where it has got (a count accepted, but far too many to go through).
  Result stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace harness
