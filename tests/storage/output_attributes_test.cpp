// Times and owners of recovered files: the finding's times on the file, the
// time of recovery where the finding has none, and the sudo user as owner of
// everything written under the output folder (and of nothing outside it).
#include "storage/output_attributes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "platform/clock.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace nuvarin;

namespace {

uint64_t Filetime(time_t unixSeconds) {
  struct timespec ts {unixSeconds, 0};
  return platform::TimespecToFiletime(ts);
}

struct Stat {
  uid_t uid;
  gid_t gid;
  time_t mtime;
  time_t atime;
};
Stat StatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return {st.st_uid, st.st_gid, st.st_mtim.tv_sec, st.st_atim.tv_sec};
}

TEST(OutputAttributes, FilesKeepTheirFindingsTimesAndGoToTheSudoUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  test::TempDir dir("output-attrs");
  const fs::path root = dir / "out";
  fs::create_directories(root / "photo" / "deep");
  OutputAttributes attrs(root, OutputOwner{true, 4321, 8765}, /*rootCreated=*/true);

  struct Case {
    const char* path;
    time_t modified, accessed;  // 0: the finding has none
  } cases[] = {
      {"photo/a.jpg", 1262304000, 1262390400},  // 2010-01-01, 2010-01-02
      {"photo/deep/b.jpg", 946684800, 0},       // access time unknown
      {"c.txt", 0, 0},                          // no times: the time of recovery
  };
  const time_t before = std::time(nullptr);
  for (const Case& c : cases) {
    test::WriteFile(root / c.path, "x", 1);
    FoundItem item{};
    item.modificationTime = c.modified ? Filetime(c.modified) : 0;
    item.accessTime = c.accessed ? Filetime(c.accessed) : 0;
    attrs.FileWritten(root / c.path, item);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Stat st = StatOf(root / c.path);
    EXPECT_EQ(st.uid, 4321u);
    EXPECT_EQ(st.gid, 8765u);
    if (c.modified) {
      EXPECT_EQ(st.mtime, c.modified);
    } else {
      EXPECT_GE(st.mtime, before);
    }
    if (c.accessed) {
      EXPECT_EQ(st.atime, c.accessed);
    }
  }
  // Every folder on the way belongs to the user, the output folder too (it
  // was created for this recovery).
  for (const char* folder : {"", "photo", "photo/deep"}) EXPECT_EQ(StatOf(root / folder).uid, 4321u) << folder;
  EXPECT_EQ(StatOf(dir.path()).uid, 0u);  // above the output: untouched
  EXPECT_EQ(attrs.Failures(), 0u);

  // A file that was never created is skipped quietly.
  attrs.FileWritten(root / "missing.bin", FoundItem{});
  EXPECT_EQ(attrs.Failures(), 0u);
}

TEST(OutputAttributes, AnOutputFolderThatExistedKeepsItsOwnerAndNoOwnerMeansNoChange) {
  test::TempDir dir("output-attrs-keep");
  const fs::path root = dir / "out";
  fs::create_directories(root / "sub");
  const Stat rootBefore = StatOf(root);
  {
    OutputAttributes attrs(root, OutputOwner{true, 4321, 8765}, /*rootCreated=*/false);
    if (::geteuid() == 0) {
      test::WriteFile(root / "sub/f", "x", 1);
      attrs.FileWritten(root / "sub/f", FoundItem{});
      EXPECT_EQ(StatOf(root / "sub").uid, 4321u);
    }
    EXPECT_EQ(StatOf(root).uid, rootBefore.uid);
  }
  OutputAttributes none(root, OutputOwner{}, /*rootCreated=*/true);
  test::WriteFile(root / "g", "x", 1);
  none.FileWritten(root / "g", FoundItem{});
  EXPECT_EQ(StatOf(root / "g").uid, ::geteuid());
}

TEST(OutputAttributes, TheSudoUserComesFromTheEnvironmentOnlyForRoot) {
  struct Case {
    const char* uid;
    const char* gid;
    bool set;
  } cases[] = {
      {"1000", "1000", true}, {nullptr, "1000", false}, {"1000", nullptr, false}, {"", "1000", false},
      {"10x", "1000", false}, {"-1", "1000", false},    {"4294967295", "1", false}, {"4294967294", "0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uid ? c.uid : "(unset)") + " " + (c.gid ? c.gid : "(unset)"));
    c.uid ? setenv("SUDO_UID", c.uid, 1) : unsetenv("SUDO_UID");
    c.gid ? setenv("SUDO_GID", c.gid, 1) : unsetenv("SUDO_GID");
    OutputOwner o = OutputOwnerFromEnvironment();
    EXPECT_EQ(o.set, c.set && ::geteuid() == 0);
    if (o.set) {
      EXPECT_EQ(std::to_string(o.uid), c.uid);
    }
  }
  unsetenv("SUDO_UID");
  unsetenv("SUDO_GID");
}

}  // namespace
