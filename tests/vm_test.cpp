// SPDX-License-Identifier: MIT
// The cgroup tests on a real cgroup v2 kernel. Where the machine binds the
// memory controller to cgroup v1, their v2 rows skip; here Debian's cloud
// kernel boots under qemu with an initramfs holding busybox, this build's
// program and the cgroup tests' own executable, and tests/vm/init runs that
// executable on the rows that need a real v2 memory controller, with swap
// on, and writes what it printed to a disk that this test reads after
// power-off. Each row passes there, or skips only for what the VM lacks.
//
// The kernel is the vmlinuz that DYNAMIC_ARRAYS_VM_KERNEL names, as
// tests/vm/fetch-kernel fetches it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

// Where libfuse3 was not found, the FUSE file system is not built.
#ifndef FAULTY_FS
#define FAULTY_FS ""
#endif

namespace {

namespace fs = std::filesystem;

struct Boot {
  std::string skip;     // why no VM can run here
  std::string failure;  // why it gave no results
  std::string status;   // the cgroup tests' exit status in the guest
  std::string output;   // and what they printed
};

const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::optional<std::string> onPath(const std::string& name) {
  const char* path = variable("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Why the VM cannot run here, or "".
std::string cannotBoot() {
#ifdef DYNAMIC_ARRAYS_SANITIZED
  return "the sanitizer's allocator gives a record another size than the "
         "swap cases reckon with";
#endif
  if (harness::launched()) {
    return "a launcher cannot be carried into the VM";
  }
  const char* kernel = variable("DYNAMIC_ARRAYS_VM_KERNEL");
  if (kernel == nullptr) {
    return "DYNAMIC_ARRAYS_VM_KERNEL names no kernel (a vmlinuz; "
           "tests/vm/fetch-kernel fetches Debian 12's cloud kernel and "
           "prints its path)";
  }
  if (::access(kernel, R_OK) != 0) {
    return std::string("no kernel at DYNAMIC_ARRAYS_VM_KERNEL=") + kernel;
  }
  for (const char* tool : {"qemu-system-x86_64", "busybox", "cpio", "dash",
                           "mount", "umount", "unshare", "ldd"}) {
    if (!onPath(tool)) return std::string(tool) + " not found on PATH";
  }
  return "";
}

// The last lines of the guest's console, for a boot that went wrong.
std::string consoleTail(const fs::path& log) {
  const std::string text = harness::readFile(log).value_or("");
  std::size_t start = text.size();
  for (int lines = 0; lines < 25 && start > 0; lines++) {
    start = text.rfind('\n', start - 1);
    if (start == std::string::npos) {
      start = 0;
      break;
    }
  }
  std::string tail;
  for (const char c : std::string_view(text).substr(start)) {
    if (c != '\r') tail += c;  // the serial line's
  }
  if (tail.size() > 2500) tail = "..." + tail.substr(tail.size() - 2500);
  return "the console's last lines:\n" + tail;
}

// The records on the guest's results disk: after a line "RESULTS length",
// as many bytes as it says, the last of them the end mark; zeros after.
// Why the disk holds no whole records, or "" with them in records.
std::string unframe(const std::string& disk, std::string& records) {
  constexpr std::string_view kHeader = "RESULTS ";
  const std::size_t eol = disk.find('\n');
  if (!disk.starts_with(kHeader) || eol == std::string::npos) {
    return "the results disk holds no header (the guest wrote nothing)";
  }
  std::size_t length = 0;
  std::istringstream header(disk.substr(kHeader.size(), eol - kHeader.size()));
  if (!(header >> length) || !header.eof()) {
    return "the results disk's header reads \"" +
           disk.substr(0, std::min<std::size_t>(eol, 80)) + "\"";
  }
  // The image is all zeros beyond what the guest wrote.
  const std::size_t written = disk.find_last_not_of('\0') + 1 - (eol + 1);
  if (written < length) {
    return "the results end early: the disk holds " + std::to_string(written) +
           " of the " + std::to_string(length) +
           " bytes its header gives, zeros after";
  }
  records = disk.substr(eol + 1, length);
  if (!records.ends_with("END\n")) {
    return "the " + std::to_string(length) +
           " bytes of results do not end in the end mark";
  }
  return "";
}

// The guest's results disk: written from its start, zeros after; room for
// the most of the tests' output that tests/vm/init keeps.
constexpr std::uintmax_t kResultsDisk = 32 << 20;
// Swap for the swap cases; sparse, so it takes no room until the guest
// swaps.
constexpr std::uintmax_t kSwapDisk = 256 << 20;

bool sparseFile(const fs::path& path, std::uintmax_t size) {
  std::ofstream(path).close();
  std::error_code error;
  fs::resize_file(path, size, error);
  return !error;
}

// The rows the cgroup tests run in the guest: every real-kernel row of
// cgroup v2's (the made-up trees need no kernel of their own).
constexpr const char* kFilter = "*/V2*-*FakeCgroupTree.*";

// Boots the guest, which runs the cgroup tests and powers off. Its peak memory
// is bounded by the guest's memory size, and qemu is killed with its
// process group at the deadline.
Boot runVm(long& qemuPeakKiB) {
  Boot boot;
  boot.skip = cannotBoot();
  if (!boot.skip.empty()) return boot;
  const harness::TemporaryDirectory work("dynamic-arrays-vm");
  if (work.path().empty()) {
    boot.failure = "no work directory could be made";
    return boot;
  }
  const fs::path initramfs = work.path() / "initramfs.cpio";
  harness::Options make;
  make.command = "sh";
  make.args = {DYNAMIC_ARRAYS_VM_SCRIPTS "/initramfs.sh", initramfs.string(),
               harness::program(), DYNAMIC_ARRAYS_CGROUP_TESTS, kFilter};
  // The FUSE file system at the path the cgroup tests name, for a kernel
  // that has FUSE built in.
  if (*FAULTY_FS != '\0') make.args.push_back(FAULTY_FS);
  make.deadline = std::chrono::seconds(60);
  const auto made = harness::run("", make);
  if (made.exitCode != 0) {
    boot.failure = "the initramfs could not be made (status " +
                   std::to_string(made.exitCode) +
                   "): " + made.err.substr(0, 1000);
    return boot;
  }
  const fs::path swap = work.path() / "swap.img";
  const fs::path results = work.path() / "results.img";
  const fs::path console = work.path() / "console.log";
  if (!sparseFile(swap, kSwapDisk) || !sparseFile(results, kResultsDisk)) {
    boot.failure =
        "the disk images could not be made in " + work.path().string();
    return boot;
  }
  // qemu's own emulation (a nested KVM is not to be relied on) runs the
  // guest several times slower than the host: the tests' deadlines are
  // scaled in the guest as under qemu-user. They run for about 20 s; past
  // kTestSeconds the guest ends them and writes what they gave.
  constexpr int kTestSeconds = 200;
  harness::Options qemu;
  qemu.command = "qemu-system-x86_64";
  // 5 GiB of memory, so that the machine alone holds 10^8 numbers and a
  // refusal is the cgroup's; untouched, it takes nothing of the host's.
  // One NVMe controller: namespace 1 the swap, namespace 2 the results.
  qemu.args = {"-nodefaults",
               "-no-user-config",
               "-accel",
               "tcg",
               "-cpu",
               "max",
               "-m",
               "5G",
               "-smp",
               "1",
               "-display",
               "none",
               "-no-reboot",
               "-kernel",
               variable("DYNAMIC_ARRAYS_VM_KERNEL"),
               "-initrd",
               initramfs.string(),
               "-append",
               "console=ttyS0 panic=-1 dynamic_arrays.seconds=" +
                   std::to_string(kTestSeconds) + " dynamic_arrays.scale=5",
               "-serial",
               "file:" + console.string(),
               "-device",
               "nvme,serial=dynamic-arrays,id=nvme0",
               "-drive",
               "if=none,id=swap,format=raw,file=" + swap.string(),
               "-device",
               "nvme-ns,bus=nvme0,drive=swap,nsid=1",
               "-drive",
               "if=none,id=results,format=raw,file=" + results.string(),
               "-device",
               "nvme-ns,bus=nvme0,drive=results,nsid=2"};
  qemu.deadline = std::chrono::seconds(kTestSeconds + 60);
  const auto ran = harness::run("", qemu);
  qemuPeakKiB = ran.peakRssKiB;
  if (ran.timedOut) {
    boot.failure =
        "qemu was still running at the deadline; " + consoleTail(console);
    return boot;
  }
  if (ran.exitCode != 0) {
    boot.failure = "qemu ended with status " + std::to_string(ran.exitCode) +
                   " signal " + std::to_string(ran.signal) + ": " +
                   ran.err.substr(0, 1000) + "\n" + consoleTail(console);
    return boot;
  }
  std::string records;
  std::string why = unframe(harness::readFile(results).value_or(""), records);
  // "STATUS n", then what the tests printed, then the end mark.
  constexpr std::string_view kStatus = "STATUS ";
  const std::size_t eol = records.find('\n');
  if (why.empty() &&
      (!records.starts_with(kStatus) || eol == std::string::npos)) {
    why = "no status line";
  }
  if (why.empty()) {
    boot.status = records.substr(kStatus.size(), eol - kStatus.size());
    boot.output = records.substr(eol + 1, records.size() - 4 - (eol + 1));
  }
  if (!why.empty()) {
    boot.failure = "the guest's results: " + why + "; " + consoleTail(console);
  }
  return boot;
}

// What a row of the guest's run may skip for: what this VM lacks, or what a
// row says v2 cannot show. Any other skip fails, so that no row that runs
// here today goes unnoticed tomorrow.
constexpr const char* kSkipsAllowed[] = {
    // No FUSE module in the initramfs.
    "FUSE cannot be used here",
    // HugeCountInCgroup's views below a limited parent: the layouts' table
    // holds v2's row for it.
    "cgroup v2 gives a view no figure for the limits above it",
};

// One row as GoogleTest printed it between "[ RUN      ] NAME" and its
// result line.
struct Row {
  std::string name;
  std::string result;  // "OK", "FAILED", "SKIPPED", or "" where cut short
  std::string text;    // what was printed between
};

std::vector<Row> rowsIn(const std::string& output) {
  std::vector<Row> rows;
  std::istringstream lines(output);
  bool open = false;
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view kRun = "[ RUN      ] ";
    if (line.starts_with(kRun)) {
      rows.push_back({line.substr(kRun.size()), "", ""});
      open = true;
      continue;
    }
    if (!open) continue;
    bool ended = false;
    for (const auto& [mark, result] : {std::pair{"[       OK ] ", "OK"},
                                       std::pair{"[  FAILED  ] ", "FAILED"},
                                       std::pair{"[  SKIPPED ] ", "SKIPPED"}}) {
      // "[       OK ] NAME (N ms)", "[  FAILED  ] NAME, where ...".
      const std::string_view rest =
          std::string_view(line).substr(std::min(line.size(), strlen(mark)));
      if (line.starts_with(mark) && rest.starts_with(rows.back().name)) {
        rows.back().result = result;
        ended = true;
      }
    }
    if (ended) {
      open = false;
    } else {
      rows.back().text += line + "\n";
    }
  }
  return rows;
}

// A page at most of what a row printed.
std::string page(const std::string& text) {
  constexpr std::size_t kPage = 2000;
  return text.size() <= kPage ? text : text.substr(0, kPage) + "...\n";
}

// The boot itself, once, and each row of the guest's run: passed, or
// skipped only for what the VM lacks. qemu's memory stays far below the
// guest's 5 GiB, as it does unless a program runs away there.
TEST(VmBoot, RunsTheCgroupTestsOnItsKernel) {
  long qemuPeakKiB = 0;
  const Boot b = runVm(qemuPeakKiB);
  if (!b.skip.empty()) GTEST_SKIP() << b.skip;
  ASSERT_TRUE(b.failure.empty()) << b.failure;
  const std::vector<Row> rows = rowsIn(b.output);
  int passed = 0;
  for (const Row& row : rows) {
    if (row.result == "OK") {
      passed++;
    } else if (row.result == "SKIPPED") {
      const bool allowed =
          std::any_of(std::begin(kSkipsAllowed), std::end(kSkipsAllowed),
                      [&](const char* why) {
                        return row.text.find(why) != std::string::npos;
                      });
      EXPECT_TRUE(allowed) << row.name << " skipped in the VM:\n"
                           << page(row.text);
    } else {
      ADD_FAILURE() << row.name << " "
                    << (row.result.empty() ? "did not end" : "failed")
                    << " in the VM:\n"
                    << page(row.text);
    }
  }
  EXPECT_GT(passed, 0) << "no row passed; the guest printed:\n"
                       << page(b.output);
  EXPECT_EQ(b.status, "0") << "the cgroup tests' status in the VM";
  if (qemuPeakKiB != 0) {
    EXPECT_LT(qemuPeakKiB, 2L << 20) << "KiB";
  }
}

}  // namespace
