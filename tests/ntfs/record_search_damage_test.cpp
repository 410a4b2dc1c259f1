// The NTFS record search against damaged and random records, and an engine
// without a log.
#include "tests/ntfs/record_search_fixture.h"
#include "tests/support/scan_folder.h"

namespace nuvarin::record_search_test {
namespace {

// ---- Damaged records ----

class RecordSearchDamageTest : public RecordSearchOnBuiltArea {};

TEST_F(RecordSearchDamageTest, DamagedRecordsProduceNothingAndNeverStopTheSearch) {
  Open();
  auto base = [] { return RecordBuilder(100, 0).FileName(5, "ok.txt", 3, 1).Resident(0x80, {1, 2, 3}).Build(); };
  auto put32 = [](std::vector<uint8_t> r, size_t at, uint32_t v) {
    std::memcpy(&r[at], &v, 4);
    return r;
  };
  auto put16 = [](std::vector<uint8_t> r, size_t at, uint16_t v) {
    std::memcpy(&r[at], &v, 2);
    return r;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    int32_t want;
  };
  // Offset 0x14 holds the first attribute's offset and 0x18 the bytes in use. Header faults refuse
  // the record. Faults inside attributes, at 0x3C the first attribute's length or the name length
  // in its file name, still return kOk but must list nothing.
  std::vector<Case> cases = {
      {"bytes in use past the record", put32(base(), 0x18, 0x7FFFFFFF), kErrInvalidParameter},
      {"first attribute past the record", put16(base(), 0x14, 0xFFF0), kErrInvalidParameter},
      {"first attribute past bytes in use", put16(base(), 0x14, 0x3F0), kErrInvalidParameter},
      {"first attribute at bytes in use", put32(base(), 0x18, 0x38), kOk},
      {"attribute length 0", put32(base(), 0x3C, 0), kOk},
      {"attribute length past the record", put32(base(), 0x3C, 0xFFF0), kOk},
      {"attribute length negative as u16", put32(base(), 0x3C, 0xFFFF), kOk},
      {"name longer than its attribute", put16(base(), 0x38 + 0x18 + 0x40, 0xFF), kOk},
      {"no signature", put32(base(), 0, 0x12345678), kErrNotMftRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(engine_.HandleCandidateRecord(c.record.data(), c.record.size(), 1000, Engine::CandidateMode::kSweep, 0),
              c.want);
  }
  // A $MFT record whose data attribute is garbage registers a volume without runs.
  std::vector<uint8_t> mft = RecordBuilder(0, 1).FileName(5, "$MFT", 0, 3).NonResident(0x80, {0xFF, 1, 2}, 1 << 30)
                                 .Build();
  // A $MFT record whose runs cannot be read still adds one volume.
  EXPECT_EQ(engine_.HandleCandidateRecord(mft.data(), mft.size(), 64, Engine::CandidateMode::kSweep, 0), kOk);
  EXPECT_EQ(engine_.VolumeCount(), 1u);
  // A file whose runs claim huge counts at wild clusters: listed, its cluster size not believed.
  RecordBuilder wild(101, 0);
  wild.FileName(5, "wild.bin", 1, 1).NonResident(0x80, {0x74, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7}, 1ull << 62);
  std::vector<uint8_t> w = wild.Build();
  EXPECT_EQ(engine_.HandleCandidateRecord(w.data(), w.size(), 1100, Engine::CandidateMode::kSweep, 0), kOk);
  // The estimate stays at 8 sectors: the cluster size implied by these runs is not taken.
  EXPECT_EQ(engine_.ClusterEstimate(), 8u);
  // Short input: padded, not read past.
  EXPECT_EQ(engine_.HandleCandidateRecord(w.data(), 8, 1100, Engine::CandidateMode::kSweep, 0), kOk);
  EXPECT_EQ(engine_.HandleCandidateRecord(nullptr, 0, 1100, Engine::CandidateMode::kSweep, 0), kErrInvalidParameter);

  // Whatever was listed can be recovered or refused without a crash.
  test::TempDir out("ntfssearch-damage");
  for (uint32_t id = 1; id <= engine_.GetItemCount(); ++id) {
    FoundItem it;
    ASSERT_EQ(engine_.Log()->ReadItem(id, it), kOk);
    (void)engine_.RecoverItem(&it, out / ("r" + std::to_string(id)), 0);  // garbage may fail; it must not crash
  }
  EXPECT_EQ(engine_.FinishFolders(), kOk);
}

TEST_F(RecordSearchDamageTest, RandomRecordsNeverCrashOrHang) {
  Open();
  // The fixed seed makes every run damage the records the same way.
  std::mt19937 rng(4242);
  std::vector<uint8_t> rec(1024);
  RecordBuilder b(300, 0);
  std::vector<uint8_t> good = b.FileName(200, "seed.txt", 100, 1).NonResident(0x80, {0x21, 0x04, 0x10, 0x00}, 16384)
                                  .Build();
  for (int i = 0; i < 20000; ++i) {
    rec = good;
    // Damage a handful of bytes anywhere, keeping the signature most of the time.
    int flips = 1 + static_cast<int>(rng() % 16);
    for (int f = 0; f < flips; ++f) rec[rng() % rec.size()] = static_cast<uint8_t>(rng());
    // Seven times in eight the "FILE" signature is restored, so most inputs get past the signature
    // check.
    if (rng() % 8) std::memcpy(rec.data(), "FILE", 4);
    // One input in four goes in folder mode; the last argument is 0 two times in three, otherwise
    // random.
    auto mode = rng() % 4 ? Engine::CandidateMode::kSweep : Engine::CandidateMode::kFolder;
    (void)engine_.HandleCandidateRecord(rec.data(), rec.size(), rng() % 8000, mode, rng() % 3 ? 0 : rng());
  }
  EXPECT_EQ(engine_.FinishFolders(), kOk);
  // At least one of the 20,000 damaged records must still be listed.
  EXPECT_GT(engine_.GetItemCount(), 0u);
}

TEST(RecordSearchSlotsTest, WithoutALogTheReadingOperationsAnswerEmpty) {
  Engine engine{test::NewScanFolder()};
  std::vector<FoundItem> out;
  uint32_t count = 7;
  std::string path;
  FoundItem item{};
  // Without a log, asking for folder 1 is refused while folder 0 returns kOk with nothing in it.
  EXPECT_EQ(engine.ReadFolder(nullptr, 1, out), kErrInvalidParameter);
  EXPECT_EQ(engine.ReadFolder(nullptr, 0, out), kOk);
  EXPECT_EQ(engine.CountFolderFiles(nullptr, 0, count), kOk);
  // The count is reset from 7 to 0, not left as passed in.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(engine.GetItemCount(), 0u);
  EXPECT_EQ(engine.GetItemPath(&item, path), kErrInvalidParameter);
  EXPECT_EQ(engine.SearchItems("*.txt", out), 0);
  EXPECT_EQ(engine.SetSearchCallback(nullptr, nullptr), kErrInvalidParameter);
  // OpenLog with null returns kOk.
  EXPECT_EQ(engine.OpenLog(nullptr), kOk);
  EXPECT_EQ(engine.RecoverItem(nullptr, "/tmp/x", 0), kErrInvalidParameter);
  uint32_t size = 10;
  fs::path p;
  EXPECT_EQ(engine.PreviewItem(nullptr, p, nullptr, size, nullptr, nullptr), kErrInvalidParameter);
  EXPECT_EQ(engine.HandleCandidateRecord(nullptr, 0, 0, Engine::CandidateMode::kSweep, 0), kErrInvalidParameter);
  // Opening a missing image must fail with any code other than kOk.
  EXPECT_EQ(engine.OpenImage("/nonexistent/area.img", 0) != kOk, true);
}

}  // namespace
}  // namespace nuvarin::record_search_test
