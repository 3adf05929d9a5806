// SPDX-License-Identifier: MIT
// Standard input and output of the kinds that callers hand over besides a
// plain blocking pipe: non-blocking descriptors, a regular file that several
// programs read in turns, a FIFO whose reader goes away for a moment, and a
// socket that shows each write of the program as one message.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cases.h"
#include "harness.h"
#include "memory.h"
#include "transcript.h"

namespace {

using cases::PrintTo;

using std::chrono_literals::operator""ms;
using transcript::full;
using transcript::kOpening;
using transcript::kPrompt;

using harness::Fd;

// Everything that can be read from `fd` now, without waiting.
std::string readWaiting(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Each wait is long enough that a program that retries its read without
// waiting for the descriptor shows in its CPU time: a whole second of it.
TEST(NonBlockingInput, WaitsForDataSentLateAndSplitInsideANumber) {
  harness::Options options;
  options.nonBlockingStdin = true;
  harness::Session session(options);
  std::string screen = kOpening;
  transcript::expectBytes(session.awaitOutput(screen.size()), screen);
  EXPECT_TRUE(session.staysQuiet(500ms))
      << "went on without input: " << transcript::tail(session.written().out);
  ASSERT_TRUE(session.send("3\n5\n-"))
      << transcript::atTheDeadline(session.written());
  screen += kPrompt + kPrompt;
  transcript::expectBytes(session.awaitOutput(screen.size()), screen);
  EXPECT_TRUE(session.staysQuiet(500ms))
      << "went on inside a number: " << transcript::tail(session.written().out);
  ASSERT_TRUE(session.send("2\n40\n"))
      << transcript::atTheDeadline(session.written());
  const auto result = session.finish();
  transcript::expectCompleted(result, full(3, "43"));
  EXPECT_LT(result.cpuTime, 250ms) << "busy while waiting for input";
}

// The program writes far faster than its reader takes the output, so the
// pipe fills up many times over.
TEST(NonBlockingOutput, ASlowReaderGetsEveryByte) {
  constexpr int kCount = 200000;
  std::string input = std::to_string(kCount) + "\n";
  std::int64_t sum = 0;
  for (int i = 0; i < kCount; i++) {
    input += std::to_string(i % 1000 - 500) + "\n";
    sum += i % 1000 - 500;
  }
  harness::Options options;
  options.nonBlockingStdout = true;
  options.outputDelay = 500ms;
  transcript::expectCompleted(harness::run(input, options),
                              full(kCount, std::to_string(sum)));
}

// Where standard output goes in a FileInput row.
enum class Output {
  kPipe,      // the harness's
  kDevFull,   // so the opening's write fails, before anything is read
  kOneWrite,  // a file that takes the opening and no more (RLIMIT_FSIZE)
};

struct FileCase {
  const char* name;
  std::string input;
  std::string out;  // what standard output holds after the run
  off_t offset;     // where the next reader of the file starts
  int exitCode = 0;
  std::string err = "";
  Output output = Output::kPipe;
  // The count is 2147483647: run only where the machine refuses it, as
  // elsewhere it takes gigabytes.
  bool hugeCount = false;
};

class FileInput : public testing::TestWithParam<FileCase> {};

// Input read ahead but not used goes back to the file, on every way out.
TEST_P(FileInput, NextReaderStartsAfterWhatTheDialogueConsumed) {
  const FileCase& c = GetParam();
  if (c.hugeCount && !memory::refuses(2147483647)) {
    GTEST_SKIP() << "this machine could hold the count: not run";
  }
  const Fd file(::memfd_create("input", MFD_CLOEXEC));
  ASSERT_TRUE(file.open()) << std::strerror(errno);
  ASSERT_EQ(::write(file.get(), c.input.data(), c.input.size()),
            static_cast<ssize_t>(c.input.size()));
  ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
  harness::Options options;
  options.stdinFd = file.get();
  options.deadline = std::chrono::seconds(3);  // the refused count, if not
  const Fd output(::memfd_create("output", MFD_CLOEXEC));
  if (c.output == Output::kDevFull) {
    options.stdoutTo = harness::Stdout::kDevFull;
  }
  if (c.output == Output::kOneWrite) {
    ASSERT_TRUE(output.open()) << std::strerror(errno);
    options.stdoutFd = output.get();
    options.fileSizeLimit = kOpening.size();
  }
  const auto result = harness::run("", options);
  std::string out = result.out;
  if (c.output == Output::kOneWrite) {
    out.resize(1 << 16);
    const ssize_t n = ::pread(output.get(), out.data(), out.size(), 0);
    ASSERT_GE(n, 0) << std::strerror(errno);
    out.resize(static_cast<std::size_t>(n));
  }
  transcript::expectEnded(result, {.exitCode = c.exitCode, .err = c.err});
  transcript::expectBytes(out, c.out, "standard output");
  const off_t offset = ::lseek(file.get(), 0, SEEK_CUR);
  const auto at = [&](off_t where) {
    const auto from = static_cast<std::size_t>(
        std::clamp<off_t>(where, 0, static_cast<off_t>(c.input.size())));
    return transcript::tail(c.input.substr(from, 16));
  };
  EXPECT_EQ(offset, c.offset) << "the next reader starts at " << at(offset)
                              << "\ninstead of " << at(c.offset);
}

// 5000 numbers, each "1\n", after a count of 5000: all in the first block
// read, while their prompts fill the 64 KiB output buffer at the 4097th.
std::string fiveThousandOnes() {
  std::string input = "5000\n";
  for (int i = 0; i < 5000; i++) input += "1\n";
  return input;
}

// A count of 200, 65 numbers and blanks up to byte 65531, where a number
// starts whose digits straddle the end of the first 64 KiB block read
// ("12345" in it, "67890" after it), or, `whole`, ends with the block (its
// line end the next block's first byte); then more numbers.
std::string numberAtTheBlockEnd(bool whole) {
  std::string input = "200\n";
  for (int i = 0; i < 65; i++) input += "1\n";
  input.resize(65531, ' ');
  input += whole ? "12345\n67890\n" : "1234567890\n";
  for (int i = 0; i < 134; i++) input += "7\n";
  return input;
}

const FileCase kFileCases[] = {
    {"TwoOfFive", "2\n4\n5\n6 7 8\n", full(2, "9"), 5},
    {"MoreThanOneBuffer", "1\n9\n" + std::string(100000, ' ') + "1\n",
     full(1, "9"), 3},
    {"StopsBeforeWhatFailedARead", "2\n2.5\n4\n", full(2, "2"), 3},
    {"ToTheEnd", "2\n1\n2", full(2, "3"), 5},
    {"CountRefused", "99999999999\n1 2 3\n", kOpening, 11, 1,
     "dynamic-arrays: not enough memory for 2147483647 numbers\n",
     Output::kPipe, true},
    // The opening's write fails before anything is read.
    {"OutputOnDevFull", "3\n4\n5\n6\n", "", 0, 1,
     "dynamic-arrays: cannot write standard output: No space left on "
     "device\n",
     Output::kDevFull},
    // Once a write fails no more input is taken, not even numbers read
    // ahead: the write of the full output buffer fails after the 4096th
    // number, and the next reader starts after it ("5000\n" and 4096 times
    // "1\n", less the last line end).
    {"OutputFailsMidway", fiveThousandOnes(), kOpening, 5 + 4095 * 2 + 1, 1,
     "dynamic-arrays: cannot write standard output: File too large\n",
     Output::kOneWrite},
    // The write fails as the next block is asked for, in the middle of a
    // number: the next reader gets the whole number, not its last digits;
    // and a number that the block ended whole is not handed on again.
    {"OutputFailsInANumberTheBlockCut", numberAtTheBlockEnd(false), kOpening,
     65531, 1, "dynamic-arrays: cannot write standard output: File too large\n",
     Output::kOneWrite},
    {"OutputFailsAfterANumberTheBlockEnded", numberAtTheBlockEnd(true),
     kOpening, 65536, 1,
     "dynamic-arrays: cannot write standard output: File too large\n",
     Output::kOneWrite},
};

INSTANTIATE_TEST_SUITE_P(Cases, FileInput, testing::ValuesIn(kFileCases),
                         cases::kByName);

// Offsets past 2 GiB: the dialogue's input lies 3 GiB into a sparse file,
// the descriptor's offset there. A program with 32-bit file offsets cannot
// give back what it read ahead (the offset does not fit), and the next
// reader would start past the rest of the dialogue's line.
TEST(LargeFile, NextReaderStartsAfterWhatTheDialogueConsumed) {
  constexpr off_t kAt = off_t{3} << 30;
  const std::string input = "2\n4\n5\n6 7 8\n";
  const Fd file(::memfd_create("large", MFD_CLOEXEC));
  ASSERT_TRUE(file.open()) << std::strerror(errno);
  ASSERT_EQ(::pwrite(file.get(), input.data(), input.size(), kAt),
            static_cast<ssize_t>(input.size()))
      << std::strerror(errno);
  ASSERT_EQ(::lseek(file.get(), kAt, SEEK_SET), kAt);
  harness::Options options;
  options.stdinFd = file.get();
  transcript::expectCompleted(harness::run("", options), full(2, "9"));
  EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), kAt + 5);
}

// A FIFO in a directory of its own under TMPDIR, both removed at the end.
class Fifo {
 public:
  Fifo() {
    if (dir_.path().empty() || ::mkfifo(path().c_str(), 0600) != 0) {
      ADD_FAILURE() << std::strerror(errno);
    }
  }
  std::string path() const { return (dir_.path() / "out").string(); }
  int openReader() const {
    return ::open(path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }

 private:
  harness::TemporaryDirectory dir_{"fifo"};
};

// A FIFO's reader goes away while a prompt is written (SIGPIPE ignored, as
// many launchers leave it) and comes back: the failure is reported, nothing
// written after the gap passes for the whole output, and no more is read:
// a program that still read would wait here for its second number.
TEST(TransientWriteFailure, IsReportedAndEndsTheOutput) {
  const Fifo fifo;
  Fd reader(fifo.openReader());
  Fd writer(::open(fifo.path().c_str(), O_WRONLY | O_CLOEXEC));
  harness::Options options;
  options.stdoutFd = writer.get();
  options.ignoreSigpipe = true;
  options.deadline = std::chrono::seconds(5);
  harness::Session session(options);
  writer.reset();
  ASSERT_TRUE(session.awaitReadingOrExited())
      << transcript::atTheDeadline(session.written());
  transcript::expectBytes(readWaiting(reader.get()), kOpening, "the FIFO");

  reader.reset();  // no reader: writing the prompt fails
  ASSERT_TRUE(session.send("3\n"))
      << transcript::atTheDeadline(session.written());
  ASSERT_TRUE(session.awaitReadingOrExited())
      << transcript::atTheDeadline(session.written());
  reader.reset(fifo.openReader());  // a reader again: writes would succeed
  session.send("7\n");              // taken only if the program still reads
  const auto result = session.finish();
  transcript::expectBytes(readWaiting(reader.get()), "", "the FIFO");
  transcript::expectEnded(
      result, {.exitCode = 1,
               .err = "dynamic-arrays: cannot write standard output: Broken "
                      "pipe\n"});
}

// A connected pair of SOCK_SEQPACKET sockets, the program writing to one end:
// each of its writes arrives as one message, so the messages show how its
// output was written, and a write larger than the end's send buffer fails
// whole (EMSGSIZE) where smaller ones succeed.
class Messages {
 public:
  explicit Messages(int sendBuffer = 0) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
      ADD_FAILURE() << std::strerror(errno);
      return;
    }
    program_.reset(ends[0]);
    ours_.reset(ends[1]);
    if (sendBuffer > 0 && ::setsockopt(program_.get(), SOL_SOCKET, SO_SNDBUF,
                                       &sendBuffer, sizeof sendBuffer) != 0) {
      ADD_FAILURE() << std::strerror(errno);
    }
  }

  int programEnd() const { return program_.get(); }

  // The messages that have arrived, in order.
  std::vector<std::string> received() const {
    std::vector<std::string> messages;
    char buffer[1 << 16];
    for (ssize_t n;
         (n = ::recv(ours_.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      messages.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return messages;
  }

 private:
  Fd program_;
  Fd ours_;
};

// The messages received are those expected; a failure shows the first that
// differs, not all of them.
void expectMessages(const std::vector<std::string>& received,
                    const std::vector<std::string>& expected,
                    const char* file = __builtin_FILE(),
                    int line = __builtin_LINE()) {
  for (std::size_t i = 0; i < std::max(received.size(), expected.size()); i++) {
    const std::string message = "message " + std::to_string(i + 1) + " of " +
                                std::to_string(received.size()) +
                                " received (" +
                                std::to_string(expected.size()) + " expected)";
    if (i >= received.size() || i >= expected.size()) {
      ADD_FAILURE_AT(file, line)
          << message << ": "
          << transcript::tail(i < received.size() ? received[i] : expected[i]);
      return;
    }
    if (!transcript::expectBytes(received[i], expected[i], message, file,
                                 line)) {
      return;
    }
  }
}

// Output goes out only when a read must wait and when a line is flushed:
// numbers already waiting cost no write each.
TEST(WritesOfOutput, OnlyBeforeAWaitAndOnFlushedLines) {
  Messages out;
  harness::Options options;
  options.stdoutFd = out.programEnd();
  transcript::expectEnded(harness::run("3 4 5 6\n", options), {0, "", ""});
  expectMessages(
      out.received(),
      {kOpening, kPrompt + kPrompt + kPrompt + "The sum is 15\n", "Done!\n"});
}

// A write that fails while later ones would succeed (a message too long for
// the socket, then short ones): the failure is reported, nothing more is
// written, and the program does not wait for input it can no longer prompt
// for.
TEST(TransientWriteFailure, TooLongAMessageEndsTheOutput) {
  Messages out(8192);
  harness::Options options;
  options.stdoutFd = out.programEnd();
  harness::Session session(options);
  ASSERT_TRUE(session.awaitReadingOrExited())
      << transcript::atTheDeadline(session.written());
  // Prompts for all but the last number pile up, far more than 8 KiB, and
  // are written at once when the last read must wait.
  std::string numbers = "2000\n";
  for (int i = 1; i < 2000; i++) numbers += "1\n";
  ASSERT_TRUE(session.send(numbers))
      << transcript::atTheDeadline(session.written());
  // At the deadline: it waited at a prompt nobody sees.
  transcript::expectEnded(
      session.finish(),
      {.exitCode = 1,
       .err = "dynamic-arrays: cannot write standard output: Message too "
              "long\n"});
  expectMessages(out.received(), {kOpening});
}

// Standard error a non-blocking pipe that is full when the line is written,
// drained only later: the line waits for room and arrives whole.
TEST(ErrorLine, WaitsForAFullNonBlockingStandardError) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const Fd reader(ends[0]);
  Fd writer(ends[1]);
  const std::string filler(4096, 'x');
  std::size_t filled = 0;
  for (ssize_t n;
       (n = ::write(writer.get(), filler.data(), filler.size())) > 0;) {
    filled += static_cast<std::size_t>(n);
  }
  ASSERT_EQ(errno, EAGAIN);
  harness::Options options;
  options.stdoutTo = harness::Stdout::kDevFull;
  options.stderrFd = writer.get();
  harness::Session session(options);
  writer.reset();
  ASSERT_TRUE(session.send("3 4 5 6\n"))
      << transcript::atTheDeadline(session.written());
  session.closeInput();
  // The program meets the full pipe.
  std::this_thread::sleep_for(harness::scaled(300ms));
  std::string err;
  char buffer[4096];
  const auto until =
      std::chrono::steady_clock::now() + harness::scaled(harness::kDeadline);
  while (std::chrono::steady_clock::now() < until) {
    const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
    if (n == 0) break;  // the program has exited
    if (n > 0) {
      err.append(buffer, static_cast<std::size_t>(n));
    } else {
      ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
      std::this_thread::sleep_for(1ms);
    }
  }
  // Standard error is not the harness's pipe: it is read here.
  transcript::expectEnded(session.finish(), {.exitCode = 1, .err = ""});
  ASSERT_GE(err.size(), filled) << "the filler is lost";
  transcript::expectBytes(err.substr(filled),
                          "dynamic-arrays: cannot write standard output: No "
                          "space left on device\n",
                          "standard error after the filler");
}

// A read error after some numbers: standard input a stream socket whose
// peer sends "3 4 " and then resets it while the program waits for more.
// The dialogue goes on as at the end of input, the last number answering
// the remaining prompts, and the error is reported after it. Over TCP, as a
// network peer does it; over a Unix socket too, which needs no network: its
// peer closing with data it has not read gives the same ECONNRESET.
struct ResetCase {
  const char* name;
  int domain;  // AF_INET or AF_UNIX
};

class ConnectionReset : public testing::TestWithParam<ResetCase> {
 protected:
  // Connects program_ to peer_ over TCP on 127.0.0.1; false where the
  // loopback cannot be reached (reason_ says why), as in a network
  // namespace whose loopback is down.
  bool connectOverTcp() {
    const Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.open()) return failed("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (::bind(listener.get(), generic, size) != 0) return failed("bind");
    if (::listen(listener.get(), 1) != 0) return failed("listen");
    if (::getsockname(listener.get(), generic, &size) != 0) {
      return failed("getsockname");
    }
    program_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!program_.open()) return failed("socket");
    if (::connect(program_.get(), generic, size) != 0) return failed("connect");
    peer_.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return peer_.open() || failed("accept4");
  }

  // Where 127.0.0.1 cannot be reached, reason_ says so; any other failure
  // fails the test.
  bool failed(const char* call) {
    const int error = errno;
    if (error == ENETUNREACH || error == EADDRNOTAVAIL ||
        error == EHOSTUNREACH) {
      reason_ = std::string(
                    "127.0.0.1 cannot be reached here (no loopback "
                    "up in this network namespace?): ") +
                call + ": " + std::strerror(error);
    } else {
      ADD_FAILURE() << call << ": " << std::strerror(error);
    }
    return false;
  }

  Fd program_;  // what the program gets as standard input
  Fd peer_;
  std::string reason_;
};

TEST_P(ConnectionReset, EndsInputAndIsReportedAfterTheDialogue) {
  const ResetCase& c = GetParam();
  if (c.domain == AF_INET) {
    if (!connectOverTcp()) {
      if (HasFailure()) return;
      GTEST_SKIP() << reason_;
    }
  } else {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0)
        << std::strerror(errno);
    program_.reset(ends[0]);
    peer_.reset(ends[1]);
  }

  harness::Options options;
  options.stdinFd = program_.get();
  harness::Session session(options);
  const std::string numbers = "3 4 ";
  ASSERT_EQ(::write(peer_.get(), numbers.data(), numbers.size()),
            static_cast<ssize_t>(numbers.size()));
  const std::string screen = kOpening + kPrompt + kPrompt;
  transcript::expectBytes(session.awaitOutput(screen.size()), screen);
  ASSERT_TRUE(session.awaitReadingOrExited())
      << transcript::atTheDeadline(session.written());
  if (c.domain == AF_INET) {
    const linger reset{1, 0};  // close sends RST rather than FIN
    ASSERT_EQ(
        ::setsockopt(peer_.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset),
        0);
  } else {
    // A byte for the peer that it never reads: its close then resets the
    // connection rather than ending it.
    ASSERT_EQ(::write(program_.get(), "x", 1), 1) << std::strerror(errno);
  }
  peer_.reset();
  transcript::expectEnded(
      session.finish(),
      {1, full(3, "12"),
       "dynamic-arrays: cannot read standard input: Connection reset by "
       "peer\n"});
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionReset,
                         testing::Values(ResetCase{"OverTcp", AF_INET},
                                         ResetCase{"OverAUnixSocket", AF_UNIX}),
                         cases::kByName);

// The error line reaches a shared standard error in one write, so that other
// writers' output cannot cut through it.
TEST(ErrorLine, IsOneWrite) {
  Messages err;
  harness::Options options;
  options.stdoutTo = harness::Stdout::kDevFull;
  options.stderrFd = err.programEnd();
  transcript::expectEnded(harness::run("3 4 5 6\n", options),
                          {.exitCode = 1, .err = ""});
  expectMessages(err.received(), {"dynamic-arrays: cannot write standard "
                                  "output: No space left on device\n"});
}

}  // namespace
