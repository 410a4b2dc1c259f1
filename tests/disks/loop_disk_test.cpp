// Discovery, targets, guards and imaging on real loop disks: a disk image
// partitioned by sfdisk (NTFS, a gap, FAT32, free space after) and a blank one.
#include <gtest/gtest.h>

#include <algorithm>

#include "disks/area_resolver.h"
#include "disks/disk_map.h"
#include "disks/image_copier.h"
#include "platform/device_monitor.h"
#include "platform/error_codes.h"
#include "platform/volume.h"
#include "tests/disks/loop_disk.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace nuvarin;

namespace {

// Each test gets the image built once for the whole suite, attached to a loop device with its
// partitions known to the kernel; the `loop_` member detaches it again when the test object goes.
class LoopDisks : public ::testing::Test {
 protected:
  // Every test of the suite shares one image made by a fixture script. A nonzero exit fails the
  // suite's setup and shows the script's output.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("disks-loop");
    image_ = dir_->path() / "disk.img";
    auto r = test::RunCommand(test::FixtureScript("disks_make_partitioned.sh").string() + " " +
                              test::ShellQuote(image_.string()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  // Pairs with SetUpTestSuite. The pointer is reset so it does not dangle once the suite is over.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // `partitions` is true so that `Partition(1)` and `Partition(2)` exist as devices for the tests.
  void SetUp() override { ASSERT_TRUE(loop_.Attach(image_, true)); }

  // The records of our loop disk in a fresh map, and its disk number.
  std::vector<PartitionRecord> OurRecords(DiskMap& map, int32_t& disk) {
    // This is EXPECT rather than ASSERT because gtest's ASSERT cannot return from a function that
    // yields a value.
    EXPECT_NE(map.EnumerateDisks(), 0);
    // `disk` stays -1 when our device is missing from the map. The lookup below then misses and an
    // empty vector comes back, which callers catch with their size checks.
    disk = -1;
    for (const auto& d : map.Disks()) {
      if (d.devicePath == loop_.device()) disk = d.diskNumber;
    }
    auto it = map.Records().find(disk);
    return it == map.Records().end() ? std::vector<PartitionRecord>{} : it->second;
  }

  static test::TempDir* dir_;
  static fs::path image_;
  test::LoopDisk loop_;
};
test::TempDir* LoopDisks::dir_ = nullptr;
fs::path LoopDisks::image_;

// Another program attached an image, told the kernel its partitions and
// detached it without removing them: the entries stay on the loop device,
// and adding the partitions of the next image there fails. The helper brings
// them in line with the new table instead of failing.
TEST(LoopDiskHelper, SurvivesPartitionEntriesLeftOnTheDevice) {
  test::TempDir dir("disks-stale");
  const fs::path three = dir.path() / "three.img", one = dir.path() / "one.img";
  // Both images are 8 MiB (16384 sectors). "three" has dos partitions of 2048 sectors at 2048,
  // 4096 and 6144. "one" has a single partition of 8192 sectors at 2048, spanning sectors
  // 2048..10239, so it overlaps all three old entries.
  auto r = test::RunCommand("truncate -s 8M " + test::ShellQuote(three.string()) + " " +
                            test::ShellQuote(one.string()) + " && printf 'label: dos\\n2048,2048\\n4096,2048\\n"
                            "6144,2048\\n' | sfdisk -q " + test::ShellQuote(three.string()) +
                            " && printf 'label: dos\\n2048,8192\\n' | sfdisk -q " + test::ShellQuote(one.string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Leave three partition entries behind on a free loop device.
  r = test::RunCommand("losetup -f --show " + test::ShellQuote(three.string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // `losetup --show` prints the device path and a newline; only the first line is kept.
  const std::string device = r.output.substr(0, r.output.find('\n'));
  const std::string name = fs::path(device).filename().string();
  // Detaching without `partx -d` is what leaves the entries behind.
  r = test::RunCommand("partx -a " + device + " && losetup -d " + device);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // `/sys/block/<name>/<name>p1` exists while the kernel holds that partition entry.
  const fs::path sys = fs::path("/sys/block") / name;
  // The guard sits before the skip, so the entries are cleared on every way out of the test,
  // including a skip or a failed ASSERT.
  struct ClearEntries {
    std::string device;
    ~ClearEntries() { test::RunCommand("partx -d " + device + " 2>/dev/null"); }
  } clear{device};
  if (!fs::exists(sys / (name + "p1"))) GTEST_SKIP() << "this kernel removed the entries on detaching";

  test::LoopDisk loop;
  // This attaches to that same device by name. Its first `partx -a` is refused, so Attach clears
  // the entries and adds them again.
  ASSERT_TRUE(loop.Attach(one, true, device));
  EXPECT_TRUE(fs::exists(sys / (name + "p1")));
  // sysfs gives the size in 512-byte sectors: 8192 is the partition of "one", not the 2048 of the
  // old entries.
  auto size = test::ReadFile(sys / (name + "p1") / "size");
  EXPECT_EQ(std::string(size.begin(), size.end()), "8192\n");
  EXPECT_FALSE(fs::exists(sys / (name + "p2")));
  EXPECT_FALSE(fs::exists(sys / (name + "p3")));
  // Detach runs `partx -d` here because Attach was asked for partitions.
  loop.Detach();
  EXPECT_FALSE(fs::exists(sys / (name + "p1")));
}

TEST_F(LoopDisks, ListsPartitionsGapsFileSystemsAndLabels) {
  DiskMap map;
  int32_t disk = -1;
  auto records = OurRecords(map, disk);
  ASSERT_GE(disk, 0) << loop_.device() << " is not in the disk list";
  // The four records are NTFS, the gap after it, FAT32, and the free space to the end of the disk.
  ASSERT_EQ(records.size(), 4u);
  struct Want {
    RecordKind kind;
    uint64_t first, count;
    const char* fs;
    const char* label;
    uint8_t type;
    int32_t number;
  } want[] = {
      {RecordKind::kVolume, 2048, 40960, "NTFS", "NTVOL", kTypeNtfs, 1},
      {RecordKind::kGap, 43008, 32768, "", "", 0, 0},
      {RecordKind::kVolume, 75776, 69632, "FAT32", "FATVOL", kTypeFat32, 2},
      {RecordKind::kGap, 145408, 59392, "", "", 0, 0},
  };
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].kind, want[i].kind);
    EXPECT_EQ(records[i].firstSector, want[i].first);
    EXPECT_EQ(records[i].sectorCount, want[i].count);
    EXPECT_EQ(records[i].fileSystem, want[i].fs);
    EXPECT_EQ(records[i].label, want[i].label);
    // Gaps carry an empty file system and label, type 0 and partition number 0. The sectors chain:
    // 2048+40960=43008, 43008+32768=75776, 75776+69632=145408, and 145408+59392=204800, the size
    // checked below.
    EXPECT_EQ(records[i].type, want[i].type);
    EXPECT_EQ(records[i].partitionNumber, want[i].number);
    EXPECT_EQ(records[i].diskNumber, disk);
  }
  EXPECT_EQ(records[0].devicePath, loop_.Partition(1));
  EXPECT_EQ(records[2].devicePath, loop_.Partition(2));
  // Numbers run on from the records of the disks before ours.
  for (size_t i = 1; i < records.size(); ++i) EXPECT_EQ(records[i].letter, records[0].letter + i);
  EXPECT_FALSE(map.Disk(disk)->removable);
  // 204800 sectors of 512 bytes is 100 MiB.
  EXPECT_EQ(map.Disk(disk)->sizeBytes, 204800u * 512);
}

TEST_F(LoopDisks, ABlankDiskIsOneWholeDiskRecord) {
  test::TempDir dir("disks-blank");
  // 8 MiB is 16384 sectors. The image has no partition table, so it is attached without
  // partitions.
  ASSERT_EQ(test::RunCommand("truncate -s 8M " + (dir / "blank.img").string()).exitCode, 0);
  test::LoopDisk blank;
  ASSERT_TRUE(blank.Attach(dir / "blank.img", false));
  DiskMap map;
  ASSERT_NE(map.EnumerateDisks(), 0);
  int32_t disk = -1;
  for (const auto& d : map.Disks()) {
    if (d.devicePath == blank.device()) disk = d.diskNumber;
  }
  ASSERT_GE(disk, 0);
  auto it = map.Records().find(disk);
  ASSERT_NE(it, map.Records().end());
  ASSERT_EQ(it->second.size(), 1u);
  const auto& r = it->second[0];
  EXPECT_EQ(r.kind, RecordKind::kBlankDisk);
  EXPECT_EQ(r.firstSector, 0u);
  EXPECT_EQ(r.sectorCount, 16384u);
  // 8 << 20 is 8388608 bytes, the whole image.
  EXPECT_EQ(r.totalBytes, 8u << 20);
}

TEST_F(LoopDisks, MountedVolumeHasFiguresAndGuardsItsDisk) {
  // Declared first, so it is destroyed last: the inner ext4 mount and its loop device, whose
  // backing file lies on this volume, are gone before ntfs-3g is unmounted.
  test::NtfsMount mount;
  const fs::path dir = dir_->path() / "mnt";
  ASSERT_TRUE(mount.Mount(loop_.Partition(1), dir));
  DiskMap map;
  int32_t disk = -1;
  auto records = OurRecords(map, disk);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].mountPoint, dir.string());
  EXPECT_GT(records[0].totalBytes, 0u);
  EXPECT_GT(records[0].freeBytes, 0u);
  EXPECT_LT(records[0].freeBytes, records[0].totalBytes);
  // Used bytes are derived as total minus free.
  EXPECT_EQ(records[0].usedBytes, records[0].totalBytes - records[0].freeBytes);
  std::string fsName;
  // The file does not exist; the query still succeeds for a path inside the mount.
  ASSERT_EQ(platform::FileSystemOfPath(dir / "image.img", fsName), kOk);
  EXPECT_EQ(fsName, "NTFS");  // the FUSE mount's device is probed

  ScanTarget ntfs, fat, whole;
  std::string description, error;
  // A destination folder that does not exist yet counts by its parent.
  const fs::path dest = dir / "recovered" / "here";
  // Each flag starts at the opposite of the expected result, so a step that never ran cannot pass.
  bool resolved = false, onNtfs = false, onWhole = false, onFat = true, elsewhere = true, onGap = true;
  // The resolving and the checks run in one step, so the disk numbers they use come from the same
  // table. Only the last attempt's values are tested.
  test::WithStableDiskTable([&] {
    resolved = ResolveBlockTarget(loop_.Partition(1), ntfs, description, error) &&
               ResolveBlockTarget(loop_.Partition(2), fat, description, error) &&
               ResolveBlockTarget(loop_.device(), whole, description, error);
    // Same disk as the NTFS target, moved onto the gap at sectors 43008..75775; the NTFS folder
    // lies outside it.
    ScanTarget gap = ntfs;
    gap.startSector = records[1].firstSector;
    gap.sectorCount = records[1].sectorCount;
    onNtfs = DestinationOnScannedArea(ntfs, dest);
    onWhole = DestinationOnScannedArea(whole, dest);
    onFat = DestinationOnScannedArea(fat, dest);
    elsewhere = DestinationOnScannedArea(ntfs, dir_->path() / "elsewhere");
    onGap = DestinationOnScannedArea(gap, dest);
  });
  ASSERT_TRUE(resolved) << error;
  EXPECT_TRUE(onNtfs);
  EXPECT_TRUE(onWhole);
  EXPECT_FALSE(onFat);
  EXPECT_FALSE(elsewhere);
  EXPECT_FALSE(onGap);

  // The copier itself never writes an image into the area it copies.
  ImageCopier copier;
  // These start at kOk so that a step that never ran fails both expectations.
  int32_t area = kOk, wholeDisk = kOk;
  test::WithStableDiskTable([&] {
    std::string ignored;
    // The target is resolved again on each attempt because the disk index can change between
    // attempts.
    ResolveBlockTarget(loop_.Partition(1), ntfs, description, ignored);
    area = CreateImage(copier, ntfs.diskIndex, ntfs.startSector, ntfs.sectorCount, dir / "self.img", nullptr);
    // A start and count of 0 and 0 stand for the whole disk here, which contains the NTFS volume
    // holding `self.img`.
    wholeDisk = CreateImage(copier, ntfs.diskIndex, 0, 0, dir / "self.img", nullptr);
  });
  EXPECT_EQ(area, kErrInvalidParameter);
  EXPECT_EQ(wholeDisk, kErrInvalidParameter);
  // The refusal comes before the output file is created.
  EXPECT_FALSE(fs::exists(dir / "self.img"));

  // A file system whose image file lies on the NTFS volume, mounted through
  // a loop device: writing there writes to the NTFS partition too.
  ASSERT_TRUE(test::HaveTool("mkfs.ext4")) << "mkfs.ext4 (e2fsprogs) is needed";
  const fs::path inner = dir / "inner.img";
  ASSERT_EQ(
      test::RunCommand("truncate -s 4M " + inner.string() + " && mkfs.ext4 -q -F " + inner.string()).exitCode,
      0);
  test::LoopDisk innerLoop;
  ASSERT_TRUE(innerLoop.Attach(inner, false));
  const fs::path innerDir = dir_->path() / "inner";
  fs::create_directories(innerDir);
  // Declared after `innerLoop`, so the ext4 volume is unmounted before its loop device is
  // detached.
  struct Unmount {
    fs::path dir;
    bool mounted = false;
    ~Unmount() {
      if (mounted) test::RunCommand("umount " + test::ShellQuote(dir.string()));
    }
  } unmount{innerDir};
  auto r =
      test::RunCommand("mount -t ext4 " + innerLoop.device() + " " + test::ShellQuote(innerDir.string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The flag is set only after mount succeeded, so the guard never unmounts a folder that was not
  // mounted.
  unmount.mounted = true;
  bool innerOnNtfs = false, innerOnFat = true;
  test::WithStableDiskTable([&] {
    std::string ignored;
    ResolveBlockTarget(loop_.Partition(1), ntfs, description, ignored);
    ResolveBlockTarget(loop_.Partition(2), fat, description, ignored);
    // `innerDir` is on an ext4 volume whose loop device reads a file on partition 1. The check
    // follows that chain to the NTFS target.
    innerOnNtfs = DestinationOnScannedArea(ntfs, innerDir / "out");
    innerOnFat = DestinationOnScannedArea(fat, innerDir / "out");
  });
  EXPECT_TRUE(innerOnNtfs);
  EXPECT_FALSE(innerOnFat);
}

TEST_F(LoopDisks, TargetsByDeviceAndByNumber) {
  DiskMap map;
  int32_t disk = -1;
  std::vector<PartitionRecord> records;
  ScanTarget t, byNumber, whole;
  std::string description, numberDescription, error;
  bool partOk = false, numberOk = false, wholeOk = false;
  test::WithStableDiskTable([&] {
    records = OurRecords(map, disk);
    // Returning early leaves the flags false; the asserts below then fail unless a later attempt
    // succeeds.
    if (records.size() != 4) return;
    partOk = ResolveBlockTarget(loop_.Partition(2), t, description, error);
    // The gap's record number is given as a decimal string; for example, letter 5 would be passed
    // as "5".
    numberOk = ResolveBlockTarget(std::to_string(records[1].letter), byNumber, numberDescription, error);
    std::string wholeDescription;
    wholeOk = ResolveBlockTarget(loop_.device(), whole, wholeDescription, error);
  });
  ASSERT_EQ(records.size(), 4u);
  ASSERT_TRUE(partOk && numberOk && wholeOk) << error;
  EXPECT_EQ(t.diskIndex, static_cast<uint32_t>(disk));
  // These are the FAT32 partition's sectors, 75776 for 69632.
  EXPECT_EQ(t.startSector, 75776u);
  EXPECT_EQ(t.sectorCount, 69632u);
  EXPECT_EQ(t.driveLetter, records[2].letter);
  EXPECT_FALSE(t.IsImage());
  EXPECT_NE(description.find(loop_.Partition(2)), std::string::npos);

  EXPECT_EQ(byNumber.startSector, 43008u);  // the gap
  EXPECT_EQ(byNumber.sectorCount, 32768u);
  EXPECT_NE(numberDescription.find("unallocated"), std::string::npos);

  EXPECT_EQ(whole.diskIndex, static_cast<uint32_t>(disk));
  EXPECT_EQ(whole.startSector, 0u);
  // The whole-disk target starts at 0 and covers all 204800 sectors.
  EXPECT_EQ(whole.sectorCount, 204800u);

  EXPECT_FALSE(ResolveBlockTarget("/dev/nuvarin-no-such-disk", t, description, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(ResolveBlockTarget("99999", t, description, error));
  // A number that matches no record fails, and its message names `nuvarin disks`.
  EXPECT_NE(error.find("nuvarin disks"), std::string::npos);
  // A plain file is no block target (the caller opens it as an image).
  EXPECT_FALSE(ResolveBlockTarget(image_.string(), t, description, error));
  // The empty error tells "not a block device" apart from a failure.
  EXPECT_TRUE(error.empty());
}

TEST_F(LoopDisks, ImageOfAPartitionIsByteIdentical) {
  DiskMap map;
  int32_t disk = -1;
  auto records = OurRecords(map, disk);
  ASSERT_GE(disk, 0);
  const fs::path out = dir_->path() / "fat.img";
  ImageCopier c;
  int32_t rc = -1;
  test::WithStableDiskTable([&] {
    // Each attempt refreshes `disk`, because another test may have renumbered the disks.
    OurRecords(map, disk);
    rc = CreateImage(c, static_cast<uint32_t>(disk), 75776, 69632, out, nullptr);
  });
  ASSERT_EQ(rc, kOk);
  auto whole = test::ReadFile(image_);
  // The partition runs from byte 75776*512=38797312 for 69632*512=35651584 bytes (34 MiB).
  std::vector<uint8_t> want(whole.begin() + 75776 * 512, whole.begin() + (75776 + 69632) * 512);
  EXPECT_TRUE(test::ReadFile(out) == want);
  // Through the partition's own device as well.
  ASSERT_EQ(CreateImageFromPath(c, loop_.Partition(2), 0, 0, out, nullptr), kOk);
  EXPECT_TRUE(test::ReadFile(out) == want);
  EXPECT_EQ(test::ReadFile(image_), whole);  // the source was not written
}

TEST_F(LoopDisks, MonitorSeesPartitionsComeAndGo) {
  platform::DeviceMonitor monitor;
  // The monitor is started before the partition changes, so both events can be seen.
  ASSERT_EQ(monitor.Start(), kOk);
  // Deleting the entries removes p1; adding them back makes it arrive again.
  ASSERT_EQ(test::RunCommand("partx -d " + loop_.device()).exitCode, 0);
  ASSERT_EQ(test::RunCommand("partx -a " + loop_.device()).exitCode, 0);
  std::vector<platform::DeviceEvent> events;
  const std::string p1 = fs::path(loop_.Partition(1)).filename().string();
  // Up to 40 polls of 50 ms, about two seconds, stopping at the first poll after which p1's
  // arrival is in `events`.
  for (int i = 0; i < 40; ++i) {
    monitor.Poll(50, events);
    auto arrivals = std::count_if(events.begin(), events.end(), [&](const platform::DeviceEvent& e) {
      return e.name == p1 && e.change == platform::DeviceEvent::Change::kArrival;
    });
    if (arrivals > 0) break;
  }
  auto count = [&](platform::DeviceEvent::Change change) {
    return std::count_if(events.begin(), events.end(),
                         [&](const platform::DeviceEvent& e) { return e.name == p1 && e.change == change; });
  };
  // Exactly one removal and one arrival: no duplicate events for the same change.
  EXPECT_EQ(count(platform::DeviceEvent::Change::kRemoval), 1);
  EXPECT_EQ(count(platform::DeviceEvent::Change::kArrival), 1);
  for (const auto& e : events) {
    if (e.name == p1) {
      // Every event for p1 carries the partition device type.
      EXPECT_EQ(e.devType, "partition");
    }
  }
}

}  // namespace
