// nuvarin-open-device, the program that runs as root: what it refuses (each
// refusal with its own message and exit status), what it hands back for a
// real block device, and a name that changes between its check and its open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "libexec/open_device.h"
#include "tests/libexec/helper_runner.h"
#include "tests/support/test_support.h"

namespace nuvarin::opendevice {
namespace {

namespace fs = std::filesystem;

TEST(OpenDeviceHelper, RefusesEverythingButOneBlockDeviceByItsOwnPath) {
  test::TempDir dir("open-device");
  test::WriteFile(dir / "card.img", std::vector<uint8_t>(4096, 0xAB));
  // These two links give the refusals for a name that is itself a link and for a path that runs
  // through a linked folder.
  fs::create_symlink("/dev/null", dir / "link");
  fs::create_directory_symlink("/dev", dir / "devlink");
  // Each case has a name, the arguments passed to the helper, the expected exit status, and a
  // fragment its message must contain.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exit;
    const char* says;
  };
  const std::string image = (dir / "card.img").string();
  const Case cases[] = {
      {"no argument", {}, kNoArgument, "no device named"},
      {"only the option", {"--direct"}, kNoArgument, "no device named"},
      {"two devices", {"/dev/null", "/dev/zero"}, kTooManyArguments, "\"/dev/zero\" follows \"/dev/null\""},
      {"an unknown option", {"--write", "/dev/null"}, kUnknownOption, "unknown option \"--write\""},
      {"a relative path", {"dev/null"}, kNotAbsolute, "not an absolute path"},
      {"an empty path", {""}, kNotAbsolute, "not an absolute path"},
      {"a \"..\" component", {"/dev/../dev/null"}, kDotComponent, "\"..\" component"},
      {"a \".\" component", {"/dev/./null"}, kDotComponent, "\"..\" component"},
      {"a name that does not exist", {(dir / "missing").string()}, kNotFound, "No such file"},
      {"a symbolic link", {(dir / "link").string()}, kSymbolicLink, "is a symbolic link"},
      {"a folder that is a link", {(dir / "devlink" / "null").string()}, kSymbolicLink,
       "passes through a symbolic link"},
      {"a regular file", {image}, kRegularFile, "is a regular file"},
      {"a character device", {"/dev/null"}, kCharacterDevice, "is a character device"},
      {"a folder", {"/dev"}, kNotBlockDevice, "is not a block device"},
      {"a control character in the name", {"/dev/\x1b[2J"}, kNotFound, "\"/dev/\\x1b[2J\""},
  };
  // Every case must fail in the same four ways: the expected exit status, a message containing the
  // case's fragment, a message that starts with the program's prefix, and no descriptor handed
  // back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::HelperRun run = test::RunHelper(c.arguments);
    EXPECT_EQ(run.exit, c.exit) << run.errors;
    EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
    // An rfind at position 0 that returns 0 means the message starts with the prefix.
    EXPECT_EQ(run.errors.rfind("nuvarin-open-device: ", 0), 0u) << run.errors;
    EXPECT_TRUE(run.fds.empty());
  }
}

TEST(OpenDeviceArguments, TheOptionComesBeforeTheDevice) {
  // The same Request is reused across calls, so each parse must set every field itself.
  Request r;
  EXPECT_EQ(ParseArguments({"--direct", "/dev/sdb"}, r).exit, kSent);
  EXPECT_TRUE(r.direct);
  EXPECT_EQ(r.device, "/dev/sdb");
  EXPECT_EQ(ParseArguments({"--direct", "--direct", "/dev/sdb1"}, r).exit, kSent);
  EXPECT_EQ(r.device, "/dev/sdb1");
  EXPECT_EQ(ParseArguments({"/dev/sdb"}, r).exit, kSent);
  // direct was true after the first call, so a parse without the option must clear it.
  EXPECT_FALSE(r.direct);
  EXPECT_EQ(ParseArguments({"/dev/sdb", "--direct"}, r).exit, kTooManyArguments);
  // Doubled slashes pass, and ".." is refused only as a whole component: "/dev/..sdb" is accepted.
  // A path of 5000 slashes passes the text checks and fails later as not found.
  EXPECT_EQ(CheckPathText("//dev//sdb").exit, kSent);
  EXPECT_EQ(CheckPathText("/dev/sdb/..").exit, kDotComponent);
  EXPECT_EQ(CheckPathText("/dev/..sdb").exit, kSent);
  EXPECT_EQ(CheckPathText(std::string(5000, '/')).exit, kNotFound);
}

// The tests below need a real block device: a loop device of their own.
class WithLoopDevice : public ::testing::Test {
 protected:
  // One loop device serves the whole suite. It lives in static pointers that are created here and
  // deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("open-device-loop");
    test::WriteFile(*dir_ / "disk.img", test::NumberedSectors());
    loop_ = new test::LoopDevice(*dir_ / "disk.img");
  }
  static void TearDownTestSuite() {
    delete loop_;
    delete dir_;
  }
  // Making the loop device can fail. When it does, device is empty and every test is skipped with
  // the reason that was recorded.
  void SetUp() override {
    if (loop_->device.empty()) GTEST_SKIP() << loop_->why;
  }
  static std::string Device() { return loop_->device; }
  static inline test::TempDir* dir_ = nullptr;
  static inline test::LoopDevice* loop_ = nullptr;
};

TEST_F(WithLoopDevice, HandsBackReadOnlyDescriptorsOfThatDevice) {
  struct stat named {};
  ASSERT_EQ(::stat(Device().c_str(), &named), 0);
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "--direct" : "plain");
    std::vector<std::string> arguments = {Device()};
    // --direct must come before the device, as ParseArguments requires.
    if (direct) arguments.insert(arguments.begin(), "--direct");
    test::HelperRun run = test::RunHelper(arguments);
    ASSERT_EQ(run.exit, kSent) << run.errors;
    EXPECT_EQ(run.errors, "");
    // A plain run returns one descriptor. With --direct a second one follows, and only index 1 may
    // carry O_DIRECT.
    ASSERT_EQ(run.fds.size(), direct ? 2u : 1u);
    for (size_t i = 0; i < run.fds.size(); ++i) {
      const int fd = run.fds[i];
      struct stat st {};
      ASSERT_EQ(::fstat(fd, &st), 0);
      EXPECT_TRUE(S_ISBLK(st.st_mode));
      EXPECT_EQ(st.st_rdev, named.st_rdev);
      const int flags = ::fcntl(fd, F_GETFL);
      EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
      EXPECT_EQ((flags & O_DIRECT) != 0, i == 1) << "descriptor " << i;
      EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      // Reads the device's own bytes; writing is impossible.
      alignas(4096) static char buffer[4096];
      ASSERT_EQ(::pread(fd, buffer, sizeof buffer, 4096), 4096);
      EXPECT_STREQ(buffer, "sector 8");
      // The descriptor is read-only, so the write fails with EBADF.
      EXPECT_EQ(::pwrite(fd, buffer, 512, 0), -1);
      EXPECT_EQ(errno, EBADF);
    }
  }
}

TEST_F(WithLoopDevice, SendsNothingWhereStandardOutputIsNoSocket) {
  // With false, standard output is not a socket, so the helper must stop with kNoSocket.
  test::HelperRun run = test::RunHelper({Device()}, false);
  EXPECT_EQ(run.exit, kNoSocket);
  EXPECT_NE(run.errors.find("not a Unix socket"), std::string::npos) << run.errors;
}

// OpenCheckedDevice runs the case's change between its check and its open. The checked name is a
// block node in a temporary folder with the loop device's number; making it with mknod needs
// privilege.
TEST_F(WithLoopDevice, RefusesANameChangedBetweenTheCheckAndTheOpen) {
  struct stat named {};
  ASSERT_EQ(::stat(Device().c_str(), &named), 0);
  test::TempDir dir("open-device-swap");
  const fs::path name = dir / "disk";
  auto makeNode = [&](const fs::path& at, dev_t rdev) {
    return ::mknod(at.c_str(), S_IFBLK | 0600, rdev) == 0;
  };
  struct Case {
    const char* name;
    std::function<void()> change;  // runs between the check and the open
    int exit;
  };
  const Case cases[] = {
      {"unchanged", [] {}, kSent},
      {"a regular file", [&] { test::WriteFile(dir / "other", std::vector<uint8_t>(512, 0));
                                 fs::rename(dir / "other", name); }, kSwapped},
      {"another block device", [&] { ASSERT_TRUE(makeNode(dir / "other", makedev(major(named.st_rdev), minor(named.st_rdev) + 1)));
                                      fs::rename(dir / "other", name); }, kSwapped},
      {"the same device as a new node", [&] { ASSERT_TRUE(makeNode(dir / "other", named.st_rdev));
                                               fs::rename(dir / "other", name); }, kSwapped},
      {"a link to the checked node", [&] { fs::rename(name, dir / "moved");
                                            fs::create_symlink(dir / "moved", name); }, kSwapped},
      {"gone", [&] { fs::remove(name); }, kSwapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Leftovers from the previous case are removed first. ec absorbs the error for names that do
    // not exist.
    for (const char* n : {"disk", "other", "moved"}) fs::remove(dir / n, ec);
    ASSERT_TRUE(makeNode(name, named.st_rdev)) << std::strerror(errno);
    Request request;
    request.device = name.string();
    std::vector<int> fds;
    const Outcome outcome = OpenCheckedDevice(request, fds, c.change);
    EXPECT_EQ(outcome.exit, c.exit) << outcome.message;
    // A swapped case must return no descriptor. The unchanged case returns exactly one, because
    // request.direct stays false.
    if (c.exit == kSwapped) {
      EXPECT_NE(outcome.message.find("changed between the check and the open"), std::string::npos);
      EXPECT_TRUE(fds.empty());
    } else {
      EXPECT_EQ(fds.size(), 1u);
    }
    for (int fd : fds) ::close(fd);
  }
}

}  // namespace
}  // namespace nuvarin::opendevice
