// CFileTypeRecovery: the items CarveAt logs and how far the sweep skips, the
// flat log, recovery of a contiguous run and the preview destinations.
#include <gtest/gtest.h>

#include <set>

#include "platform/error_codes.h"
#include "platform/paths.h"
#include "signature/file_type_recovery.h"
#include "storage/scan_log_index.h"
#include "tests/signature/carve_test_util.h"
#include "tests/signature/deep_sweep.h"
#include "tests/support/scan_folder.h"

namespace nuvarin {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Put;
using test::PutLe32;

// A JPEG whose structure ends at its end marker.
Bytes Jpeg(size_t size) { return test::PadToSectors(test::StructuredJpeg(size)); }

Bytes Bmp(uint32_t size) {
  Bytes b(size, 0x44);
  Put(b, 0, test::ToBytes("BM"));
  PutLe32(b, 2, size);
  PutLe32(b, 6, 0);
  PutLe32(b, 10, 54);
  PutLe32(b, 14, 40);
  return test::PadToSectors(b);
}

class Engine : public ::testing::Test {
 protected:
  // Deep-scans an image of `bytes`; items_ holds what the signature engine found.
  void Sweep(const Bytes& bytes) {
    test::WriteFile(dir_ / "image.img", test::PadToSectors(bytes));
    sweep_ = test::SweepImage(dir_ / "image.img", 7);
    ASSERT_EQ(sweep_.result, 0);
    items_ = sweep_.carved;
  }
  const FoundItem* Named(const std::string& name) {
    for (const FoundItem& i : items_)
      if (i.Name() == name) return &i;
    return nullptr;
  }

  test::TempDir dir_{"carve-engine"};
  CFileTypeRecovery engine_{test::NewScanFolder()};
  test::DeepSweep sweep_;
  std::vector<FoundItem> items_;
};

TEST_F(Engine, TwoJpegsInConsecutiveSectorsAreTwoItems) {
  // The first ends inside its second sector and data follows its end marker
  // there (slack of an older file): its structure ends it at the marker. A
  // first file whose structure does not read has only the end-marker rule,
  // which finds no valid marker and cuts it before the second file's sector.
  Bytes structureless(700, 0x11);
  Put(structureless, 0, Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00});
  Put(structureless, 698, Bytes{0xFF, 0xD9});
  const struct {
    const char* label;
    Bytes first;
    uint64_t size;
  } cases[] = {{"structure", Jpeg(700), 700}, {"no structure", test::PadToSectors(structureless), 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes image = c.first;
    image[700 - 2 + 2] = 0x55;  // data after the marker in the same sector
    Put(image, image.size(), Jpeg(300));
    image.resize(image.size() + 2048, 0);
    Sweep(image);
    ASSERT_EQ(items_.size(), 2u);
    EXPECT_EQ(+Named("0.jpg")->size, c.size);  // a copy: record fields are packed
    EXPECT_EQ(Named("2.jpg")->size, 300u);
  }
  const FoundItem* first = Named("0.jpg");
  const FoundItem* second = Named("2.jpg");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(+second->size, 300u);
  EXPECT_EQ(+second->entrySector, 2u);
  EXPECT_EQ(+first->sourceKind, kSourceSignature);
  EXPECT_EQ(+first->driveLetter, 7);
  EXPECT_EQ(+first->clusterSize, kNoClusterSize);
  EXPECT_EQ(+first->contentCheck, 1u);
  EXPECT_EQ(+first->isFolder, 0u);
  EXPECT_EQ(+first->objectId, 0u);
  EXPECT_NE(+first->itemId, +second->itemId);
}

TEST_F(Engine, ALengthFieldKindMovesOnByOneSectorSoFilesInsideItAreFound) {
  Bytes image = Bmp(8192);
  Put(image, 512 * 4, Jpeg(400));  // a picture inside the bitmap's data
  image.resize(image.size() + 2048, 0);
  Sweep(image);
  const FoundItem* bmp = Named("0.bmp");
  ASSERT_TRUE(bmp);
  EXPECT_EQ(+bmp->size, 8192u);
  EXPECT_TRUE(Named("4.jpg"));
}

TEST_F(Engine, AWholeFileSkipCarriesAcrossBufferBoundaries) {
  // A JPEG of 150 KB spans three 64 KiB buffers: the sweep offers its first
  // sector only, then goes on right behind it in the third buffer. Sectors of
  // text inside it (text ends no file) would be found if they were offered.
  Bytes image = Jpeg(150000);
  const uint64_t jpegSectors = image.size() / 512;
  for (size_t sector : {100, 140, 250}) Put(image, 512 * sector, Bytes(512, 'x'));
  Put(image, image.size(), Jpeg(700));
  image.resize(image.size() + 4096, 0);
  Sweep(image);
  std::vector<uint64_t> starts;
  for (const FoundItem& item : items_) starts.push_back(+item.entrySector);
  EXPECT_EQ(starts, (std::vector<uint64_t>{0, jpegSectors}));
  EXPECT_EQ(+Named("0.jpg")->size, 150000u);
  const auto& stats = sweep_.engine->LastSweep();
  EXPECT_EQ(stats.sectorsDone, stats.sectorsTotal);
}

// An archive cut short (no central directory) runs on to the next file's
// sector: its end is a guess, and the sweep looks through the guess again. A
// text stored in it is listed; its own local headers at sector starts are no
// new archives; it keeps its guessed length.
TEST_F(Engine, TheSweepLooksThroughAGuessedEndAgain) {
  auto entry = [](const std::string& name, size_t endsAt, size_t startsAt, Bytes data) {
    // A stored entry at `startsAt` whose data reaches to `endsAt`.
    data.resize(endsAt - startsAt - 30 - name.size(), 0);
    return test::ZipLocal(name, data);
  };
  const std::string text = "A note kept inside the archive, stored as it was written.\n";
  Bytes image;
  Put(image, 0, entry("first.bin", 1536, 0, Bytes(1497, 0x93)));        // sectors 0-2
  Put(image, 1536, entry("second.bin", 3072 - 38, 1536, Bytes(1, 0x94)));  // sector 3 on
  Put(image, 3072 - 38, entry("note.txt", 4096, 3072 - 38, test::ToBytes(text)));  // its data from sector 6
  Put(image, 4096, entry("third.bin", 5120, 4096, Bytes(600, 0x95)));  // sector 8
  Put(image, 5120, Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});  // sector 10: the next file
  image.resize(5120 + 4096, 0x96);
  Sweep(image);
  std::set<std::string> names;
  for (const FoundItem& item : items_) names.insert(std::string(item.Name()));
  EXPECT_EQ(names, (std::set<std::string>{"0.zip", "6.txt", "10.png"}));
  ASSERT_TRUE(Named("0.zip") && Named("6.txt"));
  EXPECT_EQ(+Named("0.zip")->size, 5120u);
  EXPECT_EQ(+Named("6.txt")->size, text.size());
}

TEST_F(Engine, CarveAtReportsSkipAndCountsItems) {
  Bytes image = Jpeg(3000);
  image.resize(8192, 0);
  test::WriteFile(dir_ / "one.img", image);
  ASSERT_EQ(engine_.OpenImage(dir_ / "one.img", 0), 0);
  engine_.BeginScan();
  uint64_t found = 5, skip = 1;
  EXPECT_EQ(engine_.CarveAt(512, image.data(), 512, engine_.Device(), 0, 0, 16, -1, found, skip), 0);
  EXPECT_EQ(found, 6u);
  EXPECT_EQ(skip, 6u);  // 3000 bytes: six sectors
  skip = 1;
  EXPECT_EQ(engine_.CarveAt(512, image.data() + 512 * 8 - 512, 512, engine_.Device(), 15, 15, 16, -1, found, skip),
            kErrInvalidParameter);
  EXPECT_EQ(skip, 1u);
  EXPECT_EQ(found, 6u);
  EXPECT_EQ(engine_.GetItemCount(), 1u);
}

// The NTFS and FAT engines check the first sector of every deleted file while
// the deep scan's sweep feeds this engine. Such a check runs on a context of
// its own: a transport stream being swept stays one file.
TEST_F(Engine, AContentCheckBetweenTwoSectorsOfASweepLeavesItsContextAlone) {
  Bytes stream(188 * 400, 0);
  for (size_t i = 0; i < 400; ++i) Put(stream, 188 * i, Bytes{0x47, 0x40, 0x11, 0x10});
  stream.resize(stream.size() + 4096, 0);
  test::WriteFile(dir_ / "ts.img", test::PadToSectors(stream));
  ASSERT_EQ(engine_.OpenImage(dir_ / "ts.img", 0), 0);
  engine_.BeginScan();
  uint64_t found = 0, skip = 1;
  ASSERT_EQ(engine_.CarveAt(512, stream.data(), 512, engine_.Device(), 0, 0, 160, -1, found, skip), 0);
  EXPECT_EQ(engine_.LastHit().length, 188u * 400);

  // A deleted "clip.ts" elsewhere, on a disk with 4 KiB sectors, checked in between.
  Bytes other(4096 * 8, 0);
  Put(other, 0, Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'});
  test::WriteFile(dir_ / "other.img", other);
  SectorDevice otherDevice;
  ASSERT_EQ(OpenImageFile(dir_ / "other.img", otherDevice), 0);
  EXPECT_EQ(MatchesExtension(other.data(), 4096, "ts", otherDevice, 4096, 3), 0);
  EXPECT_EQ(MatchesExtension(other.data(), 4096, "jpg", otherDevice, 4096, 3), 1);

  // Sector 47 starts on a packet boundary inside the stream already carved:
  // it continues that stream and is no new file.
  skip = 1;
  EXPECT_EQ(engine_.CarveAt(512, stream.data() + 47 * 512, 512, engine_.Device(), 47, 47, 160, -1, found, skip),
            kErrInvalidParameter);
  EXPECT_EQ(found, 1u);
  EXPECT_TRUE(engine_.Carving().tsFollow);
  EXPECT_EQ(engine_.Carving().sectorSize, 512u);
}

TEST_F(Engine, TheLogIsFlat) {
  Sweep(Jpeg(300));
  ASSERT_EQ(items_.size(), 1u);
  CFileTypeRecovery& engine_ = sweep_.Carver();
  std::vector<FoundItem> none;
  EXPECT_EQ(engine_.ReadFolder(&items_[0], 0, none), 0);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(engine_.ReadFolder(nullptr, 1, none), 0);
  EXPECT_TRUE(none.empty());
  uint32_t count = 0;
  EXPECT_EQ(engine_.CountFolderFiles(nullptr, 0, count), 0);
  EXPECT_EQ(count, 1u);
  std::string path = "x";
  EXPECT_EQ(engine_.GetItemPath(&items_[0], path), 0);
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(engine_.OpenLog(nullptr), 0);
  std::vector<FoundItem> found;
  engine_.SearchItems("*.jpg", found);
  EXPECT_EQ(found.size(), 1u);
  CFileTypeRecovery unopened{test::NewScanFolder()};
  EXPECT_EQ(unopened.SetSearchCallback(nullptr, nullptr), kErrInvalidParameter);
  EXPECT_EQ(unopened.GetItemCount(), 0u);
}

struct Calls {
  std::vector<std::pair<int32_t, int32_t>> seen;  // percent, error
  int32_t answerAt = -1;
  int32_t answer = 0;
};
int32_t FileProgress(void* context, int32_t percent, int32_t, int32_t error, const char*) {
  auto* calls = static_cast<Calls*>(context);
  calls->seen.push_back({percent, error});
  return static_cast<int32_t>(calls->seen.size()) == calls->answerAt ? calls->answer : 0;
}

TEST_F(Engine, RecoverItemWritesExactlyTheCarvedBytes) {
  Bytes image(512 * 400, 0);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 31 + 7);
  test::WriteFile(dir_ / "data.img", image);
  ASSERT_EQ(engine_.OpenImage(dir_ / "data.img", 0), 0);
  Calls calls;
  engine_.SetProgressCallback(nullptr, FileProgress, &calls, 90);
  FoundItem item{};
  item.size = 1000;
  item.entrySector = 3;
  fs::path out = dir_ / "deep" / "folder" / "3.bin";
  ASSERT_EQ(engine_.RecoverItem(&item, out, 0), 0);
  Bytes written = test::ReadFile(out);
  ASSERT_EQ(written.size(), 1000u);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), image.begin() + 3 * 512));
  ASSERT_FALSE(calls.seen.empty());
  EXPECT_EQ(calls.seen.back(), std::make_pair(100, 0));

  // A large item is copied in pieces with rising percentages; a cancel stops it.
  item.size = 150000;
  calls = Calls{};
  calls.answerAt = 2;
  calls.answer = kCancelCode;
  EXPECT_EQ(engine_.RecoverItem(&item, dir_ / "big.bin", 0), kCancelCode);
  EXPECT_EQ(calls.seen.size(), 2u);
  // What was written before the cancel is kept, named partial.
  EXPECT_FALSE(fs::exists(dir_ / "big.bin"));
  EXPECT_EQ(test::ReadFile(dir_ / "big (partial).bin").size(), 2 * 65536u);

  // An item that runs past the end of the source ends with a read fault.
  item.entrySector = 399;
  item.size = 2000;
  calls = Calls{};
  EXPECT_EQ(engine_.RecoverItem(&item, dir_ / "tail.bin", 0), kErrReadFault);
  EXPECT_EQ(calls.seen.back().second, kErrReadFault);
  EXPECT_EQ(engine_.RecoverItem(nullptr, dir_ / "none.bin", 0), kErrInvalidParameter);
}

int32_t PreviewProgress(void* context, int32_t percent, int32_t error) {
  static_cast<std::vector<int32_t>*>(context)->push_back(error ? -error : percent);
  return 0;
}

TEST_F(Engine, PreviewGoesToTheFileOfItsGroupOrToTheBuffer) {
  Bytes image(512 * 400, 0x5A);
  test::WriteFile(dir_ / "data.img", image);
  ASSERT_EQ(engine_.OpenImage(dir_ / "data.img", 0), 0);
  const fs::path folder = platform::ScanLogRoot();
  struct Case {
    const char* name;
    fs::path target;  // empty: the memory buffer
  } cases[] = {{"10.jpg", folder / "tmp.jpg"}, {"10.pdf", folder / "10.pdf"}, {"10.mp3", folder / "tmp.avi"},
               {"10.wmv", folder / "tmp.avi"}, {"10.docx", folder / "10.docx"}, {"10.db", {}},
               {"10.mso07", {}}};
  for (const Case& c : cases) {
    FoundItem item{};
    item.SetName(c.name);
    item.entrySector = 10;
    item.size = 100 * 1024;
    std::vector<uint8_t> buffer(64 * 1024);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    fs::path out;
    std::vector<int32_t> progress;
    ASSERT_EQ(engine_.PreviewItem(&item, out, buffer.data(), size, PreviewProgress, &progress), 0) << c.name;
    EXPECT_EQ(out, c.target) << c.name;
    if (c.target.empty()) {
      EXPECT_EQ(size, 64 * 1024u) << c.name;  // cut at the buffer's capacity
      EXPECT_EQ(buffer[100], 0x5A);
    } else {
      EXPECT_EQ(test::ReadFile(c.target).size(), 100 * 1024u) << c.name;
      EXPECT_EQ(size, 0u);
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100) << c.name;
  }
  // A failed read leaves no temporary file behind.
  FoundItem broken{};
  broken.SetName("broken.png");
  broken.entrySector = 399;
  broken.size = 4096;
  uint32_t size = 0;
  fs::path out;
  std::vector<int32_t> progress;
  EXPECT_EQ(engine_.PreviewItem(&broken, out, nullptr, size, PreviewProgress, &progress), kErrReadFault);
  EXPECT_FALSE(fs::exists(folder / "tmp.jpg"));
  EXPECT_EQ(progress.back(), -kErrReadFault);
  EXPECT_EQ(engine_.PreviewItem(nullptr, out, nullptr, size, nullptr, nullptr), kErrInvalidParameter);
}

}  // namespace
}  // namespace nuvarin
