/*
 * Starts a child process with its standard streams on pipes and gathers its output, exit code or
 * fatal signal. Both ways in, run and Session, go through spawn, which hands back the parent's
 * pipe ends, then poll those ends against a steady-clock deadline and finish in reap. A descriptor
 * of -1 means closed throughout: closeFd sets it, poll skips it, and the loops end once the ends
 * they watch are all -1. Output builds up in a Result, which reap completes with how the child
 * ended.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so call it straight after the failing call, before anything else can change it.
[[noreturn]] void die(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The program, preceded by the launcher (for example valgrind) if the
// environment names one.
std::vector<std::string> commandLine(const Options& options) {
  // The value is split on whitespace with no quoting, so "/usr/bin/valgrind -q" becomes two words
  // ahead of the program. The first word is later passed to execve, which does not search PATH.
  std::vector<std::string> words;
  if (const char* launcher = std::getenv("DYNAMIC_ARRAYS_LAUNCHER")) {
    std::istringstream in(launcher);
    for (std::string word; in >> word;) words.push_back(word);
  }
  words.emplace_back(DYNAMIC_ARRAYS_PROGRAM);
  words.insert(words.end(), options.args.begin(), options.args.end());
  return words;
}

std::vector<std::string> environment(const Options& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The name keeps its '=', so an override "A=1" replaces "A=0" but leaves "AB=0" alone.
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool overridden = false;
    for (const auto& extra : options.env) {
      overridden = overridden || extra.starts_with(name);
    }
    if (!overridden) env.emplace_back(entry);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  return env;
}

// The result points into `strings`, which must outlive it and stay unchanged. The closing null is
// how execve finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Setting -1 makes a second call harmless and keeps a reused descriptor number from being closed
// by mistake.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Starts the child. `in`, `out` and `err` receive our ends of its pipes, or
// -1 where the child has no pipe.
pid_t spawn(const Options& options, int& in, int& out, int& err) {
  // A child that stops reading must not kill us with SIGPIPE; the child
  // itself gets the default action back before exec.
  std::signal(SIGPIPE, SIG_IGN);

  // Built before the fork, because allocating memory in the child is not async-signal-safe.
  auto words = commandLine(options);
  auto env = environment(options);
  auto argv = pointers(words);
  auto envp = pointers(env);

  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec drops the child's original pipe ends at exec, while the dup2 copies on 0, 1 and
  // 2 survive. Otherwise the child would hold the write end of its own input and never see end of
  // file.
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    die("pipe2");
  }
  int directory = -1;
  if (options.stdinFrom == Stdin::kDirectory) {
    directory = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) die("open /");
  }
  int devFull = -1;
  if (options.stdoutTo == Stdout::kDevFull) {
    devFull = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (devFull < 0) die("open /dev/full");
  }

  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  // An exception here would unwind through a copy of the parent, so a failed exec ends in _exit
  // and shows up as exit code 127.
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    switch (options.stdinFrom) {
      case Stdin::kPipe:
        ::dup2(inPipe[0], 0);
        break;
      case Stdin::kClosed:
        ::close(0);
        break;
      case Stdin::kDirectory:
        ::dup2(directory, 0);
        break;
    }
    switch (options.stdoutTo) {
      case Stdout::kPipe:
        ::dup2(outPipe[1], 1);
        break;
      case Stdout::kDevFull:
        ::dup2(devFull, 1);
        break;
      case Stdout::kClosed:
        ::close(1);
        break;
    }
    ::dup2(errPipe[1], 2);
    if (options.addressSpace) {
      const rlimit limit{*options.addressSpace, *options.addressSpace};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (directory >= 0) ::close(directory);
  if (devFull >= 0) ::close(devFull);
  in = inPipe[1];
  out = outPipe[0];
  err = errPipe[0];
  if (options.stdinFrom != Stdin::kPipe) closeFd(in);
  if (options.stdoutTo != Stdout::kPipe) closeFd(out);
  return pid;
}

// Moves whatever is ready on `fd` into `sink`; closes `fd` at end of file.
void drain(int& fd, std::string& sink) {
  // One read per call, at most 65536 bytes; the caller polls again for the rest. An interrupted
  // read leaves `fd` open for the next round, while other errors count as end of file.
  char buffer[1 << 16];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    sink.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    closeFd(fd);
  }
}

int millisecondsUntil(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reaps the child; kills it if it has not exited by `until`.
void reap(pid_t pid, Clock::time_point until, Result& result) {
  int status = 0;
  for (;;) {
    // Checked before the deadline, so a child that has already exited gets its real status even
    // when `until` is past. After a kill, exitCode and signal keep their defaults and only
    // timedOut is set.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) die("waitpid");
    if (Clock::now() >= until) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

Result run(std::string_view input, const Options& options) {
  int in = -1, out = -1, err = -1;
  const pid_t pid = spawn(options, in, out, err);
  // A blocking write of a large input could deadlock: the child stalls on a full output pipe while
  // we stall on its full input pipe.
  if (in >= 0) ::fcntl(in, F_SETFL, O_NONBLOCK);
  if (input.empty()) closeFd(in);

  Result result;
  // One deadline covers both the transfer and the reaping.
  const auto until = Clock::now() + kDeadline;
  while (in >= 0 || out >= 0 || err >= 0) {
    pollfd fds[] = {{in, POLLOUT, 0}, {out, POLLIN, 0}, {err, POLLIN, 0}};
    const int ready = ::poll(fds, 3, millisecondsUntil(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) die("poll");
    if (ready == 0) break;  // deadline; reap() records it
    if (fds[0].revents != 0) {
      const ssize_t n = ::write(in, input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) {
        closeFd(in);  // done, or the child closed its end (EPIPE)
      }
    }
    if (fds[1].revents != 0) drain(out, result.out);
    if (fds[2].revents != 0) drain(err, result.err);
  }
  closeFd(in);
  closeFd(out);
  closeFd(err);
  reap(pid, until, result);
  return result;
}

Session::Session() { pid_ = spawn(Options{}, in_, out_, err_); }

Session::~Session() {
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Session::readOnce(Clock::time_point until) {
  pollfd fds[] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  const int ready = ::poll(fds, 2, millisecondsUntil(until));
  // An interrupted poll counts as progress, so callers retry against the same `until`.
  if (ready < 0 && errno == EINTR) return true;
  if (ready < 0) die("poll");
  if (ready == 0) return false;
  if (fds[0].revents != 0) drain(out_, result_.out);
  if (fds[1].revents != 0) drain(err_, result_.err);
  return true;
}

void Session::readToEnd(Clock::time_point until) {
  while ((out_ >= 0 || err_ >= 0) && readOnce(until)) {
  }
}

const std::string& Session::awaitOutput(std::size_t size) {
  const auto until = Clock::now() + kDeadline;
  while (!expired_ && out_ >= 0 && result_.out.size() < size) {
    // Latches on the first timeout; finish() then allows no further waiting either.
    expired_ = !readOnce(until);
  }
  return result_.out;
}

bool Session::staysQuiet(std::chrono::milliseconds quiet) {
  const std::size_t before = result_.out.size();
  readToEnd(Clock::now() + quiet);
  // Only standard output counts, and its end counts as not quiet. Bytes that arrive meanwhile stay
  // in result_.
  return result_.out.size() == before && out_ >= 0;
}

// Loops because a write may take only part of the text. Throws if the child has closed its input,
// or after closeInput().
void Session::send(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(in_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die("write to the program");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Session::closeInput() { closeFd(in_); }

Result Session::finish() {
  const auto until = expired_ ? Clock::now() : Clock::now() + kDeadline;
  readToEnd(until);
  reap(pid_, until, result_);
  // The pid is reaped and may be reused, so the destructor must not signal it.
  pid_ = -1;
  closeFd(in_);
  return result_;
}

}  // namespace harness
