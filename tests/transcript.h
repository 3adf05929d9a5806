// The dialogue's texts, for building expected transcripts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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
