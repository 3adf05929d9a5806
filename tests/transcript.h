// The dialogue's texts, for building expected transcripts, and the check of
// a run that completed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The run ended by itself with status 0, nothing on standard error and
// exactly `expected` on standard output.
inline void expectCompleted(const harness::Result& result,
                            const std::string& expected) {
  ASSERT_FALSE(result.timedOut) << "still running at the deadline";
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, 0);
}

// A count refused before anything was allocated: status 1, standard output
// holding the opening alone, the one line on standard error, and little
// memory taken.
inline void expectRefusedAtOnce(const harness::Result& result,
                                std::int64_t count) {
  ASSERT_FALSE(result.timedOut) << "still running at the deadline";
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, 1);
  // Not printed whole: a program that goes on writes gigabytes of prompts.
  EXPECT_TRUE(result.out == kOpening)
      << result.out.size() << " bytes: " << result.out.substr(0, 200);
  EXPECT_EQ(result.err, "dynamic-arrays: not enough memory for " +
                            std::to_string(count) + " numbers\n");
  EXPECT_LT(result.peakRssKiB, 64 << 10);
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

}  // namespace transcript
