// Asking for a disk the user may not read, with stand-ins for pkexec: how each
// answer of pkexec and of the helper is taken, what a grant hands out, when a
// grant stops holding, and the opens of an unprivileged process that fall
// back to the grant. The real pkexec and polkit are exercised by
// tests/libexec/polkit_real_test.sh.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/device_permission.h"
#include "platform/disk_table.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "tests/libexec/helper_runner.h"
#include "tests/support/test_support.h"

namespace nuvarin::platform {
namespace {

namespace fs = std::filesystem;

class DevicePermission : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("device-permission");
    test::WriteFile(*dir_ / "disk.img", test::NumberedSectors());
    loop_ = new test::LoopDevice(*dir_ / "disk.img");
  }
  static void TearDownTestSuite() {
    ForgetDevicePermissions();
    delete loop_;
    delete dir_;
  }
  void SetUp() override {
    if (loop_->device.empty()) GTEST_SKIP() << loop_->why;
    SetOpenDeviceHelper(test::OpenDeviceHelper());
    count_ = *dir_ / ("runs-" + std::to_string(++serial_));
  }
  void TearDown() override {
    ForgetDevicePermissions();
    SetPermissionLauncher({});
    SetOpenDeviceHelper({});
    SetSysfsRoot({});
  }
  // A stand-in for pkexec: counts its runs in count_, then does `body`
  // ("$@" is the helper and its arguments).
  fs::path Launcher(const std::string& body) {
    const fs::path script = *dir_ / ("launcher-" + std::to_string(++serial_));
    std::ofstream(script) << "#!/bin/sh\necho run >> " << test::ShellQuote(count_.string()) << "\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  int Runs() {
    std::ifstream in(count_);
    int n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
  }
  static std::string Device() { return loop_->device; }
  static std::string ReadAt(int fd, uint64_t offset) {
    alignas(4096) static char buffer[4096];
    if (::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset)) != 4096) return "(unreadable)";
    return buffer;
  }
  static inline test::TempDir* dir_ = nullptr;
  static inline test::LoopDevice* loop_ = nullptr;
  static inline int serial_ = 0;
  fs::path count_;
};

TEST_F(DevicePermission, EachAnswerIsTakenForWhatItIs) {
  const std::string notAuthorized =
      "echo 'Error executing command as another user: Not authorized' >&2; echo >&2; "
      "echo 'This incident has been reported.' >&2; exit 127";
  // A helper that answers with something it must not: a writable regular file.
  const std::string writableFile =
      "exec /usr/bin/python3 -c 'import os, socket; s = socket.socket(fileno=1); "
      "fd = os.open(\"" + (*dir_ / "disk.img").string() + "\", os.O_RDWR); "
      "socket.send_fds(s, [b\"R\"], [fd])'";
  struct Case {
    const char* name;
    std::string body;
    int32_t code;
    const char* problem;  // part of PermissionProblem; "" for none
  };
  const Case cases[] = {
      {"allowed", "exec \"$@\"", kOk, ""},
      {"not authorized", notAuthorized, kErrPermissionRefused, ""},
      {"dialog dismissed", "echo 'Error executing command as another user: Request dismissed' >&2; exit 126",
       kErrPermissionRefused, ""},
      {"no authentication agent",
       "echo \"Error creating textual authentication agent: Error opening current controlling terminal for the "
       "process (\\`/dev/tty'): No such device or address\" >&2; exit 127",
       kErrAccessDenied, "textual authentication agent"},
      {"no polkit daemon",
       "echo 'Error getting authority: Error initializing authority: Could not connect' >&2; exit 127",
       kErrAccessDenied, "Error getting authority"},
      {"the helper refuses", "exec \"$1\" /dev/null", kErrAccessDenied, "is a character device"},
      {"a writable file comes back", writableFile, kErrAccessDenied, "other than a read-only descriptor"},
      {"success without a descriptor", "exit 0", kErrAccessDenied, "ended with status 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetDevicePermissions();
    SetPermissionLauncher(Launcher(c.body));
    EXPECT_EQ(RequestDevicePermission(Device()), c.code);
    const std::string problem = PermissionProblem(Device());
    if (*c.problem) {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    } else {
      EXPECT_EQ(problem, "");
    }
    FileHandle h = kInvalidHandle;
    EXPECT_EQ(OpenGrantedDevice(Device(), false, h), c.code == kOk ? kOk : kErrAccessDenied);
    Close(h);
  }
  // Nothing to ask with: no pkexec, no helper.
  SetPermissionLauncher(*dir_ / "no-pkexec");
  EXPECT_EQ(RequestDevicePermission(Device()), kErrAccessDenied);
  EXPECT_NE(PermissionProblem(Device()).find("pkexec"), std::string::npos);
  SetPermissionLauncher(Launcher("exec \"$@\""));
  SetOpenDeviceHelper(*dir_ / "no-helper");
  EXPECT_EQ(RequestDevicePermission(Device()), kErrAccessDenied);
  EXPECT_NE(PermissionProblem(Device()).find("is missing"), std::string::npos);
  EXPECT_EQ(RequestDevicePermission(*dir_ / "disk.img"), kErrAccessDenied);
}

TEST_F(DevicePermission, OneGrantServesEveryLaterOpenOfTheDevice) {
  SetPermissionLauncher(Launcher("exec \"$@\""));
  ASSERT_EQ(RequestDevicePermission(Device()), kOk) << PermissionProblem(Device());
  for (int i = 0; i < 3; ++i) {
    for (bool direct : {false, true}) {
      FileHandle h = kInvalidHandle;
      ASSERT_EQ(OpenGrantedDevice(Device(), direct, h), kOk);
      EXPECT_EQ(ReadAt(h, 512 * 100), "sector 100");
      EXPECT_EQ((::fcntl(h, F_GETFL) & O_DIRECT) != 0, direct);
      Close(h);
    }
  }
  EXPECT_EQ(Runs(), 1);
  // The kept descriptors outlive every copy handed out.
  FileHandle h = kInvalidHandle;
  ASSERT_EQ(OpenGrantedDevice(Device(), false, h), kOk);
  EXPECT_EQ(ReadAt(h, 0), "sector 0");
  Close(h);
  // Another device has no grant.
  EXPECT_EQ(OpenGrantedDevice("/dev/null", false, h), kErrAccessDenied);
}

TEST_F(DevicePermission, AGrantEndsWhenTheNameOrTheMediumChanges) {
  struct stat named {};
  ASSERT_EQ(::stat(Device().c_str(), &named), 0);
  SetPermissionLauncher(Launcher("exec \"$@\""));

  // The name leads to another device now.
  const fs::path node = *dir_ / "node";
  fs::remove(node);
  ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, named.st_rdev), 0);
  ASSERT_EQ(RequestDevicePermission(node), kOk) << PermissionProblem(node);
  FileHandle h = kInvalidHandle;
  ASSERT_EQ(OpenGrantedDevice(node, false, h), kOk);
  Close(h);
  fs::remove(node);
  ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, makedev(major(named.st_rdev), minor(named.st_rdev) + 1)), 0);
  EXPECT_EQ(OpenGrantedDevice(node, false, h), kErrAccessDenied);
  fs::remove(node);

  // Another medium in the same device: the kernel's disk sequence number
  // moved on (a fake sysfs tells so).
  ASSERT_EQ(RequestDevicePermission(Device()), kOk);
  const std::string seq = ReadSysAttribute("/sys/dev/block/" + std::to_string(major(named.st_rdev)) + ":" +
                                           std::to_string(minor(named.st_rdev)) + "/diskseq");
  if (seq.empty()) GTEST_SKIP() << "this kernel tells no disk sequence numbers";
  const fs::path sys = *dir_ / "sys";
  const fs::path dev = sys / "dev" / "block" / (std::to_string(major(named.st_rdev)) + ":" +
                                                std::to_string(minor(named.st_rdev)));
  fs::create_directories(dev);
  std::ofstream(dev / "diskseq") << seq << "\n";
  SetSysfsRoot(sys);
  ASSERT_EQ(OpenGrantedDevice(Device(), false, h), kOk);  // the same medium
  Close(h);
  std::ofstream(dev / "diskseq") << std::stoull(seq) + 1 << "\n";
  EXPECT_EQ(OpenGrantedDevice(Device(), false, h), kErrAccessDenied);
  SetSysfsRoot({});
  EXPECT_EQ(OpenGrantedDevice(Device(), false, h), kErrAccessDenied);  // and gone for good
  EXPECT_EQ(Runs(), 2);
}

// An unprivileged process: the system refuses the device, the opens of the
// whole program fall back to the grant, and asking happens once.
TEST_F(DevicePermission, OpensOfAnOrdinaryUserFallBackToTheGrant) {
  SetPermissionLauncher(Launcher("exec \"$@\""));
  const fs::path secret = *dir_ / "secret.img";
  test::WriteFile(secret, test::NumberedSectors());
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    // Each failed check writes its name to the parent.
    auto check = [&report](bool ok, const char* what) {
      if (ok) return;
      const std::string line = std::string(what) + "\n";
      if (::write(report[1], line.data(), line.size()) < 0) ::_exit(101);
    };
    const uid_t nobody = 65534;
    // Ask as root first (the launcher stands for pkexec), then drop to nobody
    // for good: keep the saved user id out of reach.
    check(DeviceNeedsPermission(Device()) == false, "root needs no permission");
    check(RequestDevicePermission(Device()) == kOk, "granted");
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
      ::_exit(100);
    check(::open(Device().c_str(), O_RDONLY) < 0 && errno == EACCES, "the system refuses the user");
    check(!DeviceNeedsPermission(Device()), "the grant holds");
    check(EnsureDeviceReadable(Device()) == kOk, "readable without asking again");
    FileHandle h = kInvalidHandle;
    check(OpenReadOnly(Device(), h) == kOk && ReadAt(h, 512 * 7) == "sector 7", "OpenReadOnly reads the device");
    Close(h);
    bool direct = false;
    check(OpenReadOnlyDirect(Device(), h, direct) == kOk && direct && ReadAt(h, 4096) == "sector 8",
          "OpenReadOnlyDirect reads past the page cache");
    Close(h);
    // A regular file the user may not read is still refused.
    check(OpenReadOnly(secret, h) == kErrAccessDenied, "a file stays refused");
    // Without the grant the device needs asking again.
    ForgetDevicePermissions();
    check(DeviceNeedsPermission(Device()), "without the grant, asking is needed");
    check(OpenReadOnly(Device(), h) == kErrAccessDenied, "without the grant, refused");
    ::_exit(0);
  }
  ::close(report[1]);
  std::string failed;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(report[0], buffer, sizeof buffer)) > 0) failed.append(buffer, static_cast<size_t>(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(failed, "");
  EXPECT_EQ(Runs(), 1);
}

}  // namespace
}  // namespace nuvarin::platform
