// SPDX-License-Identifier: MIT
// What the program writes for a given input, worked out from the rules of
// formatted integer extraction (std::cin >> int in the classic locale) rather
// than by running the stream library, so that the random test compares the
// program against an independent account of those rules.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transcript.h"

namespace read_model {

// Everything a run gives back.
struct Run {
  std::string out;
  std::string err;
  int exitCode = 0;
  std::vector<std::int32_t> records;  // what each entry got, to show on failure
};

// Standard input as successive `std::cin >> variable` see it.
class Input {
 public:
  explicit Input(std::string_view bytes) : bytes_(bytes) {}

  // One extraction. It skips white space, takes an optional sign and then
  // decimal digits, and leaves the first byte that cannot continue the
  // number for the next read. No digit stores 0, a number out of range
  // stores the nearest limit; both fail. Meeting the end while skipping
  // white space stores nothing. After a failure or the end, nothing more is
  // read or stored.
  void read(std::int32_t& variable) {
    if (stopped_) return;
    while (next_ < bytes_.size() && isSpace(bytes_[next_])) next_++;
    if (next_ == bytes_.size()) {
      stopped_ = true;
      return;
    }
    bool negative = false;
    if (bytes_[next_] == '+' || bytes_[next_] == '-') {
      negative = bytes_[next_] == '-';
      next_++;
    }
    // Beyond 2^31 only "out of range" matters, so stop growing there.
    constexpr std::uint64_t kBeyond = std::uint64_t{1} << 31;
    std::uint64_t magnitude = 0;
    bool digits = false;
    while (next_ < bytes_.size() && bytes_[next_] >= '0' &&
           bytes_[next_] <= '9') {
      digits = true;
      if (magnitude <= kBeyond) {
        magnitude =
            magnitude * 10 + static_cast<std::uint64_t>(bytes_[next_] - '0');
      }
      next_++;
    }
    // Finding the end after the digits still stores the number.
    stopped_ = next_ == bytes_.size();
    using Limits = std::numeric_limits<std::int32_t>;
    if (!digits) {
      variable = 0;
      stopped_ = true;
    } else if (negative && magnitude > kBeyond) {
      variable = Limits::min();
      stopped_ = true;
    } else if (!negative && magnitude >= kBeyond) {
      variable = Limits::max();
      stopped_ = true;
    } else {
      const auto signedMagnitude = static_cast<std::int64_t>(magnitude);
      variable = static_cast<std::int32_t>(negative ? -signedMagnitude
                                                    : signedMagnitude);
    }
  }

 private:
  static bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\r';
  }

  std::string_view bytes_;
  std::size_t next_ = 0;
  bool stopped_ = false;  // failed, or reached the end
};

// The count as the program reads it from the start of `input`.
inline std::int32_t count(std::string_view input) {
  std::int32_t count = 0;
  Input(input).read(count);
  return count;
}

// The whole dialogue for `input`, for a count the program goes on with: each
// entry gets whatever the shared variable holds after its read, and the total
// wraps around modulo 2^32.
inline Run completed(std::string_view input) {
  Input in(input);
  std::int32_t count = 0;
  in.read(count);
  std::int32_t value = 0;
  std::uint32_t total = 0;
  std::vector<std::int32_t> records;
  for (std::int32_t i = 0; i < count; i++) {
    in.read(value);
    records.push_back(value);
    total += static_cast<std::uint32_t>(value);
  }
  const auto entries = count < 0 ? 0 : count;
  return {transcript::full(entries,
                           std::to_string(static_cast<std::int32_t>(total))),
          "", 0, std::move(records)};
}

// A count refused before anything is allocated.
inline Run refused(std::int32_t count) {
  return {transcript::kOpening,
          "dynamic-arrays: not enough memory for " + std::to_string(count) +
              " numbers\n",
          1,
          {}};
}

}  // namespace read_model
