// SPDX-License-Identifier: MIT
// The same dialogue in its textbook form, for comparison only: std::cin stays
// tied to std::cout, so every read flushes standard output first, one write
// system call per number even when the numbers are already waiting.
#include <cstddef>
#include <cstdint>
#include <iostream>

class Num {
 public:
  int value;
};

int main() {
  std::cout << "Dyanmic Memory: Arrays\n";
  std::cout << "How many numbers would you like to add? ";
  int totalNumbers = 0;
  std::cin >> totalNumbers;
  if (totalNumbers < 0) totalNumbers = 0;

  Num** myArray = new Num*[static_cast<std::size_t>(totalNumbers)];
  int tmp = 0;
  for (int i = 0; i < totalNumbers; i++) {
    std::cout << "Enter a number: ";
    std::cin >> tmp;
    myArray[i] = new Num;
    myArray[i]->value = tmp;
  }

  std::uint32_t sum = 0;  // unsigned: random input overflows
  for (int i = 0; i < totalNumbers; i++) {
    sum += static_cast<std::uint32_t>(myArray[i]->value);
    delete myArray[i];
  }
  std::cout << "The sum is " << static_cast<int>(sum) << std::endl;
  delete[] myArray;
  std::cout << "Done!" << std::endl;
}
