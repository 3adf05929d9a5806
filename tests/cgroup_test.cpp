// A count that the process's memory cgroup could never hold is refused as
// one the machine could not hold is, wherever the limit is set and however
// the hierarchy is mounted, as in a container; where no limit can be read,
// the machine alone is the judge. Each test makes its cgroups below the test
// process's own, runs the program in one of them through sh (and unshare, for
// a mount namespace of its own), and removes them after.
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
  }
  script += R"(exec "$2")";
  harness::Options options;
  options.args = {"-c",
                  script,
                  "sh",
                  group.string(),
                  harness::program(),
                  hierarchy.mountPoint.string(),
                  spare.string(),
                  (shown.empty() ? group : shown).string()};
  if (view == View::kHost) {
    options.command = "sh";
  } else {
    options.command = "unshare";
    options.args.insert(options.args.begin(),
                        {"--mount", "--propagation", "private", "sh"});
  }
  return options;
}

// Why this process cannot give the program a mount namespace, or "".
std::string cannotUnshare() {
  harness::Options options;
  options.command = "unshare";
  options.args = {"--mount", "--propagation", "private", "true"};
  const auto result = harness::run("", options);
  if (result.exitCode == 0) return "";
  return "no mount namespace can be made here: " + result.err;
}

// An empty directory of the test's own, removed after.
class SpareDirectory {
 public:
  SpareDirectory() {
    char name[] = "/tmp/cgroup-view-XXXXXX";
    if (::mkdtemp(name) != nullptr) path_ = name;
  }
  ~SpareDirectory() {
    if (!path_.empty()) std::filesystem::remove(path_);
  }
  SpareDirectory(const SpareDirectory&) = delete;
  SpareDirectory& operator=(const SpareDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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

struct RefusalCase {
  const char* name;
  Version version;
  bool swapToo;  // swap limited as well (see setLimit)
  Placement placement;
  View view;  // a bind mount shows the cgroup made first
};

class HugeCountInCgroup : public CgroupTest,
                          public testing::WithParamInterface<RefusalCase> {
 protected:
  void SetUp() override {
    find(GetParam().version);
    if (IsSkipped() || GetParam().view == View::kHost) return;
    if (const auto why = cannotUnshare(); !why.empty()) GTEST_SKIP() << why;
  }
};

// 10^8 entries, 4 GB on 64-bit, in a cgroup of 256 MiB, with the input
// ending right after the count, so that the prompts would follow back to
// back.
TEST_P(HugeCountInCgroup, IsRefusedAtOnce) {
  const RefusalCase& c = GetParam();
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
  SpareDirectory spare;
  ASSERT_FALSE(spare.path().empty());
  auto options = inCgroup(hierarchy_, child ? child->dir() : top.dir(), c.view,
                          top.dir(), spare.path());
  options.deadline = std::chrono::seconds(3);
  transcript::expectRefusedAtOnce(
      harness::run(std::to_string(kCount) + "\n", options), kCount);
}

constexpr RefusalCase kRefusalCases[] = {
    {"V1Memory", Version::kV1, false, Placement::kOwn, View::kHost},
    {"V1MemoryAndSwap", Version::kV1, true, Placement::kOwn, View::kHost},
    {"V1OnParent", Version::kV1, true, Placement::kParent, View::kHost},
    {"V1BindOverMountPoint", Version::kV1, true, Placement::kOwn,
     View::kBindOver},
    {"V1AsInAContainer", Version::kV1, true, Placement::kOwn, View::kContainer},
    {"V1InAContainersChild", Version::kV1, true, Placement::kChild,
     View::kContainer},
    {"V1InAContainerLimitedAtItsRoot", Version::kV1, true, Placement::kParent,
     View::kContainer},
    {"V2Memory", Version::kV2, false, Placement::kOwn, View::kHost},
    {"V2MemoryAndSwap", Version::kV2, true, Placement::kOwn, View::kHost},
    {"V2OnParent", Version::kV2, true, Placement::kParent, View::kHost},
    {"V2BindOverMountPoint", Version::kV2, true, Placement::kOwn,
     View::kBindOver},
    {"V2AsInAContainer", Version::kV2, true, Placement::kOwn, View::kContainer},
    {"V2InAContainersChild", Version::kV2, true, Placement::kChild,
     View::kContainer},
    {"V2InAContainerLimitedAtItsRoot", Version::kV2, true, Placement::kParent,
     View::kContainer},
};

INSTANTIATE_TEST_SUITE_P(Cases, HugeCountInCgroup,
                         testing::ValuesIn(kRefusalCases), cases::kByName);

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
