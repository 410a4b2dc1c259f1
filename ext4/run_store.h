// Where the data of each finding of an ext4 scan lies: its extents (or its
// inline bytes) as the scan took them from the journal's copy of its inode,
// kept beside the scan log in a companion file (log name + "_Runs") so that
// recovery reads exactly what the scan found, in this run or a later one.
//
// File: "NVRUNS01", then one record per finding: item id, flags, extent
// count, inline length (u32 each, little-endian), the extents (logical block
// u32, volume block u64, length u32 with bit 31 for an unwritten extent),
// then the inline bytes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "ext4/extent_tree.h"

namespace nuvarin::ext4 {

constexpr const char* kRunsSuffix = "_Runs";
constexpr uint32_t kRunDoubt = 0x1;   // name, folder or data may be another use's: a guess
constexpr uint32_t kRunInline = 0x2;  // the bytes are in the record

struct RunEntry {
  uint32_t flags = 0;
  std::vector<Extent> extents;
  std::vector<uint8_t> inlineData;
};

class RunStore {
 public:
  // Limits of what a record may claim (the file is read as untrusted).
  static constexpr uint32_t kMaxExtents = 1u << 20;
  static constexpr uint32_t kMaxInline = 1u << 20;
  static constexpr uint64_t kMaxFileBytes = uint64_t{1} << 31;

  void Put(uint32_t itemId, RunEntry entry) { entries_[itemId] = std::move(entry); }
  const RunEntry* Find(uint32_t itemId) const;
  size_t Size() const { return entries_.size(); }
  void Clear() { entries_.clear(); }

  // 0 or the write error.
  int32_t Save(const std::filesystem::path& file) const;
  // Replaces what is held with the file's records; records that do not
  // read end the load (those before stay). False when there is no such file.
  bool Load(const std::filesystem::path& file);
  // The same from bytes (fuzzing).
  bool LoadBytes(const uint8_t* data, size_t size);

 private:
  std::unordered_map<uint32_t, RunEntry> entries_;
};

}  // namespace nuvarin::ext4
