// SPDX-License-Identifier: MIT
// Preloaded into a test program (Harness.InheritedPreload), as libfaketime
// is into a reproducible build: it opens a file as it loads, which takes the
// lowest free descriptor, so that in a child started with standard input or
// output closed it would take their place.
#include <fcntl.h>

namespace {

__attribute__((constructor)) void opensAFile() {
  [[maybe_unused]] const int fd = ::open("/dev/null", O_RDONLY);
}

}  // namespace
