// SPDX-License-Identifier: MIT
// Tables of cases: each row is named, and the name is what a test's name,
// ctest -R and GoogleTest's own messages show of it.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>

namespace cases {

// A row of a table: a struct whose `name` member names it.
template <typename Case>
concept Named = requires(const Case& row) {
  { row.name } -> std::convertible_to<const char*>;
};

// Preferred to GoogleTest's own printer, which would show the row as raw
// bytes. Found where a file's rows are declared, through
// `using cases::PrintTo;` there.
template <Named Case>
void PrintTo(const Case& row, std::ostream* os) {
  *os << row.name;
}

// The name generator for INSTANTIATE_TEST_SUITE_P.
inline constexpr auto kByName = [](const auto& info) {
  return std::string(info.param.name);
};

}  // namespace cases
