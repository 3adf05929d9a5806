// SPDX-License-Identifier: MIT
// Runs with standard input held open, as at a terminal: every prompt must be
// visible while the program waits, and the program must not wait for input
// that it will not use.
#include <gtest/gtest.h>

#include "cases.h"
#include "harness.h"
#include "transcript.h"

namespace {

using cases::PrintTo;

using std::chrono_literals::operator""ms;
using transcript::closing;
using transcript::full;
using transcript::kOpening;
using transcript::kPrompt;

// A session whose test states, step by step, what must be on screen before
// the program is given anything more.
class Interaction : public testing::Test {
 protected:
  // Failures are reported at the test's line.
  void expectWaitingAt(const std::string& screen,
                       const char* file = __builtin_FILE(),
                       int line = __builtin_LINE()) {
    if (!transcript::expectBytes(session_.awaitOutput(screen.size()), screen,
                                 "standard output", file, line)) {
      return;
    }
    if (!session_.staysQuiet(50ms)) {
      ADD_FAILURE_AT(file, line)
          << "went on without input; standard output now "
          << transcript::tail(session_.written().out);
    }
  }

  void expectFinishedWith(const std::string& screen,
                          const char* file = __builtin_FILE(),
                          int line = __builtin_LINE()) {
    transcript::expectCompleted(session_.finish(), screen, file, line);
  }

  harness::Session session_;
  std::string screen_{kOpening};
};

TEST_F(Interaction, EachPromptIsVisibleBeforeItsRead) {
  expectWaitingAt(screen_);
  session_.send("2\n");
  expectWaitingAt(screen_ += kPrompt);
  session_.send("-7\n");
  expectWaitingAt(screen_ += kPrompt);
  session_.send("3\n");
  expectFinishedWith(screen_ + closing("-4"));
}

TEST_F(Interaction, WaitsInTheMiddleOfANumber) {
  session_.send("1\n");
  expectWaitingAt(screen_ += kPrompt);
  session_.send("4");
  expectWaitingAt(screen_);
  session_.send("2\n");
  expectFinishedWith(screen_ + closing("42"));
}

TEST_F(Interaction, SeveralNumbersOnOneLineAnswerSeveralPrompts) {
  session_.send("3\n1 2\n");
  expectWaitingAt(screen_ += kPrompt + kPrompt + kPrompt);
  session_.send("3\n");
  expectFinishedWith(screen_ + closing("6"));
}

struct FailedReadCase {
  const char* name;
  const char* input;  // ends where the failed read stopped, input held open
  std::string expected;
};

class FailedRead : public Interaction,
                   public testing::WithParamInterface<FailedReadCase> {};

// After a read fails, the remaining reads return at once, even where the
// byte that stopped it could have begun more of a number.
TEST_P(FailedRead, DoesNotWaitForMore) {
  session_.send(GetParam().input);
  expectFinishedWith(GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedRead,
    testing::Values(FailedReadCase{"Word", "3\n12\nabc\n", full(3, "12")},
                    FailedReadCase{"DecimalPoint", "2\n2.5\n", full(2, "2")}),
    cases::kByName);

TEST_F(Interaction, EndOfInputMidwayFinishesTheDialogue) {
  session_.send("3\n5\n");
  expectWaitingAt(screen_ += kPrompt + kPrompt);
  session_.closeInput();
  expectFinishedWith(screen_ + kPrompt + closing("15"));
}

}  // namespace
