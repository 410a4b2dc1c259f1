// One walk over the 32-byte entries of a directory buffer, shared by the
// deleted-file scan and the directory search: the end mark, the plausibility
// test, long names gathered from their parts, "." and "..", first clusters.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/fat_entry.h"
#include "fat/entry_names.h"
#include "storage/byte_reader.h"

namespace nuvarin {

inline bool IsDotEntry(const ByteReader& e) { return e.u8(0) == '.' && e.u8(1) == ' '; }
inline bool IsDotDotEntry(const ByteReader& e) { return e.u8(0) == '.' && e.u8(1) == '.' && e.u8(2) == ' '; }

// "." then ".." at the start of a buffer: the first cluster of a subdirectory.
inline bool StartsWithDotPair(const uint8_t* data, size_t length) {
  ByteReader r(data, length);
  return r.has(0, 2 * kFatEntrySize) && IsDotEntry(r) && IsDotDotEntry(r.from(kFatEntrySize));
}

struct WalkedEntry {
  enum class Kind { kDot, kDotDot, kFolder, kFile };
  Kind kind = Kind::kFile;
  ByteReader entry;              // the short entry, 32 bytes
  size_t offset = 0;             // of the short entry in the buffer
  bool deleted = false;          // first byte 0xE5
  uint32_t firstCluster = 0;     // see EntryWalk's fat32Clusters
  std::string name;              // the long name, else the short name (empty for "." and "..")
  // A long name that stood in front of the entry but whose checksum says it
  // belongs to another one (a stale name left by an earlier file): the entry
  // is named by its short name, and this is offered beside it.
  std::string possibleName;
};

// Whether long-name parts carrying `checksum` belong to the short entry `e`:
// the checksum of its name, and the extension a short name made from the
// long name `name` (when given) has. A deleted entry lost its first byte: the
// checksum holds when the byte it then asks for is the one a short name made
// from the long name (whose first kept character is `firstChar`) begins with.
bool LongNameBelongsTo(const ByteReader& e, uint8_t checksum, char16_t firstChar, std::u16string_view name = {});

// A long-name chain still open at the end of the buffer: its parts go on in
// the next sector or cluster of the directory.
struct OpenChain {
  size_t offset = 0;     // of its first part in the buffer it began in
  uint8_t checksum = 0;  // carried by its parts
};

class EntryWalk {
 public:
  // `fat32Clusters`: first clusters take the high word at offset 20 as well.
  EntryWalk(const uint8_t* data, size_t length, bool fat32Clusters) : fat32Clusters_(fat32Clusters) {
    Feed(data, length);
  }
  // Goes on with the next buffer of the same directory (its next cluster): a
  // long name whose parts began in the buffer before is completed here.
  void Feed(const uint8_t* data, size_t length) {
    all_ = ByteReader(data, length);
    count_ = length / kFatEntrySize;
    index_ = 0;
  }

  // The next "." , "..", folder or file entry. Entries that fail the
  // plausibility test are skipped and drop the long-name parts gathered so
  // far; volume labels and other entries are passed over. False at the end
  // of the buffer, at an end mark, or at the 20th long-name part in a row.
  bool Next(WalkedEntry& out);

  // An end mark (or an overlong long name) ended the directory.
  bool Ended() const { return ended_; }
  std::optional<OpenChain> OpenChainAtEnd() const;

 private:
  ByteReader all_;
  size_t count_ = 0;
  bool fat32Clusters_;
  size_t index_ = 0;
  bool ended_ = false;
  LongName longName_;
  std::optional<OpenChain> chain_;
};

}  // namespace nuvarin
