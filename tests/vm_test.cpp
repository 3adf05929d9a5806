// SPDX-License-Identifier: MIT
// The memory judgement on a real cgroup v2 kernel. Where the machine binds
// the memory controller to cgroup v1, the v2 cases of the cgroup tests skip;
// here Debian's cloud kernel boots under qemu (software emulation) with an
// initramfs holding busybox, this build's program and its libraries, and
// tests/vm/init, which makes a cgroup for each case, runs the program in it
// and writes what it gave to a disk that this test reads after power-off.
//
// One boot serves every case. Under ctest, VmBoot.RunsTheCases boots and
// saves the guest's results in DYNAMIC_ARRAYS_VM_SAVE; the cases read them
// from DYNAMIC_ARRAYS_VM_RESULTS. Run alone, the test program boots once
// itself. The kernel is the vmlinuz that DYNAMIC_ARRAYS_VM_KERNEL names, as
// tests/vm/fetch-kernel fetches it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cases.h"
#include "harness.h"
#include "transcript.h"

namespace {

using cases::PrintTo;
using transcript::kOpening;
using transcript::kPrompt;

namespace fs = std::filesystem;

// What the guest reported of one case: its exit status ("reading" where it
// came to wait for the first number, "hung" where it did neither in a
// minute), standard output and standard error.
struct Outcome {
  std::string status;
  std::string out;
  std::string err;
};

struct Boot {
  std::string skip;     // why no VM can run here
  std::string failure;  // why it gave no results
  std::map<std::string, Outcome> cases;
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
  for (const char* tool :
       {"qemu-system-x86_64", "busybox", "cpio", "unshare", "ldd"}) {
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

// The guest's records: "CASE name status outsize errsize\n", the bytes of
// standard output and standard error, and the end mark "END\n" after the
// last, which ends the stream.
std::string parse(const std::string& stream, Boot& boot) {
  std::size_t at = 0;
  while (true) {
    const std::size_t eol = stream.find('\n', at);
    if (eol == std::string::npos) return "the results end early";
    std::istringstream header(stream.substr(at, eol - at));
    std::string word;
    header >> word;
    if (word == "END") {
      if (eol + 1 == stream.size()) return "";
      return "bytes after the end mark at byte " + std::to_string(at);
    }
    std::string name;
    Outcome outcome;
    std::size_t outSize = 0;
    std::size_t errSize = 0;
    if (word != "CASE" ||
        !(header >> name >> outcome.status >> outSize >> errSize)) {
      return "no case record at byte " + std::to_string(at);
    }
    at = eol + 1;
    if (stream.size() - at < outSize + errSize) {
      return "case " + name + "'s record ends early";
    }
    outcome.out = stream.substr(at, outSize);
    outcome.err = stream.substr(at + outSize, errSize);
    at += outSize + errSize;
    boot.cases[name] = std::move(outcome);
  }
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
// every record at the most tests/vm/init keeps of it.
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

// Boots the guest, which runs every case and powers off. Its peak memory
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
               harness::program()};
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
               "console=ttyS0 panic=-1",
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
  // About 10 s unloaded, most of it the kernel's boot; a minute for each
  // case that hangs in the guest.
  qemu.deadline = std::chrono::seconds(240);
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
  if (why.empty()) why = parse(records, boot);
  if (!why.empty()) {
    boot.failure = "the guest's results: " + why + "; " + consoleTail(console);
  }
  return boot;
}

// The files a boot is saved in for the cases run by ctest one at a time:
// the guest's record stream as it wrote it, or the reason for none.
void save(const Boot& boot, const std::string& stream, const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::create_directories(dir);
  std::ofstream(dir / "skip") << boot.skip;
  std::ofstream(dir / "failure") << boot.failure;
  std::ofstream(dir / "results", std::ios::binary) << stream;
}

std::string serialise(const Boot& boot) {
  std::string stream;
  for (const auto& [name, outcome] : boot.cases) {
    stream += "CASE " + name + " " + outcome.status + " " +
              std::to_string(outcome.out.size()) + " " +
              std::to_string(outcome.err.size()) + "\n" + outcome.out +
              outcome.err;
  }
  return stream + "END\n";
}

Boot load(const fs::path& dir) {
  Boot boot;
  const auto skip = harness::readFile(dir / "skip");
  const auto failure = harness::readFile(dir / "failure");
  const auto stream = harness::readFile(dir / "results");
  if (!skip || !failure || !stream) {
    boot.failure =
        "no saved boot in " + dir.string() + " (VmBoot.RunsTheCases saves it)";
    return boot;
  }
  boot.skip = *skip;
  boot.failure = *failure;
  if (boot.skip.empty() && boot.failure.empty()) {
    if (const auto why = parse(*stream, boot); !why.empty()) {
      boot.failure = "the saved results: " + why;
    }
  }
  return boot;
}

long qemuPeakKiB = 0;

const Boot& boot() {
  static const Boot shared = [] {
    if (const char* dir = variable("DYNAMIC_ARRAYS_VM_RESULTS")) {
      return load(dir);
    }
    Boot booted = runVm(qemuPeakKiB);
    if (const char* dir = variable("DYNAMIC_ARRAYS_VM_SAVE")) {
      save(booted, serialise(booted), dir);
    }
    return booted;
  }();
  return shared;
}

// How the program must end.
enum class End {
  kRefused,    // at once: status 1, the opening alone, the one line
  kWaiting,    // taken: the first number asked for, and waited for
  kCompleted,  // the whole dialogue, status 0
};

struct VmCase {
  const char* name;  // as tests/vm/init records it
  End end;
  std::int64_t count;
  const char* sum;  // kCompleted only
};

constexpr std::int64_t kHuge = 100'000'000;

// How tests/vm/init runs each is said there.
constexpr VmCase kVmCases[] = {
    {"NoLimit", End::kWaiting, kHuge, ""},
    {"OwnLimit", End::kRefused, kHuge, ""},
    {"ParentLimit", End::kRefused, kHuge, ""},
    {"AsInAContainer", End::kRefused, kHuge, ""},
    {"InAContainersChild", End::kRefused, kHuge, ""},
    {"CgroupNamespace", End::kRefused, kHuge, ""},
    {"CgroupNamespaceKeepingTheHostsMount", End::kRefused, kHuge, ""},
    {"ThreadedSubtree", End::kRefused, 10'000'000, ""},
    {"ThreadedSubtreeInACgroupNamespace", End::kRefused, 10'000'000, ""},
    {"ThreadedGrandchild", End::kRefused, 10'000'000, ""},
    // Not judged: its parent's limit is out of its sight.
    {"AsInAContainerBelowALimitedParent", End::kWaiting, kHuge, ""},
    // systemd-nspawn's view: the scope's limit is reached through the
    // container's cgroup bound over itself; with no limit there, or with
    // another cgroup bound there (the walk stops short), none is seen.
    {"OwnCgroupBoundOverItself", End::kRefused, kHuge, ""},
    {"OwnCgroupBoundOverItselfNoLimit", End::kWaiting, kHuge, ""},
    {"AnotherCgroupBoundOverTheOwn", End::kWaiting, kHuge, ""},
    {"FitsRunsToTheEnd", End::kCompleted, 100'000, "-50000"},
    {"SwapCounted", End::kWaiting, 4'000'000, ""},
    {"SwapMaxZero", End::kRefused, 4'000'000, ""},
    {"SwapMaxBelowTheNeed", End::kRefused, 4'000'000, ""},
    {"BeyondTheSwapDevice", End::kRefused, 12'000'000, ""},
    // memory.max and memory.swap.max on different levels: 256 MiB with
    // swap.max 0 anywhere on the way is short of 10^7 numbers (305 MiB at 32
    // bytes each); with swap free, 256 MiB and kSwapDisk's 256 MiB (less a
    // page) hold them at up to 48 bytes each (458 MiB).
    {"SwapMaxZeroInTheSliceLimitInTheService", End::kRefused, 10'000'000, ""},
    {"LimitInTheSliceSwapMaxZeroInTheService", End::kRefused, 10'000'000, ""},
    {"SwapFreeInTheSliceLimitInTheService", End::kWaiting, 10'000'000, ""},
    {"LimitInTheSliceSwapFreeInTheService", End::kWaiting, 10'000'000, ""},
};

class CgroupV2InVm : public testing::TestWithParam<VmCase> {};

TEST_P(CgroupV2InVm, Judges) {
  const VmCase& c = GetParam();
  const Boot& b = boot();
  if (!b.skip.empty()) GTEST_SKIP() << b.skip;
  ASSERT_TRUE(b.failure.empty()) << "the VM gave no results: " << b.failure;
  const auto found = b.cases.find(c.name);
  ASSERT_NE(found, b.cases.end()) << "the guest did not report " << c.name;
  const Outcome& got = found->second;
  std::string out;
  std::string err;
  std::string status;
  switch (c.end) {
    case End::kRefused:
      out = kOpening;
      err = "dynamic-arrays: not enough memory for " + std::to_string(c.count) +
            " numbers\n";
      status = "1";
      break;
    case End::kWaiting:
      out = kOpening + kPrompt;
      status = "reading";
      break;
    case End::kCompleted:
      out = transcript::full(static_cast<int>(c.count), c.sum);
      status = "0";
      break;
  }
  EXPECT_EQ(got.status, status) << "for " << c.count << " numbers";
  transcript::expectBytes(got.out, out, "standard output");
  transcript::expectBytes(got.err, err, "standard error");
}

INSTANTIATE_TEST_SUITE_P(Cases, CgroupV2InVm, testing::ValuesIn(kVmCases),
                         cases::kByName);

// The boot itself: it reports every case and nothing else, and qemu's
// memory stays far below the guest's 5 GiB, as it does unless a program
// runs away there.
TEST(VmBoot, RunsTheCases) {
  const Boot& b = boot();
  if (!b.skip.empty()) GTEST_SKIP() << b.skip;
  ASSERT_TRUE(b.failure.empty()) << b.failure;
  for (const VmCase& c : kVmCases) {
    EXPECT_TRUE(b.cases.contains(c.name)) << "no result for " << c.name;
  }
  EXPECT_EQ(b.cases.size(), std::size(kVmCases));
  if (qemuPeakKiB != 0) {
    EXPECT_LT(qemuPeakKiB, 2L << 20) << "KiB";
  }
}

}  // namespace
