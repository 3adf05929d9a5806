// Tables of cases: each row is named, and the name is what a test's name,
// ctest -R and GoogleTest's own messages show of it.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>

namespace cases {

// A row's name, as its first member: `struct MyCase : cases::Named {...}`,
// initialised as `{"Name", ...}`.
struct Named {
  const char* name;
};

// Found through the base class, and preferred to GoogleTest's own printer,
// which would show the row as raw bytes.
template <std::derived_from<Named> Case>
void PrintTo(const Case& row, std::ostream* os) {
  *os << row.name;
}

// The name generator for INSTANTIATE_TEST_SUITE_P.
inline constexpr auto kByName = [](const auto& info) {
  return std::string(info.param.name);
};

}  // namespace cases
