// exFAT volumes for the tests: made by mkfs.exfat into memory, then changed
// by hand where a test needs what no tool writes (deleted sets whose
// checksum lies, chains that loop, folders that contain themselves). Entry
// sets are built here from the format's rules, independently of the decoder.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exfat/boot_region.h"
#include "storage/byte_reader.h"
#include "tests/support/test_support.h"

namespace nuvarin::test {

inline void RequireTools(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) ASSERT_TRUE(HaveTool(tool)) << "missing tool " << tool << " (scripts/setup installs it)";
}

struct SetLayout {
  std::u16string name;
  bool folder = false;
  uint32_t firstCluster = 0;
  uint64_t dataLength = 0;
  uint64_t validDataLength = UINT64_MAX;  // UINT64_MAX: the data length
  bool noFatChain = true;
  bool deleted = false;
  // 2024-05-06 07:08:10 local, 10 ms byte 150, UTC+02:00 (8 quarter hours).
  uint32_t stamp = ((2024u - 1980u) << 25) | (5u << 21) | (6u << 16) | (7u << 11) | (8u << 5) | 5u;
  uint8_t tenMs = 150;
  uint8_t utcOffset = 0x80 | 8;
  int checksumDelta = 0;  // added to the stored checksum: one that lies
};

// Entry set bytes for `want`: File, Stream Extension, File Name entries.
inline std::vector<uint8_t> BuildSet(const SetLayout& want) {
  const size_t nameEntries = (want.name.size() + 14) / 15;
  const size_t entries = 2 + nameEntries;
  std::vector<uint8_t> b(entries * 32, 0);
  auto put16 = [&](size_t at, uint16_t v) { b[at] = v & 0xFF; b[at + 1] = v >> 8; };
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF; };
  auto put64 = [&](size_t at, uint64_t v) { for (int i = 0; i < 8; ++i) b[at + i] = (v >> (8 * i)) & 0xFF; };
  b[0] = 0x85;
  b[1] = static_cast<uint8_t>(entries - 1);
  put16(4, want.folder ? 0x10 : 0x20);
  put32(8, want.stamp);
  put32(12, want.stamp);
  put32(16, want.stamp);
  b[20] = want.tenMs;
  b[21] = want.tenMs;
  b[22] = b[23] = b[24] = want.utcOffset;
  b[32] = 0xC0;
  b[33] = static_cast<uint8_t>(0x01 | (want.noFatChain ? 0x02 : 0));
  b[35] = static_cast<uint8_t>(want.name.size());
  // Name hash over the upper-cased name (ASCII letters: what the tests use).
  uint16_t hash = 0;
  for (char16_t c : want.name) {
    char16_t u = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    hash = static_cast<uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (u & 0xFF));
    hash = static_cast<uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (u >> 8));
  }
  put16(36, hash);
  put64(40, want.validDataLength == UINT64_MAX ? want.dataLength : want.validDataLength);
  put32(52, want.firstCluster);
  put64(56, want.dataLength);
  for (size_t i = 0; i < want.name.size(); ++i) {
    const size_t entry = 2 + i / 15;
    b[entry * 32] = 0xC1;
    put16(entry * 32 + 2 + (i % 15) * 2, want.name[i]);
  }
  uint16_t sum = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 2 || i == 3) continue;
    sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b[i]);
  }
  put16(2, static_cast<uint16_t>(sum + want.checksumDelta));
  if (want.deleted) {
    for (size_t e = 0; e < entries; ++e) b[e * 32] &= 0x7F;
  }
  return b;
}

// A volume made by mkfs.exfat, held in memory.
class ExfatImage {
 public:
  // `megabytes` large, clusters of `cluster` ("4K", "512", ...).
  void Make(size_t megabytes, const std::string& cluster, const std::string& extra = "") {
    TempDir dir("exfatimg");
    const auto path = dir / "v.img";
    CommandResult r = RunCommand("truncate -s " + std::to_string(megabytes) + "M " + ShellQuote(path.string()) +
                                 " && mkfs.exfat -c " + cluster + " " + extra + " " + ShellQuote(path.string()) +
                                 " >/dev/null");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    bytes = ReadFile(path);
    ASSERT_TRUE(ParseExfatBootSector(ByteReader(bytes.data(), 512), 0, g));
    // What mkfs.exfat puts in the root: label (maybe), bitmap, up-case. New
    // entries go after them.
    next = RootOffset();
    while (bytes[next] != 0) next += 32;
  }
  size_t ClusterOffset(uint64_t c) const { return static_cast<size_t>(g.ClusterByteOffset(c)); }
  size_t RootOffset() const { return ClusterOffset(g.rootCluster); }
  size_t FatOffset(uint32_t c) const { return (static_cast<size_t>(g.fatOffset) << g.bytesPerSectorShift) + c * 4u; }
  uint32_t Fat(uint32_t c) const { return ByteReader(bytes.data(), bytes.size()).le32(FatOffset(c)); }
  void SetFat(uint32_t c, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[FatOffset(c) + i] = (v >> (8 * i)) & 0xFF;
  }
  // The bitmap of a fresh mkfs.exfat volume lies at cluster 2.
  void SetInUse(uint32_t c, bool used) {
    uint8_t& byte = bytes[ClusterOffset(2) + (c - 2) / 8];
    const uint8_t bit = static_cast<uint8_t>(1u << ((c - 2) % 8));
    byte = used ? (byte | bit) : (byte & ~bit);
  }
  bool InUse(uint32_t c) const { return bytes[ClusterOffset(2) + (c - 2) / 8] & (1u << ((c - 2) % 8)); }
  // The first cluster from `from` on that the bitmap marks free.
  uint32_t FreeCluster(uint32_t from = 2) const {
    for (uint32_t c = from; c < g.clusterCount + 2; ++c)
      if (!InUse(c)) return c;
    return 0;
  }
  // Writes `set` at `at` (a byte offset), returns the offset after it.
  size_t PutSet(size_t at, const std::vector<uint8_t>& set) {
    std::memcpy(bytes.data() + at, set.data(), set.size());
    return at + set.size();
  }
  // Appends a set to the root directory.
  size_t AddToRoot(const std::vector<uint8_t>& set) {
    const size_t at = next;
    next = PutSet(next, set);
    return at;
  }
  // Writes `data` from cluster `first` on, in consecutive clusters.
  void PutData(uint32_t first, const std::vector<uint8_t>& data) {
    std::memcpy(bytes.data() + ClusterOffset(first), data.data(), data.size());
  }
  // Chains `clusters` in the FAT (the last one ends the chain).
  void Chain(const std::vector<uint32_t>& clusters) {
    for (size_t i = 0; i < clusters.size(); ++i)
      SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFFFFFFFu);
  }

  std::vector<uint8_t> bytes;
  ExfatGeometry g;
  size_t next = 0;  // where the next root entry goes
};

// Text that tells one test file from another (text, so that a ".txt" name
// agrees with it).
inline std::vector<uint8_t> Pattern(size_t length, uint32_t seed) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\n";
  std::vector<uint8_t> out(length);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(kLetters[(x >> 16) % (sizeof(kLetters) - 1)]);
  }
  return out;
}

}  // namespace nuvarin::test
