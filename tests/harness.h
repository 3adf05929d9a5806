// Runs the built program as a child process through pipes, so that tests
// see exactly what a user or a calling program sees: the bytes of standard
// output and standard error and the exit status. Every wait has a deadline.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// Long enough for a child under valgrind or a sanitizer on a loaded machine,
// short enough that a hang fails the test instead of the whole CI run.
inline constexpr std::chrono::seconds kDeadline{20};

struct Result {
  std::string out;
  std::string err;
  int exitCode = -1;  // -1 unless the child exited normally
  int signal = 0;     // the signal that ended the child, if one did
  bool timedOut = false;
};

enum class Stdin { kPipe, kClosed, kDirectory };
enum class Stdout { kPipe, kDevFull, kClosed };

struct Options {
  Stdin stdinFrom = Stdin::kPipe;  // other than a pipe: no input written
  Stdout stdoutTo = Stdout::kPipe;
  std::optional<rlim_t> addressSpace;  // RLIMIT_AS for the child, bytes
  std::vector<std::string> args;       // after the program's name
  std::vector<std::string> env;        // NAME=value, added to ours
};

// Starts the program, writes `input` to it and closes its standard input,
// then collects everything it writes until it exits.
Result run(std::string_view input, const Options& options = {});

// An interactive run: standard input stays open until closeInput(), so each
// test decides what the program has been given at every moment.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Waits until standard output holds at least `size` bytes, or ends, or the
  // deadline passes; returns everything written so far. After one deadline
  // has passed, no later call waits.
  const std::string& awaitOutput(std::size_t size);
  // True if nothing more is written within `quiet`: the program is waiting.
  bool staysQuiet(std::chrono::milliseconds quiet);
  void send(std::string_view text);
  void closeInput();
  // Collects the rest of the output and the exit status without closing
  // standard input, so a program that waits for more input times out.
  Result finish();

 private:
  // One poll of both streams; false if `until` passed with nothing to read.
  bool readOnce(std::chrono::steady_clock::time_point until);
  // Reads until both streams end or `until` passes.
  void readToEnd(std::chrono::steady_clock::time_point until);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  Result result_;
  // Set once awaitOutput's deadline has passed: the program is stuck, so
  // later waits fail at once instead of each taking the whole deadline.
  bool expired_ = false;
};

}  // namespace harness
