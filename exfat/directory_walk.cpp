#include "exfat/directory_walk.h"

#include <algorithm>
#include <cstring>

namespace nuvarin {

void DirectoryWalk::Feed(const uint8_t* data, size_t length, uint64_t sourceOffset) {
  data_ = data;
  length_ = data ? length - length % kExfatEntrySize : 0;
  source_ = sourceOffset;
  offset_ = 0;
  joined_ = false;
  if (!carry_.empty()) {
    // The set cut off at the end of the piece before goes on here: enough of
    // this piece is put behind it to complete the longest set.
    carryLength_ = carry_.size();
    carryOffset_ = 0;
    const size_t head = std::min(length_, kExfatMaxSetBytes);
    carryMap_.push_back({carry_.size(), sourceOffset});
    carry_.insert(carry_.end(), data_, data_ + head);
    joined_ = true;
  }
}

uint64_t DirectoryWalk::CarrySource(size_t at) const {
  uint64_t source = 0;
  for (const auto& [start, from] : carryMap_) {
    if (start > at) break;
    source = from + (at - start);
  }
  return source;
}

bool DirectoryWalk::Step(const ByteReader& view, size_t& offset, uint64_t source, WalkedEntry& out, bool& cut) {
  cut = false;
  const uint8_t type = view.u8(offset);
  switch (type) {
    case kExfatEndOfDirectory:
      ended_ = true;
      return false;
    case kExfatTypeFile:
    case kExfatDeletedFile: {
      ExfatEntrySet set;
      const SetDecode decoded = DecodeEntrySet(view.from(offset), set);
      if (decoded == SetDecode::kTruncated) {
        cut = true;
        return false;
      }
      if (decoded == SetDecode::kNotASet) {
        ++broken_;
        offset += kExfatEntrySize;
        return false;
      }
      out.kind = WalkedEntry::Kind::kFileSet;
      out.position = source;
      offset += set.entries * kExfatEntrySize;
      out.set = std::move(set);
      return true;
    }
    case kExfatTypeBitmap:
    case kExfatTypeUpcase:
    case kExfatTypeLabel:
      out.kind = type == kExfatTypeBitmap   ? WalkedEntry::Kind::kBitmap
                 : type == kExfatTypeUpcase ? WalkedEntry::Kind::kUpcase
                                            : WalkedEntry::Kind::kLabel;
      out.position = source;
      view.copy(offset, out.raw, kExfatEntrySize);
      offset += kExfatEntrySize;
      return true;
    default:
      // Unused entries, entries of other kinds, secondaries whose set is gone.
      offset += kExfatEntrySize;
      return false;
  }
}

bool DirectoryWalk::Next(WalkedEntry& out) {
  while (!ended_) {
    if (joined_) {
      if (carryOffset_ < carryLength_) {
        const ByteReader view(carry_.data(), carry_.size());
        const size_t before = carryOffset_;
        bool cut = false;
        const bool got = Step(view, carryOffset_, CarrySource(before), out, cut);
        if (cut) {
          // Even with this piece behind it the set is not complete: the
          // piece is shorter than the set. All of it waits for the next one.
          std::vector<uint8_t> rest(carry_.begin() + static_cast<std::ptrdiff_t>(before), carry_.end());
          std::vector<std::pair<size_t, uint64_t>> map;
          for (size_t k = 0; k < carryMap_.size(); ++k) {
            const size_t start = carryMap_[k].first;
            const size_t end = k + 1 < carryMap_.size() ? carryMap_[k + 1].first : carry_.size();
            if (end <= before) continue;
            const size_t from = std::max(start, before);
            map.push_back({from - before, carryMap_[k].second + (from - start)});
          }
          carry_ = std::move(rest);
          carryMap_ = std::move(map);
          joined_ = false;
          offset_ = length_;
          return false;
        }
        if (got) return true;
        continue;
      }
      // The carried bytes are done; the piece goes on after what the last
      // set took of its head.
      offset_ = carryOffset_ - carryLength_;
      carry_.clear();
      carryMap_.clear();
      carryLength_ = carryOffset_ = 0;
      joined_ = false;
    }
    if (offset_ >= length_) return false;
    const ByteReader view(data_, length_);
    const size_t before = offset_;
    bool cut = false;
    const bool got = Step(view, offset_, source_ + before, out, cut);
    if (cut) {
      carry_.assign(data_ + before, data_ + length_);
      carryMap_ = {{0, source_ + before}};
      offset_ = length_;
      return false;
    }
    if (got) return true;
  }
  return false;
}

}  // namespace nuvarin
