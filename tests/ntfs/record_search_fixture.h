// Shared by the NTFS record search tests: the sweep of the deep scan over an
// image, the listing of a search's tree, the quick-formatted volumes built by
// the fixture script, and the two test fixtures (formatted volumes, areas of
// hand-made records).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "ntfs/mft_record.h"
#include "ntfs/ntfs_record_search.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "storage/sector_device.h"
#include "platform/disk_table.h"
#include "tests/disks/loop_disk.h"
#include "tests/ntfs/record_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/scan_folder.h"

namespace nuvarin::record_search_test {

namespace fs = std::filesystem;
using test::RecordBuilder;
using Engine = CProfessionalNtfsRecovery;

// A log of its own for every engine of this program (the log folder is shared).
std::string FreshLogName();

// The sweep of the deep scan over a whole image: 64 KiB reads, each sector
// tested in memory, file records handed over (read again on their own when
// they cross the end of the buffer), directory records dropped.
void Sweep(Engine& engine, const fs::path& image);

// Every finding below the root by its path ("Docs/Reports/q1.bin", folders with a trailing "/").
std::map<std::string, FoundItem> ListTree(Engine& engine);

std::map<std::string, fs::path> OriginalFiles(const fs::path& root);
std::string Folder(const std::string& path);

// A quick-formatted volume, built by the fixture script once and kept in a
// cache folder (NTFSSEARCH_FIXTURE_CACHE) shared by the test processes: each
// test case runs in a process of its own under CTest.
struct FormattedVolume {
  fs::path image;
  fs::path originals;
};

const FormattedVolume& Volume(const std::string& tag, uint64_t offsetSectors, uint32_t cluster = 4096,
                              uint32_t newCluster = 4096);

class RecordSearchOnFormattedVolume : public ::testing::Test {
 protected:
  static const FormattedVolume& Plain() { return Volume("plain", 0); }
  // Inside a larger area, at a start that is no multiple of the cluster size.
  static const FormattedVolume& Inner() { return Volume("inner", 2051); }
  // Written with 2 KiB clusters, then quick-formatted with 4 KiB clusters.
  static const FormattedVolume& Recut() { return Volume("recut", 0, 2048, 4096); }

  // Checks names, folders, sizes and recovered bytes of every original file.
  void ExpectEveryFileBack(Engine& engine, const FormattedVolume& v, uint32_t clusterBytes = 4096) {
    auto tree = ListTree(engine);
    auto originals = OriginalFiles(v.originals);
    ASSERT_GT(originals.size(), 40u);
    test::TempDir out("ntfssearch-out");
    int n = 0;
    for (const auto& [rel, source] : originals) {
      SCOPED_TRACE(rel);
      if (rel == "Camera/fake.jpg") continue;  // listed nowhere: a picture that is none
      auto found = tree.find(rel);
      ASSERT_NE(found, tree.end()) << "not listed under its folder";
      const FoundItem& item = found->second;
      EXPECT_EQ(+item.sourceKind, kSourceNtfsRecordSearch);
      std::vector<uint8_t> want = test::ReadFile(source);
      // Data too large for its record lives in clusters of the format that wrote it.
      if (want.size() > 1024) {
        EXPECT_EQ(+item.clusterSize, clusterBytes);
      }
      EXPECT_EQ(+item.size, want.size());
      std::string path;
      EXPECT_EQ(engine.GetItemPath(&item, path), kOk);
      EXPECT_EQ(path, Folder(rel));
      fs::path dest = out / ("f" + std::to_string(n++));
      ASSERT_EQ(engine.RecoverItem(&item, dest, 0), kOk);
      EXPECT_TRUE(test::ReadFile(dest) == want) << "recovered bytes differ";
    }
  }
};

// ---- Hand-made records in an otherwise empty area ----

class RecordSearchOnBuiltArea : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<test::TempDir>("ntfssearch-built");
    image_ = *dir_ / "area.img";
    bytes_.assign(4u << 20, 0);  // 4 MiB: the size table says 8 sectors per cluster
  }
  void Place(uint64_t sector, const std::vector<uint8_t>& record) {
    ASSERT_LE(sector * 512 + record.size(), bytes_.size());
    std::memcpy(bytes_.data() + sector * 512, record.data(), record.size());
  }
  void Open() {
    test::WriteFile(image_, bytes_);
    ASSERT_EQ(engine_.OpenImage(image_, 3), kOk);
    ASSERT_EQ(engine_.OpenProLog(FreshLogName().c_str()), kOk);
  }
  static std::vector<uint8_t> Dir(uint32_t number, uint32_t parent, const std::string& name) {
    return RecordBuilder(number, kRecordInUse | kRecordDirectory).FileName(parent, name, 0, 1).Build();
  }
  static std::vector<uint8_t> File(uint32_t number, uint32_t parent, const std::string& name, size_t size) {
    return RecordBuilder(number, 0).FileName(parent, name, size, 1).Resident(0x80, std::vector<uint8_t>(size, 'x'))
        .Build();
  }
  std::unique_ptr<test::TempDir> dir_;
  fs::path image_;
  std::vector<uint8_t> bytes_;
  Engine engine_{test::NewScanFolder()};
};

}  // namespace nuvarin::record_search_test
