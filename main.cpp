// Reads a count and that many integers, keeps each one in its own heap
// record reached through a heap array of record pointers, and prints their
// total.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <streambuf>

class Num {
 public:
  int value;
};

static_assert(std::numeric_limits<int>::digits == 31,
              "numbers are signed 32-bit integers");

namespace {

// Standard input and standard output of the dialogue, each through a large
// buffer of our own. Output is written out when flushed and just before more
// input is read, and at no other time: whenever the program may wait for
// input, every prompt written so far is visible, yet numbers already waiting
// in a pipe cost no write system call each, as a flush before every read
// (a tied std::cin) would. Installs itself behind std::cin and std::cout for
// its lifetime.
class ConsoleBuffer : public std::streambuf {
 public:
  ConsoleBuffer()
      : savedInput_(std::cin.rdbuf(this)),
        savedOutput_(std::cout.rdbuf(this)),
        savedTie_(std::cin.tie(nullptr)) {
    setp(output_, output_ + sizeof output_);
  }
  ConsoleBuffer(const ConsoleBuffer&) = delete;
  ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;
  ~ConsoleBuffer() override {
    sync();
    std::cin.tie(savedTie_);
    std::cout.rdbuf(savedOutput_);
    std::cin.rdbuf(savedInput_);
  }

  // Why the first write that failed did, as an errno value; 0 if none failed.
  int writeError() const { return writeError_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    sync();
    ssize_t n = 0;
    do {
      n = ::read(STDIN_FILENO, input_, sizeof input_);
    } while (n < 0 && errno == EINTR);
    // A read error (a closed descriptor, a directory) ends input like EOF.
    if (n <= 0) return traits_type::eof();
    setg(input_, input_, input_ + n);
    return traits_type::to_int_type(*gptr());
  }

  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  int sync() override {
    const char* next = pbase();
    const char* const end = pptr();
    setp(output_, output_ + sizeof output_);
    while (next < end) {
      const ssize_t n =
          ::write(STDOUT_FILENO, next, static_cast<std::size_t>(end - next));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (writeError_ == 0) writeError_ = errno;
        return -1;
      }
      next += n;
    }
    return 0;
  }

 private:
  std::streambuf* savedInput_;
  std::streambuf* savedOutput_;
  std::ostream* savedTie_;
  int writeError_ = 0;
  char input_[64 * 1024];
  char output_[64 * 1024];
};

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
  ConsoleBuffer console;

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
    error() << "cannot write standard output: "
            << std::strerror(console.writeError()) << '\n';
    return EXIT_FAILURE;
  }
  return 0;
}
