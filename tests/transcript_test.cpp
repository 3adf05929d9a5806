// SPDX-License-Identifier: MIT
// Whole runs with all input given in advance, as a calling program pipes it.
#include "transcript.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cases.h"
#include "harness.h"

namespace {

using cases::PrintTo;

using transcript::full;

struct Case {
  const char* name;
  std::string_view input;
  std::string expected;
};

class Transcript : public testing::TestWithParam<Case> {};

TEST_P(Transcript, MatchesByteForByte) {
  transcript::expectCompleted(harness::run(GetParam().input),
                              GetParam().expected);
}

using namespace std::string_view_literals;

const Case kCases[] = {
    // The main path, spelled out in full once.
    {"OnePerLine", "3\n4\n5\n6\n",
     "Dyanmic Memory: Arrays\n"
     "How many numbers would you like to add? "
     "Enter a number: Enter a number: Enter a number: "
     "The sum is 15\n"
     "Done!\n"},
    {"OneLine", "3 4 5 6\n", full(3, "15")},
    {"OddWhiteSpace", " \t3\r\n4\v5\f\f6", full(3, "15")},
    {"LastNumberAtEndOfInput", "1\n42", full(1, "42")},
    {"NegativeTotal", "2\n-7\n3\n", full(2, "-4")},
    {"PlusSign", "2\n+5\n+0\n", full(2, "5")},
    {"LeadingZerosAreDecimal", "2\n007\n010\n", full(2, "17")},
    {"Limits", "2\n2147483647\n-2147483648\n", full(2, "-1")},
    {"WrapsUpward", "2\n2147483647\n1\n", full(2, "-2147483648")},
    {"WrapsDownward", "2\n-2147483648\n-1\n", full(2, "2147483647")},

    // Counts that read no numbers.
    {"CountZero", "0\n", full(0, "0")},
    {"CountNegative", "-3\n1\n2\n", full(0, "0")},
    {"CountUnderflows", "-99999999999\n1\n", full(0, "0")},
    {"CountWord", "many\n1\n", full(0, "0")},
    {"NoInput", "", full(0, "0")},
    {"OnlyWhiteSpace", " \n\t\n", full(0, "0")},

    // A failed read stores 0 or a limit, and every later read stores nothing.
    {"Overflow", "3\n1\n99999999999\n5\n", full(3, "-1")},
    {"Underflow", "3\n1\n-99999999999\n7\n", full(3, "1")},
    {"DecimalPoint", "2\n2.5\n4\n", full(2, "2")},
    {"Word", "3\n12\nabc\n5\n", full(3, "12")},
    {"SignAlone", "3\n9\n-\n4\n", full(3, "9")},
    {"DoubledSign", "2\n5\n--3\n", full(2, "5")},
    {"HexPrefixIsNotRead", "3\n0x10\n4\n", full(3, "0")},
    {"NulByte", "2\n6\n\0\n1\n"sv, full(2, "6")},

    // Input that ends early: the last number stored answers the rest.
    {"EndsMidway", "3\n4\n", full(3, "12")},
    {"EndsBeforeAnyNumber", "2\n", full(2, "0")},
};

INSTANTIATE_TEST_SUITE_P(Cases, Transcript, testing::ValuesIn(kCases),
                         cases::kByName);

// Enough numbers, of every width, to cross many input block boundaries
// anywhere in a number.
TEST(TranscriptContext, ManyNumbersCrossingBlockBoundaries) {
  constexpr int kCount = 40000;
  std::string input = std::to_string(kCount) + "\n";
  std::uint32_t sum = 0;
  std::int64_t value = 1;
  for (int i = 0; i < kCount; i++) {
    value = (value * 48271 + 11) % 4294967296 - 2147483648;
    const auto n = static_cast<std::int32_t>(value >> (i % 31));
    input += std::to_string(n) + (i % 3 == 0 ? " " : "\n");
    sum += static_cast<std::uint32_t>(n);
  }
  transcript::expectCompleted(
      harness::run(input),
      full(kCount, std::to_string(static_cast<std::int32_t>(sum))));
}

TEST(TranscriptContext, ArgumentsAndEnvironmentChangeNothing) {
  harness::Options options;
  options.args = {"--help", "7"};
  options.env = {"LC_ALL=C.UTF-8", "LANG=de_DE.UTF-8", "POSIXLY_CORRECT=1"};
  transcript::expectCompleted(harness::run("2\n1000\n-2000\n", options),
                              full(2, "-1000"));
}

// Numbers are read and written in the classic locale whatever the
// environment names. Here it names a locale that groups digits, made for the
// test into its own LOCPATH (the system's C.UTF-8 would print like the
// classic locale and show nothing), and the totals are ones that grouping
// would change: a program that took the environment's locale would write
// "1,234,567", and would read "1,000" whole.
class GroupingLocale : public testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<harness::TemporaryDirectory>("grouping-locale");
    path_ = dir_->path();
    if (path_.empty()) {
      unusable_ = "no temporary directory for a locale";
      return;
    }
    // LOCPATH is a list split at colons, which TMPDIR may hold.
    locpath_ = harness::plainAlias(path_);
    // Only the numbers differ from the POSIX locale; localedef fills in the
    // categories left out, warning with status 1 as it does.
    std::ofstream(path_ / "grouped.src") << "LC_CTYPE\ncopy \"POSIX\"\n"
                                            "END LC_CTYPE\n"
                                            "LC_NUMERIC\n"
                                            "decimal_point \"<U002E>\"\n"
                                            "thousands_sep \"<U002C>\"\n"
                                            "grouping 3\n"
                                            "END LC_NUMERIC\n";
    harness::Options options;
    options.command = "localedef";
    options.args = {"-c",
                    "-i",
                    (path_ / "grouped.src").string(),
                    "-f",
                    "ANSI_X3.4-1968",
                    (path_ / kName).string()};
    const auto made = harness::run("", options);
    if (!made.timedOut && (made.exitCode == 0 || made.exitCode == 1) &&
        groups()) {
      return;
    }
    unusable_ =
        "localedef could not make a locale that groups digits "
        "(status " +
        std::to_string(made.exitCode) + "): " + made.err;
  }

  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    if (!unusable_.empty()) GTEST_SKIP() << unusable_;
  }

  // Whether the locale made groups digits, as a program started in it sees.
  static bool groups() {
    harness::Options options;
    options.command = "locale";
    options.args = {"-k", "thousands_sep", "grouping"};
    options.env = environment();
    const auto shown = harness::run("", options);
    return shown.exitCode == 0 && shown.err.empty() &&
           shown.out == "thousands_sep=\",\"\ngrouping=3\n";
  }

  static std::vector<std::string> environment() {
    return {"LOCPATH=" + locpath_, std::string("LC_ALL=") + kName,
            std::string("LANG=") + kName};
  }

  static constexpr const char* kName = "grouped";
  static inline std::unique_ptr<harness::TemporaryDirectory> dir_;
  static inline std::filesystem::path path_;
  static inline std::string locpath_;  // path_, by a name without a colon
  static inline std::string unusable_;
};

TEST_P(GroupingLocale, ChangesNothing) {
  harness::Options options;
  options.env = environment();
  transcript::expectCompleted(harness::run(GetParam().input, options),
                              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupingLocale,
                         testing::Values(Case{"TotalIsNotGrouped",
                                              "2\n1000000\n234567\n",
                                              full(2, "1234567")},
                                         Case{"SeparatorEndsANumber",
                                              "2\n1,000\n5\n", full(2, "1")}),
                         cases::kByName);

}  // namespace
