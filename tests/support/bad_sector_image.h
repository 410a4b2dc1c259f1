// An image file served through FUSE with chosen sectors failing with EIO
// (tests/tools/bad_sector_fs.cpp), so that engines meet real read errors
// through the kernel. The guard mounts the image in a folder of its own,
// waits until the served file is there, and ends the helper and removes the
// mount when it goes, also when a test fails. A loop device attached to
// file() turns the damage into a damaged block device.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace nuvarin::test {

struct BadSectors {
  uint64_t first = 0;
  uint64_t count = 1;
  int64_t times = -1;  // fail only the first `times` reads that touch the range; -1 always
  bool operator==(const BadSectors&) const = default;
};

class BadSectorImage {
 public:
  BadSectorImage() = default;
  BadSectorImage(const BadSectorImage&) = delete;
  BadSectorImage& operator=(const BadSectorImage&) = delete;
  ~BadSectorImage() { Stop(); }

  // True when this machine can mount FUSE file systems and the helper is
  // built; otherwise `why` says what is missing.
  static bool Available(std::string& why);

  // Serves `image` (read-only) with `bad` failing; sectors are `sectorSize` bytes.
  ::testing::AssertionResult Start(const std::filesystem::path& image, const std::vector<BadSectors>& bad = {},
                                   uint32_t sectorSize = 512);
  // Ends the helper and removes the mount; safe to call twice.
  void Stop();

  // The served image: reads of the bad sectors fail with EIO.
  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& mountDir() const { return mountDir_; }
  // The helper's process while it serves (-1 otherwise).
  pid_t helperPid() const { return pid_; }

  // Replaces the list of bad sectors while the image is served.
  ::testing::AssertionResult SetBadSectors(const std::vector<BadSectors>& bad);
  // The ranges as they stand now (times counted down by the reads so far).
  std::vector<BadSectors> CurrentBadSectors() const;
  // How many reads of the served file have failed so far.
  uint64_t ReadErrorsServed() const;

 private:
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path mountDir_;
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

// Text of a list in the helper's own format ("FIRST COUNT [TIMES]" lines).
std::string BadSectorsText(const std::vector<BadSectors>& bad);

}  // namespace nuvarin::test
