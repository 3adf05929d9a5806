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
  EXPECT_EQ(session.awaitOutput(screen.size()), screen);
  EXPECT_TRUE(session.staysQuiet(500ms)) << "went on without input";
  ASSERT_TRUE(session.send("3\n5\n-"));
  screen += kPrompt + kPrompt;
  EXPECT_EQ(session.awaitOutput(screen.size()), screen);
  EXPECT_TRUE(session.staysQuiet(500ms)) << "went on inside a number";
  ASSERT_TRUE(session.send("2\n40\n"));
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

struct FileCase {
  const char* name;
  std::string input;
  std::string out;  // what standard output holds after the run
  off_t offset;     // where the next reader of the file starts
  int exitCode = 0;
};

class FileInput : public testing::TestWithParam<FileCase> {};

// Input read ahead but not used goes back to the file, on every way out.
TEST_P(FileInput, NextReaderStartsAfterWhatTheDialogueConsumed) {
  const FileCase& c = GetParam();
  if (c.exitCode != 0 && !memory::refuses(2147483647)) {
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
  const auto result = harness::run("", options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_TRUE(result.out == c.out)
      << result.out.size() << " bytes: " << result.out.substr(0, 200);
  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), c.offset);
}

const FileCase kFileCases[] = {
    {"TwoOfFive", "2\n4\n5\n6 7 8\n", full(2, "9"), 5},
    {"MoreThanOneBuffer", "1\n9\n" + std::string(100000, ' ') + "1\n",
     full(1, "9"), 3},
    {"StopsBeforeWhatFailedARead", "2\n2.5\n4\n", full(2, "2"), 3},
    {"ToTheEnd", "2\n1\n2", full(2, "3"), 5},
    {"CountRefused", "99999999999\n1 2 3\n", kOpening, 11, 1},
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

// A FIFO in a directory of its own, both removed at the end.
class Fifo {
 public:
  Fifo() {
    if (::mkdtemp(dir_) == nullptr || ::mkfifo(path().c_str(), 0600) != 0) {
      ADD_FAILURE() << std::strerror(errno);
    }
  }
  ~Fifo() {
    ::unlink(path().c_str());
    ::rmdir(dir_);
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  std::string path() const { return std::string(dir_) + "/out"; }
  int openReader() const {
    return ::open(path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }

 private:
  char dir_[27] = "/tmp/dynamic-arrays-XXXXXX";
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
  ASSERT_TRUE(session.awaitReadingOrExited());
  EXPECT_EQ(readWaiting(reader.get()), kOpening);

  reader.reset();  // no reader: writing the prompt fails
  ASSERT_TRUE(session.send("3\n"));
  ASSERT_TRUE(session.awaitReadingOrExited());
  reader.reset(fifo.openReader());  // a reader again: writes would succeed
  session.send("7\n");              // taken only if the program still reads
  const auto result = session.finish();
  EXPECT_EQ(readWaiting(reader.get()), "");
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "dynamic-arrays: cannot write standard output: Broken pipe\n");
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

// Output goes out only when a read must wait and when a line is flushed:
// numbers already waiting cost no write each.
TEST(WritesOfOutput, OnlyBeforeAWaitAndOnFlushedLines) {
  Messages out;
  harness::Options options;
  options.stdoutFd = out.programEnd();
  const auto result = harness::run("3 4 5 6\n", options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  const std::vector<std::string> expected = {
      kOpening, kPrompt + kPrompt + kPrompt + "The sum is 15\n", "Done!\n"};
  EXPECT_EQ(out.received(), expected);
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
  ASSERT_TRUE(session.awaitReadingOrExited());
  // Prompts for all but the last number pile up, far more than 8 KiB, and
  // are written at once when the last read must wait.
  std::string numbers = "2000\n";
  for (int i = 1; i < 2000; i++) numbers += "1\n";
  ASSERT_TRUE(session.send(numbers));
  const auto result = session.finish();
  ASSERT_FALSE(result.timedOut) << "waited at a prompt nobody sees";
  EXPECT_EQ(out.received(), std::vector<std::string>{kOpening});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "dynamic-arrays: cannot write standard output: Message too long\n");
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
  ASSERT_TRUE(session.send("3 4 5 6\n"));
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
  const auto result = session.finish();
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_GE(err.size(), filled);
  EXPECT_EQ(err.substr(filled),
            "dynamic-arrays: cannot write standard output: No space left on "
            "device\n");
}

// A read error after some numbers: standard input a TCP connection whose
// peer sends "3 4 " and then resets it while the program waits for more.
// The dialogue goes on as at the end of input, the last number answering
// the remaining prompts, and the error is reported after it.
TEST(ConnectionReset, EndsInputAndIsReportedAfterTheDialogue) {
  const Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.open()) << std::strerror(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  ASSERT_EQ(::bind(listener.get(), generic, size), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(listener.get(), 1), 0) << std::strerror(errno);
  ASSERT_EQ(::getsockname(listener.get(), generic, &size), 0);
  const Fd program(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(program.get(), generic, size), 0) << std::strerror(errno);
  Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(peer.open()) << std::strerror(errno);

  harness::Options options;
  options.stdinFd = program.get();
  harness::Session session(options);
  const std::string numbers = "3 4 ";
  ASSERT_EQ(::write(peer.get(), numbers.data(), numbers.size()),
            static_cast<ssize_t>(numbers.size()));
  const std::string screen = kOpening + kPrompt + kPrompt;
  EXPECT_EQ(session.awaitOutput(screen.size()), screen);
  ASSERT_TRUE(session.awaitReadingOrExited());
  const linger reset{1, 0};  // close sends RST rather than FIN
  ASSERT_EQ(
      ::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  peer.reset();
  const auto result = session.finish();
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.out, full(3, "12"));
  EXPECT_EQ(result.err,
            "dynamic-arrays: cannot read standard input: Connection reset by "
            "peer\n");
  EXPECT_EQ(result.exitCode, 1);
}

// The error line reaches a shared standard error in one write, so that other
// writers' output cannot cut through it.
TEST(ErrorLine, IsOneWrite) {
  Messages err;
  harness::Options options;
  options.stdoutTo = harness::Stdout::kDevFull;
  options.stderrFd = err.programEnd();
  const auto result = harness::run("3 4 5 6\n", options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(err.received(),
            std::vector<std::string>{"dynamic-arrays: cannot write standard "
                                     "output: No space left on device\n"});
}

}  // namespace
