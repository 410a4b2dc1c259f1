// The bad-sector helper: served bytes, failing reads, counted failures, the
// list replaced while serving, a loop device on top, and clean-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "tests/support/bad_sector_image.h"
#include "tests/support/test_support.h"

namespace nuvarin::test {
namespace {

constexpr uint64_t kSectors = 256;

class BadSectorFs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!BadSectorImage::Available(why)) GTEST_SKIP() << why;
    bytes_.resize(kSectors * 512);
    std::mt19937 rng(7);
    for (auto& b : bytes_) b = static_cast<uint8_t>(rng());
    image_ = dir_ / "plain.img";
    WriteFile(image_, bytes_);
  }

  // Reads `count` sectors at `first` from `path`: 0 or the errno.
  int ReadAt(const std::filesystem::path& path, uint64_t first, uint64_t count, std::vector<uint8_t>& out,
             int flags = 0) {
    int fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd < 0) return errno;
    out.assign(count * 512, 0);
    // O_DIRECT wants an aligned buffer.
    void* aligned = nullptr;
    if (::posix_memalign(&aligned, 4096, out.size()) != 0) return ENOMEM;
    ssize_t n = ::pread(fd, aligned, out.size(), static_cast<off_t>(first * 512));
    int err = n < 0 ? errno : 0;
    if (n > 0) std::memcpy(out.data(), aligned, static_cast<size_t>(n));
    std::free(aligned);
    ::close(fd);
    if (err == 0 && n != static_cast<ssize_t>(out.size())) return -1;
    return err;
  }
  bool SameAsImage(const std::vector<uint8_t>& got, uint64_t first) {
    return std::equal(got.begin(), got.end(), bytes_.begin() + static_cast<long>(first * 512));
  }
  // Which sectors fail when read one at a time.
  std::vector<uint64_t> FailingSectors(const std::filesystem::path& path) {
    std::vector<uint64_t> failing;
    std::vector<uint8_t> got;
    for (uint64_t s = 0; s < kSectors; ++s) {
      int err = ReadAt(path, s, 1, got);
      if (err == EIO) failing.push_back(s);
      else EXPECT_TRUE(err == 0 && SameAsImage(got, s)) << "sector " << s << " error " << err;
    }
    return failing;
  }

  TempDir dir_{"nuvarin-badsectors-test"};
  std::filesystem::path image_;
  std::vector<uint8_t> bytes_;
};

TEST_F(BadSectorFs, ChosenSectorsFailAndTheRestReadsAsTheImage) {
  BadSectorImage served;
  ASSERT_TRUE(served.Start(image_, {{0, 1}, {100, 3}, {kSectors - 1, 1}}));
  EXPECT_EQ(std::filesystem::file_size(served.file()), bytes_.size());

  EXPECT_EQ(FailingSectors(served.file()), (std::vector<uint64_t>{0, 100, 101, 102, kSectors - 1}));
  // A larger read that touches one bad sector fails whole; one beside it does not.
  std::vector<uint8_t> got;
  EXPECT_EQ(ReadAt(served.file(), 96, 8, got), EIO);
  ASSERT_EQ(ReadAt(served.file(), 1, 99, got), 0);
  EXPECT_TRUE(SameAsImage(got, 1));
  EXPECT_EQ(served.ReadErrorsServed(), 6u);
  // The served file is read-only.
  EXPECT_LT(::open(served.file().c_str(), O_WRONLY), 0);
}

TEST_F(BadSectorFs, RangeWithTimesFailsOnlyThatOften) {
  BadSectorImage served;
  ASSERT_TRUE(served.Start(image_, {{40, 2, 3}, {80, 1}}));
  std::vector<uint8_t> got;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadAt(served.file(), 41, 1, got), EIO) << "read " << i;
  ASSERT_EQ(ReadAt(served.file(), 40, 2, got), 0);
  EXPECT_TRUE(SameAsImage(got, 40));
  EXPECT_EQ(served.CurrentBadSectors(), (std::vector<BadSectors>{{40, 2, 0}, {80, 1, -1}}));
  EXPECT_EQ(served.ReadErrorsServed(), 3u);
}

TEST_F(BadSectorFs, ListIsReplacedWhileServing) {
  BadSectorImage served;
  ASSERT_TRUE(served.Start(image_, {{10, 1}}));
  const std::vector<BadSectors> next = {{20, 2}, {200, 1, 1}};
  ASSERT_TRUE(served.SetBadSectors(next));
  EXPECT_EQ(served.CurrentBadSectors(), next);
  std::vector<uint8_t> got;
  EXPECT_EQ(ReadAt(served.file(), 10, 1, got), 0);
  EXPECT_EQ(ReadAt(served.file(), 21, 1, got), EIO);

  // A malformed list is refused and the current one stays.
  int fd = ::open((served.mountDir() / "bad_sectors").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_LT(::write(fd, "12 x\n", 5), 0);
  EXPECT_EQ(errno, EINVAL);
  ::close(fd);
  EXPECT_EQ(served.CurrentBadSectors(), next);

  ASSERT_TRUE(served.SetBadSectors({}));
  EXPECT_TRUE(served.CurrentBadSectors().empty());
  EXPECT_TRUE(FailingSectors(served.file()).empty());
}

TEST_F(BadSectorFs, LoopDeviceOnTheServedFileFailsTheSameSectors) {
  if (!HaveTool("losetup")) GTEST_SKIP() << "losetup (util-linux) is needed";
  BadSectorImage served;
  // A whole 4 KiB page: the block layer reads devices in pages.
  ASSERT_TRUE(served.Start(image_, {{64, 8}}));
  auto r = RunCommand("losetup -r -f --show " + ShellQuote(served.file().string()) + " 2>/dev/null");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string device = r.output.substr(0, r.output.find('\n'));
  std::vector<uint8_t> got;
  int inside = ReadAt(device, 64, 8, got, O_DIRECT);
  int before = ReadAt(device, 0, 64, got, O_DIRECT);
  bool beforeSame = before == 0 && SameAsImage(got, 0);
  // Stopping while the loop device still holds the file must not hang.
  served.Stop();
  RunCommand("losetup -d " + device);
  EXPECT_EQ(inside, EIO);
  EXPECT_TRUE(beforeSame) << "error " << before;
}

TEST_F(BadSectorFs, StopUnmountsAndEndsTheHelper) {
  std::filesystem::path mount;
  pid_t helper = -1;
  {
    BadSectorImage served;
    ASSERT_TRUE(served.Start(image_));
    mount = served.mountDir();
    helper = served.helperPid();
    ASSERT_TRUE(std::filesystem::exists(served.file()));
  }
  EXPECT_FALSE(std::filesystem::exists(mount));
  EXPECT_NE(RunCommand("grep -q " + ShellQuote(mount.string()) + " /proc/self/mountinfo").exitCode, 0);
  // Ended and reaped: the process is gone.
  EXPECT_NE(::kill(helper, 0), 0);
}

TEST_F(BadSectorFs, MissingImageIsReportedAtStart) {
  BadSectorImage served;
  auto started = served.Start(dir_ / "absent.img");
  ASSERT_FALSE(started);
  EXPECT_NE(std::string(started.message()).find("cannot open"), std::string::npos) << started.message();
}

}  // namespace
}  // namespace nuvarin::test
