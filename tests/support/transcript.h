// SPDX-License-Identifier: MIT
// The dialogue's texts, for building expected transcripts, and the checks
// of how a run ended, whose failures tell their cause in a page.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "harness.h"

namespace transcript {

inline const std::string kOpening =
    "Dyanmic Memory: Arrays\nHow many numbers would you like to add? ";
inline const std::string kPrompt = "Enter a number: ";

inline std::string prompts(int count) {
  std::string text;
  for (int i = 0; i < count; i++) text += kPrompt;
  return text;
}

inline std::string closing(std::string_view sum) {
  return "The sum is " + std::string(sum) + "\nDone!\n";
}

// A whole run: the opening, `count` number prompts and the closing lines.
inline std::string full(int count, std::string_view sum) {
  return kOpening + prompts(count) + closing(sum);
}

// ---- Failure messages: where bytes part, never the whole of them (a run
// that goes wrong may write gigabytes)

// Bytes as a failure message can show them: printable ASCII as it is, line
// ends and tabs as \n, \r, \t, the backslash and the quote escaped, and
// every other byte (control bytes, other encodings) as \xHH.
inline std::string escaped(std::string_view bytes) {
  std::string s;
  for (const char c : bytes) {
    switch (c) {
      case '\n':
        s += "\\n";
        continue;
      case '\r':
        s += "\\r";
        continue;
      case '\t':
        s += "\\t";
        continue;
      case '\\':
      case '"':
        s += '\\';
        s += c;
        continue;
      default:
        break;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      s += c;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      s += "\\x";
      s += kHex[u >> 4];
      s += kHex[u & 15];
    }
  }
  return s;
}

// How many bytes a failure message shows on each side of the first
// difference, and at the end of what a stuck run wrote.
inline constexpr std::size_t kAround = 64;
inline constexpr std::size_t kTail = 512;

// Where `actual` first parts from `expected`: both lengths, the offset, and
// up to kAround bytes of each on either side of it, a caret under the first
// byte that differs. `what` names the bytes ("standard output").
inline std::string difference(std::string_view what, std::string_view expected,
                              std::string_view actual) {
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() &&
         expected[at] == actual[at]) {
    at++;
  }
  const std::size_t from = at < kAround ? 0 : at - kAround;
  const std::string before = escaped(expected.substr(from, at - from));
  // Built by appending: GCC 12 takes "..." + std::string for an overlapping
  // copy (-Wrestrict).
  std::string s(what);
  s += " differs at byte ";
  s += std::to_string(at);
  s += " (";
  s += std::to_string(expected.size());
  s += " bytes expected, ";
  s += std::to_string(actual.size());
  s += " written):";
  for (const auto& [label, bytes] :
       {std::pair{"expected: ", expected}, std::pair{"written:  ", actual}}) {
    s += "\n  ";
    s += label;
    s += from > 0 ? "...\"" : "\"";
    s += before;
    s += escaped(bytes.substr(at, kAround));
    s += at + kAround < bytes.size() ? "\"..." : "\"";
  }
  s += "\n  ";
  s.append(10 + (from > 0 ? 4 : 1) + before.size(), ' ');
  s += '^';
  return s;
}

// The end of `bytes`, at most kTail of them, with how many there are.
inline std::string tail(std::string_view bytes) {
  if (bytes.empty()) return "nothing";
  std::string s = std::to_string(bytes.size());
  s += " bytes";
  if (bytes.size() > kTail) {
    s += ", the last ";
    s += std::to_string(kTail);
    bytes = bytes.substr(bytes.size() - kTail);
  }
  s += ": \"";
  s += escaped(bytes);
  s += '"';
  return s;
}

// What a run wrote before the deadline stopped it: the tail of each stream
// read through the harness's pipes.
inline std::string atTheDeadline(const harness::Result& result) {
  std::string s = "still running at the deadline, so killed";
  s += "\n  standard output: ";
  s += tail(result.out);
  s += "\n  standard error: ";
  s += tail(result.err);
  return s;
}

// How the run ended: its status, or the signal that ended it.
inline std::string howItEnded(const harness::Result& result) {
  std::ostringstream s;
  if (result.timedOut) {
    s << "killed at the deadline";
  } else if (result.signal != 0) {
    s << "killed by signal " << result.signal << " ("
      << strsignal(result.signal) << ")";
  } else {
    s << "exited with status " << result.exitCode;
  }
  return s.str();
}

// ---- Checks of runs. Each reports at the line that calls it (the default
// arguments take the caller's place), and returns whether it passed, so that
// a test can stop where going on would only say the same again.

// `actual` holds exactly `expected`; a failure shows where they part.
inline bool expectBytes(std::string_view actual, std::string_view expected,
                        std::string_view what = "the output",
                        const char* file = __builtin_FILE(),
                        int line = __builtin_LINE()) {
  if (actual == expected) return true;
  ADD_FAILURE_AT(file, line) << difference(what, expected, actual);
  return false;
}

// How a run must end. Fields left empty are not checked: standard output,
// for instance, where it is not the harness's pipe.
struct Ending {
  int exitCode = 0;  // exited by itself with it: a signal never passes
  std::optional<std::string> out = std::nullopt;
  std::optional<std::string> err = std::nullopt;
};

// Whether `result` ended as `expected`; else everything that differs.
inline testing::AssertionResult endedAs(const harness::Result& result,
                                        const Ending& expected) {
  if (result.timedOut) {
    return testing::AssertionFailure() << atTheDeadline(result);
  }
  std::ostringstream wrong;
  if (result.signal != 0 || result.exitCode != expected.exitCode) {
    wrong << '\n'
          << howItEnded(result) << ", not with status " << expected.exitCode;
  }
  if (expected.out && result.out != *expected.out) {
    wrong << '\n' << difference("standard output", *expected.out, result.out);
  }
  if (expected.err && result.err != *expected.err) {
    wrong << '\n' << difference("standard error", *expected.err, result.err);
  }
  if (wrong.str().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "the run ended otherwise:" << wrong.str();
}

// The one check of how a run ended: status (never a signal), standard
// output, standard error.
inline bool expectEnded(const harness::Result& result, const Ending& expected,
                        const char* file = __builtin_FILE(),
                        int line = __builtin_LINE()) {
  const auto ended = endedAs(result, expected);
  if (!ended) ADD_FAILURE_AT(file, line) << ended.message();
  return static_cast<bool>(ended);
}

// The run ended by itself with status 0, nothing on standard error and
// exactly `expected` on standard output.
inline bool expectCompleted(const harness::Result& result,
                            const std::string& expected,
                            const char* file = __builtin_FILE(),
                            int line = __builtin_LINE()) {
  return expectEnded(result, {0, expected, ""}, file, line);
}

// A count refused before anything was allocated: status 1, standard output
// holding the opening alone, the one line on standard error, and little
// memory taken.
inline bool expectRefusedAtOnce(const harness::Result& result,
                                std::int64_t count,
                                const char* file = __builtin_FILE(),
                                int line = __builtin_LINE()) {
  const std::string refusal = "dynamic-arrays: not enough memory for " +
                              std::to_string(count) + " numbers\n";
  if (!expectEnded(result, {1, kOpening, refusal}, file, line)) return false;
  if (result.peakRssKiB < 64 << 10) return true;
  ADD_FAILURE_AT(file, line) << "refused, but with " << result.peakRssKiB
                             << " KiB resident at the peak";
  return false;
}

// A count taken: the program, given `count` and then an input that stays
// open, asks for the first number and waits. It is not gone through (it may
// take gigabytes): stopped there, it has taken little memory.
inline void expectTakenAndWaiting(const harness::Options& options,
                                  std::int64_t count) {
  harness::Session session(options);
  ASSERT_TRUE(session.send(std::to_string(count) + "\n"))
      << atTheDeadline(session.written());
  const std::string screen = kOpening + kPrompt;
  expectBytes(session.awaitOutput(screen.size()), screen, "standard output");
  ASSERT_TRUE(session.awaitReadingOrExited())
      << atTheDeadline(session.written());
  const auto result = session.stop();
  EXPECT_EQ(result.signal, SIGKILL)
      << "not waiting for the first number: " << howItEnded(result);
  expectBytes(result.out, screen, "standard output");
  expectBytes(result.err, "", "standard error");
  EXPECT_LT(result.peakRssKiB, 64 << 10) << "KiB resident at the first prompt";
}

// The integer that `text` holds between `prefix` and `suffix`, written as the
// program writes integers: a "-" only for negatives, no leading zeros.
inline std::optional<long long> numberBetween(std::string_view text,
                                              std::string_view prefix,
                                              std::string_view suffix) {
  if (!text.starts_with(prefix) || !text.ends_with(suffix) ||
      text.size() < prefix.size() + suffix.size()) {
    return std::nullopt;
  }
  text =
      text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  const bool canonical =
      !digits.empty() && digits.size() <= 10 &&
      digits.find_first_not_of("0123456789") == std::string_view::npos &&
      (digits == "0" ? digits.size() == text.size() : digits[0] != '0');
  if (!canonical) return std::nullopt;
  return std::stoll(std::string(text));
}

// Memory ran out at a record of `count`: status 1, every prompt up to the
// failing entry and nothing after, its one line on standard error. The
// entry's number; 0 where standard error holds no such line (the check then
// shows what it holds).
inline long long expectRanOutAtARecord(const harness::Result& result,
                                       std::int64_t count,
                                       const char* file = __builtin_FILE(),
                                       int line = __builtin_LINE()) {
  const std::string before = "dynamic-arrays: not enough memory for number ";
  const std::string after = " of " + std::to_string(count) + "\n";
  const auto failed = numberBetween(result.err, before, after).value_or(0);
  expectEnded(result,
              {1, kOpening + prompts(static_cast<int>(failed)),
               before + std::to_string(failed) + after},
              file, line);
  return failed;
}

}  // namespace transcript
