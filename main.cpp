// Reads a count and that many integers, keeps each one in its own heap
// record reached through a heap array of record pointers, and prints their
// total.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

class Num {
 public:
  int value;
};

namespace {

// Two's complement wrap-around without signed overflow, which would be
// undefined behaviour.
int wrappingAdd(int a, int b) {
  return static_cast<int>(static_cast<std::uint32_t>(a) +
                          static_cast<std::uint32_t>(b));
}

// Releases the first `count` records and the array itself.
void release(Num** myArray, int count) {
  for (int i = 0; i < count; i++) delete myArray[i];
  delete[] myArray;
}

// Starts an error line, once whatever the dialogue wrote has reached standard
// output. The line is built on the unbuffered stream, so reporting that memory
// ran out needs no memory.
std::ostream& error() {
  std::cout.flush();
  return std::cerr << "dynamic-arrays: ";
}

}  // namespace

int main() {
  std::cout << "Dyanmic Memory: Arrays\n";
  std::cout << "How many numbers would you like to add? ";
  int totalNumbers = 0;  // stays 0 if the input ends before the count
  std::cin >> totalNumbers;

  // A negative count reads no numbers, like a count of 0, and must not reach
  // an allocation of negative size.
  const auto entries =
      static_cast<std::size_t>(totalNumbers < 0 ? 0 : totalNumbers);
  Num** myArray = new (std::nothrow) Num*[entries];
  if (myArray == nullptr) {
    error() << "not enough memory for " << totalNumbers << " numbers\n";
    return EXIT_FAILURE;
  }

  int tmp = 0;  // what a record gets if the input ends before any number
  for (int i = 0; i < totalNumbers; i++) {
    std::cout << "Enter a number: ";
    std::cin >> tmp;
    myArray[i] = new (std::nothrow) Num;
    if (myArray[i] == nullptr) {
      release(myArray, i);
      error() << "not enough memory for number " << i + 1 << " of "
              << totalNumbers << '\n';
      return EXIT_FAILURE;
    }
    myArray[i]->value = tmp;
  }

  int sum = 0;
  for (int i = 0; i < totalNumbers; i++) {
    sum = wrappingAdd(sum, myArray[i]->value);
    delete myArray[i];
  }

  std::cout << "The sum is " << sum << std::endl;
  delete[] myArray;
  std::cout << "Done!" << std::endl;

  if (!std::cout) {
    const int reason = errno;  // left by the write that failed
    error() << "cannot write standard output";
    if (reason != 0) std::cerr << ": " << std::strerror(reason);
    std::cerr << '\n';
    return EXIT_FAILURE;
  }
  return 0;
}
