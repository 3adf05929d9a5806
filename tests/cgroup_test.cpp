// SPDX-License-Identifier: MIT
// A count that the process's memory cgroup could never hold is refused as
// one the machine could not hold is, wherever the limit is set and however
// the hierarchy is mounted, as in a container; where no limit can be read,
// the machine alone is the judge. Each test makes its cgroups below the test
// process's own, runs the program in one of them through sh (and unshare, for
// a mount or cgroup namespace of its own), and removes them after. Layouts
// the kernel here cannot give (another distribution's mountinfo, v1's
// memory.use_hierarchy at 0) are made-up files on a tmpfs, read by the
// program through mounts in a namespace of its own.
#include "cgroup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>

#include "cases.h"
#include "harness.h"
#include "memory.h"
#include "transcript.h"

namespace {

using cases::PrintTo;

using cgroup::Version;
using transcript::kOpening;
using transcript::kPrompt;

constexpr std::uint64_t kLimit = 256 << 20;

// Sets a memory limit of `bytes` on `group`; with `swapToo`, swap is held
// too: v1's memory and swap together to the same figure, v2's swap to none.
// Returns why it could not, or "".
std::string setLimit(const cgroup::Hierarchy& hierarchy,
                     const std::filesystem::path& group, std::uint64_t bytes,
                     bool swapToo) {
  const bool v1 = hierarchy.version == Version::kV1;
  const std::string value = std::to_string(bytes);
  std::string error = cgroup::write(
      group / (v1 ? "memory.limit_in_bytes" : "memory.max"), value);
  if (!error.empty() || !swapToo) return error;
  const auto swap =
      group / (v1 ? "memory.memsw.limit_in_bytes" : "memory.swap.max");
  if (!std::filesystem::exists(swap)) {
    // Without swap there is none to hold, and the judgement is the same.
    if (memory::swap() == 0) return "";
    return "no " + swap.filename().string() + ": swap is not accounted here";
  }
  return cgroup::write(swap, v1 ? value : "0");
}

// The most memory the program may take itself to have under that limit.
std::uint64_t available(std::uint64_t bytes, bool swapToo) {
  return std::min(memory::machine(), swapToo ? bytes : bytes + memory::swap());
}

// What the program was charged for at most in `group`, where the kernel
// says.
std::optional<std::uint64_t> peak(const cgroup::Hierarchy& hierarchy,
                                  const std::filesystem::path& group) {
  std::uint64_t most = 0;
  if (std::ifstream(group / (hierarchy.version == Version::kV1
                                 ? "memory.max_usage_in_bytes"
                                 : "memory.peak")) >>
      most) {
    return most;
  }
  return std::nullopt;
}

// How the program sees the cgroup file system.
enum class View {
  kHost,
  // The cgroup's own directory bind-mounted over the hierarchy's mount
  // point, on top of the mount that was there.
  kBindOver,
  // The same with the hierarchy's mount taken away first, so that the bind
  // mount is its only one, as a container has it.
  kContainer,
  // A file system of the user's over /sys/fs/cgroup, holding a tiny limit
  // where the hidden hierarchy would show the cgroup's: no limit can be
  // read, and that file is not the kernel's.
  kHidden,
  // The hierarchy's mount moved below a file system mounted after it, so
  // that mountinfo lists it before the mount it sits on.
  kMovedBelowALaterMount,
  // The hierarchy mounted afresh in place of the one there, with an empty
  // source field.
  kEmptySource,
  // A cgroup namespace of the program's own that keeps the host's mount,
  // whose root then lies above the namespace's.
  kCgroupNamespace,
};

// Options that run the program in `group`, seeing it as `view` has it,
// with `shown` (`group` or a cgroup above it) the one a bind mount shows.
// Mounts are made in a mount namespace of the program's own, with nothing
// shared with ours, so they vanish with it.
harness::Options inCgroup(const cgroup::Hierarchy& hierarchy,
                          const std::filesystem::path& group, View view,
                          const std::filesystem::path& shown = {},
                          const std::filesystem::path& spare = {}) {
  // $1 the cgroup, $2 the program, $3 the hierarchy's mount point, $4 an
  // empty directory, $5 the cgroup shown. The shell joins the cgroup first:
  // a mount may hide it.
  std::string script = R"(echo $$ > "$1/cgroup.procs" && )";
  switch (view) {
    case View::kHost:
      break;
    case View::kBindOver:
      script += R"(mount --bind "$5" "$3" && )";
      break;
    case View::kContainer:
      script += R"(mount --bind "$5" "$4" && umount -l "$3" && )"
                R"(mount --move "$4" "$3" && )";
      break;
    case View::kHidden:
      script +=
          "mount -t tmpfs tmpfs /sys/fs/cgroup && mkdir -p \"$1\" && "
          R"(echo 4096 > "$1/memory.limit_in_bytes" && )"
          R"(echo 4096 > "$1/memory.max" && )";
      break;
    case View::kMovedBelowALaterMount:
      script += R"(mount -t tmpfs tmpfs "$4" && mkdir "$4/memory" && )"
                R"(mount --move "$3" "$4/memory" && )";
      break;
    case View::kEmptySource:
      script +=
          hierarchy.version == Version::kV1
              ? R"(umount -l "$3" && mount -t cgroup -o memory "" "$3" && )"
              : R"(umount -l "$3" && mount -t cgroup2 "" "$3" && )";
      break;
    case View::kCgroupNamespace:
      break;
  }
  script += view == View::kCgroupNamespace ? R"(exec unshare --cgroup "$2")"
                                           : R"(exec "$2")";
  harness::Options options;
  options.args = {"-c",
                  script,
                  "sh",
                  group.string(),
                  harness::program(),
                  hierarchy.mountPoint.string(),
                  spare.string(),
                  (shown.empty() ? group : shown).string()};
  if (view == View::kHost || view == View::kCgroupNamespace) {
    options.command = "sh";
  } else {
    options.command = "unshare";
    options.args.insert(options.args.begin(),
                        {"--mount", "--propagation", "private", "sh"});
  }
  return options;
}

// Why this process cannot give the program a namespace of its own, a mount
// namespace or, with "--cgroup", a cgroup one; or "".
std::string cannotUnshare(const std::string& kind = "--mount") {
  harness::Options options;
  options.command = "unshare";
  options.args = {kind, "--propagation", "private", "true"};
  if (kind != "--mount") options.args = {kind, "true"};
  const auto result = harness::run("", options);
  if (result.exitCode == 0) return "";
  return "no " + kind.substr(2) + " namespace can be made here: " + result.err;
}

std::string versionName(Version version) {
  return version == Version::kV1 ? "V1" : "V2";
}

}  // namespace

namespace cgroup {

void PrintTo(Version version, std::ostream* os) { *os << versionName(version); }

}  // namespace cgroup

namespace {

// Finds the test process's own memory cgroup in the hierarchy the test is
// for, or skips.
class CgroupTest : public testing::Test {
 protected:
  void find(Version version) {
    if (harness::launched()) {
      GTEST_SKIP() << "a launcher would run in the cgroup too, and its own "
                      "memory count against the limit";
    }
    auto found = cgroup::find(version);
    if (!found.hierarchy) GTEST_SKIP() << found.reason;
    hierarchy_ = *found.hierarchy;
  }

  cgroup::Hierarchy hierarchy_;
};

// Where the limit is and where the program runs.
enum class Placement {
  kOwn,     // in the one cgroup made, the limited one
  kParent,  // in a child without a limit of its own, below the limited one
  // In the limited child of a cgroup without one: a bind mount of the parent
  // then shows a hierarchy whose top is not the program's cgroup, so that a
  // path not taken relative to the mount's root meets no limit.
  kChild,
};

struct Scenario {
  const char* name;
  bool swapToo;  // swap limited as well (see setLimit)
  Placement placement;
  View view;  // a bind mount shows the cgroup made first
};

class HugeCountInCgroup
    : public CgroupTest,
      public testing::WithParamInterface<std::tuple<Version, Scenario>> {
 protected:
  void SetUp() override {
    find(std::get<0>(GetParam()));
    const View view = std::get<1>(GetParam()).view;
    if (IsSkipped() || view == View::kHost) return;
    if (const auto why = cannotUnshare(
            view == View::kCgroupNamespace ? "--cgroup" : "--mount");
        !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
};

// 10^8 entries, 4 GB on 64-bit, in a cgroup of 256 MiB, with the input
// ending right after the count, so that the prompts would follow back to
// back.
TEST_P(HugeCountInCgroup, IsRefusedAtOnce) {
  const Scenario& c = std::get<1>(GetParam());
  constexpr std::int64_t kCount = 100'000'000;
  // The least any allocator takes for an entry: its pointer and the record.
  constexpr std::uint64_t kLeast = sizeof(void*) + sizeof(std::int32_t);
  if (memory::refuses(kCount)) {
    GTEST_SKIP() << "the machine alone could not hold " << kCount
                 << " numbers, so the cgroup's limit would decide nothing";
  }
  if (kCount * kLeast <= available(kLimit, c.swapToo)) {
    GTEST_SKIP() << "with this machine's swap, the cgroup could hold " << kCount
                 << " numbers";
  }
  cgroup::Cgroup top(hierarchy_.own);
  if (top.dir().empty()) GTEST_SKIP() << top.error();
  std::optional<cgroup::Cgroup> child;
  if (c.placement != Placement::kOwn) {
    child.emplace(top.dir());
    if (child->dir().empty()) GTEST_SKIP() << child->error();
    // cgroup v2 gives the child a memory controller only when asked.
    if (hierarchy_.version == Version::kV2) {
      if (const auto why =
              cgroup::write(top.dir() / "cgroup.subtree_control", "+memory");
          !why.empty()) {
        GTEST_SKIP() << why;
      }
    }
  }
  const auto& limited =
      c.placement == Placement::kChild ? child->dir() : top.dir();
  if (const auto why = setLimit(hierarchy_, limited, kLimit, c.swapToo);
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  const harness::TemporaryDirectory spare("cgroup-view");
  ASSERT_FALSE(spare.path().empty());
  auto options = inCgroup(hierarchy_, child ? child->dir() : top.dir(), c.view,
                          top.dir(), spare.path());
  options.deadline = std::chrono::seconds(3);
  transcript::expectRefusedAtOnce(
      harness::run(std::to_string(kCount) + "\n", options), kCount);
}

constexpr Scenario kScenarios[] = {
    {"Memory", false, Placement::kOwn, View::kHost},
    {"MemoryAndSwap", true, Placement::kOwn, View::kHost},
    {"OnParent", true, Placement::kParent, View::kHost},
    {"BindOverMountPoint", true, Placement::kOwn, View::kBindOver},
    {"AsInAContainer", true, Placement::kOwn, View::kContainer},
    {"InAContainersChild", true, Placement::kChild, View::kContainer},
    {"InAContainerLimitedAtItsRoot", true, Placement::kParent,
     View::kContainer},
    {"MovedBelowALaterMount", true, Placement::kOwn,
     View::kMovedBelowALaterMount},
    {"MovedBelowALaterMountOnParent", true, Placement::kParent,
     View::kMovedBelowALaterMount},
    {"MountedWithAnEmptySource", true, Placement::kOwn, View::kEmptySource},
    {"InACgroupNamespaceOnTheHostsMount", true, Placement::kOwn,
     View::kCgroupNamespace},
    {"InACgroupNamespaceLimitedAboveIt", true, Placement::kParent,
     View::kCgroupNamespace},
};

// Each version with each scenario, named as "V1Memory".
INSTANTIATE_TEST_SUITE_P(Cases, HugeCountInCgroup,
                         testing::Combine(testing::Values(Version::kV1,
                                                          Version::kV2),
                                          testing::ValuesIn(kScenarios)),
                         [](const auto& test) {
                           return versionName(std::get<0>(test.param)) +
                                  std::get<1>(test.param).name;
                         });

class InCgroup : public CgroupTest,
                 public testing::WithParamInterface<Version> {
 protected:
  void SetUp() override { find(GetParam()); }
};

// Millions of numbers that the cgroup can hold run to the end.
TEST_P(InCgroup, ACountThatFitsRunsToTheEnd) {
  cgroup::Cgroup limited(hierarchy_.own);
  if (limited.dir().empty()) GTEST_SKIP() << limited.error();
  if (const auto why = setLimit(hierarchy_, limited.dir(), kLimit, false);
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  constexpr int kCount = 2'000'000;
  // -1000000 to 999999, which add up to -1000000.
  std::string input = std::to_string(kCount) + "\n";
  for (int i = 0; i < kCount; i++) {
    input += std::to_string(i - kCount / 2);
    input += '\n';
  }
  transcript::expectCompleted(
      harness::run(input, inCgroup(hierarchy_, limited.dir(), View::kHost)),
      transcript::full(kCount, "-1000000"));
  // It ran in the limited cgroup, so the limit was there to be judged.
  if (const auto most = peak(hierarchy_, limited.dir())) {
    EXPECT_GE(*most, kCount * memory::perEntry());
  }
}

// Where no limit can be read, nothing is refused on a guess: the program is
// in a cgroup whose limit is far above what the run needs but cannot see
// it, and a count the machine can hold runs as it does today.
TEST_P(InCgroup, NothingReadableIsJudgedAsTheMachine) {
  if (hierarchy_.mountPoint != "/sys/fs/cgroup" &&
      !hierarchy_.mountPoint.string().starts_with("/sys/fs/cgroup/")) {
    GTEST_SKIP() << "the hierarchy is mounted at " << hierarchy_.mountPoint
                 << ", outside /sys/fs/cgroup";
  }
  if (const auto why = cannotUnshare(); !why.empty()) GTEST_SKIP() << why;
  cgroup::Cgroup limited(hierarchy_.own);
  if (limited.dir().empty()) GTEST_SKIP() << limited.error();
  if (const auto why = setLimit(hierarchy_, limited.dir(), 1 << 30, false);
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  constexpr int kCount = 3'000'000;
  ASSERT_FALSE(memory::refuses(kCount));
  transcript::expectCompleted(
      harness::run(std::to_string(kCount) + "\n",
                   inCgroup(hierarchy_, limited.dir(), View::kHidden)),
      transcript::full(kCount, "0"));
  if (const auto most = peak(hierarchy_, limited.dir())) {
    EXPECT_GE(*most, kCount * memory::perEntry());
  }
}

// The judgement is exact at the cgroup's edge: the largest count it could
// hold is taken (the program asks for the first number and waits, and is
// then stopped, before its records take the cgroup's memory), and one more
// is refused.
TEST_P(InCgroup, RefusesFromTheFirstCountTheCgroupCannotHold) {
#ifdef DYNAMIC_ARRAYS_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator gives a record another size "
                  "than the tests reckon with";
#endif
  cgroup::Cgroup limited(hierarchy_.own);
  if (limited.dir().empty()) GTEST_SKIP() << limited.error();
  if (const auto why = setLimit(hierarchy_, limited.dir(), kLimit, true);
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  const auto largest =
      static_cast<std::int64_t>(available(kLimit, true) / memory::perEntry());
  auto options = inCgroup(hierarchy_, limited.dir(), View::kHost);
  options.deadline = std::chrono::seconds(3);
  {
    harness::Session held(options);
    ASSERT_TRUE(held.send(std::to_string(largest) + "\n"));
    const std::string& out = held.awaitOutput(kOpening.size() + kPrompt.size());
    ASSERT_TRUE(held.awaitReadingOrExited());
    EXPECT_EQ(out, kOpening + kPrompt) << "for " << largest << " numbers";
  }
  transcript::expectRefusedAtOnce(
      harness::run(std::to_string(largest + 1) + "\n", options), largest + 1);
}

INSTANTIATE_TEST_SUITE_P(Versions, InCgroup,
                         testing::Values(Version::kV1, Version::kV2),
                         [](const auto& test) {
                           return versionName(test.param);
                         });

}  // namespace

// ---- Layouts no kernel here gives by itself, made of files

namespace {

// A made-up memory hierarchy: what /proc/self/mountinfo and /proc/self/cgroup
// say, and the files of a tmpfs over /sys/fs/cgroup. In the texts, "@DEV@"
// stands for that tmpfs's device (major:minor) and "@PID@" for the
// program's process ID, known only once it runs.
struct FakeFile {
  std::string path;  // below /sys/fs/cgroup
  const char* text;
};

struct FakeLayout {
  const char* name;
  const char* mountinfo;
  const char* cgroup;
  std::vector<FakeFile> files;
  bool refused;  // or runs to its end
};

void PrintTo(const FakeLayout& layout, std::ostream* os) { *os << layout.name; }

// 10^5 entries take at least 1.2 MB, which the made-up limits of 1 MiB
// cannot hold and the real cgroup the run is bounded by holds easily.
constexpr int kFakeCount = 100'000;
constexpr const char* kMiB = "1048576\n";
constexpr const char* kUnlimited = "9223372036854771712\n";

// As a host's mount namespace has it: "/" first, the cgroup mounts below
// the tmpfs at /sys/fs/cgroup.
constexpr const char* kHostMounts =
    "21 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "22 21 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:5 - proc "
    "proc rw\n"
    "23 21 0:22 / /sys rw,nosuid,nodev,noexec,relatime shared:6 - sysfs "
    "sysfs rw\n"
    "24 23 @DEV@ / /sys/fs/cgroup ro,nosuid,nodev,noexec shared:8 - tmpfs "
    "tmpfs ro,mode=755\n"
    "25 24 0:23 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid,nodev,noexec,relatime "
    "shared:10 - cgroup cgroup rw,cpuacct,cpu\n"
    "26 24 @DEV@ / /sys/fs/cgroup/memory rw,nosuid,nodev,noexec,"
    "relatime shared:11 - cgroup cgroup rw,memory\n";

// A CentOS 7 host after the initrd's switch_root: /sys, /proc, /dev and the
// cgroup hierarchies are listed before "/".
constexpr const char* kCentOs7Mounts =
    "17 39 0:17 / /sys rw,nosuid,nodev,noexec,relatime shared:6 - sysfs "
    "sysfs rw\n"
    "18 39 0:3 / /proc rw,nosuid,nodev,noexec,relatime shared:5 - proc proc "
    "rw\n"
    "19 39 0:5 / /dev rw,nosuid shared:2 - devtmpfs devtmpfs "
    "rw,size=1928092k,nr_inodes=482023,mode=755\n"
    "20 17 0:16 / /sys/kernel/security rw,nosuid,nodev,noexec,relatime "
    "shared:7 - securityfs securityfs rw\n"
    "21 19 0:18 / /dev/shm rw,nosuid,nodev shared:3 - tmpfs tmpfs rw\n"
    "22 19 0:12 / /dev/pts rw,nosuid,noexec,relatime shared:4 - devpts "
    "devpts rw,gid=5,mode=620,ptmxmode=000\n"
    "23 39 0:19 / /run rw,nosuid,nodev shared:22 - tmpfs tmpfs rw,mode=755\n"
    "24 17 @DEV@ / /sys/fs/cgroup ro,nosuid,nodev,noexec shared:8 - tmpfs "
    "tmpfs ro,mode=755\n"
    "25 24 0:21 / /sys/fs/cgroup/systemd rw,nosuid,nodev,noexec,relatime "
    "shared:9 - cgroup cgroup rw,xattr,release_agent=/usr/lib/systemd/"
    "systemd-cgroups-agent,name=systemd\n"
    "26 17 0:22 / /sys/fs/pstore rw,nosuid,nodev,noexec,relatime shared:20 "
    "- pstore pstore rw\n"
    "27 24 0:23 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid,nodev,noexec,relatime "
    "shared:10 - cgroup cgroup rw,cpuacct,cpu\n"
    "28 24 @DEV@ / /sys/fs/cgroup/memory rw,nosuid,nodev,noexec,"
    "relatime shared:11 - cgroup cgroup rw,memory\n"
    "29 24 0:25 / /sys/fs/cgroup/pids rw,nosuid,nodev,noexec,relatime "
    "shared:12 - cgroup cgroup rw,pids\n"
    "39 1 253:0 / / rw,relatime shared:1 - xfs /dev/mapper/centos-root "
    "rw,attr2,inode64,noquota\n"
    "40 18 0:30 / /proc/sys/fs/binfmt_misc rw,relatime shared:23 - autofs "
    "systemd-1 rw,fd=31,pgrp=1,timeout=0,minproto=5,maxproto=5,direct\n"
    "41 39 8:1 / /boot rw,relatime shared:24 - xfs /dev/sda1 rw,attr2\n";

constexpr const char* kCentOs7Cgroup =
    "11:pids:/system.slice/dynamic-arrays.service\n"
    "10:memory:/system.slice/dynamic-arrays.service\n"
    "3:cpuacct,cpu:/system.slice/dynamic-arrays.service\n"
    "1:name=systemd:/system.slice/dynamic-arrays.service\n";

// The process in /top/mid/own of the memory hierarchy.
constexpr const char* kOwnCgroup =
    "5:cpuacct,cpu:/\n"
    "4:memory:/top/mid/own\n"
    "0::/\n";

// A v1 cgroup's files: its limits and whether it counts its children's
// memory as its own.
std::vector<FakeFile> v1Cgroup(const char* dir, const char* limit,
                               const char* useHierarchy,
                               const char* procs = "") {
  const auto path = [&](const char* file) {
    return std::string(dir) + "/" + file;
  };
  return {{path("memory.limit_in_bytes"), limit},
          {path("memory.memsw.limit_in_bytes"), limit},
          {path("memory.use_hierarchy"), useHierarchy},
          {path("cgroup.procs"), procs}};
}

std::vector<FakeFile> joined(std::initializer_list<std::vector<FakeFile>> all) {
  std::vector<FakeFile> files;
  for (const auto& some : all)
    files.insert(files.end(), some.begin(), some.end());
  return files;
}

// The hierarchy's mount at /sys/fs/cgroup/memory shows its root, so the
// cgroup /top/mid/own is the tmpfs's memory/top/mid/own.
const std::vector<FakeLayout>& fakeLayouts() {
  static const std::vector<FakeLayout> layouts = {
      // A cgroup whose memory.use_hierarchy is 0 does not count its
      // children's memory: neither its limit nor those above it hold them.
      {"UseHierarchy0AboveLimitsNothing", kHostMounts, kOwnCgroup,
       joined({v1Cgroup("memory", kUnlimited, "0\n"),
               v1Cgroup("memory/top", kMiB, "0\n"),
               v1Cgroup("memory/top/mid", kMiB, "0\n"),
               v1Cgroup("memory/top/mid/own", kUnlimited, "1\n", "@PID@\n")}),
       false},
      // Below the last cgroup with 0, a limit counts as ever.
      {"LimitBelowUseHierarchy0Counts", kHostMounts, kOwnCgroup,
       joined({v1Cgroup("memory", kUnlimited, "0\n"),
               v1Cgroup("memory/top", kUnlimited, "0\n"),
               v1Cgroup("memory/top/mid", kMiB, "1\n"),
               v1Cgroup("memory/top/mid/own", kUnlimited, "1\n", "@PID@\n")}),
       true},
      {"CentOs7Host", kCentOs7Mounts, kCentOs7Cgroup,
       joined({v1Cgroup("memory", kUnlimited, "1\n"),
               v1Cgroup("memory/system.slice", kUnlimited, "1\n"),
               v1Cgroup("memory/system.slice/dynamic-arrays.service", kMiB,
                        "1\n", "@PID@\n")}),
       true},
      // mountinfo names a device that the directory is not on: what is read
      // there is not that mount's.
      {"MountOfAnotherDeviceIsNotRead",
       "21 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
       "26 21 0:9999 / /sys/fs/cgroup/memory rw - cgroup cgroup "
       "rw,memory\n",
       kOwnCgroup,
       joined({v1Cgroup("memory", kUnlimited, "1\n"),
               v1Cgroup("memory/top", kMiB, "1\n"),
               v1Cgroup("memory/top/mid", kMiB, "1\n"),
               v1Cgroup("memory/top/mid/own", kMiB, "1\n", "@PID@\n")}),
       false},
      // The directory the process's path leads to does not hold the
      // process: the mount does not show its cgroup.
      {"CgroupWithoutTheProcessIsNotRead", kHostMounts, kOwnCgroup,
       joined({v1Cgroup("memory", kUnlimited, "1\n"),
               v1Cgroup("memory/top", kMiB, "1\n"),
               v1Cgroup("memory/top/mid", kMiB, "1\n"),
               v1Cgroup("memory/top/mid/own", kMiB, "1\n", "1\n")}),
       false},
  };
  return layouts;
}

bool writeText(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  return static_cast<bool>(
      out.write(text.data(), static_cast<std::streamsize>(text.size())));
}

// Runs the program on a made-up hierarchy: in a real cgroup of 256 MiB (so
// that a count not refused stays bounded), in a mount namespace of its own
// where a tmpfs covers /sys/fs/cgroup and the made-up mountinfo and cgroup
// files are bound over the shell's /proc/PID ones, which the program's
// /proc/self then is, as the shell execs it.
class FakeCgroupTree : public CgroupTest,
                       public testing::WithParamInterface<FakeLayout> {
 protected:
  void SetUp() override {
    if (harness::launched()) {
      GTEST_SKIP() << "a launcher would read the made-up files too";
    }
    auto found = cgroup::find(Version::kV1);
    if (!found.hierarchy) {
      const auto v2 = cgroup::find(Version::kV2);
      if (!v2.hierarchy) {
        GTEST_SKIP() << "no real cgroup to bound the run: " << found.reason
                     << "; " << v2.reason;
      }
      found = v2;
    }
    hierarchy_ = *found.hierarchy;
    if (const auto why = cannotUnshare(); !why.empty()) GTEST_SKIP() << why;
  }
};

// The whole dialogue of `count` numbers none of which came, status 0; a
// difference is shown where it begins, not as the megabytes around it.
void expectRanToTheEnd(const harness::Result& result, int count) {
  ASSERT_FALSE(result.timedOut) << "still running at the deadline";
  const std::string expected = transcript::full(count, "0");
  const auto differ = static_cast<std::size_t>(
      std::mismatch(
          result.out.begin(),
          result.out.begin() + static_cast<std::ptrdiff_t>(std::min(
                                   result.out.size(), expected.size())),
          expected.begin())
          .first -
      result.out.begin());
  EXPECT_TRUE(result.out == expected)
      << result.out.size() << " bytes of " << expected.size()
      << " expected, differing from byte " << differ << ": \""
      << result.out.substr(differ, 120) << "\" where \""
      << expected.substr(differ, 120) << "\" was expected";
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, 0);
}

TEST_P(FakeCgroupTree, IsJudgedByWhatReallyShowsTheProcess) {
  const FakeLayout& layout = GetParam();
  ASSERT_FALSE(memory::refuses(kFakeCount));
  cgroup::Cgroup bound(hierarchy_.own);
  if (bound.dir().empty()) GTEST_SKIP() << bound.error();
  if (const auto why = setLimit(hierarchy_, bound.dir(), kLimit, true);
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  const harness::TemporaryDirectory fake("cgroup-fake");
  ASSERT_FALSE(fake.path().empty());
  ASSERT_TRUE(writeText(fake.path() / "mountinfo", layout.mountinfo));
  ASSERT_TRUE(writeText(fake.path() / "cgroup", layout.cgroup));
  for (const FakeFile& file : layout.files) {
    ASSERT_TRUE(writeText(fake.path() / "tree" / file.path, file.text));
  }
  // $1 the real cgroup, $2 the program, $3 the made-up files.
  const std::string script =
      R"(echo $$ > "$1/cgroup.procs" && )"
      "mount -t tmpfs tmpfs /sys/fs/cgroup && "
      R"(cp -R "$3/tree/." /sys/fs/cgroup && )"
      "grep -rl @PID@ /sys/fs/cgroup | while read -r f; do "
      R"(sed -i "s/@PID@/$$/g" "$f" || exit 1; done && )"
      R"(sed "s/@DEV@/$(mountpoint -d /sys/fs/cgroup)/g" "$3/mountinfo" )"
      R"(> "$3/mountinfo.run" && )"
      R"(mount --bind "$3/mountinfo.run" /proc/$$/mountinfo && )"
      R"(mount --bind "$3/cgroup" /proc/$$/cgroup && )"
      R"(exec "$2")";
  harness::Options options;
  options.command = "unshare";
  options.args = {"--mount",
                  "--propagation",
                  "private",
                  "sh",
                  "-c",
                  script,
                  "sh",
                  bound.dir().string(),
                  harness::program(),
                  fake.path().string()};
  options.deadline = std::chrono::seconds(layout.refused ? 3 : 10);
  const auto result = harness::run(std::to_string(kFakeCount) + "\n", options);
  if (layout.refused) {
    transcript::expectRefusedAtOnce(result, kFakeCount);
  } else {
    expectRanToTheEnd(result, kFakeCount);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FakeCgroupTree,
                         testing::ValuesIn(fakeLayouts()),
                         [](const auto& test) {
                           return std::string(test.param.name);
                         });

}  // namespace
