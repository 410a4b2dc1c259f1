// Disk health from smartctl's JSON report: recorded reports of healthy and
// failing ATA and NVMe disks and of devices smartctl cannot ask, the program
// runner underneath, and smartctl on this machine's own disks.
#include "disks/disk_health.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/error_codes.h"
#include "platform/run_program.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace nuvarin;

namespace {

std::string Sample(const std::string& name) {
  auto bytes = test::ReadFile(fs::path(NUVARIN_SOURCE_DIR) / "tests/disks/smartctl" / name);
  return std::string(bytes.begin(), bytes.end());
}

using Count = std::optional<uint64_t>;

TEST(DiskHealth, ReadsSmartctlReportsOfHealthyAndFailingDisks) {
  struct Case {
    const char* file;
    bool answered;
    bool failing;
    Count reallocated, pending, uncorrectable, hours;
    const char* text;  // part of the line shown to people
  };
  const Case cases[] = {
      {"ata_healthy.json", true, false, 0, 0, 0, 12345,
       "healthy (reallocated 0, pending 0, uncorrectable 0, 12345 hours on)"},
      // Offline_Uncorrectable (198) counts, not Reported_Uncorrect (187).
      {"ata_failing.json", true, true, 136, 24, 24, 27410,
       "FAILING (reallocated 136, pending 24, uncorrectable 24, 27410 hours on)"},
      // No pending or uncorrectable counts; the self-assessment alone fails it;
      // the hours come from the attribute when smartctl gives no summary.
      {"ata_self_assessment_failed.json", true, true, 0, std::nullopt, std::nullopt, 90000,
       "FAILING (reallocated 0, pending ?, uncorrectable ?, 90000 hours on, the disk's own self-assessment failed)"},
      {"nvme_healthy.json", true, false, std::nullopt, std::nullopt, 0, 4021, "healthy ("},
      {"nvme_media_errors.json", true, true, std::nullopt, std::nullopt, 17, 18776, "uncorrectable 17"},
      {"no_device_type.json", false, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "unknown (/dev/vda: Unable to detect device type)"},
      {"usb_bridge_unknown.json", false, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "Unknown USB bridge"},
      {"smart_disabled.json", false, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "SMART Disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    DiskHealth h = ParseSmartctlJson(Sample(c.file));
    EXPECT_EQ(h.answered, c.answered) << h.why;
    EXPECT_EQ(h.Failing(), c.failing);
    EXPECT_EQ(h.reallocated, c.reallocated);
    EXPECT_EQ(h.pending, c.pending);
    EXPECT_EQ(h.uncorrectable, c.uncorrectable);
    EXPECT_EQ(h.powerOnHours, c.hours);
    EXPECT_NE(DiskHealthText(h).find(c.text), std::string::npos) << DiskHealthText(h);
  }
  DiskHealth nvme = ParseSmartctlJson(Sample("nvme_healthy.json"));
  EXPECT_EQ(nvme.model, "EXAMPLE NVME SSD 512GB");
  EXPECT_EQ(nvme.protocol, "NVMe");
}

TEST(DiskHealth, OutputThatIsNotAReportSaysSo) {
  const char* inputs[] = {"", "smartctl: command not found", "[1, 2]", "{\"smartctl\": 5}",
                          "{\"device\": {}}", "{\"smartctl\": {\"exit_status\": 0}, \"smart_status\": {\"passed\": 1}, "
                                              "\"ata_smart_attributes\": {\"table\": [{\"id\": 5, \"raw\": 7}]}}"};
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    DiskHealth h = ParseSmartctlJson(input);
    // Wrong types never count as figures.
    EXPECT_FALSE(h.reallocated.has_value());
    EXPECT_FALSE(h.passed.has_value());
    EXPECT_FALSE(h.Failing());
    if (!h.answered) {
      EXPECT_FALSE(h.why.empty());
    }
  }
}

TEST(RunProgram, ReturnsOutputAndExitStatusAndEndsAChildThatTakesTooLong) {
  auto r = platform::RunProgram({"sh", "-c", "echo out; echo err >&2; exit 3"}, 10000);
  EXPECT_EQ(r.startError, 0);
  EXPECT_EQ(r.output, "out\n");
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_FALSE(r.timedOut);

  EXPECT_EQ(platform::RunProgram({"nuvarin-no-such-program"}, 1000).startError, kErrFileNotFound);

  // A child (and what it started) that outlives the limit is ended.
  const auto start = std::chrono::steady_clock::now();
  r = platform::RunProgram({"sh", "-c", "echo started; sleep 30 & sleep 30"}, 300);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.output, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  r = platform::RunProgram({"sh", "-c", "head -c 100000 /dev/zero"}, 10000, 1000);
  EXPECT_EQ(r.output.size(), 1000u);
  EXPECT_EQ(r.exitStatus, 0);
}

// This machine's disks, as far as smartctl can ask them: a disk that answers
// gives its figures; one that does not says why.
TEST(DiskHealth, SmartctlOnThisMachinesDisks) {
  if (!test::HaveTool("smartctl")) GTEST_SKIP() << "smartctl (smartmontools) is not installed";
  size_t answered = 0, asked = 0;
  for (const auto& entry : fs::directory_iterator("/sys/block")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0) continue;
    if (!fs::exists("/dev/" + name)) continue;
    ++asked;
    DiskHealth h = QueryDiskHealth("/dev/" + name);
    SCOPED_TRACE(name + ": " + DiskHealthText(h));
    if (h.answered) {
      ++answered;
      EXPECT_TRUE(h.passed.has_value() || h.reallocated || h.uncorrectable);
    } else {
      EXPECT_FALSE(h.why.empty());
    }
  }
  if (answered == 0) GTEST_SKIP() << "none of the " << asked << " disks here answers SMART questions";
}

}  // namespace
