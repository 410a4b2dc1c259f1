#include "fat/entry_walk.h"

#include <string_view>

namespace nuvarin {
namespace {

uint8_t ChecksumWithFirstByte(const ByteReader& e, uint8_t first) {
  uint8_t sum = first;
  for (size_t i = 1; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + e.u8(i));
  return sum;
}

// Whether a short name made from a long name whose first character is `c`
// may begin with byte `b`: leading dots and spaces are dropped, letters
// upper-cased, characters a short name cannot hold become "_", and
// characters outside ASCII "_" or a byte of the volume's code page.
bool MayBeginShortName(uint8_t b, char16_t c) {
  if (c >= u'a' && c <= u'z') return b == c - u'a' + 'A';
  if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return b == c;
  if (c < 0x80) {
    if (c != 0 && std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) != std::u16string_view::npos) return b == c;
    return b == '_';
  }
  return b == '_' || b >= 0x80;
}

// The character a short name holds for `c` in its extension, or 0 where
// any byte may stand (characters outside ASCII).
uint8_t ShortNameCharacter(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<uint8_t>(c - u'a' + 'A');
  if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return static_cast<uint8_t>(c);
  if (c >= 0x80) return 0;
  if (std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) != std::u16string_view::npos) return static_cast<uint8_t>(c);
  return '_';
}

// Whether the short entry's extension is the one a short name made from
// `name` has: the first three characters of the long name's extension (the
// text after its last dot, trailing dots and spaces dropped, spaces inside
// dropped), or none. A long name cut short, or another entry's, fails.
bool ExtensionFits(const ByteReader& e, std::u16string_view name) {
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.remove_suffix(1);
  size_t lead = 0;
  while (lead < name.size() && (name[lead] == u'.' || name[lead] == u' ')) ++lead;
  name.remove_prefix(lead);
  const size_t dot = name.rfind(u'.');
  std::u16string ext;
  if (dot != std::u16string_view::npos)
    for (char16_t c : name.substr(dot + 1))
      if (c != u' ') ext.push_back(c);
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t have = e.u8(8 + i);
    if (i >= ext.size()) {
      if (have != ' ') return false;
      continue;
    }
    const uint8_t want = ShortNameCharacter(ext[i]);
    if (want != 0 && want != have) return false;
  }
  return true;
}

}  // namespace

bool LongNameBelongsTo(const ByteReader& e, uint8_t checksum, char16_t firstChar, std::u16string_view name) {
  if (!name.empty() && !ExtensionFits(e, name)) return false;
  if (e.u8(0) != kFatDeletedMark) return ShortNameChecksum(e) == checksum;
  for (unsigned b = 0; b < 256; ++b) {
    if (ChecksumWithFirstByte(e, static_cast<uint8_t>(b)) == checksum)
      return MayBeginShortName(static_cast<uint8_t>(b), firstChar);
  }
  return false;
}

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
      // The parts of one name all carry its checksum: a part with another
      // one starts another name.
      if (!longName_.Empty() && chain_ && chain_->checksum != e.u8(13)) longName_.Reset();
      if (longName_.Empty()) chain_ = OpenChain{off, e.u8(13)};
      if (!longName_.Add(e)) ended_ = true;  // too many parts: taken as the end
      continue;
    }
    std::string longText = longName_.Empty() ? std::string() : longName_.Text();
    const bool belongs = longText.empty() || !chain_ || LongNameBelongsTo(e, chain_->checksum, longName_.FirstKept(), longName_.Chars());
    longName_.Reset();
    chain_.reset();
    const bool folder = (attr & kFatAttrDirectory) != 0;
    if (!folder && !(attr & kFatAttrArchive)) continue;  // a volume label or the like
    out.entry = ByteReader(e.data(), kFatEntrySize);
    out.offset = off;
    out.deleted = e.u8(0) == kFatDeletedMark;
    out.firstCluster = EntryFirstCluster(e, fat32Clusters_);
    out.name.clear();
    out.possibleName.clear();
    if (folder && IsDotEntry(e)) {
      out.kind = WalkedEntry::Kind::kDot;
    } else if (folder && IsDotDotEntry(e)) {
      out.kind = WalkedEntry::Kind::kDotDot;
    } else {
      out.kind = folder ? WalkedEntry::Kind::kFolder : WalkedEntry::Kind::kFile;
      if (longText.empty()) {
        out.name = ShortName(e, folder);
      } else if (belongs) {
        out.name = std::move(longText);
      } else {
        out.name = ShortName(e, folder);
        out.possibleName = std::move(longText);
      }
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
