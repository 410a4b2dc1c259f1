/*
 * Saves the held findings to a little-endian binary file and reads them back. Save writes the
 * eight magic bytes, then one record per id in ascending order. Load reads the whole file, up to
 * kMaxFileBytes, and passes the bytes to LoadBytes. LoadBytes parses records until one claims more
 * than the limits or the bytes allow. Both load paths clear the held entries first, so a load that
 * stops early keeps only the records before the stop.
 */
#include "ext4/run_store.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/error_codes.h"
#include "storage/byte_reader.h"

namespace nuvarin::ext4 {
namespace {

constexpr char kMagic[8] = {'N', 'V', 'R', 'U', 'N', 'S', '0', '1'};

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

const RunEntry* RunStore::Find(uint32_t itemId) const {
  auto it = entries_.find(itemId);
  return it == entries_.end() ? nullptr : &it->second;
}

int32_t RunStore::Save(const std::filesystem::path& file) const {
  std::vector<uint32_t> ids;
  ids.reserve(entries_.size());
  for (const auto& [id, e] : entries_) ids.push_back(id);
  // Sorting makes the file's record order the same whatever order the unordered map iterates in.
  std::sort(ids.begin(), ids.end());
  std::vector<uint8_t> bytes(kMagic, kMagic + 8);
  for (uint32_t id : ids) {
    const RunEntry& e = entries_.at(id);
    PutU32(bytes, id);
    PutU32(bytes, e.flags);
    PutU32(bytes, static_cast<uint32_t>(e.extents.size()));
    PutU32(bytes, static_cast<uint32_t>(e.inlineData.size()));
    for (const Extent& x : e.extents) {
      PutU32(bytes, x.logical);
      PutU64(bytes, x.physical);
      // Bit 31 flags an unwritten extent; LoadBytes masks it back off into `uninitialized`.
      PutU32(bytes, x.length | (x.uninitialized ? 0x80000000u : 0));
    }
    bytes.insert(bytes.end(), e.inlineData.begin(), e.inlineData.end());
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return kErrWriteFault;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The stream state is checked after close, so a failure while flushing buffered bytes also
  // returns kErrWriteFault.
  return out ? kOk : kErrWriteFault;
}

bool RunStore::Load(const std::filesystem::path& file) {
  entries_.clear();
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxFileBytes) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Trimming to gcount means a file that turned out shorter than file_size reported is parsed only
  // over the bytes actually read.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return LoadBytes(bytes.data(), bytes.size());
}

bool RunStore::LoadBytes(const uint8_t* data, size_t size) {
  entries_.clear();
  ByteReader r(data, size);
  if (!r.equals(0, kMagic, 8)) return false;
  size_t at = 8;
  while (r.has(at, 16)) {
    const uint32_t id = r.le32(at), flags = r.le32(at + 4), count = r.le32(at + 8), inlineBytes = r.le32(at + 12);
    at += 16;
    // The widened product cannot wrap: a record with count 2 and inlineBytes 10 needs 42 more
    // bytes. A record failing here stops the loop, earlier records stay and the call still returns
    // true.
    if (count > kMaxExtents || inlineBytes > kMaxInline || !r.has(at, size_t{count} * 16 + inlineBytes)) break;
    RunEntry e;
    e.flags = flags;
    e.extents.reserve(count);
    for (uint32_t i = 0; i < count; ++i, at += 16) {
      Extent x;
      x.logical = r.le32(at);
      x.physical = r.le64(at + 4);
      const uint32_t length = r.le32(at + 12);
      x.length = length & 0x7FFFFFFFu;
      x.uninitialized = (length & 0x80000000u) != 0;
      e.extents.push_back(x);
    }
    e.inlineData.assign(data + at, data + at + inlineBytes);
    at += inlineBytes;
    // A repeated id replaces the record read before it.
    entries_[id] = std::move(e);
  }
  return true;
}

}  // namespace nuvarin::ext4
