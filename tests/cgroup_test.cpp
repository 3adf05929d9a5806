// SPDX-License-Identifier: MIT
// A count that the process's memory cgroup could never hold is refused as
// one the machine could not hold is, wherever the limit is set and however
// the hierarchy is mounted, as in a container; where no limit can be read,
// the machine alone is the judge. Each test makes its cgroups below the test
// process's own, runs the program in one of them through sh (and unshare, for
// a mount or cgroup namespace of its own), and removes them after. What a
// user may lay over the hierarchy in a mount namespace of their own (another
// cgroup's directory or files, a FIFO, a device, a FUSE file whose open is
// never answered) neither limits the run nor makes it wait. Layouts the
// kernel here cannot give (another distribution's mountinfo, v1's
// memory.use_hierarchy at 0, systemd-nspawn's view, text no kernel writes)
// are made-up files on a tmpfs, read by the program through mounts in a
// namespace of its own, also with statx(2) answering as older kernels and
// sandboxes do.
#include "cgroup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cases.h"
#include "faulty_mount.h"
#include "harness.h"
#include "memory.h"
#include "transcript.h"

// Where libfuse3 was not found, the FUSE file system is not built, and the
// tests that need it say so.
#ifndef FAULTY_FS
#define FAULTY_FS ""
#endif

namespace {

using namespace std::string_literals;

using cases::PrintTo;

using cgroup::Version;
using transcript::kOpening;
using transcript::kPrompt;

constexpr std::uint64_t kLimit = 256 << 20;

// Sets a memory limit of `bytes` on the cgroup directory `group` (a
// descriptor); with `swapToo`, swap is held too: v1's memory and swap
// together to the same figure, v2's swap to none. Returns why it could not,
// or "".
std::string setLimitAt(const cgroup::Hierarchy& hierarchy, int group,
                       std::uint64_t bytes, bool swapToo) {
  const bool v1 = hierarchy.version == Version::kV1;
  const std::string value = std::to_string(bytes);
  std::string error = cgroup::writeAt(
      group, v1 ? "memory.limit_in_bytes" : "memory.max", value);
  if (!error.empty() || !swapToo) return error;
  const std::string swap =
      v1 ? "memory.memsw.limit_in_bytes" : "memory.swap.max";
  struct stat status {};
  if (::fstatat(group, swap.c_str(), &status, 0) != 0) {
    // Without swap there is none to hold, and the judgement is the same.
    if (memory::swap() == 0) return "";
    return "no " + swap + ": swap is not accounted here";
  }
  return cgroup::writeAt(group, swap, v1 ? value : "0");
}

std::string setLimit(const cgroup::Hierarchy& hierarchy,
                     const std::filesystem::path& group, std::uint64_t bytes,
                     bool swapToo) {
  const harness::Fd dir(
      ::open(group.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.open()) return group.string() + ": " + std::strerror(errno);
  std::string error = setLimitAt(hierarchy, dir.get(), bytes, swapToo);
  return error.empty() ? "" : group.string() + "/" + error;
}

// cgroup v2 gives a cgroup's children the memory controller only when
// asked; "" or why it could not be.
std::string giveChildrenMemory(const cgroup::Hierarchy& hierarchy,
                               const std::filesystem::path& group) {
  if (hierarchy.version == Version::kV1) return "";
  return cgroup::write(group / "cgroup.subtree_control", "+memory");
}

// The most memory the program may take itself to have under the limit that
// setLimit() sets, by the kernel's rules: v1's memory and swap limit of
// `bytes` and v2's memory.swap.max of 0 each come to `bytes`.
std::uint64_t available(std::uint64_t bytes, bool swapToo) {
  return std::min(
      memory::machine(),
      kernel_model::v1Limit({bytes, swapToo ? bytes : kernel_model::kNone},
                            memory::swap()));
}

// The program ran in `group` and was charged there for at least `bytes`, as
// the kernel's peak figure says; a missing figure fails too, so that a run
// outside the cgroup never passes for one in it.
void expectPeakAtLeast(const cgroup::Hierarchy& hierarchy,
                       const std::filesystem::path& group,
                       std::uint64_t bytes) {
  const auto file =
      group / (hierarchy.version == Version::kV1 ? "memory.max_usage_in_bytes"
                                                 : "memory.peak");
  std::uint64_t most = 0;
  if (!(std::ifstream(file) >> most)) {
    ADD_FAILURE() << "no peak figure in " << file;
    return;
  }
  EXPECT_GE(most, bytes) << "the peak in " << file;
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
          R"(echo 4096 > "$1/memory.max" && )"
          R"(printf 'hierarchical_memory_limit 4096\nhierarchical_memsw_)"
          R"(limit 4096\n' > "$1/memory.stat" && )";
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

// A namespace of the program's own that a test needs.
enum class Namespace { kNone, kMount, kCgroup };

// Why this process cannot give the program that namespace; or "".
std::string cannotUnshare(Namespace kind) {
  if (kind == Namespace::kNone) return "";
  const bool mount = kind == Namespace::kMount;
  harness::Options options;
  options.command = "unshare";
  options.args = {"--cgroup", "true"};
  if (mount) options.args = {"--mount", "--propagation", "private", "true"};
  const auto result = harness::run("", options);
  if (result.exitCode == 0) return "";
  return std::string("no ") + (mount ? "mount" : "cgroup") +
         " namespace can be made here: " + result.err;
}

std::string versionName(Version version) {
  return version == Version::kV1 ? "V1" : "V2";
}

// A test's name from its version and its row's name, as "V1Memory".
constexpr auto versionedName = [](const auto& test) {
  return versionName(std::get<0>(test.param)) + std::get<1>(test.param).name;
};

}  // namespace

namespace cgroup {

void PrintTo(Version version, std::ostream* os) { *os << versionName(version); }

}  // namespace cgroup

namespace {

// Every test's prologue: the test process's own memory cgroup, in which the
// test makes its own, and the namespace the program is to be given.
class CgroupTest : public testing::Test {
 protected:
  // Finds the cgroup in the first hierarchy of `versions` that has one, and
  // checks that `needed` can be made; skips where not.
  void prepare(std::initializer_list<Version> versions,
               Namespace needed = Namespace::kNone) {
    // A child forked from this process starts with its pages, and the peak
    // memory of the program it then runs counts them: what an earlier
    // test's transcripts left to the allocator is given back first.
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
    if (harness::launched()) {
      GTEST_SKIP() << "a launcher would run in the cgroup too, its own memory "
                      "counted against the limit, and read what is laid "
                      "for the program";
    }
    std::string reasons;
    std::optional<cgroup::Hierarchy> found;
    for (const Version version : versions) {
      const auto located = cgroup::find(version);
      found = located.hierarchy;
      if (found) break;
      reasons += (reasons.empty() ? "" : "; ") + located.reason;
    }
    if (!found) GTEST_SKIP() << reasons;
    hierarchy_ = *found;
    if (const auto why = cannotUnshare(needed); !why.empty()) {
      GTEST_SKIP() << why;
    }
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
  // A bind mount shows the program's own cgroup instead, hiding the limited
  // one above: only v1's own figures (memory.stat) still tell its limit.
  bool viewOfTheProgramsCgroup = false;
};

// 10^8 entries, 4 GB on 64-bit: more than a cgroup of 256 MiB holds.
constexpr std::int64_t kHugeCount = 100'000'000;

// Why a refusal of kHugeCount in a cgroup of 256 MiB would show nothing of
// the judgement of cgroups here, or "".
std::string hugeCountShowsNothing(bool swapToo) {
  // The least any allocator takes for an entry: its pointer and the record.
  constexpr std::uint64_t kLeast = sizeof(void*) + sizeof(std::int32_t);
  if (memory::refuses(kHugeCount)) {
    return "the machine alone could not hold " + std::to_string(kHugeCount) +
           " numbers, so the cgroup's limit would decide nothing";
  }
  if (kHugeCount * kLeast <= available(kLimit, swapToo)) {
    return "with this machine's swap, the cgroup could hold " +
           std::to_string(kHugeCount) + " numbers";
  }
  return "";
}

// The namespace of its own that the program needs to see the cgroup as
// `view` has it.
Namespace namespaceFor(View view) {
  switch (view) {
    case View::kHost:
      return Namespace::kNone;
    case View::kCgroupNamespace:
      return Namespace::kCgroup;
    default:
      return Namespace::kMount;
  }
}

class HugeCountInCgroup
    : public CgroupTest,
      public testing::WithParamInterface<std::tuple<Version, Scenario>> {
 protected:
  void SetUp() override {
    prepare({std::get<0>(GetParam())},
            namespaceFor(std::get<1>(GetParam()).view));
  }
};

// 10^8 entries in a cgroup of 256 MiB, with the input ending right after
// the count, so that the prompts would follow back to back.
TEST_P(HugeCountInCgroup, IsRefusedAtOnce) {
  const Scenario& c = std::get<1>(GetParam());
  if (const auto why = hugeCountShowsNothing(c.swapToo); !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (c.viewOfTheProgramsCgroup && c.placement != Placement::kOwn &&
      hierarchy_.version == Version::kV2) {
    GTEST_SKIP() << "cgroup v2 gives a view no figure for the limits above "
                    "it (V2ContainerBelowALimitedParentIsNotJudged takes "
                    "such a count as unjudged)";
  }
  cgroup::Cgroup top(hierarchy_.own);
  if (top.dir().empty()) GTEST_SKIP() << top.error();
  std::optional<cgroup::Cgroup> child;
  if (c.placement != Placement::kOwn) {
    child.emplace(top.dir());
    if (child->dir().empty()) GTEST_SKIP() << child->error();
    if (const auto why = giveChildrenMemory(hierarchy_, top.dir());
        !why.empty()) {
      GTEST_SKIP() << why;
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
  const auto& programs = child ? child->dir() : top.dir();
  auto options =
      inCgroup(hierarchy_, programs, c.view,
               c.viewOfTheProgramsCgroup ? programs : top.dir(), spare.path());
  options.deadline = std::chrono::seconds(3);
  transcript::expectRefusedAtOnce(
      harness::run(std::to_string(kHugeCount) + "\n", options), kHugeCount);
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
    // Docker's view on v1 with a limited --cgroup-parent, or LXC's below a
    // limited slice: the limit lies above all the view shows.
    {"InAContainerBelowALimitedParent", true, Placement::kParent,
     View::kContainer, true},
    {"BoundOverTheMountPointBelowALimitedParent", true, Placement::kParent,
     View::kBindOver, true},
};

// Each version with each scenario, named as "V1Memory".
INSTANTIATE_TEST_SUITE_P(Cases, HugeCountInCgroup,
                         testing::Combine(testing::Values(Version::kV1,
                                                          Version::kV2),
                                          testing::ValuesIn(kScenarios)),
                         versionedName);

class InCgroup : public CgroupTest,
                 public testing::WithParamInterface<Version> {
 protected:
  void SetUp() override { prepare({GetParam()}); }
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
  expectPeakAtLeast(hierarchy_, limited.dir(), kCount * memory::perEntry());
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
  if (const auto why = cannotUnshare(Namespace::kMount); !why.empty()) {
    GTEST_SKIP() << why;
  }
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
  expectPeakAtLeast(hierarchy_, limited.dir(), kCount * memory::perEntry());
}

// The judgement is exact at the cgroup's edge: the largest count it could
// hold is taken (the program asks for the first number and waits, and is
// then stopped, before its records take the cgroup's memory), and one more
// is refused. The limit is a whole number of pages and of entries, so that
// the largest count's need is the limit to the byte.
TEST_P(InCgroup, RefusesFromTheFirstCountTheCgroupCannotHold) {
#ifdef DYNAMIC_ARRAYS_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator gives a record another size "
                  "than the tests reckon with";
#endif
  cgroup::Cgroup limited(hierarchy_.own);
  if (limited.dir().empty()) GTEST_SKIP() << limited.error();
  const std::uint64_t entry = memory::perEntry();
  const std::uint64_t unit =
      std::lcm(entry, static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
  const std::uint64_t limit = kLimit / unit * unit;
  if (const auto why = setLimit(hierarchy_, limited.dir(), limit, true);
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  const auto largest =
      static_cast<std::int64_t>(available(limit, true) / entry);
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

// A cgroup whose path the kernel still names in /proc/self/cgroup, but which
// passes PATH_MAX with the mount point before it: the limit on its parent
// still refuses a count the parent cannot hold.
TEST_P(InCgroup, ALimitAboveAPathLongerThanPathMaxRefuses) {
  if (const auto why = hugeCountShowsNothing(true); !why.empty()) {
    GTEST_SKIP() << why;
  }
  cgroup::Cgroup top(hierarchy_.own);
  if (top.dir().empty()) GTEST_SKIP() << top.error();
  if (const auto why = giveChildrenMemory(hierarchy_, top.dir());
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  // The kernel writes a path of PATH_MAX - 1 bytes at most; a few less.
  const std::string topPath = (hierarchy_.path == "/" ? "" : hierarchy_.path) +
                              "/" + top.dir().filename().string();
  constexpr std::size_t kPath = PATH_MAX - 6;
  if (topPath.size() + 2 * 256 > kPath) {
    GTEST_SKIP() << "the test's cgroup path is too long already: " << topPath;
  }
  const std::size_t below = kPath - topPath.size();
  if (top.dir().string().size() + below < PATH_MAX) {
    GTEST_SKIP() << "the mount point " << hierarchy_.mountPoint
                 << " is too short for the path to pass PATH_MAX with it";
  }
  // Components of NAME_MAX or less, each with its slash.
  const std::size_t levels = (below + 250) / 251;
  std::vector<std::string> names;
  for (std::size_t i = 0, left = below; i < levels; i++) {
    const std::size_t size = left / (levels - i);
    std::string name = "level-" + std::to_string(i + 1) + "-";
    name.resize(size - 1, 'x');
    names.push_back(name);
    left -= size;
  }
  const cgroup::Chain chain(top.dir(), names);
  if (!chain.error().empty()) GTEST_SKIP() << chain.error();
  for (std::size_t depth = 1; depth < levels; depth++) {
    if (hierarchy_.version == Version::kV2) {
      ASSERT_EQ(cgroup::writeAt(chain.dir(depth), "cgroup.subtree_control",
                                "+memory"),
                "");
    }
  }
  if (const auto why =
          setLimitAt(hierarchy_, chain.dir(levels - 1), kLimit, true);
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  // The shell reaches the deepest in two steps, each of a path that open(2)
  // takes.
  const std::string relative = chain.relative();
  const std::size_t half = relative.find('/', relative.size() / 2);
  ASSERT_NE(half, std::string::npos);
  harness::Options options;
  options.command = "sh";
  options.args = {"-c",
                  R"(cd -P "$1" && cd -P "$2" && echo $$ > "$3/cgroup.procs" )"
                  R"(&& cd / && exec "$4")",
                  "sh",
                  top.dir().string(),
                  relative.substr(0, half),
                  relative.substr(half + 1),
                  harness::program()};
  options.deadline = std::chrono::seconds(3);
  transcript::expectRefusedAtOnce(
      harness::run(std::to_string(kHugeCount) + "\n", options), kHugeCount);
}

INSTANTIATE_TEST_SUITE_P(Versions, InCgroup,
                         testing::Values(Version::kV1, Version::kV2),
                         [](const auto& test) {
                           return versionName(test.param);
                         });

}  // namespace

// ---- Layouts only a kernel makes

namespace {

// One cgroup of a layout, below the test's own cgroup: its path, and its
// memory.max and memory.swap.max where they are set (kNone leaves the
// kernel's "max"); or a threaded cgroup, which has no memory controller of
// its own (memory is no threaded controller). On v1, `max` is its
// memory.limit_in_bytes and memory.memsw.limit_in_bytes alike, so that the
// end depends on no swap, and there is no swapMax or threaded cgroup.
struct Level {
  const char* path = nullptr;
  std::uint64_t max = kernel_model::kNone;
  std::uint64_t swapMax = kernel_model::kNone;
  bool threaded = false;
  // v2: given the memory controller by its parent. A cgroup that holds a
  // process can give its children none, so the children of one the shell
  // passes through have none, and are charged to it.
  bool controlled = true;
};

// How a row's end depends on the machine's swap, which the kernel counts
// up to the lowest memory.swap.max.
enum class Swap {
  kAny,    // the same end with any swap
  kHolds,  // the swap makes the count fit: skipped where it is too small
  kShort,  // even with the swap it does not fit: skipped where it is larger
};

// How the program must end.
enum class End {
  kRefused,       // at once: status 1, the opening alone, the one line
  kWaiting,       // taken: the first number asked for, and waited for
  kRunsToTheEnd,  // every number asked for, none given, the sum 0
};

// How the program sees the hierarchy, in namespaces of its own.
enum class Sight {
  kHost,
  // A cgroup namespace that keeps the host's mount, whose root then shows
  // as "/.." a level.
  kCgroupNamespace,
  // A cgroup namespace with a cgroup2 mount of its own in place of the
  // host's.
  kMountOfItsOwn,
  // A container's view: the program's cgroup bound over the mount point,
  // the hierarchy's own mount gone.
  kContainer,
  // systemd-nspawn's view without a cgroup namespace: the whole hierarchy
  // read-only, the layout's `bound` cgroup bound over the program's own.
  kNspawn,
  // The host's view, in a mount namespace of its own, where the row's
  // second view and cover are made.
  kOwnMounts,
  // The same, with the program in the other cgroup version's hierarchy too,
  // in its directory of the same path as the program's cgroup here, made
  // where missing.
  kOwnMountsInBothVersions,
  // A cgroup namespace that keeps the host's mount, in a mount namespace of
  // its own too.
  kCgroupNamespaceAndOwnMounts,
};

// What a row lays over the hierarchy's own mount, after its second view is
// bound, so that only that mount shows it.
enum class Laid {
  kNothing,
  // The cgroup `at` bound over itself, as systemd-nspawn binds the
  // container's.
  kItself,
  // The cgroup `what` bound over `at`.
  kCgroup,
  // A regular file of a tmpfs, saying `text`, bound over `at`'s file `what`.
  kFile,
  // The other version's directory that kOwnMountsInBothVersions puts the
  // program in, bound over `at`.
  kOtherVersionsDirectory,
};

struct Cover {
  Laid laid = Laid::kNothing;
  const char* at = nullptr;
  const char* what = nullptr;
  const char* text = "";
};

// A row's second view that shows the whole hierarchy: its mount point bound.
constexpr const char* kWholeHierarchy = "/";

struct KernelLayout {
  const char* name;
  std::array<Level, 6> levels;
  const char* in;  // the program's cgroup, one of the levels
  Sight sight;
  std::int64_t count;
  End end;
  Swap swap = Swap::kAny;
  const char* bound = nullptr;  // kNspawn's
  Version version = Version::kV2;
  // The cgroup namespace's root where it is not `in`: the shell joins it
  // before the namespace is made and `in` after.
  const char* root = nullptr;
  // A second view of the hierarchy: a level, or kWholeHierarchy, bound at an
  // empty directory before the cover, so that mountinfo lists it after the
  // hierarchy's own mount and it shows nothing of the cover.
  const char* second = nullptr;
  // Where a cover is laid: the same layout without it, refused too, under
  // this name (a twin that runs to its end, with a count the limit holds,
  // follows every covered row by itself).
  const char* control = nullptr;
  Cover cover = {};
};

// unshare(1)'s options for the namespaces that `sight` needs, and the
// commands run in them before the program: $1 is the test's cgroup, $3 the
// hierarchy's mount point, $4 an empty directory, $5 the program's cgroup,
// $6 the cgroup bound over it.
std::pair<std::string, std::string> namespacesAndView(Sight sight) {
  constexpr const char* kMount = "--mount --propagation private";
  switch (sight) {
    case Sight::kHost:
      return {"", ""};
    case Sight::kCgroupNamespace:
      return {"--cgroup", ""};
    case Sight::kMountOfItsOwn:
      return {"--cgroup "s + kMount,
              R"(umount -l "$3" && mount -t cgroup2 cgroup2 "$3" &&)"};
    case Sight::kContainer:
      return {kMount, R"(mount --bind "$5" "$4" && umount -l "$3" && )"
                      R"(mount --move "$4" "$3" &&)"};
    case Sight::kNspawn:
      return {kMount, R"(mount --bind "$6" "$5" && )"
                      R"(mount -o remount,bind,ro "$3" &&)"};
    case Sight::kOwnMounts:
    case Sight::kOwnMountsInBothVersions:
      return {kMount, ""};
    case Sight::kCgroupNamespaceAndOwnMounts:
      return {"--cgroup "s + kMount, ""};
  }
  return {};
}

// The commands of the row's own view, run in the namespaces before those
// of its sight: the shell moves from the namespace's root into the
// program's cgroup, binds the second view, $9, at $4, and lays ${10} over
// ${11}.
std::string rowsView(const KernelLayout& layout) {
  std::string commands;
  if (layout.root != nullptr) commands += R"(echo $$ > "$5/cgroup.procs" && )";
  if (layout.second != nullptr) commands += R"(mount --bind "$9" "$4" && )";
  if (layout.cover.laid != Laid::kNothing) {
    commands += R"(mount --bind "${10}" "${11}" && )";
  }
  return commands;
}

// What a row asks that the test cannot give, or "": its own view is made in
// the program's mount namespace, never in the test's, and v1 has no
// threaded cgroups and no memory.swap.max.
std::string rowError(const KernelLayout& layout) {
  const bool laysAnything =
      layout.second != nullptr || layout.cover.laid != Laid::kNothing;
  if (laysAnything && namespacesAndView(layout.sight).first.find("--mount") ==
                          std::string::npos) {
    return "a second view or a cover without a mount namespace of its own";
  }
  if (layout.cover.laid == Laid::kOtherVersionsDirectory &&
      layout.sight != Sight::kOwnMountsInBothVersions) {
    return "the other version's directory laid, but the program is not in it";
  }
  for (const Level& level : layout.levels) {
    if (level.path != nullptr && layout.version == Version::kV1 &&
        (level.threaded || level.swapMax != kernel_model::kNone)) {
      return std::string(level.path) + ": v1 has no such cgroup";
    }
  }
  return "";
}

constexpr std::uint64_t k64MiB = 64 << 20;
constexpr std::uint64_t k32MiB = 32 << 20;
constexpr std::int64_t kTenMillion = 10'000'000;
// At 40 bytes a number, 80 MB, more than 64 MiB holds; and 40 MB, which
// 64 MiB holds.
constexpr std::int64_t kTwoMillion = 2'000'000;
constexpr std::int64_t kOneMillion = 1'000'000;

// Whether `level` is the program's cgroup or one above it.
bool onTheWay(const KernelLayout& layout, const Level& level) {
  const std::string_view in = layout.in;
  const std::string path = level.path;
  return in == path || in.starts_with(path + "/");
}

// What the test's cgroup allows the program's, by the kernel's rule for v2:
// the lowest memory.max on the way down plus the lowest memory.swap.max,
// no more than the machine's swap. A threaded cgroup is charged to its
// threaded domain, the level above it that is not threaded, which is on the
// way too; so is a cgroup without the controller charged to the level
// above. On v1, the lowest limit on the way down, of memory and of memory
// and swap alike.
std::uint64_t allowed(const KernelLayout& layout) {
  std::uint64_t max = kernel_model::kNone;
  std::uint64_t swapMax = kernel_model::kNone;
  for (const Level& level : layout.levels) {
    if (level.path == nullptr) break;
    if (onTheWay(layout, level)) {
      max = std::min(max, level.max);
      swapMax = std::min(swapMax, level.swapMax);
    }
  }
  if (layout.version == Version::kV1) return available(max, true);
  return std::min(memory::machine(),
                  kernel_model::v2Limit(max, swapMax, memory::swap()));
}

// The lowest level on the way to the program's cgroup that has a limit of
// its own, which the program's memory is charged to; "" for none.
std::string limitedLevel(const KernelLayout& layout) {
  std::string limited;
  for (const Level& level : layout.levels) {
    if (level.path == nullptr) break;
    if (onTheWay(layout, level) && level.max != kernel_model::kNone) {
      limited = level.path;
    }
  }
  return limited;
}

// Why the row's end would not be the kernel's on this machine, or "".
std::string endNotShownHere(const KernelLayout& layout) {
  const auto count = static_cast<std::uint64_t>(layout.count);
  if (memory::refuses(layout.count)) {
    return "the machine alone could not hold " + std::to_string(count) +
           " numbers";
  }
  const std::uint64_t need = count * memory::perEntry();
  const std::string swap =
      "with the machine's " + std::to_string(memory::swap()) + " bytes of swap";
  if (layout.swap == Swap::kHolds && need > allowed(layout)) {
    return swap + ", the cgroup could not hold " + std::to_string(count) +
           " numbers";
  }
  if (layout.swap == Swap::kShort && need <= allowed(layout)) {
    return swap + ", the cgroup could hold " + std::to_string(count) +
           " numbers";
  }
#ifdef DYNAMIC_ARRAYS_SANITIZED
  // The sanitizer's allocator tells the program a record's size alone: only
  // a count whose least need passes the limit is refused for sure.
  if (layout.end == End::kRefused &&
      count * (sizeof(void*) + memory::usableBlock()) <= allowed(layout)) {
    return "the sanitizer's allocator gives a record another size than the "
           "program reckons with, and the cgroup could hold " +
           std::to_string(count) + " numbers at that size";
  }
#endif
  if (layout.end == End::kRunsToTheEnd && need > allowed(layout)) {
    return "the cgroup could not hold " + std::to_string(count) +
           " numbers to the end";
  }
  return "";
}

// The layout's cgroups, made below `top`, and taken away again deepest
// first, with whatever is left in them, whatever the test did.
class MadeLayout {
 public:
  MadeLayout(const cgroup::Hierarchy& hierarchy,
             const std::filesystem::path& top, const KernelLayout& layout)
      : hierarchy_(hierarchy), top_(top) {
    for (const Level& level : layout.levels) {
      if (level.path == nullptr) break;
      error_ = make(level);
      if (!error_.empty()) break;
    }
  }
  ~MadeLayout() {
    for (auto dir = made_.rbegin(); dir != made_.rend(); ++dir) {
      if (const auto why = cgroup::remove(AT_FDCWD, dir->string());
          !why.empty()) {
        ADD_FAILURE() << why;
      }
    }
  }
  MadeLayout(const MadeLayout&) = delete;
  MadeLayout& operator=(const MadeLayout&) = delete;

  // "" where every cgroup was made as the layout has it, else why not.
  const std::string& error() const { return error_; }

 private:
  std::string make(const Level& level) {
    const std::filesystem::path dir = top_ / level.path;
    const bool v1 = hierarchy_.version == Version::kV1;
    // The parent gives its children the controller; a cgroup's children
    // can be threaded only while it gives them none.
    if (!v1 && !level.threaded && level.controlled) {
      const auto control = dir.parent_path() / "cgroup.subtree_control";
      if (auto why = cgroup::write(control, "+memory"); !why.empty()) {
        return dir.parent_path().string() + "/" + why;
      }
    }
    if (::mkdir(dir.c_str(), 0755) != 0) {
      return "cannot make " + dir.string() + ": " + std::strerror(errno);
    }
    made_.push_back(dir);
    if (v1) {
      return level.max == kernel_model::kNone
                 ? ""
                 : setLimit(hierarchy_, dir, level.max, true);
    }
    std::string why;
    if (level.threaded) why = cgroup::write(dir / "cgroup.type", "threaded");
    if (why.empty() && level.max != kernel_model::kNone) {
      why = cgroup::write(dir / "memory.max", std::to_string(level.max));
    }
    if (why.empty() && level.swapMax != kernel_model::kNone) {
      why =
          cgroup::write(dir / "memory.swap.max", std::to_string(level.swapMax));
    }
    return why.empty() ? "" : dir.string() + "/" + why;
  }

  cgroup::Hierarchy hierarchy_;
  std::filesystem::path top_;
  std::vector<std::filesystem::path> made_;
  std::string error_;
};

// The other cgroup version's directory at the path that the level `at`
// below the test's cgroup `top` has in `hierarchy`, its missing levels made
// and taken away again deepest first. Those of the test process's own
// cgroup path may hold another test process's cgroups by then: one still
// busy is left to it.
class SamePathInTheOtherVersion {
 public:
  SamePathInTheOtherVersion(const cgroup::Hierarchy& hierarchy,
                            const std::filesystem::path& top, const char* at) {
    const auto other = cgroup::locate(
        hierarchy.version == Version::kV1 ? Version::kV2 : Version::kV1);
    if (!other.hierarchy) {
      error_ = other.reason;
      return;
    }
    // Its mount shows its cgroup `path` at `own`.
    const auto shared = std::filesystem::path(hierarchy.path)
                            .lexically_relative(other.hierarchy->path);
    if (shared.empty() || *shared.begin() == "..") {
      error_ =
          "no mount of the other version's hierarchy shows " + hierarchy.path;
      return;
    }
    dir_ = other.hierarchy->own;
    for (const auto& name : shared) {
      if (name != "." && !make(name, false)) return;
    }
    if (!make(top.filename(), true)) return;
    for (const auto& name : std::filesystem::path(at)) {
      if (!make(name, true)) return;
    }
  }
  ~SamePathInTheOtherVersion() {
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
      if (made->second) {
        if (const auto why = cgroup::remove(AT_FDCWD, made->first.string());
            !why.empty()) {
          ADD_FAILURE() << why;
        }
      } else if (::rmdir(made->first.c_str()) != 0 && errno != EBUSY) {
        ADD_FAILURE() << "cannot remove " << made->first << ": "
                      << std::strerror(errno);
      }
    }
  }
  SamePathInTheOtherVersion(const SamePathInTheOtherVersion&) = delete;
  SamePathInTheOtherVersion& operator=(const SamePathInTheOtherVersion&) =
      delete;

  // Empty where it could not be made; error() then says why.
  const std::filesystem::path& dir() const { return dir_; }
  const std::string& error() const { return error_; }

 private:
  // One level more, made unless it is there; `ours`, the test's alone.
  bool make(const std::filesystem::path& name, bool ours) {
    dir_ /= name;
    if (::mkdir(dir_.c_str(), 0755) == 0) {
      made_.emplace_back(dir_, ours);
    } else if (errno != EEXIST) {
      error_ = "cannot make " + dir_.string() + ": " + std::strerror(errno);
      dir_.clear();
      return false;
    }
    return true;
  }

  std::filesystem::path dir_;
  std::vector<std::pair<std::filesystem::path, bool>> made_;
  std::string error_;
};

class KernelLayoutInCgroup : public CgroupTest,
                             public testing::WithParamInterface<KernelLayout> {
 protected:
  void SetUp() override {
    const Version version = GetParam().version;
    switch (GetParam().sight) {
      case Sight::kHost:
        return prepare({version});
      case Sight::kCgroupNamespace:
      case Sight::kMountOfItsOwn:
        return prepare({version}, Namespace::kCgroup);
      case Sight::kContainer:
      case Sight::kNspawn:
      case Sight::kOwnMounts:
      case Sight::kOwnMountsInBothVersions:
        return prepare({version}, Namespace::kMount);
      case Sight::kCgroupNamespaceAndOwnMounts:
        prepare({version}, Namespace::kCgroup);
        if (IsSkipped()) return;
        if (const auto why = cannotUnshare(Namespace::kMount); !why.empty()) {
          GTEST_SKIP() << why;
        }
        return;
    }
  }
};

TEST_P(KernelLayoutInCgroup, EndsAsTheViewShowsTheLimit) {
  const KernelLayout& layout = GetParam();
  ASSERT_EQ(rowError(layout), "");
  if (const auto why = endNotShownHere(layout); !why.empty()) {
    GTEST_SKIP() << why;
  }
  cgroup::Cgroup top(hierarchy_.own);
  if (top.dir().empty()) GTEST_SKIP() << top.error();
  const MadeLayout made(hierarchy_, top.dir(), layout);
  if (!made.error().empty()) GTEST_SKIP() << made.error();
  const harness::TemporaryDirectory spare("cgroup-layout");
  ASSERT_FALSE(spare.path().empty());
  std::optional<SamePathInTheOtherVersion> other;
  if (layout.sight == Sight::kOwnMountsInBothVersions) {
    other.emplace(hierarchy_, top.dir(), layout.in);
    if (other->dir().empty()) GTEST_SKIP() << other->error();
  }
  // What the cover lays, and where.
  const Cover& cover = layout.cover;
  std::filesystem::path laid;
  std::filesystem::path over;
  std::optional<harness::TemporaryDirectory> files;
  switch (cover.laid) {
    case Laid::kNothing:
      break;
    case Laid::kItself:
      laid = over = top.dir() / cover.at;
      break;
    case Laid::kCgroup:
      laid = top.dir() / cover.what;
      over = top.dir() / cover.at;
      break;
    case Laid::kFile:
      files.emplace("cgroup-cover");
      ASSERT_FALSE(files->path().empty());
      laid = files->path() / cover.what;
      ASSERT_TRUE(std::ofstream(laid) << cover.text) << laid;
      over = top.dir() / cover.at / cover.what;
      break;
    case Laid::kOtherVersionsDirectory:
      laid = other->dir();
      over = top.dir() / cover.at;
      break;
  }
  std::filesystem::path second;
  if (layout.second != nullptr) {
    second = layout.second == std::string_view(kWholeHierarchy)
                 ? hierarchy_.mountPoint
                 : top.dir() / layout.second;
  }
  // The shell joins the cgroup first (a mount may hide it), then becomes
  // unshare, which becomes the shell that makes the view and then the
  // program: one process all along, which the harness sees read. $7 is the
  // cgroup it joins first, $8 the other version's.
  std::string join = R"(echo $$ > "$7/cgroup.procs" && )";
  if (other) join += R"(echo $$ > "$8/cgroup.procs" && )";
  const auto [namespaces, view] = namespacesAndView(layout.sight);
  harness::Options options;
  options.command = "sh";
  options.args = {
      "-c",
      join + "exec unshare " + namespaces + R"( sh -c ')" + rowsView(layout) +
          view + R"( exec "$2"' sh "$@")",
      "sh",
      top.dir().string(),
      harness::program(),
      hierarchy_.mountPoint.string(),
      spare.path().string(),
      (top.dir() / layout.in).string(),
      (top.dir() / (layout.bound ? layout.bound : layout.in)).string(),
      (top.dir() / (layout.root ? layout.root : layout.in)).string(),
      other ? other->dir().string() : "",
      second.string(),
      laid.string(),
      over.string()};
  options.deadline = std::chrono::seconds(3);
  const std::string count = std::to_string(layout.count) + "\n";
  if (layout.end == End::kRefused) {
    transcript::expectRefusedAtOnce(harness::run(count, options), layout.count);
    return;
  }
  if (layout.end == End::kRunsToTheEnd) {
    // The cgroup holds it all: through to the sum.
    options.deadline = std::chrono::seconds(10);
    transcript::expectCompleted(
        harness::run(count, options),
        transcript::full(static_cast<int>(layout.count), "0"));
    // It ran in the limited cgroup, so the limit was there to be judged.
    expectPeakAtLeast(
        hierarchy_, top.dir() / limitedLevel(layout),
        static_cast<std::uint64_t>(layout.count) * memory::perEntry());
    return;
  }
  transcript::expectTakenAndWaiting(options, layout.count);
}

const KernelLayout kKernelLayouts[] = {
    // The control: without a limit the machine holds the count, so a
    // refusal below is the cgroup's.
    {"NoLimit", {{{"free"}}}, "free", Sight::kHost, kHugeCount, End::kWaiting},
    {"CgroupNamespaceWithAMountOfItsOwn",
     {{{"ns", kLimit}}},
     "ns",
     Sight::kMountOfItsOwn,
     kHugeCount,
     End::kRefused},
    // Cgroups without a limit come before and after the program's in the
    // search for it.
    {"CgroupNamespaceKeepingTheHostsMountAmongSiblings",
     {{{"keep"},
       {"keep/a"},
       {"keep/b"},
       {"keep/b/a"},
       {"keep/b/limited", kLimit},
       {"keep/b/z"}}},
     "keep/b/limited",
     Sight::kCgroupNamespace,
     kHugeCount,
     End::kRefused},
    // A threaded subtree: "thr", its threaded domain, holds the limit; the
    // kernel refuses to read a threaded cgroup's cgroup.procs. In the
    // threaded cgroup, in a cgroup namespace whose root it is, and in a
    // threaded grandchild.
    {"ThreadedSubtree",
     {{{"thr", kLimit}, {.path = "thr/t", .threaded = true}}},
     "thr/t",
     Sight::kHost,
     kHugeCount,
     End::kRefused},
    {"ThreadedSubtreeInACgroupNamespace",
     {{{"thr", kLimit}, {.path = "thr/t", .threaded = true}}},
     "thr/t",
     Sight::kCgroupNamespace,
     kHugeCount,
     End::kRefused},
    {"ThreadedGrandchild",
     {{{"thr", kLimit},
       {.path = "thr/t", .threaded = true},
       {.path = "thr/t/u", .threaded = true}}},
     "thr/t/u",
     Sight::kHost,
     kHugeCount,
     End::kRefused},
    // A container's view below a limited parent, as with a limited
    // --cgroup-parent: v2 gives no figure for the limits above what a view
    // shows, so the view is not judged and the count is taken (the
    // manual's BUGS).
    {"ContainerBelowALimitedParentIsNotJudged",
     {{{"above", kLimit}, {"above/view"}}},
     "above/view",
     Sight::kContainer,
     kHugeCount,
     End::kWaiting},
    // systemd-nspawn's view: the walk goes on through the container's own
    // cgroup bound over itself, as its root is the cgroup reached, to the
    // scope's limit; with no limit there, none is seen.
    {"OwnCgroupBoundOverItself",
     {{{"scope", kLimit}, {"scope/payload"}, {"scope/other"}}},
     "scope/payload",
     Sight::kNspawn,
     kHugeCount,
     End::kRefused},
    {"OwnCgroupBoundOverItselfNoLimit",
     {{{"scope"}, {"scope/payload"}}},
     "scope/payload",
     Sight::kNspawn,
     kHugeCount,
     End::kWaiting},
    // A sibling's directory bound over the program's own: the walk stops
    // there, short of the program's cgroup, and the bind shows another
    // cgroup, which neither holds the program nor has a limit. So no limit
    // is seen, though the scope's is there.
    {"AnotherCgroupBoundOverTheOwn",
     {{{"scope", kLimit}, {"scope/payload"}, {"scope/other"}}},
     "scope/payload",
     Sight::kNspawn,
     kHugeCount,
     End::kWaiting,
     Swap::kAny,
     "scope/other"},
    // Swap counts up to memory.swap.max and the machine's swap: in 64 MiB,
    // 4 * 10^6 numbers (160 MB at 40 bytes each) fit with swap enough, not
    // with memory.swap.max 0 nor 32 MiB; 12 * 10^6 (480 MB) fit in no less
    // swap than 416 MiB.
    {"SwapCounted",
     {{{"swap", k64MiB}}},
     "swap",
     Sight::kHost,
     4'000'000,
     End::kWaiting,
     Swap::kHolds},
    {"SwapMaxZero",
     {{{"swap", k64MiB, 0}}},
     "swap",
     Sight::kHost,
     4'000'000,
     End::kRefused},
    {"SwapMaxBelowTheNeed",
     {{{"swap", k64MiB, k32MiB}}},
     "swap",
     Sight::kHost,
     4'000'000,
     End::kRefused},
    {"BeyondTheSwapDevice",
     {{{"swap", k64MiB}}},
     "swap",
     Sight::kHost,
     12'000'000,
     End::kRefused,
     Swap::kShort},
    // The memory limit on one level, the swap limit on another: the kernel
    // charges each against its own counter all the way up, so the lowest of
    // each counts, wherever it is. With memory.swap.max 0 above or below
    // memory.max 256 MiB, 10^7 numbers do not fit; with the swap free
    // there, 256 MiB and enough swap hold them.
    {"SwapMaxZeroInTheSliceLimitInTheService",
     {{{"slice", kernel_model::kNone, 0}, {"slice/service", kLimit}}},
     "slice/service",
     Sight::kHost,
     kTenMillion,
     End::kRefused},
    {"LimitInTheSliceSwapMaxZeroInTheService",
     {{{"slice", kLimit}, {"slice/service", kernel_model::kNone, 0}}},
     "slice/service",
     Sight::kHost,
     kTenMillion,
     End::kRefused},
    {"SwapFreeInTheSliceLimitInTheService",
     {{{"slice"}, {"slice/service", kLimit}}},
     "slice/service",
     Sight::kHost,
     kTenMillion,
     End::kWaiting,
     Swap::kHolds},
    {"LimitInTheSliceSwapFreeInTheService",
     {{{"slice", kLimit}, {"slice/service"}}},
     "slice/service",
     Sight::kHost,
     kTenMillion,
     End::kWaiting,
     Swap::kHolds},
    // A cgroup namespace's search for the program's cgroup goes on through
    // a bind of the cgroup it reached, as the walk outside one does: `c`
    // bound over itself as systemd-nspawn binds a container's, the
    // namespace's root one level above it or two, the limit on `lim` above
    // that. v2's `n` holds the shell while the namespace is made, so the
    // levels below it have no controller of their own. Each also without
    // the bind, and with a count the limit holds.
    {.name = "CgroupBoundOverItselfBelowTheNamespacesRoot",
     .levels = {{{"lim", kLimit}, {"lim/n"}, {"lim/n/c"}}},
     .in = "lim/n/c",
     .sight = Sight::kCgroupNamespaceAndOwnMounts,
     .count = kHugeCount,
     .end = End::kRefused,
     .version = Version::kV1,
     .root = "lim/n",
     .control = "CgroupBelowTheNamespacesRoot",
     .cover = {Laid::kItself, "lim/n/c"}},
    {.name = "CgroupBoundOverItselfTwoBelowTheNamespacesRoot",
     .levels = {{{"lim", kLimit}, {"lim/n"}, {"lim/n/m"}, {"lim/n/m/c"}}},
     .in = "lim/n/m/c",
     .sight = Sight::kCgroupNamespaceAndOwnMounts,
     .count = kHugeCount,
     .end = End::kRefused,
     .version = Version::kV1,
     .root = "lim/n",
     .control = "CgroupTwoBelowTheNamespacesRoot",
     .cover = {Laid::kItself, "lim/n/m/c"}},
    {.name = "CgroupBoundOverItselfBelowTheNamespacesRoot",
     .levels = {{{"lim", kLimit},
                 {"lim/n"},
                 {.path = "lim/n/c", .controlled = false}}},
     .in = "lim/n/c",
     .sight = Sight::kCgroupNamespaceAndOwnMounts,
     .count = kHugeCount,
     .end = End::kRefused,
     .root = "lim/n",
     .control = "CgroupBelowTheNamespacesRoot",
     .cover = {Laid::kItself, "lim/n/c"}},
    {.name = "CgroupBoundOverItselfTwoBelowTheNamespacesRoot",
     .levels = {{{"lim", kLimit},
                 {"lim/n"},
                 {.path = "lim/n/m", .controlled = false},
                 {.path = "lim/n/m/c", .controlled = false}}},
     .in = "lim/n/m/c",
     .sight = Sight::kCgroupNamespaceAndOwnMounts,
     .count = kHugeCount,
     .end = End::kRefused,
     .root = "lim/n",
     .control = "CgroupTwoBelowTheNamespacesRoot",
     .cover = {Laid::kItself, "lim/n/m/c"}},
    // A search that found nothing in one view, where a bind covered the
    // way, leaves the next view to be searched: two views of the whole
    // hierarchy with the same root, in a cgroup namespace that keeps the
    // host's mount, the program's cgroup covered by its sibling's in the
    // first listed, the hierarchy's own. v1's limit is the program's
    // cgroup's, so that the sibling's figures show none; v2's is on the
    // namespace's root, whose children have no controller. Each also
    // without the cover, and with a count the limit holds.
    {.name = "SiblingOverTheCgroupInTheFirstOfTwoViews",
     .levels = {{{"n"}, {"n/c", k64MiB}, {"n/s"}}},
     .in = "n/c",
     .sight = Sight::kCgroupNamespaceAndOwnMounts,
     .count = kTwoMillion,
     .end = End::kRefused,
     .version = Version::kV1,
     .root = "n",
     .second = kWholeHierarchy,
     .control = "TwoViewsInACgroupNamespace",
     .cover = {Laid::kCgroup, "n/c", "n/s"}},
    {.name = "SiblingOverTheCgroupInTheFirstOfTwoViews",
     .levels = {{{"n", kLimit, 0},
                 {.path = "n/c", .controlled = false},
                 {.path = "n/s", .controlled = false}}},
     .in = "n/c",
     .sight = Sight::kCgroupNamespaceAndOwnMounts,
     .count = kTenMillion,
     .end = End::kRefused,
     .root = "n",
     .second = kWholeHierarchy,
     .control = "TwoViewsInACgroupNamespace",
     .cover = {Laid::kCgroup, "n/c", "n/s"}},
    // A view that shows less than the whole ends no reading: in the
    // hierarchy's own mount, a file of a tmpfs over one the judgement
    // reads, and a clean bind listed second, made before it. On v1 over
    // cgroup.procs, the figures still the mount's own; on v2 over the
    // limited level's memory.max, saying "max", or over cgroup.procs of the
    // program's cgroup below it. Each also without the cover (one for both
    // of v2's), and with a count the limit holds.
    {.name = "FileOverCgroupProcsInTheFirstView",
     .levels = {{{"lim", k64MiB}}},
     .in = "lim",
     .sight = Sight::kOwnMounts,
     .count = kTwoMillion,
     .end = End::kRefused,
     .version = Version::kV1,
     .second = "lim",
     .control = "CgroupBoundAsASecondView",
     .cover = {Laid::kFile, "lim", "cgroup.procs"}},
    {.name = "FileSayingMaxOverTheLimitInTheFirstView",
     .levels = {{{"lim", kLimit, 0}, {"lim/in"}}},
     .in = "lim/in",
     .sight = Sight::kOwnMounts,
     .count = kTenMillion,
     .end = End::kRefused,
     .second = "lim",
     .control = "LimitedLevelBoundAsASecondView",
     .cover = {Laid::kFile, "lim", "memory.max", "max\n"}},
    {.name = "FileOverCgroupProcsInTheFirstView",
     .levels = {{{"lim", kLimit, 0}, {"lim/in"}}},
     .in = "lim/in",
     .sight = Sight::kOwnMounts,
     .count = kTenMillion,
     .end = End::kRefused,
     .second = "lim",
     .cover = {Laid::kFile, "lim/in", "cgroup.procs"}},
    // Where v1 has the memory controller and v2 none, v2's directory of the
    // same path bound over the program's v1 cgroup, the program in both: a
    // v2 mount shows no v1 cgroup, and the clean bind listed after it shows
    // the limit. Also without the cover, and with a count the limit holds.
    {.name = "OtherVersionsDirectoryOverTheCgroup",
     .levels = {{{"lim", k64MiB}}},
     .in = "lim",
     .sight = Sight::kOwnMountsInBothVersions,
     .count = kTwoMillion,
     .end = End::kRefused,
     .version = Version::kV1,
     .second = "lim",
     .control = "InBothVersionsCgroupBoundAsASecondView",
     .cover = {Laid::kOtherVersionsDirectory, "lim"}},
};

// The rows, each covered one followed by its control, where it names one,
// and by its twin that runs to its end: NAME + "Fits", a million numbers,
// which every covered row's limit holds.
std::vector<KernelLayout> withTwins() {
  static std::deque<std::string> names;  // the twins', for as long as tests
  std::vector<KernelLayout> rows;
  for (const KernelLayout& row : kKernelLayouts) {
    rows.push_back(row);
    if (row.cover.laid == Laid::kNothing) continue;
    if (row.control != nullptr) {
      KernelLayout control = row;
      control.name = row.control;
      control.cover = {};
      rows.push_back(control);
    }
    KernelLayout fits = row;
    fits.name = names.emplace_back(std::string(row.name) + "Fits").c_str();
    fits.count = kOneMillion;
    fits.end = End::kRunsToTheEnd;
    rows.push_back(fits);
  }
  return rows;
}

// Named as "V2NoLimit", by the row's version.
INSTANTIATE_TEST_SUITE_P(Layouts, KernelLayoutInCgroup,
                         testing::ValuesIn(withTwins()), [](const auto& test) {
                           return versionName(test.param.version) +
                                  test.param.name;
                         });

}  // namespace

// ---- Mounts of the user's own within a real hierarchy

namespace {

// The whole dialogue of `count` numbers none of which came, status 0; a
// difference is shown where it begins, not as the megabytes around it.
void expectRanToTheEnd(const harness::Result& result, int count) {
  transcript::expectCompleted(result, transcript::full(count, "0"));
}

// What a user binds within the hierarchy, in a mount namespace of their own:
// another cgroup's limit is then shown where the program's own would be,
// and is not the program's.
enum class Bound {
  // A cgroup of 10 MiB bound over the program's parent of 256 MiB, and the
  // program's own cgroup bound back in its place below it.
  kDirectoryOverTheParent,
  // The limit files of a cgroup of 10 MiB bound over those of the
  // program's own.
  kLimitFilesOverItsOwn,
};

struct BoundLayout {
  const char* name;
  Bound bound;
};

using cases::PrintTo;

class BindWithinTheCgroupHierarchy
    : public CgroupTest,
      public testing::WithParamInterface<std::tuple<Version, BoundLayout>> {
 protected:
  void SetUp() override {
    prepare({std::get<0>(GetParam())}, Namespace::kMount);
  }
};

TEST_P(BindWithinTheCgroupHierarchy, LimitsByNoOtherCgroup) {
  const Bound bound = std::get<1>(GetParam()).bound;
  // 40 MB on 64-bit glibc: more than 10 MiB, far less than 256 MiB.
  constexpr int kCount = 1'000'000;
  constexpr std::uint64_t kSmall = 10 << 20;
  ASSERT_FALSE(memory::refuses(kCount));
  if (kCount * memory::perEntry() > available(kLimit, true)) {
    GTEST_SKIP() << "the cgroup could not hold " << kCount << " numbers";
  }
  cgroup::Cgroup base(hierarchy_.own);
  if (base.dir().empty()) GTEST_SKIP() << base.error();
  if (const auto why = giveChildrenMemory(hierarchy_, base.dir());
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  cgroup::Cgroup big(base.dir());
  cgroup::Cgroup small(base.dir());
  if (big.dir().empty() || small.dir().empty()) {
    GTEST_SKIP() << big.error() << small.error();
  }
  for (const auto& [group, bytes] :
       {std::pair{&big, kLimit}, std::pair{&small, kSmall}}) {
    if (const auto why = setLimit(hierarchy_, group->dir(), bytes, true);
        !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  const harness::TemporaryDirectory spare("cgroup-bound");
  ASSERT_FALSE(spare.path().empty());
  harness::Options options;
  options.command = "unshare";
  options.args = {"--mount", "--propagation", "private", "sh", "-c"};
  // A cgroup of the same name below each.
  std::optional<cgroup::Chain> bigChild;
  std::optional<cgroup::Chain> smallChild;
  if (bound == Bound::kDirectoryOverTheParent) {
    bigChild.emplace(big.dir(), std::vector<std::string>{"child"});
    smallChild.emplace(small.dir(), std::vector<std::string>{"child"});
    if (!bigChild->error().empty() || !smallChild->error().empty()) {
      GTEST_SKIP() << bigChild->error() << smallChild->error();
    }
    // $1 the program's cgroup, $2 small, $3 big, $4 an empty directory, $5
    // the program.
    options.args.insert(
        options.args.end(),
        {R"(echo $$ > "$1/cgroup.procs" && mount --bind "$1" "$4" && )"
         R"(mount --bind "$2" "$3" && mount --bind "$4" "$1" && )"
         R"(umount "$4" && exec "$5")",
         "sh", (big.dir() / "child").string(), small.dir().string(),
         big.dir().string(), spare.path().string(), harness::program()});
  } else {
    // $1 the program's cgroup, $2 small, $3 the files, $4 the program.
    options.args.insert(
        options.args.end(),
        {R"(echo $$ > "$1/cgroup.procs" && for f in $3; do )"
         R"([ ! -e "$1/$f" ] || mount --bind "$2/$f" "$1/$f" || exit 1; )"
         R"(done && exec "$4")",
         "sh", big.dir().string(), small.dir().string(),
         hierarchy_.version == Version::kV1
             ? "memory.stat memory.limit_in_bytes memory.memsw.limit_in_bytes"
             : "memory.max memory.swap.max",
         harness::program()});
  }
  options.deadline = std::chrono::seconds(10);
  expectRanToTheEnd(harness::run(std::to_string(kCount) + "\n", options),
                    kCount);
}

constexpr BoundLayout kBoundLayouts[] = {
    {"DirectoryOverTheParent", Bound::kDirectoryOverTheParent},
    {"LimitFilesOverItsOwn", Bound::kLimitFilesOverItsOwn},
};

INSTANTIATE_TEST_SUITE_P(Layouts, BindWithinTheCgroupHierarchy,
                         testing::Combine(testing::Values(Version::kV1,
                                                          Version::kV2),
                                          testing::ValuesIn(kBoundLayouts)),
                         versionedName);

// What a user may bind where a file the judgement reads should be: none of
// them can be read as a file, and none may make the program wait or read
// for ever. A huge sparse file is a file, but one no kernel writes: read in
// part at most, it limits nothing. A FUSE file whose server never answers
// its open (tests/fakes/faulty_fs.cpp) would hold whoever opens it until the
// server goes: a file of a mount is looked at before it is opened, so it is
// never opened (a file of /proc/self has no mount to be on, and is opened,
// so none is laid there).
enum class Unreadable { kFifo, kDevice, kSocket, kHugeFile, kUnansweredOpen };

std::string unreadableName(Unreadable kind) {
  switch (kind) {
    case Unreadable::kFifo:
      return "Fifo";
    case Unreadable::kDevice:
      return "DevZero";
    case Unreadable::kSocket:
      return "Socket";
    case Unreadable::kHugeFile:
      return "HugeFile";
    case Unreadable::kUnansweredOpen:
      return "UnansweredOpen";
  }
  return "";
}

// Where the file lies that is covered.
enum class Lies {
  kInItsCgroup,  // in the program's cgroup, the limited one
  // In the program's cgroup, a child of the limited one without a limit of
  // its own: v1 tells the limit above only in the child's own files.
  kBelowALimitedParent,
  // In the limited cgroup above the program's, which v2 reads on its way
  // down.
  kInTheLimitedParent,
  // In the program's cgroup as a bind mount of it over the hierarchy's mount
  // point shows it, the one mount that then shows the cgroup.
  kThroughABind,
  kInProc,  // in /proc/self
};

struct JudgedFile {
  const char* name;
  Version version;
  const char* file;
  Lies lies = Lies::kInItsCgroup;
};

void PrintTo(const std::tuple<JudgedFile, Unreadable>& param,
             std::ostream* os) {
  *os << std::get<0>(param).name << unreadableName(std::get<1>(param));
}

constexpr JudgedFile kJudgedFiles[] = {
    {"V1MemoryStat", Version::kV1, "memory.stat"},
    {"V1MemoryStatBelowALimitedParent", Version::kV1, "memory.stat",
     Lies::kBelowALimitedParent},
    {"V1MemoryStatThroughABind", Version::kV1, "memory.stat",
     Lies::kThroughABind},
    {"V1CgroupProcs", Version::kV1, "cgroup.procs"},
    {"V1CgroupProcsBelowALimitedParent", Version::kV1, "cgroup.procs",
     Lies::kBelowALimitedParent},
    {"V1CgroupProcsThroughABind", Version::kV1, "cgroup.procs",
     Lies::kThroughABind},
    {"V1Mountinfo", Version::kV1, "mountinfo", Lies::kInProc},
    {"V1ProcSelfCgroup", Version::kV1, "cgroup", Lies::kInProc},
    {"V2LimitFile", Version::kV2, "memory.max"},
    {"V2SwapLimitFile", Version::kV2, "memory.swap.max"},
    {"V2ParentsLimitFile", Version::kV2, "memory.max",
     Lies::kInTheLimitedParent},
    {"V2LimitFileThroughABind", Version::kV2, "memory.max",
     Lies::kThroughABind},
    {"V2CgroupProcs", Version::kV2, "cgroup.procs"},
    {"V2CgroupProcsThroughABind", Version::kV2, "cgroup.procs",
     Lies::kThroughABind},
    {"V2Mountinfo", Version::kV2, "mountinfo", Lies::kInProc},
    {"V2ProcSelfCgroup", Version::kV2, "cgroup", Lies::kInProc},
};

// Each file covered by each kind, but /proc/self's by no FUSE file.
std::vector<std::tuple<JudgedFile, Unreadable>> unreadableCases() {
  std::vector<std::tuple<JudgedFile, Unreadable>> cases;
  for (const JudgedFile& judged : kJudgedFiles) {
    for (const Unreadable kind :
         {Unreadable::kFifo, Unreadable::kDevice, Unreadable::kSocket,
          Unreadable::kHugeFile, Unreadable::kUnansweredOpen}) {
      if (kind != Unreadable::kUnansweredOpen || judged.lies != Lies::kInProc) {
        cases.emplace_back(judged, kind);
      }
    }
  }
  return cases;
}

class UnreadableInCgroup
    : public CgroupTest,
      public testing::WithParamInterface<std::tuple<JudgedFile, Unreadable>> {
 protected:
  void SetUp() override {
    prepare({std::get<0>(GetParam()).version}, Namespace::kMount);
  }
};

// A socket file made at `path`; "" or why not. Bound through the directory's
// descriptor, so that no length of TMPDIR passes sun_path's.
std::string makeSocket(const std::filesystem::path& dir, const char* name) {
  const harness::Fd at(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const harness::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!at.open() || !socket.open()) return std::strerror(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path =
      "/proc/self/fd/" + std::to_string(at.get()) + "/" + name;
  if (path.size() >= sizeof address.sun_path) return "a path too long";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address),
             sizeof address) != 0) {
    return "bind " + path + ": " + std::strerror(errno);
  }
  return "";
}

// Three numbers run to their end at once, in a cgroup whose limit the
// program would otherwise read (so that it goes on to cgroup.procs too).
TEST_P(UnreadableInCgroup, NeitherWaitsNorLimits) {
  const auto& [judged, kind] = GetParam();
  cgroup::Cgroup limited(hierarchy_.own);
  if (limited.dir().empty()) GTEST_SKIP() << limited.error();
  if (const auto why = setLimit(hierarchy_, limited.dir(), kLimit, true);
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  std::optional<cgroup::Cgroup> child;
  if (judged.lies == Lies::kBelowALimitedParent ||
      judged.lies == Lies::kInTheLimitedParent) {
    if (const auto why = giveChildrenMemory(hierarchy_, limited.dir());
        !why.empty()) {
      GTEST_SKIP() << why;
    }
    child.emplace(limited.dir());
    if (child->dir().empty()) GTEST_SKIP() << child->error();
  }
  const auto& programs = child ? child->dir() : limited.dir();
  const auto& filesCgroup =
      judged.lies == Lies::kInTheLimitedParent ? limited.dir() : programs;
  if (judged.lies != Lies::kInProc &&
      !std::filesystem::exists(filesCgroup / judged.file)) {
    GTEST_SKIP() << "no " << judged.file << " in this hierarchy";
  }
  const harness::TemporaryDirectory made("cgroup-unreadable");
  ASSERT_FALSE(made.path().empty());
  std::optional<faulty::FaultyMount> fuse;
  std::filesystem::path unreadable = "/dev/zero";
  if (kind == Unreadable::kFifo) {
    unreadable = made.path() / "fifo";
    ASSERT_EQ(::mkfifo(unreadable.c_str(), 0644), 0) << std::strerror(errno);
  } else if (kind == Unreadable::kSocket) {
    unreadable = made.path() / "socket";
    ASSERT_EQ(makeSocket(made.path(), "socket"), "");
  } else if (kind == Unreadable::kHugeFile) {
    // A terabyte of holes: years to read at memory speed.
    unreadable = made.path() / "huge";
    const harness::Fd huge(
        ::open(unreadable.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(huge.open()) << std::strerror(errno);
    if (::ftruncate(huge.get(), off_t{1} << 40) != 0) {
      GTEST_SKIP() << "no sparse file of 1 TiB in " << made.path() << ": "
                   << std::strerror(errno);
    }
  } else if (kind == Unreadable::kUnansweredOpen) {
    // Threaded, so that a program killed in the open is let go.
    fuse.emplace(FAULTY_FS, true);
    if (!fuse->skipReason().empty()) GTEST_SKIP() << fuse->skipReason();
    ASSERT_EQ(fuse->failure(), "");
    unreadable = fuse->dir() + "/never-opens";
  }
  // $1 the program's cgroup, $2 the unreadable file, $3 the program, $4 the
  // file's cgroup, $5 the hierarchy's mount point; the shell joins the
  // cgroup before cgroup.procs is covered.
  std::string script = R"(echo $$ > "$1/cgroup.procs" && )";
  std::string target = "$4/";
  if (judged.lies == Lies::kThroughABind) {
    script += R"(mount --bind "$1" "$5" && )";
    target = "$5/";
  } else if (judged.lies == Lies::kInProc) {
    target = "/proc/$$/";
  }
  script +=
      R"(mount --bind "$2" ")" + target + judged.file + R"(" && exec "$3")";
  harness::Options options;
  options.command = "unshare";
  options.args = {"--mount",
                  "--propagation",
                  "private",
                  "sh",
                  "-c",
                  script,
                  "sh",
                  programs.string(),
                  unreadable.string(),
                  harness::program(),
                  filesCgroup.string(),
                  hierarchy_.mountPoint.string()};
  options.deadline = std::chrono::seconds(3);
  transcript::expectCompleted(harness::run("3\n1\n2\n3\n", options),
                              transcript::full(3, "6"));
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableInCgroup,
                         testing::ValuesIn(unreadableCases()),
                         [](const auto& test) {
                           return std::get<0>(test.param).name +
                                  unreadableName(std::get<1>(test.param));
                         });

}  // namespace

// ---- Layouts no kernel here gives by itself, made of files

namespace {

// A made-up memory hierarchy: what /proc/self/mountinfo and /proc/self/cgroup
// say, and the files of a tmpfs over /sys/fs/cgroup. In the texts, "@DEV@"
// and "@ID@" stand for that tmpfs's device (major:minor) and mount ID,
// "@OTHERDEV@" and "@OTHERID@" for those of the mount at "/", "@BINDID@"
// for that of the layout's bind mount within the tmpfs, and "@PID@" for the
// program's process ID, all known only once it runs. A file whose text is
// "@FIFO@", "@DEVICE@" (/dev/zero's) or "@DIR@" is made as one.
struct FakeFile {
  std::string path;  // below /sys/fs/cgroup
  std::string text;
};

// What the run on a layout comes to.
enum class Outcome {
  kRuns,  // to its end
  kRefused,
  // To its end where statx tells the program mount IDs; refused where it
  // tells none, and the program can tell mounts apart by their devices only:
  // the mount that mountinfo names, or the bind within the tree, is of the
  // tree's device.
  kRunsWhereMountIdsTell,
};

struct FakeLayout {
  const char* name;
  std::string mountinfo;
  std::string cgroup;
  std::vector<FakeFile> files;
  Outcome outcome;
  // A directory of the tree bound over another (both below /sys/fs/cgroup)
  // once the files are laid; none where empty.
  std::string bindFrom = "";
  std::string bindOver = "";
};

void PrintTo(const FakeLayout& layout, std::ostream* os) { *os << layout.name; }

// 10^5 entries take at least 1.2 MB, which the made-up limits of 1 MiB
// cannot hold and the real cgroup the run is bounded by holds easily.
constexpr int kFakeCount = 100'000;
constexpr const char* kMiB = "1048576";
constexpr const char* kUnlimited = "9223372036854771712";

// As a host's mount namespace has it: "/" first, the cgroup mounts below
// the tmpfs at /sys/fs/cgroup; the memory hierarchy's line to follow.
constexpr const char* kHostLines =
    "21 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "22 21 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:5 - proc "
    "proc rw\n"
    "23 21 0:22 / /sys rw,nosuid,nodev,noexec,relatime shared:6 - sysfs "
    "sysfs rw\n"
    "24 23 @DEV@ / /sys/fs/cgroup ro,nosuid,nodev,noexec shared:8 - tmpfs "
    "tmpfs ro,mode=755\n"
    "25 24 0:23 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid,nodev,noexec,relatime "
    "shared:10 - cgroup cgroup rw,cpuacct,cpu\n";

// The memory hierarchy's line, mounted with `root` at `point` (as mountinfo
// writes them), of `id` and `device`, with `superOptions`.
std::string memoryMount(std::string_view root = "/",
                        std::string_view point = "/sys/fs/cgroup/memory",
                        std::string_view id = "@ID@",
                        std::string_view device = "@DEV@",
                        std::string_view superOptions = "rw,memory") {
  return std::string(id) + " 24 " + std::string(device) + " " +
         std::string(root) + " " + std::string(point) +
         " rw,nosuid,nodev,noexec,relatime shared:11 - cgroup cgroup " +
         std::string(superOptions) + "\n";
}

// The v2 hierarchy's line, at /sys/fs/cgroup/unified as systemd's hybrid
// layout has it.
constexpr const char* kV2Mount =
    "@ID@ 24 @DEV@ / /sys/fs/cgroup/unified rw,nosuid,nodev,noexec,relatime "
    "shared:12 - cgroup2 cgroup2 rw,nsdelegate\n";

const std::string kHostMounts = kHostLines + memoryMount();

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
    "@ID@ 24 @DEV@ / /sys/fs/cgroup/memory rw,nosuid,nodev,noexec,"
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

// The process in /top/mid/own of the memory hierarchy, and of the v2 one.
constexpr const char* kOwnCgroup =
    "5:cpuacct,cpu:/\n"
    "4:memory:/top/mid/own\n"
    "0::/\n";
constexpr const char* kOwnV2Cgroup =
    "5:cpuacct,cpu:/\n"
    "0::/top/mid/own\n";

// systemd-nspawn's view of a v2 host without a cgroup namespace: the whole
// hierarchy at /sys/fs/cgroup, read-only; the bind mount of the container's
// own cgroup over itself, read-write, to follow, its root that cgroup.
constexpr const char* kNspawnMounts =
    "21 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "22 21 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:5 - proc "
    "proc rw\n"
    "23 21 0:22 / /sys ro,nosuid,nodev,noexec,relatime shared:6 - sysfs "
    "sysfs ro\n"
    "@ID@ 23 @DEV@ / /sys/fs/cgroup ro,nosuid,nodev,noexec,relatime - "
    "cgroup2 cgroup2 rw,nsdelegate\n";

// That bind mount's line, showing the cgroup `root` at /top/mid/own.
std::string nspawnBind(std::string_view root) {
  return "@BINDID@ @ID@ @DEV@ " + std::string(root) +
         " /sys/fs/cgroup/top/mid/own rw,nosuid,nodev,noexec,relatime - "
         "cgroup2 cgroup2 rw,nsdelegate\n";
}

// A v1 cgroup's memory.stat as the kernel writes it, with its figures for
// the cgroup and those above it that count its memory, in `bytes`.
std::string v1Stat(const char* bytes) {
  const std::string figure = std::string(bytes) + "\n";
  return "cache 0\nrss 0\nrss_huge 0\nshmem 0\nmapped_file 0\ndirty 0\n"
         "writeback 0\nswap 0\npgpgin 0\npgpgout 0\npgfault 0\npgmajfault 0\n"
         "inactive_anon 0\nactive_anon 0\ninactive_file 0\nactive_file 0\n"
         "unevictable 0\nhierarchical_memory_limit " +
         figure + "hierarchical_memsw_limit " + figure +
         "total_cache 0\ntotal_rss 0\ntotal_rss_huge 0\ntotal_shmem 0\n"
         "total_swap 0\ntotal_unevictable 0\n";
}

// A v1 cgroup's files: its memory.stat, whose figures are the lowest of its
// own limit and those of the cgroups above that count its memory as theirs
// (up to the first whose memory.use_hierarchy is 0), `hierarchical`, for
// memory and for memory and swap alike; and the processes it holds.
std::vector<FakeFile> v1Cgroup(const std::string& dir, const char* hierarchical,
                               const char* procs = "") {
  return {{dir + "/memory.stat", v1Stat(hierarchical)},
          {dir + "/cgroup.procs", procs}};
}

// A v2 cgroup's files.
std::vector<FakeFile> v2Cgroup(const std::string& dir, const char* max,
                               const char* procs = "") {
  return {{dir + "/memory.max", std::string(max) + "\n"},
          {dir + "/memory.swap.max", "max\n"},
          {dir + "/cgroup.procs", procs}};
}

std::vector<FakeFile> joined(std::initializer_list<std::vector<FakeFile>> all) {
  std::vector<FakeFile> files;
  for (const auto& some : all)
    files.insert(files.end(), some.begin(), some.end());
  return files;
}

// `files` with the text of the one at `path` (below the tree) replaced.
std::vector<FakeFile> with(std::vector<FakeFile> files, const std::string& path,
                           const std::string& text) {
  for (auto& file : files) {
    if (file.path == path) file.text = text;
  }
  return files;
}

// A v1 hierarchy at `root` (below /sys/fs/cgroup) whose cgroup `path`
// holds the process, limited to 1 MiB from the level below the top down, as
// the figures from there say.
std::vector<FakeFile> limitedTree(const std::string& root = "memory",
                                  std::string_view path = "/top/mid/own") {
  std::vector<FakeFile> files = v1Cgroup(root, kUnlimited);
  std::string dir = root;
  const auto names = kernel_model::split(path.substr(1), '/');
  for (std::size_t i = 0; i < names.size(); i++) {
    dir.append("/").append(names[i]);
    const auto cgroup =
        v1Cgroup(dir, kMiB, i + 1 == names.size() ? "@PID@\n" : "");
    files.insert(files.end(), cgroup.begin(), cgroup.end());
  }
  return files;
}

// A v2 hierarchy at `root` below /sys/fs/cgroup ("" for all of it) whose
// /top/mid/own holds the process, limited to 1 MiB in each cgroup of
// `limited` ("top", "top/mid", "top/mid/own").
std::vector<FakeFile> v2Tree(const std::string& root,
                             std::initializer_list<std::string_view> limited) {
  const std::string at = root.empty() ? "" : root + "/";
  std::vector<FakeFile> files = {{at + "cgroup.procs", ""}};
  for (const std::string_view level : {"top", "top/mid", "top/mid/own"}) {
    const bool limits =
        std::find(limited.begin(), limited.end(), level) != limited.end();
    const auto cgroup = v2Cgroup(at + std::string(level), limits ? kMiB : "max",
                                 level == "top/mid/own" ? "@PID@\n" : "");
    files.insert(files.end(), cgroup.begin(), cgroup.end());
  }
  return files;
}

// The v2 hierarchy at /sys/fs/cgroup/unified, limited at every level.
std::vector<FakeFile> limitedV2Tree() {
  return v2Tree("unified", {"top", "top/mid", "top/mid/own"});
}

// A view of the v2 hierarchy's /top at /sys/fs/cgroup, as a container
// manager may mount it; a bind mount over /top/mid/own to follow, its root
// named from the hierarchy's top.
constexpr const char* kTopViewMounts =
    "21 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "@ID@ 21 @DEV@ /top /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime - "
    "cgroup2 cgroup2 rw,nsdelegate\n";

std::string topViewBind(std::string_view root) {
  return "@BINDID@ @ID@ @DEV@ " + std::string(root) +
         " /sys/fs/cgroup/mid/own rw,nosuid,nodev,noexec,relatime - cgroup2 "
         "cgroup2 rw,nsdelegate\n";
}

// /top as that view shows it: /top/mid limited, /top/mid/own the process's.
std::vector<FakeFile> topViewTree() {
  return joined({{{"memory.max", "max\n"},
                  {"memory.swap.max", "max\n"},
                  {"cgroup.procs", ""}},
                 v2Cgroup("mid", kMiB),
                 v2Cgroup("mid/own", "max", "@PID@\n")});
}

// The whole v2 hierarchy at /sys/fs/cgroup as systemd-nspawn's view shows
// it, limited at `limited`, with a cgroup /top/other beside the process's
// that lists the process too, so that only a bind mount's root tells it
// from the process's own.
std::vector<FakeFile> nspawnTree(
    std::initializer_list<std::string_view> limited) {
  return joined({v2Tree("", limited), v2Cgroup("top/other", "max", "@PID@\n")});
}

constexpr const char* kOwnDir = "memory/top/mid/own/";
constexpr const char* kOwnV2Dir = "unified/top/mid/own/";

// A line's padding of `size` bytes of `c`.
std::string padding(std::size_t size, char c = 'x') {
  return std::string(size, c);
}
// Longer than any line the kernel writes in any of the files read, and than
// 64 KiB; long, yet within a page and the longest line of mountinfo or
// /proc/self/cgroup.
constexpr std::size_t kTooLong = 100'000;
constexpr std::size_t kLong = 1'000;

// The hierarchy's mount at /sys/fs/cgroup/memory shows its root, so the
// cgroup /top/mid/own is the tmpfs's memory/top/mid/own. Each layout that
// must limit nothing has a twin that differs from it in that one thing and
// is refused.
const std::vector<FakeLayout>& fakeLayouts() {
  const std::string own = kOwnDir;
  const std::string v2Own = kOwnV2Dir;
  static const std::vector<FakeLayout> layouts = {
      // A cgroup whose memory.use_hierarchy is 0 does not count its
      // children's memory: neither its limit nor those above it hold them,
      // as the kernel's own figures in the child's memory.stat say, while
      // those of the cgroups above still tell their limits.
      {"UseHierarchy0AboveLimitsNothing", kHostMounts, kOwnCgroup,
       joined({v1Cgroup("memory", kUnlimited), v1Cgroup("memory/top", kMiB),
               v1Cgroup("memory/top/mid", kMiB),
               v1Cgroup("memory/top/mid/own", kUnlimited, "@PID@\n")}),
       Outcome::kRuns},
      {"UseHierarchy1AboveLimits", kHostMounts, kOwnCgroup,
       joined({v1Cgroup("memory", kUnlimited), v1Cgroup("memory/top", kMiB),
               v1Cgroup("memory/top/mid", kMiB),
               v1Cgroup("memory/top/mid/own", kMiB, "@PID@\n")}),
       Outcome::kRefused},
      // Below the last cgroup with 0, a limit counts as ever.
      {"LimitBelowUseHierarchy0Counts", kHostMounts, kOwnCgroup,
       joined({v1Cgroup("memory", kUnlimited),
               v1Cgroup("memory/top", kUnlimited),
               v1Cgroup("memory/top/mid", kMiB),
               v1Cgroup("memory/top/mid/own", kMiB, "@PID@\n")}),
       Outcome::kRefused},
      {"CentOs7Host", kCentOs7Mounts, kCentOs7Cgroup,
       joined({v1Cgroup("memory", kUnlimited),
               v1Cgroup("memory/system.slice", kUnlimited),
               v1Cgroup("memory/system.slice/dynamic-arrays.service", kMiB,
                        "@PID@\n")}),
       Outcome::kRefused},
      // A process outside the cgroup namespace's root that the mount shows:
      // its path leads above the mount's top, so no cgroup below it is the
      // process's, whatever its name.
      {"ProcessOutsideTheNamespaceRootShown", kHostMounts,
       "5:cpuacct,cpu:/\n4:memory:/../top/mid/own\n0::/\n", limitedTree(),
       Outcome::kRuns},
      // A v1 mount that shows the cgroup without its figures leaves the next
      // mount of it to be read.
      {"V1MountWithoutFiguresBeforeAnother",
       kHostLines + memoryMount("/", "/sys/fs/cgroup/memory-bare") +
           memoryMount(),
       kOwnCgroup,
       joined({limitedTree(),
               {{"memory-bare/top/mid/own/cgroup.procs", "@PID@\n"}}}),
       Outcome::kRefused},
      // So does a mount whose point cannot be opened.
      {"V2MountPointMissingBeforeAnother",
       kHostLines +
           std::string("@OTHERID@ 24 @OTHERDEV@ /top/mid/own "
                       "/sys/fs/cgroup/gone rw - cgroup2 cgroup2 rw\n"
                       "@ID@ 24 @DEV@ /top/mid/own /sys/fs/cgroup/unified rw "
                       "- cgroup2 cgroup2 rw\n"),
       kOwnV2Cgroup, v2Cgroup("unified", kMiB, "@PID@\n"), Outcome::kRefused},
      // A view whose top is limited: the top is a level of the way down too.
      {"V2ViewLimitedAtItsTop",
       kHostLines + std::string("@ID@ 24 @DEV@ /top/mid /sys/fs/cgroup/unified "
                                "rw - cgroup2 cgroup2 rw\n"),
       kOwnV2Cgroup,
       joined({v2Cgroup("unified", kMiB),
               v2Cgroup("unified/own", "max", "@PID@\n")}),
       Outcome::kRefused},
      {"V2ViewUnlimitedAtItsTop",
       kHostLines + std::string("@ID@ 24 @DEV@ /top/mid /sys/fs/cgroup/unified "
                                "rw - cgroup2 cgroup2 rw\n"),
       kOwnV2Cgroup,
       joined({v2Cgroup("unified", "max"),
               v2Cgroup("unified/own", "max", "@PID@\n")}),
       Outcome::kRuns},
      // mountinfo names another mount, of another device, than the one the
      // directory is on: what is read there is not that mount's.
      {"MountOfAnotherDeviceIsNotRead",
       "21 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
       "@OTHERID@ 21 0:9999 / /sys/fs/cgroup/memory rw - cgroup cgroup "
       "rw,memory\n",
       kOwnCgroup, limitedTree(), Outcome::kRuns},
      {"MountOfTheTreeIsRead",
       "21 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
       "@ID@ 21 @DEV@ / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
       kOwnCgroup, limitedTree(), Outcome::kRefused},
      // The device is right, the mount is not.
      {"MountIdOfAnotherMountIsNotRead",
       kHostLines + memoryMount("/", "/sys/fs/cgroup/memory", "@OTHERID@"),
       kOwnCgroup, limitedTree(), Outcome::kRunsWhereMountIdsTell},
      // The directory the process's path leads to does not hold the
      // process: the mount does not show its cgroup.
      {"CgroupWithoutTheProcessIsNotRead", kHostMounts, kOwnCgroup,
       with(limitedTree(), own + "cgroup.procs", "1\n"), Outcome::kRuns},
      {"CgroupWithTheProcessIsRead", kHostMounts, kOwnCgroup, limitedTree(),
       Outcome::kRefused},
      // Only the super options name a v1 mount's controllers; a hierarchy
      // named "memory" (-o none,name=memory) has none.
      {"V1SuperOptionsWithoutMemory",
       kHostLines + std::string("@ID@ 24 @DEV@ / /sys/fs/cgroup/memory "
                                "rw,memory - cgroup cgroup rw,cpuacct,cpu\n"),
       kOwnCgroup, limitedTree(), Outcome::kRuns},
      {"V1HierarchyNamedMemory",
       kHostLines + memoryMount("/", "/sys/fs/cgroup/memory", "@ID@", "@DEV@",
                                "rw,name=memory"),
       kOwnCgroup, limitedTree(), Outcome::kRuns},
      {"MountOfAnotherTypeIsNotRead",
       "21 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
       "@ID@ 21 @DEV@ / /sys/fs/cgroup/memory rw - tmpfs cgroup rw,memory\n",
       kOwnCgroup, limitedTree(), Outcome::kRuns},
      {"V2TreeIsRead", kHostLines + std::string(kV2Mount), kOwnV2Cgroup,
       limitedV2Tree(), Outcome::kRefused},
      // v2 reads the limits of every level down to the process's cgroup.
      {"V2LimitOfItsOwnIsRead", kHostLines + std::string(kV2Mount),
       kOwnV2Cgroup, v2Tree("unified", {"top/mid/own"}), Outcome::kRefused},
      {"V2LimitAboveIsRead", kHostLines + std::string(kV2Mount), kOwnV2Cgroup,
       v2Tree("unified", {"top/mid"}), Outcome::kRefused},
      {"EscapedMountPointIsRead",
       kHostLines + memoryMount("/", "/sys/fs/cgroup/memory\\040v1"),
       kOwnCgroup, limitedTree("memory v1"), Outcome::kRefused},
      // A name as long as a name may be, or one that starts with two dots, is
      // a cgroup's like any other; /proc/self/cgroup writes a path as it is,
      // a backslash as one.
      {"CgroupNameOfNameMaxBytes", kHostMounts,
       "4:memory:/top/" + padding(NAME_MAX) + "\n",
       limitedTree("memory", "/top/" + padding(NAME_MAX)), Outcome::kRefused},
      {"CgroupNameStartingWithTwoDots", kHostMounts,
       "4:memory:/..top/mid/own\n", limitedTree("memory", "/..top/mid/own"),
       Outcome::kRefused},
      {"CgroupPathWithABackslash", kHostMounts, "4:memory:/top/mid/own\\040x\n",
       limitedTree("memory", "/top/mid/own\\040x"), Outcome::kRefused},

      // systemd-nspawn's view: the walk down the whole hierarchy meets the
      // bind mount of the process's own cgroup over itself, and goes on
      // through it, so the limit above the container counts.
      {"V2BindOfItsOwnCgroupOverItself",
       kNspawnMounts + nspawnBind("/top/mid/own"), kOwnV2Cgroup,
       nspawnTree({"top/mid"}), Outcome::kRefused, "top/mid/own",
       "top/mid/own"},
      {"V2BindOfItsOwnCgroupOverItselfWithoutALimit",
       kNspawnMounts + nspawnBind("/top/mid/own"), kOwnV2Cgroup, nspawnTree({}),
       Outcome::kRuns, "top/mid/own", "top/mid/own"},
      // Another cgroup's directory bound there is not the process's, though
      // it lists it: it ends the walk, and shows nothing itself.
      {"V2BindOfAnotherCgroupOverItsOwn",
       kNspawnMounts + nspawnBind("/top/other"), kOwnV2Cgroup,
       nspawnTree({"top/mid"}), Outcome::kRunsWhereMountIdsTell, "top/other",
       "top/mid/own"},
      // Nor is a cgroup whose path is as long as the process's, or ends as it
      // does: only the cgroup reached, named whole, is.
      {"V2BindOfACgroupOfTheSameLength",
       kNspawnMounts + nspawnBind("/top/oth/own"), kOwnV2Cgroup,
       joined({nspawnTree({"top/mid"}),
               v2Cgroup("top/oth/own", "max", "@PID@\n")}),
       Outcome::kRunsWhereMountIdsTell, "top/oth/own", "top/mid/own"},
      {"V2BindOfACgroupWhosePathEndsAsItsOwn",
       kNspawnMounts + nspawnBind("/x/top/mid/own"), kOwnV2Cgroup,
       joined({nspawnTree({"top/mid"}),
               v2Cgroup("x/top/mid/own", "max", "@PID@\n")}),
       Outcome::kRunsWhereMountIdsTell, "x/top/mid/own", "top/mid/own"},
      // In a view of /top, the bind's root is named from the hierarchy's top:
      // the view's root, then the way down from it.
      {"V2ViewBindOfItsOwnCgroup", kTopViewMounts + topViewBind("/top/mid/own"),
       kOwnV2Cgroup, topViewTree(), Outcome::kRefused, "mid/own", "mid/own"},
      {"V2ViewBindOfACgroupOutsideTheView",
       kTopViewMounts + topViewBind("/abc/mid/own"), kOwnV2Cgroup,
       joined({topViewTree(), v2Cgroup("other", "max", "@PID@\n")}),
       Outcome::kRunsWhereMountIdsTell, "other", "mid/own"},

      // Files that cannot be read as files, on the hierarchy's own mount:
      // nothing waits, and what they would say limits nothing.
      {"CgroupProcsAFifo", kHostMounts, kOwnCgroup,
       with(limitedTree(), own + "cgroup.procs", "@FIFO@"), Outcome::kRuns},
      {"CgroupProcsADevice", kHostMounts, kOwnCgroup,
       with(limitedTree(), own + "cgroup.procs", "@DEVICE@"), Outcome::kRuns},
      {"CgroupProcsADirectory", kHostMounts, kOwnCgroup,
       with(limitedTree(), own + "cgroup.procs", "@DIR@"), Outcome::kRuns},
      // Nor is a directory there taken for a threaded cgroup's, whose threads
      // are read in its place.
      {"CgroupProcsADirectoryBesideItsThreads", kHostMounts, kOwnCgroup,
       joined({with(limitedTree(), own + "cgroup.procs", "@DIR@"),
               {{own + "cgroup.threads", "@PID@\n"}}}),
       Outcome::kRuns},
      {"MemoryStatAFifo", kHostMounts, kOwnCgroup,
       with(limitedTree(), own + "memory.stat", "@FIFO@"), Outcome::kRuns},
      {"MemoryStatADevice", kHostMounts, kOwnCgroup,
       with(limitedTree(), own + "memory.stat", "@DEVICE@"), Outcome::kRuns},
      {"MemoryStatADirectory", kHostMounts, kOwnCgroup,
       with(limitedTree(), own + "memory.stat", "@DIR@"), Outcome::kRuns},
      {"V2LimitOfItsOwnAFifo", kHostLines + std::string(kV2Mount), kOwnV2Cgroup,
       with(v2Tree("unified", {"top/mid/own"}), v2Own + "memory.max", "@FIFO@"),
       Outcome::kRuns},
      {"V2LimitAboveADevice", kHostLines + std::string(kV2Mount), kOwnV2Cgroup,
       with(v2Tree("unified", {"top/mid"}), "unified/top/mid/memory.max",
            "@DEVICE@"),
       Outcome::kRuns},

      // Text no kernel writes, which a user may lay over their own
      // /proc/self files; each would otherwise lead to the limited tree.
      {"CgroupPathNotFromTheRoot", kHostMounts,
       "5:cpuacct,cpu:/\n4:memory:top/mid/own\n0::/\n", limitedTree(),
       Outcome::kRuns},
      {"CgroupPathNotFromTheRootBesideAMountAtTheRoot",
       kHostLines + memoryMount("/", "/", "@OTHERID@", "@OTHERDEV@") +
           "@OTHERID@ 24 @OTHERDEV@ / / rw - cgroup2 cgroup2 rw\n",
       "4:memory:x\n0::x\n", limitedTree(), Outcome::kRuns},
      {"CgroupPathNotFromTheRootBesideARelativeMountPoint",
       kHostLines + memoryMount("/", "memory") +
           "@ID@ 24 @DEV@ / memory rw - cgroup2 cgroup2 rw\n",
       "4:memory:x\n0::x\n", limitedTree(), Outcome::kRuns},
      {"CgroupLineWithoutAPath", kHostMounts, "5:cpuacct,cpu:/\n4:memory\n",
       limitedTree(), Outcome::kRuns},
      // Without v2's line the process's cgroup there is unknown, though the
      // hierarchy's top lists the process.
      {"V2WithoutItsCgroupLine", kHostLines + std::string(kV2Mount),
       "5:cpuacct,cpu:/\n", v2Cgroup("unified", kMiB, "@PID@\n"),
       Outcome::kRuns},
      {"V2WithItsCgroupLine", kHostLines + std::string(kV2Mount),
       "5:cpuacct,cpu:/\n0::/\n", v2Cgroup("unified", kMiB, "@PID@\n"),
       Outcome::kRefused},
      // "." and "..", no cgroup's names, lead nowhere, not even back into the
      // limited tree, nor does the way that reached a cgroup before them.
      {"CgroupPathThroughADot", kHostMounts, "4:memory:/top/./mid/own\n",
       limitedTree(), Outcome::kRuns},
      {"CgroupPathThroughADotDot", kHostMounts,
       "4:memory:/top/mid/../mid/own\n", limitedTree(), Outcome::kRuns},
      {"V2CgroupPathEndingInADotDot", kHostLines + std::string(kV2Mount),
       "0::/top/mid/own/..\n", limitedV2Tree(), Outcome::kRuns},
      // A NUL, where a name taken as it is would end.
      {"NulInTheCgroupPath", kHostMounts,
       "5:cpuacct,cpu:/\n4:memory:/top/mid/own\0x\n0::/\n"s, limitedTree(),
       Outcome::kRuns},
      // Taken from "/", where the program is started.
      {"RelativeMountPoint",
       kHostLines + memoryMount("/", "sys/fs/cgroup/memory"), kOwnCgroup,
       limitedTree(), Outcome::kRuns},
      {"EmptyRoot", kHostLines + memoryMount(""), kOwnCgroup, limitedTree(),
       Outcome::kRuns},
      // "\401" read as a byte is "\001".
      {"EscapeBeyondAByteInTheMountPoint",
       kHostLines + memoryMount("/", "/sys/fs/cgroup/memory\\401"), kOwnCgroup,
       limitedTree("memory\001"), Outcome::kRuns},
      {"EscapeBeyondAByteInTheRoot", kHostLines + memoryMount("/\\401"),
       "4:memory:/\001/top/mid/own\n", limitedTree(), Outcome::kRuns},
      // A backslash kept as it is.
      {"BackslashWithoutAnEscape",
       kHostLines + memoryMount("/", "/sys/fs/cgroup/memory\\12"), kOwnCgroup,
       limitedTree("memory\\12"), Outcome::kRuns},
      // Read as far as its digits are octal, "\0"; or kept as it is.
      {"EscapeWithANonOctalDigit",
       kHostLines + memoryMount("/", "/sys/fs/cgroup/memory\\08x"), kOwnCgroup,
       joined({limitedTree(), limitedTree("memory\\08x")}), Outcome::kRuns},
      // Likewise in the mount point, as it is or escaped.
      {"NulInTheMountPoint",
       kHostLines + memoryMount("/", "/sys/fs/cgroup/memory\0x"s), kOwnCgroup,
       limitedTree(), Outcome::kRuns},
      {"EscapedNulInTheMountPoint",
       kHostLines + memoryMount("/", "/sys/fs/cgroup/memory\\000x"), kOwnCgroup,
       limitedTree(), Outcome::kRuns},
      {"MissingSeparator",
       kHostLines + std::string("@ID@ 24 @DEV@ / /sys/fs/cgroup/memory rw "
                                "cgroup cgroup rw,memory\n"),
       kOwnCgroup, limitedTree(), Outcome::kRuns},
      {"MissingMountPoint",
       kHostLines +
           std::string("@ID@ 24 @DEV@ / rw - cgroup cgroup rw,memory\n"),
       kOwnCgroup, limitedTree(), Outcome::kRuns},
      // The source missing, or the super options: not taken for each other.
      {"V1LineMissingAField",
       "21 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
       "@ID@ 21 @DEV@ / /sys/fs/cgroup/memory rw - cgroup rw,memory\n",
       kOwnCgroup, limitedTree(), Outcome::kRuns},
      {"V2LineWithoutSuperOptions",
       kHostLines + std::string("@ID@ 24 @DEV@ / /sys/fs/cgroup/unified rw "
                                "- cgroup2 cgroup2\n"),
       kOwnV2Cgroup, limitedV2Tree(), Outcome::kRuns},
      {"UnparsableMountId",
       kHostLines + memoryMount("/", "/sys/fs/cgroup/memory", "@ID@x"),
       kOwnCgroup, limitedTree(), Outcome::kRuns},
      {"UnparsableDevice",
       kHostLines + memoryMount("/", "/sys/fs/cgroup/memory", "@ID@", "@DEV@x"),
       kOwnCgroup, limitedTree(), Outcome::kRuns},
      // The last line without its line end, as a file cut short has it.
      {"MountinfoLastLineWithoutItsEnd",
       kHostMounts.substr(0, kHostMounts.size() - 1), kOwnCgroup, limitedTree(),
       Outcome::kRuns},
      {"CgroupLastLineWithoutItsEnd", kHostMounts,
       "5:cpuacct,cpu:/\n4:memory:/top/mid/own", limitedTree(), Outcome::kRuns},
      {"CgroupLastLineWithItsEnd", kHostMounts,
       "5:cpuacct,cpu:/\n4:memory:/top/mid/own\n", limitedTree(),
       Outcome::kRefused},
      {"CgroupProcsWithoutItsLineEnd", kHostMounts, kOwnCgroup,
       with(limitedTree(), own + "cgroup.procs", "@PID@"), Outcome::kRuns},
      {"V2LimitWithoutItsLineEnd", kHostLines + std::string(kV2Mount),
       kOwnV2Cgroup,
       with(v2Tree("unified", {"top/mid/own"}), v2Own + "memory.max", kMiB),
       Outcome::kRuns},
      // A line longer than any the kernel writes there: none of it is taken,
      // neither its start nor the rest; a long one within that is.
      {"MountinfoLineTooLong",
       kHostLines +
           memoryMount("/", "/sys/fs/cgroup/memory", "@ID@", "@DEV@",
                       "rw,memory,release_agent=/" + padding(kTooLong)),
       kOwnCgroup, limitedTree(), Outcome::kRuns},
      {"MountinfoLongLine",
       kHostLines + memoryMount("/", "/sys/fs/cgroup/memory", "@ID@", "@DEV@",
                                "rw,memory,release_agent=/" + padding(kLong)),
       kOwnCgroup, limitedTree(), Outcome::kRefused},
      {"CgroupLineTooLong", kHostMounts,
       "5:cpuacct,cpu:/\n4:memory,name=" + padding(kTooLong) +
           ":/top/mid/own\n0::/\n",
       limitedTree(), Outcome::kRuns},
      {"CgroupLongLine", kHostMounts,
       "5:cpuacct,cpu:/\n4:memory,name=" + padding(kLong) +
           ":/top/mid/own\n0::/\n",
       limitedTree(), Outcome::kRefused},
      {"CgroupProcsLineTooLong", kHostMounts, kOwnCgroup,
       with(limitedTree(), own + "cgroup.procs",
            padding(kTooLong, '0') + "@PID@\n"),
       Outcome::kRuns},
      {"CgroupProcsLongLine", kHostMounts, kOwnCgroup,
       with(limitedTree(), own + "cgroup.procs",
            padding(kLong, '0') + "@PID@\n"),
       Outcome::kRefused},
  };
  return layouts;
}

bool writeText(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  return static_cast<bool>(
      out.write(text.data(), static_cast<std::streamsize>(text.size())));
}

// How statx(2) answers the program: as the kernel here does, or, through
// tests/fakes/statx_fallback.cpp, as older kernels and sandboxes do.
enum class Statx { kKernel, kNoMountId, kMountIdZero, kRefused };

// The library's word for it, "" for the kernel's own answer.
std::string fallbackName(Statx statx) {
  switch (statx) {
    case Statx::kKernel:
      return "";
    case Statx::kNoMountId:
      return "no-mount-id";
    case Statx::kMountIdZero:
      return "mount-id-0";
    case Statx::kRefused:
      return "ENOSYS";
  }
  return "";
}

void PrintTo(Statx statx, std::ostream* os) {
  *os << (statx == Statx::kKernel ? "kernel" : fallbackName(statx));
}

// Runs the program on a made-up hierarchy: in a real cgroup of 256 MiB (so
// that a count not refused stays bounded), in a mount namespace of its own
// where a tmpfs covers /sys/fs/cgroup and the made-up mountinfo and cgroup
// files are bound over the shell's /proc/PID ones, which the program's
// /proc/self then is, as the shell execs it.
class FakeCgroupTree
    : public CgroupTest,
      public testing::WithParamInterface<std::tuple<Statx, FakeLayout>> {
 protected:
  void SetUp() override {
    prepare({Version::kV1, Version::kV2}, Namespace::kMount);
    if (IsSkipped() || std::get<0>(GetParam()) == Statx::kKernel) return;
#ifndef STATX_FALLBACK
    GTEST_SKIP() << "the sanitizers' runtime must come first in the program, "
                    "so nothing is preloaded into it";
#else
    if (!harness::build().dynamic) {
      GTEST_SKIP() << harness::program()
                   << " names no dynamic linker (a static build), so nothing "
                      "can be preloaded into it";
    }
    // LD_PRELOAD splits its value at spaces and colons, which the build
    // directory's path may hold.
    preload_ = harness::plainAlias(STATX_FALLBACK);
    ASSERT_FALSE(preload_.empty())
        << STATX_FALLBACK << ": " << std::strerror(errno);
#endif
  }

  std::string preload_;  // what to preload into the program, if anything
};

TEST_P(FakeCgroupTree, IsJudgedByWhatReallyShowsTheProcess) {
  const auto& [statx, layout] = GetParam();
  const bool refused = layout.outcome == Outcome::kRefused ||
                       (layout.outcome == Outcome::kRunsWhereMountIdsTell &&
                        statx != Statx::kKernel);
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
  // $1 the real cgroup, $2 the program, $3 the made-up files, $4 what to
  // preload into the program, $5 and $6 the directories to bind, the first
  // over the second. FIFOs, devices and directories are made once no grep
  // reads the tree any more. The preload goes after any inherited one, to
  // the program alone.
  const std::string script =
      R"(echo $$ > "$1/cgroup.procs" && )"
      "mount -t tmpfs tmpfs /sys/fs/cgroup && "
      R"(cp -R "$3/tree/." /sys/fs/cgroup && )"
      "grep -rl @PID@ /sys/fs/cgroup | while IFS= read -r f; do "
      R"(sed -i "s/@PID@/$$/g" "$f" || exit 1; done && )"
      "grep -rlx -e @FIFO@ -e @DEVICE@ -e @DIR@ /sys/fs/cgroup | "
      R"(while IFS= read -r f; do k=$(cat "$f") && rm "$f" && case $k in )"
      R"(@FIFO@) mkfifo "$f" ;; @DEVICE@) mknod "$f" c 1 5 ;; )"
      R"(*) mkdir "$f" ;; esac || exit 1; done && )"
      "dev=$(mountpoint -d /sys/fs/cgroup) && "
      R"(id=$(awk -v d="$dev" '$5 == "/sys/fs/cgroup" && $3 == d )"
      R"({ print $1 }' /proc/$$/mountinfo) && )"
      R"(other=$(awk '$5 == "/" { print $1 " " $3; exit }' )"
      R"(/proc/$$/mountinfo) && [ -n "$id" ] && [ -n "$other" ] && )"
      R"(bind= && if [ -n "$5" ]; then )"
      R"(mount --bind "/sys/fs/cgroup/$5" "/sys/fs/cgroup/$6" && )"
      R"(bind=$(awk -v p="/sys/fs/cgroup/$6" '$5 == p { id = $1 } )"
      R"(END { print id }' /proc/$$/mountinfo) && [ -n "$bind" ]; fi && )"
      R"(sed -e "s/@DEV@/$dev/g" -e "s/@ID@/$id/g" -e "s/@BINDID@/$bind/g" )"
      R"(-e "s/@OTHERID@/${other% *}/g" -e "s/@OTHERDEV@/${other#* }/g" )"
      R"("$3/mountinfo" > "$3/mountinfo.run" && )"
      R"(mount --bind "$3/mountinfo.run" /proc/$$/mountinfo && )"
      R"(mount --bind "$3/cgroup" /proc/$$/cgroup && cd / && )"
      R"(if [ -n "$4" ]; then )"
      R"(export LD_PRELOAD="${LD_PRELOAD:+$LD_PRELOAD:}$4"; fi && )"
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
                  fake.path().string(),
                  preload_,
                  layout.bindFrom,
                  layout.bindOver};
  if (statx != Statx::kKernel) {
    options.env = {"STATX_FALLBACK=" + fallbackName(statx)};
  }
  options.deadline = std::chrono::seconds(refused ? 3 : 10);
  const auto result = harness::run(std::to_string(kFakeCount) + "\n", options);
  if (refused) {
    transcript::expectRefusedAtOnce(result, kFakeCount);
  } else {
    expectRanToTheEnd(result, kFakeCount);
  }
}

constexpr auto layoutName = [](const auto& test) {
  return std::string(std::get<1>(test.param).name);
};

// Each layout as the kernel here tells the program of mounts, and as older
// kernels and sandboxes do: no mount ID, a mount ID of 0, no statx at all.
INSTANTIATE_TEST_SUITE_P(Layouts, FakeCgroupTree,
                         testing::Combine(testing::Values(Statx::kKernel),
                                          testing::ValuesIn(fakeLayouts())),
                         layoutName);
INSTANTIATE_TEST_SUITE_P(LayoutsWithoutMountIds, FakeCgroupTree,
                         testing::Combine(testing::Values(Statx::kNoMountId),
                                          testing::ValuesIn(fakeLayouts())),
                         layoutName);
INSTANTIATE_TEST_SUITE_P(LayoutsWithMountIds0, FakeCgroupTree,
                         testing::Combine(testing::Values(Statx::kMountIdZero),
                                          testing::ValuesIn(fakeLayouts())),
                         layoutName);
INSTANTIATE_TEST_SUITE_P(LayoutsWithoutStatx, FakeCgroupTree,
                         testing::Combine(testing::Values(Statx::kRefused),
                                          testing::ValuesIn(fakeLayouts())),
                         layoutName);

}  // namespace
