// SPDX-License-Identifier: MIT
// Preloaded into the program (LD_PRELOAD) in place of the C library's
// statx(3), so that it answers as older kernels and sandboxes do, on any
// kernel:
//
//   STATX_FALLBACK=no-mount-id  no mount ID: STATX_MNT_ID left out of the
//                               mask and the field 0, as before Linux 5.8
//   STATX_FALLBACK=mount-id-0   the mask has it, but the ID is 0, as
//                               Debian 12's qemu-user passes it on
//   STATX_FALLBACK=ENOSYS       refused, as by a kernel before 4.11 or a
//                               seccomp profile older than statx
//
// Unset or anything else: the kernel's answer as it is. The call goes to
// the kernel directly, so no dlsym.
#include <errno.h>
#include <linux/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

enum class Mode { kKernel, kNoMountId, kMountIdZero, kRefused };

Mode mode = Mode::kKernel;

__attribute__((constructor)) void configure() {
  const char* chosen = std::getenv("STATX_FALLBACK");
  if (chosen == nullptr) return;
  if (std::strcmp(chosen, "no-mount-id") == 0) mode = Mode::kNoMountId;
  if (std::strcmp(chosen, "mount-id-0") == 0) mode = Mode::kMountIdZero;
  if (std::strcmp(chosen, "ENOSYS") == 0) mode = Mode::kRefused;
}

}  // namespace

// Exported as "statx", but named otherwise here, as the name is also the
// structure's; declared here, not taken from <sys/stat.h>, whose
// declaration a C++ definition would have to match, noexcept and all.
extern "C" int interposedStatx(int dir, const char* path, int flags,
                               unsigned int mask,
                               struct statx* status) __asm__("statx");

extern "C" int interposedStatx(int dir, const char* path, int flags,
                               unsigned int mask, struct statx* status) {
  if (mode == Mode::kRefused) {
    errno = ENOSYS;
    return -1;
  }
  const long result = ::syscall(SYS_statx, dir, path, flags, mask, status);
  if (result == 0 && mode != Mode::kKernel) {
    status->stx_mnt_id = 0;
    if (mode == Mode::kNoMountId) status->stx_mask &= ~STATX_MNT_ID;
  }
  return static_cast<int>(result);
}
