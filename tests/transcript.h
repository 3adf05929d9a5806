// The dialogue's texts, for building expected transcripts.
#pragma once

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

}  // namespace transcript
