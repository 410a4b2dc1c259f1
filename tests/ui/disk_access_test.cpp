// Whether the disk page must say that disks need more rights: decided from
// what opening each disk of the disk table gives.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/disk_access.h"
#include "platform/disk_table.h"
#include "tests/support/test_support.h"
#include "tests/ui/language_folder.h"

namespace nuvarin::app {
namespace {

namespace fs = std::filesystem;

// Registers the shared language-folder environment for this test program as well.
const auto* const kLanguageFolder = ::testing::AddGlobalTestEnvironment(new test::LanguageFolder);

// A disk table of sda and sdb whose device nodes are small files.
class FakeDisks : public ::testing::Test {
 protected:
  // Each fake disk gets a sysfs block entry with dev "8:0" and size "8", plus a 4096-byte
  // zero-filled file as its device node. Pointing both roots at these trees makes the disk table
  // list sda and sdb.
  void SetUp() override {
    const fs::path sys = dir_ / "sys", dev = dir_ / "dev";
    fs::create_directories(dev);
    for (const char* name : {"sda", "sdb"}) {
      fs::create_directories(sys / "block" / name);
      std::ofstream(sys / "block" / name / "dev") << "8:0\n";
      std::ofstream(sys / "block" / name / "size") << "8\n";
      std::ofstream(dev / name) << std::string(4096, '\0');
    }
    platform::SetSysfsRoot(sys);
    platform::SetDevRoot(dev);
  }
  // Clears both overrides so that no later test sees the fake trees.
  void TearDown() override {
    platform::SetSysfsRoot({});
    platform::SetDevRoot({});
  }
  test::TempDir dir_{"disk-access"};
};

TEST_F(FakeDisks, RightsAreMissingOnlyWhenNothingOpensAndSomethingIsRefused) {
  struct Case {
    const char* name;
    std::map<std::string, int> errors;  // by disk name; missing: opens
    int opened, denied;
    bool needsRights;
  };
  // ENOMEDIUM and ENXIO count neither as opened nor as denied. Rights are needed only when opened
  // is 0 and denied is above 0. For example, "refused and empty drive" gives 0 opened and 1
  // denied, so rights are needed, while "empty drives only" gives 0 and 0, so they are not.
  const Case cases[] = {
      {"all open", {}, 2, 0, false},
      {"one refused, one open", {{"sdb", EACCES}}, 1, 1, false},
      {"all refused", {{"sda", EACCES}, {"sdb", EPERM}}, 0, 2, true},
      {"refused and empty drive", {{"sda", EACCES}, {"sdb", ENOMEDIUM}}, 0, 1, true},
      {"empty drives only", {{"sda", ENOMEDIUM}, {"sdb", ENXIO}}, 0, 0, false},
  };
  for (const Case& c : cases) {
    // The injected probe looks up the device's file name: it returns the listed errno for that
    // disk, or 0 when the disk is not listed.
    const DiskAccess access = CheckDiskAccess([&c](const fs::path& device) {
      const auto it = c.errors.find(device.filename().string());
      return it == c.errors.end() ? 0 : it->second;
    });
    EXPECT_EQ(access.disks, 2) << c.name;
    EXPECT_EQ(access.opened, c.opened) << c.name;
    EXPECT_EQ(access.denied, c.denied) << c.name;
    EXPECT_EQ(access.NeedsRights(), c.needsRights) << c.name;
  }
  // The real probe opens the device files for reading.
  EXPECT_EQ(CheckDiskAccess().opened, 2);
  // Without an injected probe, a device file that does not exist gives ENOENT.
  EXPECT_EQ(ProbeDevice(dir_ / "dev" / "sdc"), ENOENT);
}

TEST(DiskAccess, NoDisksNeedNoRights) {
  test::TempDir dir("disk-access");
  fs::create_directories(dir / "sys" / "block");
  platform::SetSysfsRoot(dir / "sys");
  const DiskAccess access = CheckDiskAccess([](const fs::path&) { return EACCES; });
  // The sysfs root is reset before the checks run, so a failed expectation cannot leave the
  // override set for later tests.
  platform::SetSysfsRoot({});
  EXPECT_EQ(access.disks, 0);
  EXPECT_FALSE(access.NeedsRights());
}

TEST(DiskAccess, TheAdviceNamesTheWaysToStart) {
  // The advice must mention starting the program with sudo -E nuvarin-gui and must name "disk" in
  // quotes.
  const QString advice = DiskAccessAdvice();
  EXPECT_TRUE(advice.contains(QStringLiteral("sudo -E nuvarin-gui"))) << advice.toStdString();
  EXPECT_TRUE(advice.contains(QStringLiteral("\"disk\""))) << advice.toStdString();
}

}  // namespace
}  // namespace nuvarin::app
