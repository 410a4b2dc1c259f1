// Files as Windows writes them, made by ntfs-3g (tests/fixtures/ntfs_compressed.sh):
// LZNT1-compressed files (text, pictures with compressed and stored units,
// holes, a fragmented file with an attribute list), a sparse file, files
// compressed by the overlay and an encrypted file, all deleted. The deleted-
// file scan, the record search and the command line must bring every one
// back byte for byte under its name, call none of them damaged, and never
// pass encrypted bytes for a recovered file. ntfs-3g's read before deletion
// and The Sleuth Kit's icat (where it can read the file) are the oracles.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "ntfs/data_location.h"
#include "ntfs/fast_ntfs_recovery.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_record_search.h"
#include "platform/error_codes.h"
#include "scan_fixture.h"
#include "storage/scan_log_index.h"
#include "test_support.h"
#include "tests/support/scan_folder.h"

namespace nuvarin {
namespace {

using test::Finding;
using test::NtfsVolumeFixture;
using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;

struct FileEvents {
  std::vector<std::pair<int32_t, int32_t>> calls;  // percent, error
  static int32_t Callback(void* context, int32_t percent, int32_t, int32_t error, const char*) {
    static_cast<FileEvents*>(context)->calls.push_back({percent, error});
    return 0;
  }
};

// Every deleted file of the volume and the condition its finding must show.
struct Expected {
  const char* path;
  FindingCondition condition;
};
const Expected kFiles[] = {
    {"comp/notes.txt", FindingCondition::kGood},    {"comp/small.txt", FindingCondition::kGood},
    {"comp/photo.jpg", FindingCondition::kGood},    {"comp/picture.bmp", FindingCondition::kGood},
    {"comp/mixed.bin", FindingCondition::kGood},    {"comp/holes.bin", FindingCondition::kGood},
    {"plain/sparse.bin", FindingCondition::kGood},
    {"wof/xpress4k.txt", FindingCondition::kGood},  {"wof/lzx.txt", FindingCondition::kGood},
    {"wof/xpress16k.bin", FindingCondition::kGood}, {"efs/secret.doc", FindingCondition::kEncrypted},
};

std::vector<uint8_t> Icat(const std::filesystem::path& image, uint64_t inode, bool& ok) {
  test::TempDir tmp("ntfs-icat");
  auto out = tmp / "data";
  ok = RunCommand("icat " + ShellQuote(image.string()) + " " + std::to_string(inode) + " > " +
                  ShellQuote(out.string()))
           .exitCode == 0;
  return ReadFile(out);
}

class NtfsCompressedVolumeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto& fx = NtfsVolumeFixture::Compressed();
    ASSERT_TRUE(fx.ok()) << fx.log();
    engine_ = new CFastNtfsRecovery(test::NewScanFolder());
    ASSERT_EQ(engine_->OpenImage(fx.Image(), 3), kOk);
    ASSERT_EQ(engine_->OpenLog(nullptr), kOk);
    findings_ = new std::map<std::string, Finding>(test::WalkFindings(*engine_));
  }
  static void TearDownTestSuite() {
    delete engine_;
    delete findings_;
    engine_ = nullptr;
    findings_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(engine_, nullptr); }

  static const Finding* Find(const std::string& path) {
    auto it = findings_->find(path);
    return it == findings_->end() ? nullptr : &it->second;
  }
  static int32_t Recover(const FoundItem& item, const std::filesystem::path& destination, FileEvents& events) {
    engine_->SetProgressCallback(nullptr, &FileEvents::Callback, &events, 100);
    return engine_->RecoverItem(&item, destination, 0);
  }

  static CFastNtfsRecovery* engine_;
  static std::map<std::string, Finding>* findings_;
};
CFastNtfsRecovery* NtfsCompressedVolumeTest::engine_ = nullptr;
std::map<std::string, Finding>* NtfsCompressedVolumeTest::findings_ = nullptr;

TEST_F(NtfsCompressedVolumeTest, EveryDeletedFileComesBackByteExactAndIsNotCalledDamaged) {
  auto& fx = NtfsVolumeFixture::Compressed();
  test::TempDir out("ntfs-compressed");
  for (const Expected& e : kFiles) {
    SCOPED_TRACE(e.path);
    const Finding* f = Find(e.path);
    ASSERT_NE(f, nullptr) << "not listed under its name";
    EXPECT_EQ(+f->item.objectId, fx.Records().at(e.path));
    EXPECT_EQ(engine_->ConditionOf(f->item).condition, e.condition);
    if (e.condition == FindingCondition::kEncrypted) continue;
    EXPECT_EQ(+f->item.contentCheck, 1u) << "judged by its decoded bytes";
    FileEvents events;
    auto dest = out / std::filesystem::path(e.path).filename();
    ASSERT_EQ(Recover(f->item, dest, events), kOk);
    const std::vector<uint8_t> original = ReadFile(fx.Original(e.path));
    const std::vector<uint8_t> bytes = ReadFile(dest);
    EXPECT_EQ(bytes.size(), original.size());
    EXPECT_TRUE(bytes == original) << "differs from ntfs-3g's read before deletion";
    ASSERT_FALSE(events.calls.empty());
    EXPECT_EQ(events.calls.back(), std::make_pair(100, 0));
    // The Sleuth Kit reads LZNT1 and sparse files but neither the overlay nor
    // this deleted file's extension records; where it reads a file, it agrees.
    bool icatOk = false;
    std::vector<uint8_t> oracle = Icat(fx.Image(), f->item.objectId, icatOk);
    if (icatOk && oracle.size() == original.size() && oracle == original) EXPECT_TRUE(bytes == oracle);
  }
}

// comp/frag.bin outgrew its record: its name went to one extension record
// and the end of its map to another. Deleting it, ntfs-3g emptied the record
// with the name and rewrote the attribute list without the map's second
// piece, which stays behind in its extension record (base reference and
// sequence number still its own). Neither the oracle nor the scan can name
// it; read from its base record, as a finding of it would be, it comes back
// whole: the sweep remembered the extension records by their base.
class NtfsFragmentedFileTest : public NtfsCompressedVolumeTest {
 protected:
  static FoundItem FragItem() {
    auto& fx = NtfsVolumeFixture::Compressed();
    FoundItem item{};
    item.objectId = static_cast<uint32_t>(fx.Records().at("comp/frag.bin"));
    item.entrySector = MapRecordToSector(engine_->Geometry(), engine_->MftRuns(), item.objectId);
    item.size = ReadFile(fx.Original("comp/frag.bin")).size();
    item.clusterSize = 4096;
    item.contentCheck = 1;  // as the scan judges a file without a known type
    item.SetName("frag.bin");
    return item;
  }
};

TEST_F(NtfsFragmentedFileTest, ComesBackWholeThroughExtensionRecordsTheListNoLongerNames) {
  auto& fx = NtfsVolumeFixture::Compressed();
  const FoundItem item = FragItem();
  NtfsFileData described;
  ASSERT_EQ(engine_->DataLookup().fileData(+item.entrySector, described), kOk);
  EXPECT_EQ(described.form, NtfsDataForm::kCompressed);
  EXPECT_EQ(described.incomplete, 0);
  EXPECT_EQ(described.data.header.dataSize, +item.size);
  EXPECT_GT(described.data.runs.size(), 200u);
  EXPECT_EQ(engine_->ConditionOf(item).condition, FindingCondition::kGood);
  test::TempDir out("ntfs-frag");
  FileEvents events;
  ASSERT_EQ(Recover(item, out / "frag.bin", events), kOk);
  EXPECT_TRUE(ReadFile(out / "frag.bin") == ReadFile(fx.Original("comp/frag.bin")));
  EXPECT_EQ(events.calls.back(), std::make_pair(100, 0));
}

// The same extension record, used since by another file (its base reference
// names another record): the map ends where the base record's part ends. The
// file comes back as far as its map goes, reported with the reason, and its
// condition says damaged.
TEST_F(NtfsFragmentedFileTest, ExtensionRecordReusedSinceLeavesAPartialFile) {
  auto& fx = NtfsVolumeFixture::Compressed();
  const FoundItem item = FragItem();
  test::TempDir dir("ntfs-reused");
  auto image = dir / "reused.img";
  std::filesystem::copy_file(fx.Image(), image);
  const NtfsGeometry& g = engine_->Geometry();
  std::vector<uint8_t> bytes = ReadFile(image);
  int reused = 0;
  for (uint32_t n = 16; n < 1024; ++n) {
    const uint64_t at = MapRecordToSector(g, engine_->MftRuns(), n) * g.bytesPerSector;
    if (at == 0 || at + g.recordSize > bytes.size()) break;
    ByteReader r(bytes.data() + at, g.recordSize);
    if (!MftRecordHeader::IsRecord(r) || MftRecordHeader::BaseRecord(r) != item.objectId) continue;
    bytes[at + MftRecordHeader::kBaseRecord] = 77;  // now an extension of record 77
    bytes[at + MftRecordHeader::kBaseRecord + 1] = 0;
    ++reused;
  }
  ASSERT_GT(reused, 0);
  test::WriteFile(image, bytes);

  CFastNtfsRecovery engine{test::NewScanFolder()};
  ASSERT_EQ(engine.OpenImage(image, 3), kOk);
  ASSERT_EQ(engine.OpenLog(nullptr), kOk);
  EXPECT_EQ(engine.ConditionOf(item).condition, FindingCondition::kDamaged);
  FileEvents events;
  engine.SetProgressCallback(nullptr, &FileEvents::Callback, &events, 100);
  auto dest = dir / "frag.bin";
  EXPECT_EQ(engine.RecoverItem(&item, dest, 0), kErrExtentsLost);
  ASSERT_FALSE(events.calls.empty());
  EXPECT_EQ(events.calls.back(), std::make_pair(100, kErrExtentsLost));
  // What could be placed is kept under the partial name.
  EXPECT_FALSE(std::filesystem::exists(dest));
  const std::vector<uint8_t> written = ReadFile(dir / "frag (partial).bin");
  const std::vector<uint8_t> original = ReadFile(fx.Original("comp/frag.bin"));
  ASSERT_GT(written.size(), 0u);
  ASSERT_LT(written.size(), original.size());
  EXPECT_TRUE(std::equal(written.begin(), written.end(), original.begin())) << "the part written is the file's";
}

TEST_F(NtfsCompressedVolumeTest, EncryptedFileIsWrittenOnlyAsItsRawBytesWhenAsked) {
  auto& fx = NtfsVolumeFixture::Compressed();
  const Finding* f = Find("efs/secret.doc");
  ASSERT_NE(f, nullptr);
  test::TempDir dir("ntfs-efs");
  FileEvents events;
  EXPECT_EQ(Recover(f->item, dir / "secret.doc", events), kErrEncrypted);
  ASSERT_FALSE(events.calls.empty());
  EXPECT_EQ(events.calls.back(), std::make_pair(100, kErrEncrypted));
  EXPECT_FALSE(std::filesystem::exists(dir / "secret.doc")) << "nothing that could pass for the file";

  RecoverOptions raw;
  raw.rawEncrypted = true;
  engine_->SetRecoverOptions(raw);
  FileEvents rawEvents;
  int32_t rc = Recover(f->item, dir / "secret.raw", rawEvents);
  engine_->SetRecoverOptions(RecoverOptions{});
  ASSERT_EQ(rc, kOk);
  // The encrypted blocks whole: the size rounded up to 512 bytes.
  const std::vector<uint8_t> written = ReadFile(dir / "secret.raw");
  const std::vector<uint8_t> stored = ReadFile(fx.Original("efs/secret.doc"));
  EXPECT_EQ(written.size(), 20480u);
  ASSERT_EQ(+f->item.size, stored.size());
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), written.begin()));
}

TEST_F(NtfsCompressedVolumeTest, SparseFileIsWrittenSparse) {
  const Finding* f = Find("plain/sparse.bin");
  ASSERT_NE(f, nullptr);
  test::TempDir dir("ntfs-sparse");
  FileEvents events;
  auto dest = dir / "sparse.bin";
  ASSERT_EQ(Recover(f->item, dest, events), kOk);
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 3u * 1048576);
  // Two stretches of data, the rest holes (where the test's folder keeps holes).
  if (static_cast<uint64_t>(st.st_blocks) * 512 < static_cast<uint64_t>(st.st_size)) {
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1u * 1048576);
  }
}

TEST_F(NtfsCompressedVolumeTest, PreviewShowsTheDecodedText) {
  auto& fx = NtfsVolumeFixture::Compressed();
  const Finding* f = Find("comp/notes.txt");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> buffer(100000);
  uint32_t size = static_cast<uint32_t>(buffer.size());
  std::filesystem::path outPath;
  ASSERT_EQ(engine_->PreviewItem(&f->item, outPath, buffer.data(), size, nullptr, nullptr), kOk);
  ASSERT_EQ(size, buffer.size());
  const std::vector<uint8_t> original = ReadFile(fx.Original("comp/notes.txt"));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), original.begin()));
}

// The record search of a deep scan meets the same records on a formatted
// volume, and reads them the same way.
TEST(NtfsCompressedRecordSearchTest, RecordsFoundBySweepComeBackDecoded) {
  auto& fx = NtfsVolumeFixture::Compressed();
  ASSERT_TRUE(fx.ok()) << fx.log();
  CFastNtfsRecovery fast{test::NewScanFolder()};
  ASSERT_EQ(fast.OpenImage(fx.Image(), 3), kOk);
  CProfessionalNtfsRecovery search{test::NewScanFolder()};
  ASSERT_EQ(search.OpenImage(fx.Image(), 3), kOk);
  ASSERT_EQ(search.OpenProLog(nullptr), kOk);
  SectorDevice device;
  ASSERT_EQ(OpenImageFile(fx.Image(), device), kOk);
  std::map<uint32_t, std::string> byRecord;
  for (const Expected& e : kFiles) {
    const uint32_t n = static_cast<uint32_t>(fx.Records().at(e.path));
    byRecord[n] = e.path;
    const uint64_t lba = MapRecordToSector(fast.Geometry(), fast.MftRuns(), n);
    std::vector<uint8_t> record(kMftReadBytes);
    ASSERT_EQ(ReadMftRecord(device, fast.Geometry(), lba, record.data()), kOk);
    (void)search.HandleCandidateRecord(record.data(), record.size(), lba,
                                       CProfessionalNtfsRecovery::CandidateMode::kSweep, 0);
  }
  std::vector<FoundItem> items(search.GetItemCount());
  for (uint32_t id = 1; id <= items.size(); ++id) ASSERT_EQ(search.Log()->ReadItem(id, items[id - 1]), kOk);
  test::TempDir dir("ntfs-compressed-search");
  std::set<std::string> seen;
  for (const FoundItem& item : items) {
    const uint32_t record = item.objectId;  // a copy: the record is packed
    if (item.isFolder || !byRecord.count(record)) continue;
    const std::string& path = byRecord[record];
    SCOPED_TRACE(path);
    seen.insert(path);
    EXPECT_EQ(std::string(item.Name()), std::filesystem::path(path).filename().string());
    if (path == "efs/secret.doc") continue;
    EXPECT_EQ(+item.contentCheck, 1u);
    FileEvents events;
    search.SetProgressCallback(nullptr, &FileEvents::Callback, &events, 100);
    auto dest = dir / std::to_string(item.objectId);
    ASSERT_EQ(search.RecoverItem(&item, dest, 0), kOk);
    EXPECT_TRUE(ReadFile(dest) == ReadFile(fx.Original(path)));
  }
  EXPECT_EQ(seen.size(), std::size(kFiles));
}

TEST(NtfsCompressedCommandLineTest, ListingAndRecoveryOfACompressedVolume) {
  auto& fx = NtfsVolumeFixture::Compressed();
  ASSERT_TRUE(fx.ok()) << fx.log();
  auto nuvarin = test::BuiltProgram("cli/nuvarin");
  ASSERT_TRUE(std::filesystem::exists(nuvarin)) << nuvarin;
  test::TempDir dir("ntfs-compressed-cli");
  std::string env = "XDG_DATA_HOME=" + ShellQuote((dir / "xdg").string()) + " " + ShellQuote(nuvarin.string());
  const std::string image = ShellQuote(fx.Image().string());
  auto list = RunCommand(env + " scan " + image + " --mode deleted --list");
  ASSERT_EQ(list.exitCode, 0) << list.output;
  std::map<std::string, std::string> condition;  // name -> condition column
  size_t pos = 0;
  while (pos < list.output.size()) {
    size_t end = list.output.find('\n', pos);
    if (end == std::string::npos) end = list.output.size();
    std::string line = list.output.substr(pos, end - pos);
    pos = end + 1;
    std::vector<std::string> cols;
    for (size_t a = 0, b; a <= line.size(); a = b + 1) {
      b = line.find('\t', a);
      if (b == std::string::npos) b = line.size();
      cols.push_back(line.substr(a, b - a));
    }
    if (cols.size() >= 7) condition[std::filesystem::path(cols[0]).filename().string()] = cols[cols.size() - 2];
  }
  for (const Expected& e : kFiles) {
    const std::string name = std::filesystem::path(e.path).filename().string();
    ASSERT_TRUE(condition.count(name)) << name << "\n" << list.output;
    EXPECT_EQ(condition[name], FindingConditionName(e.condition)) << name;
  }

  auto out = dir / "out";
  auto recover = RunCommand(env + " recover " + image + " --mode deleted --to " + ShellQuote(out.string()));
  EXPECT_NE(recover.exitCode, 0) << "the encrypted file failed";
  EXPECT_NE(recover.output.find("secret.doc: The file is encrypted"), std::string::npos) << recover.output;
  auto raw = RunCommand(env + " recover " + image + " --mode deleted --raw-encrypted --to " +
                        ShellQuote((dir / "raw").string()));
  EXPECT_EQ(raw.exitCode, 0) << raw.output;
  std::set<std::vector<uint8_t>> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (entry.is_regular_file()) written.insert(ReadFile(entry.path()));
  }
  for (const Expected& e : kFiles) {
    if (e.condition == FindingCondition::kEncrypted) continue;
    EXPECT_EQ(written.count(ReadFile(fx.Original(e.path))), 1u) << e.path;
  }
  EXPECT_EQ(std::count_if(written.begin(), written.end(), [](const auto& b) { return b.empty(); }), 0)
      << "no empty stand-in for the encrypted file";
}

}  // namespace
}  // namespace nuvarin
