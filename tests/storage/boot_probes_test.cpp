// The boot-area tests and the factory's classification: hand-made boot
// sectors for the rules' corners, and real ones from mkfs.fat, mkntfs and
// mkfs.ext4 images made here.
#include "storage/boot_probes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "deepscan/professional_recovery.h"
#include "exfat/fast_exfat_recovery.h"
#include "deepscan/engine_factory.h"
#include "ext4/fast_ext_recovery.h"
#include "tests/support/test_support.h"
#include "tests/support/scan_folder.h"

namespace nuvarin {
namespace {

// A zeroed probe-sized buffer filled in by chained little-endian writers; each writer returns
// *this, so a whole boot sector is built in one expression, and Class runs ClassifyArea over every
// byte of it.
class Area {
 public:
  // Every field not written stays zero, which the "zeros" case and the "bytes per sector 0" case
  // rely on.
  Area() : bytes_(kProbeBytes, 0) {}
  // Copies strlen(text) bytes and no terminator, so "NTFS    " fills exactly offsets 3 to 10 and
  // overwrites whatever name was there before.
  Area& Put(size_t off, const char* text) {
    std::memcpy(bytes_.data() + off, text, std::strlen(text));
    return *this;
  }
  Area& U8(size_t off, uint8_t v) {
    bytes_[off] = v;
    return *this;
  }
  // Low byte first: U16(11, 512) stores 0x00 at 11 and 0x02 at 12.
  Area& U16(size_t off, uint16_t v) { return U8(off, v & 0xFF).U8(off + 1, v >> 8); }
  Area& U32(size_t off, uint32_t v) { return U16(off, v & 0xFFFF).U16(off + 2, v >> 16); }
  // Built from two U32 halves, low half at off and high half at off + 4.
  Area& U64(size_t off, uint64_t v) { return U32(off, static_cast<uint32_t>(v)).U32(off + 4, v >> 32); }
  // 55 AA at 510 and 511; ntfsNoSignature clears 511 to test a sector without it.
  Area& Signature() { return U8(510, 0x55).U8(511, 0xAA); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  AreaClass Class() const { return ClassifyArea(data(), size()); }

 private:
  std::vector<uint8_t> bytes_;
};

// Besides the OEM name, only bytes per sector, the cluster byte at 13 and the 64-bit value at 40
// are set; the FAT count at 16 stays zero unless a case sets it.
Area Ntfs(uint8_t sectorsPerCluster) {
  Area a;
  a.Put(3, "NTFS    ").U16(11, 512).U8(13, sectorsPerCluster).U64(40, 2000000).Signature();
  return a;
}

// 32 reserved sectors, 2 FATs of 300 sectors each: Fat32(40000, 1) gives (40000 - 32 - 600) / 1 =
// 39368 clusters, under 65,525, and the cases still expect kFat.
Area Fat32(uint32_t totalSectors, uint8_t sectorsPerCluster) {
  Area a;
  a.U16(11, 512).U8(13, sectorsPerCluster).U16(14, 32).U8(16, 2).U32(32, totalSectors).U32(36, 300);
  a.Put(82, "FAT32   ").Signature();
  return a;
}

// Carries no type label at 54, so it can only be recognised by its fields; with 40000 sectors and
// 4 sectors per cluster it has about 9,800 clusters.
Area Fat16() {
  Area a;
  a.U16(11, 512).U8(13, 4).U16(14, 1).U8(16, 2).U16(17, 512).U16(19, 40000).U16(22, 40).Signature();
  return a;
}

// Offset 108 holds the sector-size shift and 109 the cluster shift: Exfat(9, 3) gives 512-byte
// sectors and 8 sectors per cluster, so 4 KiB clusters. Exfat(12, 13) gives 32 MiB clusters and is
// accepted; Exfat(12, 14) gives 64 MiB and is rejected.
Area Exfat(uint8_t sectorShift, uint8_t clusterShift) {
  Area a;
  a.U8(0, 0xEB).U8(1, 0x76).U8(2, 0x90).Put(3, "EXFAT   ").U64(72, 1 << 20).U32(80, 2048).U32(84, 128);
  a.U32(88, 4096).U32(92, 15872).U32(96, 5).U8(108, sectorShift).U8(109, clusterShift).U8(110, 1).Signature();
  return a;
}

// Superblock at 1024 with 8192 blocks per group and inodes per group equal to the inode count, so
// by both counts there is one group when blocks is 8192. A block is 1024 << logBlockSize bytes.
Area Ext(uint32_t inodes, uint32_t blocks, uint32_t logBlockSize, uint32_t firstDataBlock) {
  Area a;
  const size_t sb = 1024;
  a.U32(sb + 0, inodes).U32(sb + 4, blocks).U32(sb + 20, firstDataBlock).U32(sb + 24, logBlockSize);
  a.U32(sb + 32, 8192).U32(sb + 40, inodes).U16(sb + 56, 0xEF53).U32(sb + 84, 11);
  return a;
}

TEST(BootProbes, HandMadeBootSectors) {
  struct Case {
    const char* what;
    Area area;
    AreaClass expected;
  };
  // A FAT32 layout that is valid apart from its OEM name, so only the BitLocker mark can make it
  // kOther.
  Area bitlocker = Fat32(200000, 8);
  bitlocker.Put(3, "-FVE-FS-");
  // A valid FAT16 sector whose bytes 480 to 509 are replaced by a fixed tail pattern, tested by
  // IsBitLockerBoot below.
  Area bitlockerTail = Fat16();
  bitlockerTail.Put(480, "xxxxxxxx");
  for (size_t i = 0; i < 19; ++i) bitlockerTail.U8(488 + i, 0xFF);
  bitlockerTail.U8(507, 0x00).U8(508, 0x1F).U8(509, 0x2C);
  Area ntfsBadBps = Ntfs(8);
  ntfsBadBps.U16(11, 520);
  Area ntfsZeroBps = Ntfs(8);
  ntfsZeroBps.U16(11, 0);
  Area ntfsFatCount = Ntfs(8);
  ntfsFatCount.U8(16, 2);
  Area ntfsNoSignature = Ntfs(8);
  ntfsNoSignature.U8(511, 0);
  Area fat32NoLabel = Fat32(40000, 1);
  fat32NoLabel.Put(82, "FAT16   ");
  Area extGroups = Ext(4096, 8192, 2, 0);
  // 4096 inodes at 2048 per group make two groups, while 8192 blocks at 8192 per group make one.
  extGroups.U32(1024 + 40, 2048);  // two groups by inodes, one by blocks
  Area fatBadCluster = Fat16();
  fatBadCluster.U8(13, 3);
  // exFAT: its boot sector, or the backup 12 sectors on when the first is gone.
  Area exfatBackupOnly;
  // Written through data() because Area has no bulk copy. The backup sits at sector 12 of 512
  // bytes, offset 6144, so the probe area must reach past 6656.
  std::memcpy(const_cast<uint8_t*>(exfatBackupOnly.data()) + 12 * 512, Exfat(9, 3).data(), 512);
  Area exfatBackup1k;
  // With 1 KiB sectors, sector 12 starts at 12288, so this case needs at least 12800 probe bytes.
  std::memcpy(const_cast<uint8_t*>(exfatBackup1k.data()) + 12 * 1024, Exfat(10, 2).data(), 512);
  Area exfatBackupWrongSize;  // at 12 x 512 bytes but saying 1 KiB sectors
  // Sits at 6144 but declares 1 KiB sectors, for which the backup would be at 12288, so it is not
  // accepted.
  std::memcpy(const_cast<uint8_t*>(exfatBackupWrongSize.data()) + 12 * 512, Exfat(10, 2).data(), 512);
  Area exfatFatValue = Exfat(9, 3);
  exfatFatValue.U16(11, 512);  // FAT's bytes per sector where exFAT keeps zeros

  const Case cases[] = {
      {"NTFS, 128 sectors per cluster", Ntfs(128), AreaClass::kNtfs},
      {"NTFS, 8 sectors per cluster", Ntfs(8), AreaClass::kNtfs},
      {"NTFS, 3 sectors per cluster", Ntfs(3), AreaClass::kOther},
      {"NTFS, 128 KiB clusters (byte F8)", Ntfs(0xF8), AreaClass::kNtfs},
      {"NTFS, 2 MiB clusters (byte F4)", Ntfs(0xF4), AreaClass::kNtfs},
      {"NTFS, cluster byte F3", Ntfs(0xF3), AreaClass::kOther},
      {"NTFS, cluster byte 81", Ntfs(0x81), AreaClass::kOther},
      {"NTFS, 520 bytes per sector", ntfsBadBps, AreaClass::kOther},
      {"NTFS, bytes per sector 0", ntfsZeroBps, AreaClass::kNtfs},
      {"NTFS with a FAT count", ntfsFatCount, AreaClass::kOther},
      {"NTFS without 55 AA", ntfsNoSignature, AreaClass::kOther},
      {"FAT32 below 65,525 clusters", Fat32(40000, 1), AreaClass::kFat},
      {"FAT32 above 65,525 clusters", Fat32(2000000, 8), AreaClass::kFat},
      {"FAT32 fields without its label", fat32NoLabel, AreaClass::kOther},
      {"FAT16", Fat16(), AreaClass::kFat},
      {"FAT16 with 3 sectors per cluster", fatBadCluster, AreaClass::kOther},
      {"BitLocker by its OEM name", bitlocker, AreaClass::kOther},
      {"BitLocker by its tail bytes", bitlockerTail, AreaClass::kOther},
      {"ext, 1 KiB blocks", Ext(2048, 8192, 0, 1), AreaClass::kExt},
      {"ext, 4 KiB blocks", Ext(2048, 8192, 2, 0), AreaClass::kExt},
      {"ext, 1 KiB blocks but data from block 0", Ext(2048, 8192, 0, 0), AreaClass::kOther},
      {"ext, group counts disagree", extGroups, AreaClass::kOther},
      {"zeros", Area(), AreaClass::kOther},
      {"exFAT, 4 KiB clusters", Exfat(9, 3), AreaClass::kExfat},
      {"exFAT, 4 KiB sectors and 32 MiB clusters", Exfat(12, 13), AreaClass::kExfat},
      {"exFAT, clusters of 64 MiB", Exfat(12, 14), AreaClass::kOther},
      {"exFAT, 256-byte sectors", Exfat(8, 3), AreaClass::kOther},
      {"exFAT with a FAT value", exfatFatValue, AreaClass::kOther},
      {"exFAT known by its backup boot sector", exfatBackupOnly, AreaClass::kExfat},
      {"exFAT backup of 1 KiB sectors", exfatBackup1k, AreaClass::kExfat},
      {"exFAT backup at the wrong place for its sector size", exfatBackupWrongSize, AreaClass::kOther},
  };
  // The case label is printed with each mismatch, so one failure does not hide the others.
  for (const Case& c : cases) EXPECT_EQ(c.area.Class(), c.expected) << c.what;
  EXPECT_TRUE(IsBitLockerBoot(bitlocker.data(), 512));
  EXPECT_TRUE(IsBitLockerBoot(bitlockerTail.data(), 512));
  // 511 bytes cannot hold the 55 AA signature at 510 and 511.
  EXPECT_FALSE(ProbeFatBoot(Fat16().data(), 511));  // too short to hold a boot sector
  // A null buffer is rejected even with a non-zero length.
  EXPECT_FALSE(ProbeExtSuperblock(nullptr, 2048));
}

// Real file systems, made by their own tools.
class RealImages : public ::testing::Test {
 protected:
  test::TempDir dir{"probes"};
  void Make(const std::string& command) {
    auto r = test::RunCommand(command);
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
  }
  // Only the first kProbeBytes of the image are classified; the EXPECT_GE reports an image shorter
  // than that.
  AreaClass ClassOf(const std::string& name) {
    auto bytes = test::ReadFile(dir / name);
    EXPECT_GE(bytes.size(), kProbeBytes);
    return ClassifyArea(bytes.data(), std::min(bytes.size(), kProbeBytes));
  }
  // Quoted because every command is passed to the shell as one string.
  std::string Path(const std::string& name) { return test::ShellQuote((dir / name).string()); }
};

TEST_F(RealImages, MkfsImagesAreClassified) {
  // Stops the test when any of the four tools is missing, before any image is made.
  for (const char* tool : {"mkfs.fat", "mkntfs", "mkfs.ext4", "mkfs.exfat"}) ASSERT_TRUE(test::HaveTool(tool)) << tool;
  Make("mkfs.fat -F 12 -C " + Path("f12.img") + " 1440");
  Make("mkfs.fat -F 16 -C " + Path("f16.img") + " 16384");
  Make("mkfs.fat -F 32 -C " + Path("f32.img") + " 40960");
  // 34000 sectors at 8 per cluster stays well under 65,525 clusters; the check below confirms this
  // on the written sector.
  Make("mkfs.fat -F 32 -s 8 -C " + Path("f32small.img") + " 34000");  // FAT32 with few clusters
  // 65536-byte clusters over 512-byte sectors give 128 sectors per cluster, checked at byte 13
  // below.
  Make("truncate -s 16M " + Path("ntfs.img") + " && mkntfs -F -Q -q -c 65536 " + Path("ntfs.img"));
  Make("truncate -s 8M " + Path("ext4.img") + " && mkfs.ext4 -q -F " + Path("ext4.img"));
  Make("truncate -s 8M " + Path("exfat.img") + " && mkfs.exfat " + Path("exfat.img") + " >/dev/null");
  EXPECT_EQ(ClassOf("f12.img"), AreaClass::kFat);
  EXPECT_EQ(ClassOf("f16.img"), AreaClass::kFat);
  EXPECT_EQ(ClassOf("f32.img"), AreaClass::kFat);
  EXPECT_EQ(ClassOf("f32small.img"), AreaClass::kFat);
  EXPECT_EQ(ClassOf("ntfs.img"), AreaClass::kNtfs);
  EXPECT_EQ(ClassOf("ext4.img"), AreaClass::kExt);
  EXPECT_EQ(ClassOf("exfat.img"), AreaClass::kExfat);
  EXPECT_STREQ(AreaClassName(AreaClass::kExfat), "exFAT");

  auto ntfs = test::ReadFile(dir / "ntfs.img");
  EXPECT_EQ(ntfs[13], 128);  // the cluster size asked for really gives 128 sectors per cluster
  auto small = test::ReadFile(dir / "f32small.img");
  uint32_t total, fatSize;
  std::memcpy(&total, small.data() + 32, 4);
  std::memcpy(&fatSize, small.data() + 36, 4);
  uint16_t reserved = static_cast<uint16_t>(small[14] | (small[15] << 8));
  // Data sectors (total minus reserved minus FAT count times FAT size) divided by sectors per
  // cluster; FAT32 has no fixed root area to subtract.
  EXPECT_LT((total - reserved - small[16] * fatSize) / small[13], 65525u);
}

TEST_F(RealImages, FactoryOnImages) {
  ASSERT_TRUE(test::HaveTool("mkfs.ext4"));
  Make("truncate -s 8M " + Path("ext4.img") + " && mkfs.ext4 -q -F " + Path("ext4.img"));
  // With the flag false, an ext4 image must yield the fast ext engine, and a fresh file system
  // reports no items.
  auto ext = CreateEngineForImage(dir / "ext4.img", 0, false, test::NewScanFolder());
  ASSERT_NE(ext, nullptr);
  EXPECT_NE(dynamic_cast<CFastExtRecovery*>(ext.get()), nullptr);
  EXPECT_EQ(ext->OpenLog(nullptr), 0);
  std::vector<FoundItem> found;
  EXPECT_EQ(ext->ReadFolder(nullptr, 0, found), 0);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(ext->GetItemCount(), 0u);

  // 16 KiB less one byte: the probe cannot be read in full, whatever it holds.
  Make("head -c 16383 " + Path("ext4.img") + " > " + Path("short.img"));
  // The same short image is refused with the flag true and with it false, and so is a file that
  // does not exist.
  EXPECT_EQ(CreateEngineForImage(dir / "short.img", 0, false, NoLogFolder()), nullptr);
  EXPECT_EQ(CreateEngineForImage(dir / "short.img", 0, true, NoLogFolder()), nullptr);
  EXPECT_EQ(CreateEngineForImage(dir / "missing.img", 0, false, NoLogFolder()), nullptr);

  // An exFAT volume gets the exFAT deleted-file scan, and the deep scan.
  ASSERT_TRUE(test::HaveTool("mkfs.exfat"));
  Make("truncate -s 8M " + Path("exfat.img") + " && mkfs.exfat " + Path("exfat.img") + " >/dev/null");
  auto exfat = CreateEngineForImage(dir / "exfat.img", 0, false, NoLogFolder());
  ASSERT_NE(exfat, nullptr);
  EXPECT_NE(dynamic_cast<CFastExfatRecovery*>(exfat.get()), nullptr);
  // The flag set to true selects the deep-scan engine; the temporary is destroyed at the end of
  // this statement.
  EXPECT_NE(dynamic_cast<CProfessionalRecovery*>(CreateEngineForImage(dir / "exfat.img", 0, true, NoLogFolder()).get()), nullptr);

  Make("truncate -s 64K " + Path("zeros.img"));
  EXPECT_EQ(CreateEngineForImage(dir / "zeros.img", 0, false, NoLogFolder()), nullptr);  // "other" has no fast engine
}

}  // namespace
}  // namespace nuvarin
