// Seeded random inputs, checked against properties that hold for any input:
// the dialogue always runs to its end with one prompt per entry, and where
// every entry is a plain in-range number the total is their sum modulo 2^32.
// DYNAMIC_ARRAYS_SEED=N reruns a failure's inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>

#include "harness.h"
#include "transcript.h"

namespace {

constexpr int kShards = 8;
constexpr int kInputsPerShard = 300;

struct Generated {
  std::string input;
  int prompts = 0;                  // number prompts the run must write
  std::optional<std::int32_t> sum;  // known where every entry is plain
};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  Generated next() {
    Generated g;
    int count = 0;
    bool plainCount = false;
    switch (below(10)) {
      case 0:
        g.input = pick({"", " ", "\n", "\t\r\n"});  // no count at all
        g.sum = 0;
        return g;
      case 1:
        g.input = pick({"many", "x3", ".", "-", "+", "\xc3\xa9"});
        break;
      case 2:
        g.input = pick({"-2147483649", "-99999999999999999999"});
        break;
      default:
        count = static_cast<int>(below(16)) - 3;
        g.input = sign(count) + std::to_string(count < 0 ? -count : count);
        plainCount = true;
    }
    g.prompts = count < 0 ? 0 : count;

    const int entries = below(5) == 0 ? static_cast<int>(below(16)) : count;
    bool allPlain = plainCount && entries >= count;
    std::uint32_t sum = 0;
    for (int i = 0; i < entries; i++) {
      g.input += separator();
      std::int32_t value = 0;
      const bool plain = entry(g.input, value);
      if (i < count) {
        allPlain = allPlain && plain;
        sum += static_cast<std::uint32_t>(value);
      }
    }
    if (below(2) == 0) g.input += separator();
    if (allPlain) g.sum = static_cast<std::int32_t>(sum);
    return g;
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

  std::string separator() {
    static constexpr std::string_view kSpaces[] = {" ",  "\t", "\n",    "\r\n",
                                                   "\v", "\f", "  \n\t"};
    std::string s;
    const int n = below(8) == 0 ? 2 : 1;
    for (int i = 0; i < n; i++) s += kSpaces[below(std::size(kSpaces))];
    return s;
  }

  // Appends one entry; returns whether it is a plain in-range number, and
  // then its value.
  bool entry(std::string& input, std::int32_t& value) {
    using Limits = std::numeric_limits<std::int32_t>;
    std::int64_t v = 0;
    switch (below(12)) {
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
                       "-123456789012345678901234567890"});
        return false;
      case 4:
        input += pick({"+", "-", "--5", "+-5", "-+5", "++5"});
        return false;
      case 5:
        input += pick({"abc", "x1", "2.5", ".5", "3.", "0x10", "7e3"});
        return false;
      case 6:
        input += pick({std::string_view("\0", 1), "\xff\xfe", "\xc3\xa9",
                       std::string_view("4\0", 2)});
        return false;
      default:
        v = static_cast<std::int64_t>(below(2001)) - 1000;
    }
    value = static_cast<std::int32_t>(v);
    const std::string zeros(below(8) == 0 ? below(3) + 1 : 0, '0');
    input += sign(v) + zeros + std::to_string(v < 0 ? -v : v);
    return true;
  }

  std::mt19937_64 random_;
};

std::string escaped(std::string_view bytes) {
  std::string s;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && c != '\\') {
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

std::uint64_t baseSeed() {
  const char* seed = std::getenv("DYNAMIC_ARRAYS_SEED");
  return seed != nullptr ? std::strtoull(seed, nullptr, 10) : 20261220;
}

class RandomInput : public testing::TestWithParam<int> {};

TEST_P(RandomInput, KeepsTheDialogueAndTheSum) {
  const std::uint64_t base = baseSeed();
  Generator generator(base + static_cast<std::uint64_t>(GetParam()));
  for (int i = 0; i < kInputsPerShard && !HasFailure(); i++) {
    const Generated g = generator.next();
    SCOPED_TRACE("DYNAMIC_ARRAYS_SEED=" + std::to_string(base) + ", input " +
                 std::to_string(i) + ": \"" + escaped(g.input) + "\"");
    const auto result = harness::run(g.input);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");

    const std::string head =
        transcript::kOpening + transcript::prompts(g.prompts);
    ASSERT_EQ(result.out.substr(0, head.size()), head);
    const std::string tail = result.out.substr(head.size());
    const auto total =
        transcript::numberBetween(tail, "The sum is ", "\nDone!\n");
    ASSERT_TRUE(total) << escaped(tail);
    EXPECT_GE(*total, std::numeric_limits<std::int32_t>::min());
    EXPECT_LE(*total, std::numeric_limits<std::int32_t>::max());
    if (g.sum) {
      EXPECT_EQ(*total, *g.sum);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, RandomInput, testing::Range(0, kShards));

}  // namespace
