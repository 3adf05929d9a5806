// SPDX-License-Identifier: MIT
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

[[noreturn]] void die(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// `fd` moved above the standard descriptors. A test process started with
// 0, 1 or 2 closed gets those numbers back from pipe2 and open; the child's
// dup2 onto the same number would then be a no-op that keeps FD_CLOEXEC, and
// our own output would land in the child's pipe.
Fd high(int fd, const char* what) {
  if (fd < 0) die(what);
  Fd owned(fd);
  if (fd > 2) return owned;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) die("fcntl F_DUPFD_CLOEXEC");
  return Fd(moved);
}

// A copy of the test's own descriptor `fd`, above the standard descriptors.
Fd duplicate(int fd, const char* what) {
  return high(::fcntl(fd, F_DUPFD_CLOEXEC, 3), what);
}

struct Pipe {
  Fd read;
  Fd write;
};

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) die("pipe2");
  Fd write(fds[1]);  // owned while the read end moves
  Pipe pipe;
  pipe.read = high(fds[0], "pipe2");
  pipe.write = high(write.release(), "pipe2");
  return pipe;
}

void addFlags(const Fd& fd, int flags) {
  const int old = ::fcntl(fd.get(), F_GETFL);
  if (old < 0 || ::fcntl(fd.get(), F_SETFL, old | flags) < 0) die("fcntl");
}

const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

double deadlineScale() {
  static const double scale = [] {
    const char* text = variable("DYNAMIC_ARRAYS_DEADLINE_SCALE");
    if (text == nullptr) return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (*end != '\0' || !(value > 0)) {
      throw std::invalid_argument(
          std::string("DYNAMIC_ARRAYS_DEADLINE_SCALE is no factor: ") + text);
    }
    return value;
  }();
  return scale;
}

bool crlfOutput() {
  const char* crlf = variable("DYNAMIC_ARRAYS_CRLF");
  return crlf != nullptr && std::string_view(crlf) == "1";
}

// `name` as execve needs it: a bare name is looked up on PATH, so that a
// launcher may be named as at a shell prompt.
std::string onPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = variable("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;  // execve fails, and the child says so
}

// The program, preceded by the launcher (for example valgrind) if the
// environment names one.
std::vector<std::string> commandLine(const Options& options) {
  std::vector<std::string> words;
  if (!options.command.empty()) {
    words.push_back(onPath(options.command));
    words.insert(words.end(), options.args.begin(), options.args.end());
    return words;
  }
  if (const char* launcher = variable("DYNAMIC_ARRAYS_LAUNCHER")) {
    std::istringstream in(launcher);
    for (std::string word; in >> word;) words.push_back(word);
  }
  words.push_back(program());
  words.front() = onPath(words.front());
  words.insert(words.end(), options.args.begin(), options.args.end());
  return words;
}

std::vector<std::string> environment(const Options& options) {
  const bool closes =
      (options.stdinFd < 0 && options.stdinFrom == Stdin::kClosed) ||
      (options.stdoutFd < 0 && options.stdoutTo == Stdout::kClosed);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool overridden = closes && name == "LD_PRELOAD=";
    for (const auto& extra : options.env) {
      overridden = overridden || extra.starts_with(name);
    }
    if (!overridden) env.emplace_back(entry);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// A started child, the leader of its own process group, and our ends of its
// pipes. Until it is reaped, destroying it kills the group and reaps it, so
// that no error leaves a child behind.
struct Child {
  Child() = default;
  Child(Child&& other) noexcept
      : pid(std::exchange(other.pid, -1)),
        in(std::move(other.in)),
        out(std::move(other.out)),
        err(std::move(other.err)),
        input(other.input) {}
  Child& operator=(Child&&) = delete;
  ~Child() {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

  pid_t pid = -1;
  Fd in;  // -1 unless standard input is the harness's pipe
  Fd out;
  Fd err;
  struct stat input {};  // what the child has as standard input
};

Fd openHigh(const char* path, int flags) {
  return high(::open(path, flags | O_CLOEXEC), path);
}

Child spawn(const Options& options) {
  // A child that stops reading must not kill us with SIGPIPE; the child
  // itself gets the default action back before exec, unless asked not to.
  std::signal(SIGPIPE, SIG_IGN);

  auto words = commandLine(options);
  auto env = environment(options);
  auto argv = pointers(words);
  auto envp = pointers(env);
  const std::string failure = "harness: cannot execute " + words.front() + "\n";

  Child child;
  // The child's descriptors 0, 1 and 2, all above 2 (or closed, for none),
  // so that its dup2 calls cannot overwrite one another.
  Fd ends[3];
  if (options.stdinFd >= 0) {
    ends[0] = duplicate(options.stdinFd, "stdinFd");
  } else if (options.stdinFrom == Stdin::kPipe) {
    Pipe pipe = makePipe();
    ends[0] = std::move(pipe.read);
    child.in = std::move(pipe.write);
    addFlags(child.in, O_NONBLOCK);  // our end only: a separate description
  } else if (options.stdinFrom == Stdin::kDirectory) {
    ends[0] = openHigh("/", O_RDONLY | O_DIRECTORY);
  }
  if (options.stdoutFd >= 0) {
    ends[1] = duplicate(options.stdoutFd, "stdoutFd");
  } else if (options.stdoutTo == Stdout::kPipe) {
    Pipe pipe = makePipe();
    ends[1] = std::move(pipe.write);
    child.out = std::move(pipe.read);
  } else if (options.stdoutTo == Stdout::kDevFull) {
    ends[1] = openHigh("/dev/full", O_WRONLY);
  }
  if (options.stderrFd >= 0) {
    ends[2] = duplicate(options.stderrFd, "stderrFd");
  } else {
    Pipe pipe = makePipe();
    ends[2] = std::move(pipe.write);
    child.err = std::move(pipe.read);
  }
  if (options.nonBlockingStdin && ends[0].open()) addFlags(ends[0], O_NONBLOCK);
  if (options.nonBlockingStdout && ends[1].open()) {
    addFlags(ends[1], O_NONBLOCK);
  }
  if (ends[0].open() && ::fstat(ends[0].get(), &child.input) != 0) {
    die("fstat");
  }

  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::setpgid(0, 0);
    for (int fd = 0; fd < 3; fd++) {
      if (ends[fd].open()) {
        ::dup2(ends[fd].get(), fd);
      } else {
        ::close(fd);
      }
    }
    // Nothing else that the test process inherited without FD_CLOEXEC: the
    // child sees the same three descriptors wherever the tests run.
    ::close_range(3, ~0U, 0);
    if (options.addressSpace) {
      const rlimit limit{*options.addressSpace, *options.addressSpace};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.stackLimit) {
      const rlimit limit{*options.stackLimit, *options.stackLimit};
      ::setrlimit(RLIMIT_STACK, &limit);
    }
    if (options.fileSizeLimit) {
      const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    struct sigaction action {};
    action.sa_handler = options.ignoreSigpipe ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGPIPE, &action, nullptr);
    action.sa_handler = options.fileSizeLimit ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGXFSZ, &action, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    [[maybe_unused]] const ssize_t written =
        ::write(2, failure.data(), failure.size());
    ::_exit(127);
  }
  child.pid = pid;
  // Here too, so that the group exists whichever of us runs first.
  ::setpgid(pid, pid);
  return child;
}

int millisecondsUntil(Clock::time_point until) {
  const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// What the child writes on one of its pipes, collected into `sink`.
class Stream {
 public:
  Stream(Fd fd, std::string& sink)
      : fd_(std::move(fd)), sink_(&sink), crlf_(crlfOutput()) {}

  bool open() const { return fd_.open(); }
  int fd() const { return fd_.get(); }

  // Moves whatever is ready into the sink; closes at end of file.
  void read() {
    char buffer[1 << 16];
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n > 0) {
      append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      close();
    }
  }

  void close() {
    fd_.close();
    if (pendingCr_) *sink_ += '\r';
    pendingCr_ = false;
  }

 private:
  void append(const char* data, std::size_t size) {
    if (!crlf_) {
      sink_->append(data, size);
      return;
    }
    // Text-mode line ends read as "\n"; a "\r" at the end of one read waits
    // for the next to see whether a "\n" follows.
    for (std::size_t i = 0; i < size; i++) {
      if (pendingCr_ && data[i] != '\n') *sink_ += '\r';
      pendingCr_ = data[i] == '\r';
      if (!pendingCr_) *sink_ += data[i];
    }
  }

  Fd fd_;
  std::string* sink_;
  bool crlf_;
  bool pendingCr_ = false;
};

struct Polled {
  bool ready = false;  // false: `until` passed with nothing ready
  bool writable = false;
};

// One poll of the child's output, and of `in` for writing if it is given and
// open; reads whatever output is ready. `readOut` false leaves standard
// output unread.
Polled pollOnce(Stream& out, Stream& err, Clock::time_point until,
                const Fd* in = nullptr, bool readOut = true) {
  pollfd fds[] = {{in != nullptr ? in->get() : -1, POLLOUT, 0},
                  {readOut ? out.fd() : -1, POLLIN, 0},
                  {err.fd(), POLLIN, 0}};
  const int ready = ::poll(fds, 3, millisecondsUntil(until));
  if (ready < 0 && errno == EINTR) return {true, false};
  if (ready < 0) die("poll");
  if (ready == 0) return {};
  if (fds[1].revents != 0) out.read();
  if (fds[2].revents != 0) err.read();
  return {true, fds[0].revents != 0};
}

// Reaps the child; kills its process group if it has not exited by `until`.
void reap(Child& child, Clock::time_point until, Result& result) {
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = ::wait4(child.pid, &status, WNOHANG, &usage);
    if (done == child.pid) break;
    if (done < 0 && errno != EINTR) die("wait4");
    if (Clock::now() >= until) {
      result.timedOut = true;
      ::kill(-child.pid, SIGKILL);
      ::kill(child.pid, SIGKILL);
      while (::wait4(child.pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) die("wait4");
      }
      break;
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  child.pid = -1;
  result.peakRssKiB = usage.ru_maxrss;
  const auto time = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) +
           std::chrono::microseconds(t.tv_usec);
  };
  result.cpuTime = time(usage.ru_utime) + time(usage.ru_stime);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// Whether descriptor `fd` of process `proc` is the file `input`.
bool isInput(const std::string& proc, unsigned long long fd,
             const struct stat& input) {
  struct stat target {};
  return ::stat((proc + "/fd/" + std::to_string(fd)).c_str(), &target) == 0 &&
         target.st_dev == input.st_dev && target.st_ino == input.st_ino;
}

// Whether system call `number` of process `proc` reads. The numbers are
// those of the process's own ABI: a 32-bit program on a 64-bit kernel has
// its own (i386 and 32-bit ARM alike: read 3, readv 145).
bool readsIn(const std::string& proc, long long number) {
  if (number == SYS_read || number == SYS_readv) return true;
#if defined(__x86_64__) || defined(__aarch64__)
  constexpr long long kCompatRead = 3;
  constexpr long long kCompatReadv = 145;
  if (number != kCompatRead && number != kCompatReadv) return false;
  const Fd exe(::open((proc + "/exe").c_str(), O_RDONLY | O_CLOEXEC));
  char ident[5] = {};
  return exe.open() && ::read(exe.get(), ident, sizeof ident) == 5 &&
         std::string_view(ident, 4) ==
             "\x7f"
             "ELF" &&
         ident[4] == 1;
#else
  return false;
#endif
}

// The state letter of a /proc stat file (R, S, Z, ...), or 0.
char stateIn(const std::optional<std::string>& stat) {
  if (!stat) return 0;
  const auto end = stat->rfind(')');
  return end != std::string::npos && end + 2 < stat->size() ? (*stat)[end + 2]
                                                            : 0;
}

// Whether a /proc stat file shows the process exiting: PF_EXITING in its
// flags (the ninth field), set before the kernel releases the process's
// memory and so makes its /proc files root's.
bool exitingIn(const std::optional<std::string>& stat) {
  const auto end = stat ? stat->rfind(')') : std::string::npos;
  if (end == std::string::npos) return false;
  std::istringstream fields(stat->substr(end + 1));
  std::string skipped;  // state, ppid, pgrp, session, tty_nr, tpgid
  for (int i = 0; i < 6; i++) fields >> skipped;
  unsigned long flags = 0;
  fields >> flags;
  constexpr unsigned long kExiting = 0x4;
  return fields && (flags & kExiting) != 0;
}

// Whether the child has exited (a zombie until reaped), or one of its threads
// is asleep in a system call that waits for its standard input. A thread that
// our write has just woken can still show its old system call in
// /proc/PID/task/TID/syscall for a moment (the kernel marks it waking before
// it runs), but its state is no longer S: only a thread that is asleep, so
// has run since any earlier write, is taken as waiting.
bool readingOrExited(const Child& child) {
  const std::string proc = "/proc/" + std::to_string(child.pid);
  const auto stat = readFile(proc + "/stat");
  if (!stat) die("read " + proc + "/stat");
  if (stateIn(stat) == 'Z' || stateIn(stat) == 'X') return true;
  if (child.input.st_ino == 0) return false;  // no standard input to read
  bool readable = false;
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator(proc + "/task", error)) {
    const auto taskStat = readFile(task.path().string() + "/stat");
    const auto line = readFile(task.path().string() + "/syscall");
    if (!taskStat || !line) continue;  // a thread that has just ended
    readable = true;
    if (stateIn(taskStat) != 'S') continue;
    std::istringstream fields(*line);
    long long number = -1;
    unsigned long long fd = 0;
    fields >> number >> std::hex >> fd;
    if (!fields) continue;  // "running"
    if (isInput(proc, fd, child.input) && readsIn(proc, number)) return true;
  }
  if (!readable) {
    // Unreadable to a normal user once the process has begun to exit: it has
    // moved on, as its state, looked at again, says. Otherwise we may not
    // look at it at all.
    const int unreadable = error ? error.value() : EACCES;
    const auto now = readFile(proc + "/stat");
    if (!now || stateIn(now) == 'Z' || stateIn(now) == 'X' || exitingIn(now)) {
      return true;
    }
    errno = unreadable;
    die("read " + proc + "/task/*/syscall");
  }
  return false;
}

}  // namespace

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// With read(2) rather than a stream, whose buffer throws on a read that
// fails: a /proc file of a thread that ends while it is read fails so
// (ESRCH).
std::optional<std::string> readFile(const std::string& path) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.open()) return std::nullopt;
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) return text;
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

std::string program() {
  const char* path = variable("DYNAMIC_ARRAYS_PROGRAM");
  return onPath(path != nullptr ? path : DYNAMIC_ARRAYS_BUILT_PROGRAM);
}

namespace {

// An unsigned field of `size` bytes at `at` in `bytes`, in the byte order
// that the ELF header's EI_DATA names (1: little-endian).
std::uint64_t field(const std::string& bytes, std::size_t at, std::size_t size,
                    bool littleEndian) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; i++) {
    const auto byte = static_cast<unsigned char>(
        bytes[at + (littleEndian ? size - 1 - i : i)]);
    value = value << 8 | byte;
  }
  return value;
}

// What build() says, read from the program's file.
Build readBuild() {
  const auto bytes = readFile(program());
  constexpr std::size_t kIdent = 16;
  if (!bytes || bytes->size() < kIdent ||
      !bytes->starts_with("\x7f"
                          "ELF")) {
    return {};
  }
  const bool elf32 = (*bytes)[4] == 1;
  const bool little = (*bytes)[5] == 1;
  // e_phoff, e_phentsize and e_phnum, where each class keeps them.
  const std::size_t header = elf32 ? 52 : 64;
  if (bytes->size() < header) return {};
  const auto table = field(*bytes, elf32 ? 28 : 32, elf32 ? 4 : 8, little);
  const auto entry = field(*bytes, elf32 ? 42 : 54, 2, little);
  const auto entries = field(*bytes, elf32 ? 44 : 56, 2, little);
  Build found{.elf32 = elf32};
  constexpr std::uint64_t kInterpreter = 3;  // PT_INTERP
  for (std::uint64_t i = 0; i < entries; i++) {
    const auto at = table + i * entry;
    if (at + 4 > bytes->size()) break;
    found.dynamic = found.dynamic || field(*bytes, static_cast<std::size_t>(at),
                                           4, little) == kInterpreter;
  }
  return found;
}

}  // namespace

Build build() {
  static const Build found = readBuild();
  return found;
}

std::string plainAlias(const std::filesystem::path& path) {
  // Kept open until the process exits: the children given the name open it
  // again through our /proc entry.
  static std::map<std::filesystem::path, std::pair<Fd, std::string>> kept;
  auto& [fd, alias] = kept[path];
  if (!fd.open()) {
    const int opened = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (opened < 0) return "";
    fd = high(opened, "open");
    alias = "/proc/" + std::to_string(::getpid()) + "/fd/" +
            std::to_string(fd.get());
  }
  return alias;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds deadline) {
  return milliseconds(static_cast<milliseconds::rep>(
      static_cast<double>(deadline.count()) * deadlineScale()));
}

bool launched() { return variable("DYNAMIC_ARRAYS_LAUNCHER") != nullptr; }

bool underQemu() {
  const char* launcher = variable("DYNAMIC_ARRAYS_LAUNCHER");
  if (launcher == nullptr) return false;
  std::istringstream words(launcher);
  std::string first;
  words >> first;
  return std::filesystem::path(first).filename().string().starts_with("qemu-");
}

Result run(std::string_view input, const Options& options) {
  Child child = spawn(options);
  Result result;
  Stream out(std::move(child.out), result.out);
  Stream err(std::move(child.err), result.err);
  Fd& in = child.in;
  if (input.empty()) in.close();

  const auto start = Clock::now();
  const auto until = start + scaled(options.deadline.value_or(kDeadline));
  const auto readFrom = start + options.outputDelay;
  while (in.open() || out.open() || err.open()) {
    const bool readOut = Clock::now() >= readFrom;
    const auto polled = pollOnce(
        out, err, readOut || !out.open() ? until : std::min(until, readFrom),
        &in, readOut);
    if (polled.writable) {
      const ssize_t n = ::write(in.get(), input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) {
        in.close();  // done, or the child closed its end (EPIPE)
      }
    }
    if (!polled.ready && Clock::now() >= until) break;  // reap() records it
  }
  in.close();
  out.close();
  err.close();
  reap(child, until, result);
  return result;
}

struct Session::State {
  explicit State(const Options& options)
      : deadline(scaled(options.deadline.value_or(kDeadline))),
        child(spawn(options)),
        out(std::move(child.out), result.out),
        err(std::move(child.err), result.err) {}

  // The end of a wait that starts now; now itself once one has expired.
  Clock::time_point until() const {
    return expired ? Clock::now() : Clock::now() + deadline;
  }

  // Reads until both streams end or `end` passes.
  void readToEnd(Clock::time_point end) {
    while ((out.open() || err.open()) && pollOnce(out, err, end).ready) {
    }
  }

  const milliseconds deadline;
  Child child;
  Result result;
  Stream out;
  Stream err;
  // Set once a deadline has passed: the program is stuck, so later waits
  // fail at once instead of each taking the whole deadline.
  bool expired = false;
};

Session::Session(const Options& options)
    : state_(std::make_unique<State>(options)) {}

Session::~Session() = default;

const std::string& Session::awaitOutput(std::size_t size) {
  State& s = *state_;
  const auto until = s.until();
  while (!s.expired && s.out.open() && s.result.out.size() < size) {
    s.expired = !pollOnce(s.out, s.err, until).ready;
  }
  return s.result.out;
}

bool Session::staysQuiet(std::chrono::milliseconds quiet) {
  State& s = *state_;
  const std::size_t before = s.result.out.size();
  s.readToEnd(Clock::now() + quiet);
  return s.result.out.size() == before && s.out.open();
}

bool Session::send(std::string_view text) {
  State& s = *state_;
  const auto until = s.until();
  while (!text.empty()) {
    if (s.expired || !s.child.in.open()) return false;
    const ssize_t n = ::write(s.child.in.get(), text.data(), text.size());
    if (n >= 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EPIPE) {
      s.child.in.close();
    } else if (errno == EAGAIN) {
      // The pipe is full: read what the program writes meanwhile, as it may
      // be blocked writing before it reads again.
      s.expired = !pollOnce(s.out, s.err, until, &s.child.in).ready;
    } else if (errno != EINTR) {
      die("write to the program");
    }
  }
  return true;
}

bool Session::awaitReadingOrExited() {
  State& s = *state_;
  const auto until = s.until();
  while (!s.expired) {
    if (readingOrExited(s.child)) return true;
    s.expired = Clock::now() >= until;
    pollOnce(s.out, s.err, std::min(until, Clock::now() + milliseconds(1)));
  }
  return false;
}

const Result& Session::written() const { return state_->result; }

void Session::closeInput() { state_->child.in.close(); }

Result Session::stop() {
  State& s = *state_;
  if (s.child.pid > 0) {
    ::kill(-s.child.pid, SIGKILL);
    ::kill(s.child.pid, SIGKILL);
  }
  return finish();
}

Result Session::finish() {
  State& s = *state_;
  const auto until = s.until();
  s.readToEnd(until);
  s.out.close();
  s.err.close();
  if (s.child.pid > 0) reap(s.child, until, s.result);
  s.child.in.close();
  return s.result;
}

}  // namespace harness
