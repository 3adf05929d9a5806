// SPDX-License-Identifier: MIT
// A FUSE file system for the tests, whose files fail the way network file
// systems and broken drivers do. Each file is empty at mount and keeps what
// is written to it in memory, so that a test can read back what arrived:
//   /flush-fails     takes every byte, but its flush (each close(2)) fails
//                    with EIO, as NFS, CIFS and sshfs report a write they
//                    could not store
//   /writes-nothing  every write returns 0 bytes
//   /writes-three    every write takes at most 3 bytes
//   /writes-nothing-flush-fails
//                    both: the first failure is the one to report
//   /never-opens     looked up and stat'ed as any file (so that it can be
//                    bound over another), but its open is never answered,
//                    as a hung network server's, until the opener is
//                    interrupted (EINTR), as a killed one is, or the file
//                    system is told to end (SIGTERM, SIGINT, SIGHUP: EIO).
//                    The kernel holds a killed opener until the answer, and
//                    only a multi-threaded file system reads the kernel's
//                    interrupt while one request is pending.
// Run in the foreground, single-threaded unless /never-opens is to be
// opened: faulty-fs -f [-s] MOUNTPOINT.
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kAll = SIZE_MAX;

struct File {
  std::string_view path;
  std::size_t takes;  // the most that one write takes
  bool flushFails;
  std::string data;
  bool neverOpens = false;
};

File files[] = {{"/flush-fails", kAll, true, {}},
                {"/writes-nothing", 0, false, {}},
                {"/writes-three", 3, false, {}},
                {"/writes-nothing-flush-fails", 0, true, {}},
                {"/never-opens", kAll, false, {}, true}};

File* find(const char* path) {
  for (File& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

int getAttributes(const char* path, struct stat* st, fuse_file_info*) {
  *st = {};
  if (std::string_view(path) == "/") {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  const File* file = find(path);
  if (file == nullptr) return -ENOENT;
  st->st_mode = S_IFREG | 0666;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(file->data.size());
  return 0;
}

int openFile(const char* path, fuse_file_info* info) {
  const File* file = find(path);
  if (file == nullptr) return -ENOENT;
  if (file->neverOpens) {
    // Polled: libfuse's other threads mark the request interrupted, its
    // signal handlers end the session.
    fuse_session* session = fuse_get_session(fuse_get_context()->fuse);
    for (;;) {
      if (fuse_interrupted() != 0) return -EINTR;
      if (fuse_session_exited(session) != 0) return -EIO;
      const timespec tick{0, 20'000'000};
      ::nanosleep(&tick, nullptr);
    }
  }
  // Without the page cache between them, the program's write(2) returns what
  // this file system's write returns, short or nothing.
  info->direct_io = 1;
  return 0;
}

int truncateFile(const char* path, off_t size, fuse_file_info*) {
  File* file = find(path);
  if (file == nullptr) return -ENOENT;
  file->data.resize(static_cast<std::size_t>(size));
  return 0;
}

int readFile(const char* path, char* buffer, std::size_t size, off_t offset,
             fuse_file_info*) {
  const File* file = find(path);
  if (file == nullptr) return -ENOENT;
  const auto start =
      std::min(static_cast<std::size_t>(offset), file->data.size());
  const std::size_t n = std::min(size, file->data.size() - start);
  file->data.copy(buffer, n, start);
  return static_cast<int>(n);
}

int writeFile(const char* path, const char* buffer, std::size_t size,
              off_t offset, fuse_file_info*) {
  File* file = find(path);
  if (file == nullptr) return -ENOENT;
  const std::size_t taken = std::min(size, file->takes);
  const auto start = static_cast<std::size_t>(offset);
  if (file->data.size() < start + taken) file->data.resize(start + taken);
  file->data.replace(start, taken, buffer, taken);
  return static_cast<int>(taken);
}

int flushFile(const char* path, fuse_file_info*) {
  const File* file = find(path);
  if (file == nullptr) return -ENOENT;
  return file->flushFails ? -EIO : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  fuse_operations operations{};
  operations.getattr = getAttributes;
  operations.truncate = truncateFile;
  operations.open = openFile;
  operations.read = readFile;
  operations.write = writeFile;
  operations.flush = flushFile;
  return fuse_main(argc, argv, &operations, nullptr);
}
