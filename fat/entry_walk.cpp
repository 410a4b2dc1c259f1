#include "fat/entry_walk.h"

namespace nuvarin {

bool EntryWalk::Next(WalkedEntry& out) {
  while (!ended_ && index_ < count_) {
    const size_t off = index_ * kFatEntrySize;
    ++index_;
    const ByteReader e = all_.from(off);
    if (e.u8(0) == 0) {
      ended_ = true;
      break;
    }
    if (!IsPlausibleEntry(e.data(), all_.size() - off)) {
      longName_.Reset();
      chain_.reset();
      continue;
    }
    const uint8_t attr = e.u8(11);
    if (attr == kFatAttrLongName) {
      if (longName_.Empty()) chain_ = OpenChain{off, e.u8(13)};
      if (!longName_.Add(e)) ended_ = true;  // too many parts: taken as the end
      continue;
    }
    std::string longText = longName_.Empty() ? std::string() : longName_.Text();
    longName_.Reset();
    chain_.reset();
    const bool folder = (attr & kFatAttrDirectory) != 0;
    if (!folder && !(attr & kFatAttrArchive)) continue;  // a volume label or the like
    out.entry = ByteReader(e.data(), kFatEntrySize);
    out.offset = off;
    out.deleted = e.u8(0) == kFatDeletedMark;
    out.firstCluster = EntryFirstCluster(e, fat32Clusters_);
    out.name.clear();
    if (folder && IsDotEntry(e)) {
      out.kind = WalkedEntry::Kind::kDot;
    } else if (folder && IsDotDotEntry(e)) {
      out.kind = WalkedEntry::Kind::kDotDot;
    } else {
      out.kind = folder ? WalkedEntry::Kind::kFolder : WalkedEntry::Kind::kFile;
      out.name = longText.empty() ? ShortName(e, folder) : std::move(longText);
    }
    return true;
  }
  return false;
}

std::optional<OpenChain> EntryWalk::OpenChainAtEnd() const {
  if (ended_ || index_ < count_) return std::nullopt;
  return chain_;
}

}  // namespace nuvarin
