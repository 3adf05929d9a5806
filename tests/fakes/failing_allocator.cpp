// SPDX-License-Identifier: MIT
// Preloaded into the program (LD_PRELOAD) to make one chosen allocation of
// the dialogue fail, and to report at exit what is still held of its array
// and records.
//
//   FAILING_ALLOCATOR_ARRAY=BYTES  the first allocation of this size is the
//                                  array (the tests choose a size nothing
//                                  else asks for)
//   FAILING_ALLOCATOR_RECORD=BYTES the size of one record
//   FAILING_ALLOCATOR_FAIL=K       0 fails the array; K the K-th allocation
//                                  of a record's size after it
//   FAILING_ALLOCATOR_REPORT=PATH  at exit, "array A failed F held H\n": H
//                                  blocks of the array's or a record's size,
//                                  allocated from the array on, still held
//
// Or, whatever the sizes, from the first instruction of main on (what the
// runtimes allocate before main, at their start, is not the program's):
//
//   FAILING_ALLOCATOR_NTH=K        the K-th allocation fails (0: none)
//   FAILING_ALLOCATOR_ONWARD=1     ... and every one after it
//   FAILING_ALLOCATOR_REPORT=PATH  if given, at exit "allocations N failed
//                                  F\n": N allocations asked for, F failed
//
// Only those blocks are followed, since the C and C++ runtimes keep some of
// their own until exit (libc++abi, for one, the exception globals of the
// first throw, which a failing operator new makes). Blocks come from glibc's
// own allocator through its exported __libc_* entry points, so no dlsym,
// which may itself allocate. Single-threaded, as the program is.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

bool enabled = false;
std::size_t arraySize = 0;
std::size_t recordSize = 0;
long failAt = 0;
bool arrayMade = false;
long records = 0;  // allocations of a record's size after the array
bool failed = false;
const char* reportPath = nullptr;

// The blocks followed and not yet freed: room for the array and every record
// of the tests' runs, a few thousand.
constexpr std::size_t kCapacity = 8192;
void* held[kCapacity];
std::size_t heldCount = 0;
bool overflowed = false;

// The mode that fails the K-th allocation of any size.
bool anyEnabled = false;
bool begun = false;  // main has been entered
long nth = 0;
bool onward = false;
long allocations = 0;  // asked for since main began
long failures = 0;

long number(const char* text) {
  return text != nullptr ? std::strtol(text, nullptr, 10) : -1;
}

__attribute__((constructor)) void configure() {
  const long array = number(std::getenv("FAILING_ALLOCATOR_ARRAY"));
  const long record = number(std::getenv("FAILING_ALLOCATOR_RECORD"));
  failAt = number(std::getenv("FAILING_ALLOCATOR_FAIL"));
  reportPath = std::getenv("FAILING_ALLOCATOR_REPORT");
  enabled = array > 0 && record > 0 && failAt >= 0 && reportPath != nullptr;
  arraySize = static_cast<std::size_t>(array);
  recordSize = static_cast<std::size_t>(record);
  nth = number(std::getenv("FAILING_ALLOCATOR_NTH"));
  onward = number(std::getenv("FAILING_ALLOCATOR_ONWARD")) == 1;
  anyEnabled = !enabled && nth >= 0;
}

// Whether this allocation, of any size, is to fail; counts it.
bool anyShouldFail() {
  if (!anyEnabled || !begun) return false;
  const long position = ++allocations;
  const bool fail = nth > 0 && (position == nth || (onward && position > nth));
  if (fail) failures++;
  return fail;
}

// Whether an allocation of `size` bytes is one of the dialogue's, from the
// array on.
bool followed(std::size_t size) {
  return enabled && arrayMade && (size == arraySize || size == recordSize);
}

// Whether this allocation of `size` bytes is to fail; counts it.
bool shouldFail(std::size_t size) {
  if (!enabled || failed) return false;
  long position = -1;
  if (!arrayMade && size == arraySize) {
    arrayMade = true;
    position = 0;
  } else if (arrayMade && size == recordSize) {
    position = ++records;
  }
  failed = position == failAt;
  return failed;
}

void follow(void* block, std::size_t size) {
  if (block == nullptr || !followed(size)) return;
  if (heldCount == kCapacity) {
    overflowed = true;
    return;
  }
  held[heldCount++] = block;
}

void forget(void* block) {
  for (std::size_t i = 0; i < heldCount; i++) {
    if (held[i] == block) {
      held[i] = held[--heldCount];
      return;
    }
  }
}

void* refuse() {
  errno = ENOMEM;
  return nullptr;
}

// Appends `value` in decimal; no formatting function that might allocate.
char* decimal(char* out, unsigned long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* text(char* out, const char* s) {
  while (*s != '\0') *out++ = *s++;
  return out;
}

__attribute__((destructor)) void report() {
  if ((!enabled && !anyEnabled) || reportPath == nullptr) return;
  char line[96];
  char* end = line;
  if (anyEnabled) {
    end = text(end, "allocations ");
    end = decimal(end, static_cast<unsigned long>(allocations));
    end = text(end, " failed ");
    end = decimal(end, static_cast<unsigned long>(failures));
  } else {
    end = text(end, "array ");
    end = decimal(end, arrayMade ? 1 : 0);
    end = text(end, " failed ");
    end = decimal(end, failed ? 1 : 0);
    end = text(end, " held ");
    end = overflowed ? text(end, "many") : decimal(end, heldCount);
  }
  end = text(end, "\n");
  const int fd =
      ::open(reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written =
      ::write(fd, line, static_cast<std::size_t>(end - line));
  ::close(fd);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
  if (anyShouldFail() || shouldFail(size)) return refuse();
  void* block = __libc_malloc(size);
  follow(block, size);
  return block;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  if (anyShouldFail() || shouldFail(count * size)) return refuse();
  void* block = __libc_calloc(count, size);
  follow(block, count * size);
  return block;
}

void* realloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return malloc(size);
  if (anyShouldFail() || shouldFail(size)) return refuse();
  void* moved = __libc_realloc(block, size);
  if (moved != nullptr || size == 0) {
    forget(block);
    follow(moved, size);
  }
  return moved;
}

// Aligned blocks (operator new of an over-aligned type) are counted in the
// mode that fails any allocation; glibc's free takes them back.
void* memalign(std::size_t alignment, std::size_t size) noexcept {
  if (anyShouldFail()) return refuse();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment,
                   std::size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  void* made = memalign(alignment, size);
  if (made == nullptr) return ENOMEM;
  *block = made;
  return 0;
}

// main, entered through the C library's start, which the program's own
// start code calls through the dynamic linker, so that this one comes first.
using Main = int (*)(int, char**, char**);
Main programsMain = nullptr;

int countedMain(int argc, char** argv, char** environment) {
  begun = true;
  return programsMain(argc, argv, environment);
}

int __libc_start_main(Main main, int argc, char** argv, void (*init)(),
                      void (*fini)(), void (*rtldFini)(), void* stackEnd) {
  using Start =
      int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
  const auto start =
      reinterpret_cast<Start>(::dlsym(RTLD_NEXT, "__libc_start_main"));
  if (start == nullptr) std::abort();
  programsMain = main;
  return start(countedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

void free(void* block) noexcept {
  if (block == nullptr) return;
  forget(block);
  __libc_free(block);
}

}  // extern "C"
