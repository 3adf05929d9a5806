// SPDX-License-Identifier: MIT
// Seeded random inputs, each checked byte for byte against what the read
// model in read_model.h says the program writes: plain numbers or not, early
// ends, counts out of range. DYNAMIC_ARRAYS_SEED=N reruns a failure's inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "harness.h"
#include "memory.h"
#include "read_model.h"
#include "transcript.h"

namespace {

constexpr int kShards = 8;
constexpr int kInputsPerShard = 300;

// An accepted count above this is left out: its run would only repeat the
// prompt at length, and how large a count is accepted depends on the machine.
constexpr std::int32_t kLargestRun = 100000;

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  std::string next() {
    std::string input = below(4) == 0 ? separator() : "";
    std::uint32_t entries = below(4);  // after a count that is not plain
    switch (below(16)) {
      case 0:
        return input + pick({"", " ", "\n", "\t\r\n", "\v\f"});  // no count
      case 1:
        // "\0003" is a NUL and then a 3.
        input += pick({"many", "x3", ".", "-", "+", "- 3", "\xc3\xa9", "0x3",
                       "3.5", "2e1", "2,5", std::string_view("\0003", 2)});
        break;
      case 2:
        input += pick({"-2147483648", "-2147483649", "-99999999999999999999"});
        break;
      case 3:
        // Read as the nearest limit, or simply too many for this machine.
        input += pick({"2147483647", "2147483648", "4294967299", "99999999999",
                       "+99999999999999999999", "1000000000"});
        break;
      default: {
        const int count = static_cast<int>(below(16)) - 3;
        input +=
            sign(count) + zeros() + std::to_string(count < 0 ? -count : count);
        const auto wanted = static_cast<std::uint32_t>(std::max(count, 0));
        entries = below(5) == 0 ? below(16) : wanted;  // often too few or many
      }
    }
    for (std::uint32_t i = 0; i < entries; i++) {
      input += separator();
      entry(input);
    }
    if (below(2) == 0) input += separator();
    return input;
  }

 private:
  std::uint32_t below(std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random_);
  }

  std::string pick(std::initializer_list<std::string_view> options) {
    return std::string(
        options.begin()[below(static_cast<std::uint32_t>(options.size()))]);
  }

  // "-" for negatives; "+" now and then for the rest.
  std::string sign(std::int64_t value) {
    if (value < 0) return "-";
    return below(6) == 0 ? "+" : "";
  }

  std::string zeros() {
    return std::string(below(8) == 0 ? below(3) + 1 : 0, '0');
  }

  std::string separator() {
    static constexpr std::string_view kSpaces[] = {" ",  "\t", "\n", "\r\n",
                                                   "\v", "\f", "\r", "  \n\t"};
    std::string s;
    const int n = below(8) == 0 ? 2 : 1;
    for (int i = 0; i < n; i++) s += kSpaces[below(std::size(kSpaces))];
    return s;
  }

  void entry(std::string& input) {
    using Limits = std::numeric_limits<std::int32_t>;
    std::int64_t v = 0;
    switch (below(14)) {
      case 0:
        v = below(2) == 0 ? Limits::max() : Limits::min();
        break;
      case 1:
        v = below(2) == 0 ? Limits::max() - 1 : Limits::min() + 1;
        break;
      case 2:
        v = static_cast<std::int32_t>(random_());
        break;
      case 3:
        input += pick({"2147483648", "-2147483649", "99999999999",
                       "-123456789012345678901234567890", "+4294967296",
                       "00000000002147483647", "-00000000002147483649"});
        return;
      case 4:
        input += pick({"+", "-", "--5", "+-5", "-+5", "++5", "- 5"});
        return;
      case 5:
        input += pick(
            {"abc", "x1", "2.5", ".5", "3.", "0x10", "7e3", "1,000", "5abc"});
        return;
      case 6:
        // NUL, bytes of other encodings, and spaces C++ does not skip.
        // "\2405" is a no-break space and then a 5.
        input += pick({std::string_view("\0", 1), "\xff\xfe", "\xc3\xa9",
                       std::string_view("4\0", 2), "\2405", "\x85", "\x1c"});
        return;
      case 7:
        // Numbers that touch: a sign also ends the number before it.
        input += pick({"1-2", "3+4", "-5-6", "7+-8", "9-"});
        return;
      default:
        v = static_cast<std::int64_t>(below(2001)) - 1000;
    }
    input += sign(v) + zeros() + std::to_string(v < 0 ? -v : v);
  }

  std::mt19937_64 random_;
};

// Each run's address space: the array of pointers for the count as the
// model reads it, and a few megabytes more. A program that does not refuse
// a count it should, or that misreads a count as huge, then runs out of
// memory, which the test sees, instead of taking the machine's.
rlim_t addressSpaceFor(std::int32_t count) {
  const auto array = count > 0 ? static_cast<rlim_t>(count) * sizeof(void*) : 0;
  return array + (rlim_t{64} << 20);
}

// Whether runs get that limit. A sanitizer's runtime or a launcher
// (valgrind, wine) cannot start under it, and brings an allocator other than
// the one memory.h measures: there, runs go without the limit and inputs the
// program should refuse are left out, as a refused run allocates nothing for
// them to check.
bool guarded() {
#ifdef DYNAMIC_ARRAYS_SANITIZED
  return false;
#else
  return !harness::launched();
#endif
}

std::uint64_t baseSeed() {
  const char* seed = std::getenv("DYNAMIC_ARRAYS_SEED");
  return seed != nullptr ? std::strtoull(seed, nullptr, 10) : 20261220;
}

class RandomInput : public testing::TestWithParam<int> {};

TEST_P(RandomInput, GivesTheModelsTranscript) {
  const std::uint64_t base = baseSeed();
  Generator generator(base + static_cast<std::uint64_t>(GetParam()));
  for (int i = 0; i < kInputsPerShard && !HasFailure(); i++) {
    const std::string input = generator.next();
    SCOPED_TRACE("DYNAMIC_ARRAYS_SEED=" + std::to_string(base) + ", input " +
                 std::to_string(i) + ": \"" + transcript::escaped(input) +
                 "\"");
    const std::int32_t count = read_model::count(input);
    read_model::Run expected;
    if (memory::refuses(count)) {
      if (!guarded()) continue;
      expected = read_model::refused(count);
    } else if (count > kLargestRun) {
      continue;
    } else {
      expected = read_model::completed(input);
    }
    harness::Options options;
    if (guarded()) options.addressSpace = addressSpaceFor(count);
    const auto result = harness::run(input, options);
    SCOPED_TRACE("the model's count " + std::to_string(count) + ", entries " +
                 testing::PrintToString(expected.records));
    transcript::expectEnded(result,
                            {expected.exitCode, expected.out, expected.err});
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, RandomInput, testing::Range(0, kShards));

}  // namespace
