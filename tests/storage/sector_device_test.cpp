// Sector devices over image files and memory: sector counts, the end-of-source
// bound, read faults in the middle of a run, and read-only opening.
#include "storage/sector_device.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "fat/fast_fat_recovery.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "deepscan/engine_factory.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace nuvarin {
namespace {

// An image whose every byte tells its position, so misplaced reads show.
std::vector<uint8_t> PatternBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i / 512) * 7 + i % 251);
  return bytes;
}

TEST(SectorDevice, ShortTailIsNotAddressable) {
  test::TempDir dir{"sectors"};
  test::WriteFile(dir / "tiny.img", PatternBytes(1000));
  SectorDevice dev;
  ASSERT_EQ(OpenImageFile(dir / "tiny.img", dev), kOk);
  EXPECT_EQ(dev.sectorCount, 1u);
  EXPECT_EQ(dev.bytesPerSector, 512u);
  std::vector<uint8_t> buf(1024, 0xEE);
  uint64_t got = 9;
  EXPECT_EQ(ReadSectors(1, dev, buf.data(), 0, 512, got), kOk);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), std::vector<uint8_t>(PatternBytes(512)));
  std::fill(buf.begin(), buf.end(), 0xEE);
  EXPECT_EQ(ReadSectors(2, dev, buf.data(), 0, 512, got), kErrInvalidParameter);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xEE; }));  // nothing read
}

TEST(SectorDevice, RunsEndingAtTheLastSector) {
  test::TempDir dir{"sectors"};
  test::WriteFile(dir / "d.img", PatternBytes(8 * 512));
  SectorDevice dev;
  ASSERT_EQ(OpenImageFile(dir / "d.img", dev), kOk);
  std::vector<uint8_t> buf(8 * 512);
  uint64_t got = 0;
  struct Case {
    uint64_t start, count;
    int32_t result;
  };
  const Case cases[] = {{4, 4, kOk},
                        {0, 8, kOk},
                        {7, 1, kOk},
                        {4, 5, kErrInvalidParameter},
                        {8, 1, kErrInvalidParameter},
                        {UINT64_MAX, 2, kErrInvalidParameter},
                        {8, 0, kOk}};
  for (const Case& c : cases) {
    EXPECT_EQ(ReadSectors(c.count, dev, buf.data(), c.start, 512, got), c.result)
        << c.start << "+" << c.count;
    EXPECT_EQ(got, c.result == kOk ? c.count : 0u);
  }
  auto whole = PatternBytes(8 * 512);
  ASSERT_EQ(ReadSectors(4, dev, buf.data(), 4, 512, got), kOk);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 4 * 512, whole.begin() + 4 * 512));
}

TEST(SectorDevice, ReadFaultInTheMiddleCountsTheSectorsBefore) {
  test::TempDir dir{"sectors"};
  const size_t sectors = 512;
  auto bytes = PatternBytes(sectors * 512);
  test::WriteFile(dir / "bad.img", bytes);
  SectorDevice dev;
  ASSERT_EQ(OpenImageFile(dir / "bad.img", dev), kOk);
  std::vector<uint8_t> buf(sectors * 512);
  // Reads go in 64 KiB pieces (128 sectors): a bad sector fails its piece,
  // and the whole pieces before it arrive.
  struct Case {
    uint64_t badSector;
    uint64_t expectedRead;
  };
  for (const Case& c : {Case{200, 128}, Case{128, 128}, Case{0, 0}, Case{511, 384}}) {
    platform::SetReadFaults(dev.handle, {{c.badSector * 512, 512}});
    uint64_t got = 99;
    EXPECT_EQ(ReadSectors(sectors, dev, buf.data(), 0, 512, got), kErrReadFault) << c.badSector;
    EXPECT_EQ(got, c.expectedRead) << c.badSector;
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + got * 512, bytes.begin()));
  }
  platform::SetReadFaults(dev.handle, {});
  uint64_t got = 0;
  EXPECT_EQ(ReadSectors(sectors, dev, buf.data(), 0, 512, got), kOk);
  EXPECT_EQ(got, sectors);
  EXPECT_EQ(buf, bytes);
}

TEST(SectorDevice, ReadBytesAndOpenFailures) {
  test::TempDir dir{"sectors"};
  test::WriteFile(dir / "b.img", PatternBytes(3000));
  SectorDevice dev;
  EXPECT_EQ(OpenImageFile(dir / "missing.img", dev), kErrFileNotFound);
  EXPECT_FALSE(dev.IsOpen());
  ASSERT_EQ(OpenImageFile(dir / "b.img", dev), kOk);
  std::vector<uint8_t> buf(4000);
  uint64_t got = 7;
  EXPECT_EQ(ReadBytes(0, dev.handle, buf.data(), got), kOk);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(ReadBytes(4000, dev.handle, buf.data(), got), kErrReadFault);  // the file ends at 3000
  EXPECT_EQ(got, 3000u);
  uint64_t size = 0;
  EXPECT_EQ(GetImageFileSize(dir / "b.img", size), kOk);
  EXPECT_EQ(size, 3000u);
}

TEST(SectorDevice, SourcesAreOpenedReadOnly) {
  test::TempDir dir{"sectors"};
  test::WriteFile(dir / "ro.img", PatternBytes(1024));
  SectorDevice dev;
  ASSERT_EQ(OpenImageFile(dir / "ro.img", dev), kOk);
  EXPECT_NE(platform::WriteAllAt(dev.handle, "x", 1, 0), kOk);
  EXPECT_EQ(test::ReadFile(dir / "ro.img"), PatternBytes(1024));
  dev.Close();
  EXPECT_FALSE(dev.IsOpen());
  EXPECT_EQ(dev.sectorCount, 0u);
  dev.Close();  // closing twice does nothing
}

// A memory source answers every read as the same bytes in an image file do:
// results, sector counts and buffer contents, with and without bad sectors.
TEST(SectorDevice, MemorySourceReadsLikeTheImageFile) {
  test::TempDir dir{"sectors"};
  const auto bytes = PatternBytes(300 * 512 + 100);  // a short tail, never addressable
  test::WriteFile(dir / "same.img", bytes);
  SectorDevice file, memory;
  ASSERT_EQ(OpenImageFile(dir / "same.img", file), kOk);
  ASSERT_EQ(OpenMemoryImage(bytes, 512, memory), kOk);
  EXPECT_TRUE(memory.IsOpen());
  EXPECT_EQ(memory.sectorCount, file.sectorCount);
  struct Case {
    uint64_t start, count;
    uint64_t badSector;  // UINT64_MAX: none
  };
  const Case cases[] = {{0, 300, UINT64_MAX}, {299, 1, UINT64_MAX}, {299, 2, UINT64_MAX}, {300, 0, UINT64_MAX},
                        {UINT64_MAX, 2, UINT64_MAX}, {0, 300, 200}, {10, 290, 10}, {0, 300, 299},
                        {130, 5, 129}};
  for (const Case& c : cases) {
    std::vector<std::pair<uint64_t, uint64_t>> faults;
    if (c.badSector != UINT64_MAX) faults.push_back({c.badSector, 1});
    platform::SetReadFaults(file.handle, {});
    if (!faults.empty()) platform::SetReadFaults(file.handle, {{c.badSector * 512, 512}});
    SetMemoryReadFaults(memory, faults);
    std::vector<uint8_t> fromFile(300 * 512, 0xEE), fromMemory(300 * 512, 0xEE);
    uint64_t gotFile = 7, gotMemory = 9;
    int32_t rcFile = ReadSectors(c.count, file, fromFile.data(), c.start, 512, gotFile);
    int32_t rcMemory = ReadSectors(c.count, memory, fromMemory.data(), c.start, 512, gotMemory);
    EXPECT_EQ(rcMemory, rcFile) << c.start << "+" << c.count << " bad " << c.badSector;
    EXPECT_EQ(gotMemory, gotFile) << c.start << "+" << c.count << " bad " << c.badSector;
    EXPECT_EQ(fromMemory, fromFile) << c.start << "+" << c.count << " bad " << c.badSector;
  }
  SetMemoryReadFaults(memory, {});
  std::vector<uint8_t> all(300 * 512);
  uint64_t got = 0;
  EXPECT_EQ(ReadSectors(300, memory, all.data(), 0, 512, got), kOk);
  EXPECT_TRUE(std::equal(all.begin(), all.end(), bytes.begin()));
}

// Sector sizes: a memory source of 4 KiB sectors read in its own sectors and in
// 512-byte volume sectors; sizes that are no power of two from 512 up are refused.
TEST(SectorDevice, MemorySourceSectorSizes) {
  struct Case {
    uint32_t bytesPerSector;
    int32_t result;
    uint64_t sectors;
  };
  const auto bytes = PatternBytes(5 * 4096 + 4000);
  for (const Case& c : {Case{512, kOk, 47}, Case{4096, kOk, 5}, Case{0, kErrInvalidParameter, 0},
                        Case{256, kErrInvalidParameter, 0}, Case{520, kErrInvalidParameter, 0},
                        Case{131072, kErrInvalidParameter, 0}}) {
    SectorDevice dev;
    EXPECT_EQ(OpenMemoryImage(bytes, c.bytesPerSector, dev), c.result) << c.bytesPerSector;
    EXPECT_EQ(dev.IsOpen(), c.result == kOk) << c.bytesPerSector;
    EXPECT_EQ(dev.sectorCount, c.sectors) << c.bytesPerSector;
  }
  SectorDevice dev;
  ASSERT_EQ(OpenMemoryImage(bytes, 4096, dev), kOk);
  std::vector<uint8_t> buf(8192);
  uint64_t got = 0;
  ASSERT_EQ(ReadSectors(2, dev, buf.data(), 3, 4096, got), kOk);
  EXPECT_EQ(got, 2u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes.begin() + 3 * 4096));
  // Sectors of 512 bytes: the byte offset is what counts; a bad 4 KiB sector
  // fails every read that touches it and no other.
  ASSERT_EQ(ReadSectors(3, dev, buf.data(), 2, 512, got), kOk);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 1536, bytes.begin() + 1024));
  SetMemoryReadFaults(dev, {{0, 1}});
  EXPECT_EQ(ReadSectors(1, dev, buf.data(), 3, 512, got), kErrReadFault);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(ReadSectors(1, dev, buf.data(), 1, 4096, got), kOk);
  EXPECT_EQ(ReadSectors(2, dev, buf.data(), 0, 4096, got), kErrReadFault);
}

TEST(SectorDevice, MemorySourceMovesAndCloses) {
  SectorDevice a;
  ASSERT_EQ(OpenMemoryImage(PatternBytes(4 * 512), 512, a), kOk);
  SectorDevice b = std::move(a);
  EXPECT_FALSE(a.IsOpen());
  EXPECT_EQ(a.sectorCount, 0u);
  ASSERT_TRUE(b.IsOpen());
  std::vector<uint8_t> buf(512);
  uint64_t got = 0;
  EXPECT_EQ(ReadSectors(1, a, buf.data(), 0, 512, got), kErrInvalidParameter);
  EXPECT_EQ(ReadSectors(1, b, buf.data(), 3, 512, got), kOk);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), PatternBytes(4 * 512).begin() + 3 * 512));
  b.Close();
  EXPECT_FALSE(b.IsOpen());
  EXPECT_EQ(ReadSectors(1, b, buf.data(), 0, 512, got), kErrInvalidParameter);
}

// Areas inside image files open through source numbers: each number opens its
// own file, the same file keeps its number, and numbers never handed out open
// nothing.
TEST(SectorDevice, ImageSourceNumbersOpenTheirOwnFile) {
  test::TempDir dir{"sectors"};
  test::WriteFile(dir / "a.img", PatternBytes(6 * 512));
  test::WriteFile(dir / "b.img", PatternBytes(3 * 512 + 100));
  fs::create_directories(dir / "sub");
  const uint32_t a = ImageSourceNumber(dir / "a.img");
  const uint32_t b = ImageSourceNumber(dir / "b.img");
  EXPECT_GE(a, kFirstImageSource);
  EXPECT_NE(a, b);
  EXPECT_EQ(ImageSourceNumber(dir / "sub" / ".." / "a.img"), a);

  fs::path back;
  ASSERT_TRUE(ImageSourcePath(b, back));
  EXPECT_TRUE(fs::equivalent(back, dir / "b.img"));
  EXPECT_FALSE(ImageSourcePath(0, back));
  EXPECT_FALSE(ImageSourcePath(std::max(a, b) + 1, back));

  SectorDevice dev;
  ASSERT_EQ(OpenPhysicalDrive(b, dev), kOk);
  EXPECT_EQ(dev.sectorCount, 3u);
  EXPECT_EQ(dev.bytesPerSector, 512u);
  std::vector<uint8_t> buf(512);
  uint64_t got = 0;
  ASSERT_EQ(ReadSectors(1, dev, buf.data(), 2, 512, got), kOk);
  const auto pattern = PatternBytes(3 * 512);
  EXPECT_EQ(buf, std::vector<uint8_t>(pattern.begin() + 1024, pattern.end()));
  uint64_t bytes = 0;
  EXPECT_EQ(GetDiskLength(a, bytes), kOk);
  EXPECT_EQ(bytes, 6u * 512);
  EXPECT_NE(OpenPhysicalDrive(std::max(a, b) + 1, dev), kOk);
}

// The factory reads an area of an image at its own start: a FAT volume 1 MiB
// into the file gets the FAT engine, while the file as a whole starts with
// nothing a deleted-file scan can read.
TEST(SectorDevice, FactoryOpensAVolumeInsideAnImage) {
  ASSERT_TRUE(test::HaveTool("mkfs.fat"));
  test::TempDir dir{"sectors"};
  const fs::path img = dir / "disk.img";
  auto r = test::RunCommand("truncate -s 8M " + test::ShellQuote(img.string()) + " && mkfs.fat -F 12 --offset 2048 " +
                            test::ShellQuote(img.string()) + " 2048");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(CreateEngineForImage(img, 1, false, NoLogFolder()), nullptr);
  ScanTarget area;
  area.imagePath = img;
  area.startSector = 2048;
  area.sectorCount = 4096;
  ASSERT_TRUE(area.IsImageArea());
  auto engine = CreateEngineForTarget(area, false, NoLogFolder());
  ASSERT_NE(engine, nullptr);
  EXPECT_NE(dynamic_cast<CFastFatRecovery*>(engine.get()), nullptr);
  area.startSector = 0;
  EXPECT_EQ(CreateEngineForTarget(area, false, NoLogFolder()), nullptr);
}

}  // namespace
}  // namespace nuvarin
