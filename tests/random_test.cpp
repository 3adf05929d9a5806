// SPDX-License-Identifier: MIT
// Seeded random inputs, each checked byte for byte against what the read
// model in read_model.h says the program writes: plain numbers or not, early
// ends, counts out of range, and now and then thousands of numbers, past
// the program's 64 KiB input buffer. Some inputs reach the program in chunks
// cut at random places, each sent once it waits for more, so that its reads
// end there (inside a number, inside white space) and its buffer's
// boundaries fall anywhere. DYNAMIC_ARRAYS_SEED=N reruns a failure's inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "memory.h"
#include "read_model.h"
#include "transcript.h"

namespace {

constexpr int kShards = 8;
constexpr int kInputsPerShard = 300;
// After those, long inputs of thousands of numbers.
constexpr int kLongInputsPerShard = 20;
// Under a launcher (qemu-user, for the ports) every run starts an emulator,
// which costs tens of times what the run does: there every fourth input
// runs, each the same as natively at its index.
constexpr int kLaunchedStep = 4;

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

  // 2,000 to 22,000 numbers, of every width: 10 KiB to about 250 KiB. Rarely
  // a run of thousands of blanks or of leading zeros, so that a block of
  // the program's may end inside one; more rarely anything else a number can
  // be, which ends the reads there.
  std::string nextLong() {
    const std::uint32_t count = 2000 + below(20000);
    std::string input = zeros() + std::to_string(count);
    const std::uint32_t entries = count - below(2) * below(50);
    for (std::uint32_t i = 0; i < entries; i++) {
      input +=
          below(4000) == 0 ? std::string(1 + below(40000), ' ') : separator();
      if (below(3000) == 0) {
        entry(input);
        continue;
      }
      const std::int64_t v =
          below(3) == 0 ? static_cast<std::int32_t>(random_())
                        : static_cast<std::int64_t>(below(2001)) - 1000;
      const std::string lead =
          below(3000) == 0 ? std::string(1 + below(40000), '0') : zeros();
      input += sign(v) + lead + std::to_string(v < 0 ? -v : v);
    }
    if (below(2) == 0) input += separator();
    return input;
  }

  // Where an input is cut into chunks, in order: none for most short
  // inputs, 1 to 8 places for the rest and most long ones.
  std::vector<std::size_t> cuts(std::size_t size, bool isLong) {
    std::vector<std::size_t> at;
    if (size < 2 || (below(4) == 0) == isLong) return at;
    const std::uint32_t n = 1 + below(8);
    for (std::uint32_t i = 0; i < n; i++) {
      at.push_back(
          1 + std::uniform_int_distribution<std::size_t>(0, size - 2)(random_));
    }
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    return at;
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

// The input sent whole, or in chunks ending at `cuts`, each sent once the
// program waits for more (or has exited: after a failed read it takes
// nothing more). Standard input is closed after the last.
harness::Result deliver(const std::string& input,
                        const std::vector<std::size_t>& cuts,
                        const harness::Options& options) {
  if (cuts.empty()) return harness::run(input, options);
  harness::Session session(options);
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); i++) {
    const std::size_t to = i < cuts.size() ? cuts[i] : input.size();
    if (!session.send(std::string_view(input).substr(from, to - from)) ||
        !session.awaitReadingOrExited()) {
      break;  // finish() tells a deadline from an exit
    }
    from = to;
  }
  session.closeInput();
  return session.finish();
}

// An input as a failure message shows it: whole if short, else its start
// and its length.
std::string shown(const std::string& input) {
  constexpr std::size_t kShown = 256;
  // Built by appending: GCC 12 takes '"' + std::string for an overlapping
  // copy (-Wrestrict).
  std::string s = "\"";
  s += transcript::escaped(input.substr(0, kShown));
  s += '"';
  if (input.size() > kShown) {
    s += "... (";
    s += std::to_string(input.size());
    s += " bytes)";
  }
  return s;
}

std::string shown(const std::vector<std::size_t>& cuts) {
  if (cuts.empty()) return "sent whole";
  std::string s = "sent in chunks ending at bytes";
  for (const auto cut : cuts) {
    s += ' ';
    s += std::to_string(cut);
  }
  s += " and the end";
  return s;
}

class RandomInput : public testing::TestWithParam<int> {};

TEST_P(RandomInput, GivesTheModelsTranscript) {
  const std::uint64_t base = baseSeed();
  const std::uint64_t seed = base + static_cast<std::uint64_t>(GetParam());
  Generator generator(seed);
  // Streams of their own, so that the short inputs stay those of the seed.
  Generator longer(seed ^ 0x6c6f6e67);
  Generator cutter(seed ^ 0x63757473);
  const int step = harness::launched() ? kLaunchedStep : 1;
  for (int i = 0; i < kInputsPerShard + kLongInputsPerShard && !HasFailure();
       i++) {
    const bool isLong = i >= kInputsPerShard;
    const std::string input = isLong ? longer.nextLong() : generator.next();
    const auto cuts = cutter.cuts(input.size(), isLong);
    if (i % step != 0) continue;
    SCOPED_TRACE("DYNAMIC_ARRAYS_SEED=" + std::to_string(base) + ", input " +
                 std::to_string(i) + ": " + shown(input) + ", " + shown(cuts));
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
    const auto result = deliver(input, cuts, options);
    SCOPED_TRACE("the model's count " + std::to_string(count) + ", entries " +
                 testing::PrintToString(expected.records));
    transcript::expectEnded(result,
                            {expected.exitCode, expected.out, expected.err});
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, RandomInput, testing::Range(0, kShards));

}  // namespace
