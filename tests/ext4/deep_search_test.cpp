// The deep scan's ext4 search: files grown in turns (so that each needs a
// leaf block of extents) on a volume that was then formatted again without
// discarding its blocks come back whole from their leaves, which carving
// cannot do for fragmented files of no known kind.
#include <gtest/gtest.h>

#include <set>

#include "deepscan/professional_recovery.h"
#include "ext4/ext4_record_search.h"
#include "deepscan/engine_factory.h"
#include "storage/file_type_groups.h"
#include "storage/scan_log_index.h"
#include "tests/support/test_support.h"

namespace nuvarin {
namespace {

TEST(Ext4DeepSearch, ReformattedVolumeGivesItsFragmentedFilesBack) {
  test::TempDir dir("ext4-deep");
  const std::string img = (dir / "re.img").string(), mnt = (dir / "mnt").string(), sums = (dir / "sums").string();
  const std::string script =
      "set -e; truncate -s 64M " + img + "; mkfs.ext4 -q -F -b 4096 " + img + "; mkdir -p " + mnt +
      "; mount -o loop " + img + " " + mnt + "; trap 'mountpoint -q " + mnt + " && umount " + mnt +
      "' EXIT; for r in $(seq 1 10); do for f in one two three; do head -c 50000 /dev/urandom >> " + mnt +
      "/$f.bin; done; sync; done; (cd " + mnt + " && md5sum *.bin | cut -d' ' -f1) > " + sums + "; umount " + mnt +
      "; mkfs.ext4 -q -F -E nodiscard -b 4096 " + img;
  test::CommandResult made = test::RunCommand(script);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::vector<uint8_t> text = test::ReadFile(sums);
  std::set<std::string> want;
  for (size_t at = 0; at + 32 <= text.size(); at += 33) want.insert(std::string(text.begin() + at, text.begin() + at + 32));
  ASSERT_EQ(want.size(), 3u);

  auto engine = CreateEngineForImage(img, 1, true, NoLogFolder());
  ASSERT_NE(engine, nullptr);
  engine->SetProgressCallback(nullptr, nullptr, nullptr, 100);
  ASSERT_EQ(engine->OpenLog(nullptr), 0);
  std::vector<FoundItem> files;
  engine->SearchItems(PatternForGroups({FileGroup::kOthers}), files);
  std::set<std::string> got;
  for (const FoundItem& f : files) {
    if (f.sourceKind != kSourceExt4Search) continue;
    EXPECT_EQ(+f.size, 123u * 4096) << f.Name();  // its extents' length: 500,000 bytes end inside the last block
    EXPECT_EQ(ConditionOfFinding(engine.get(), f).condition, FindingCondition::kUncertain);
    const std::filesystem::path out = dir / ("f" + std::to_string(f.itemId));
    ASSERT_EQ(engine->RecoverItem(&f, out, 0), 0);
    std::vector<uint8_t> bytes = test::ReadFile(out);
    ASSERT_GE(bytes.size(), 500000u);
    bytes.resize(500000);
    test::WriteFile(out, bytes);
    got.insert(test::RunCommand("md5sum < " + test::ShellQuote(out.string()) + " | cut -c1-32").output.substr(0, 32));
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace nuvarin
