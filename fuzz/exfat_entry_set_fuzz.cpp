// libFuzzer target: exFAT entry sets and the directory walk over them. Every
// 32-byte offset of the input is decoded as a set; the whole input is walked
// as a directory fed in pieces of a size the input chooses (a set cut at a
// piece's end is completed from the next); the input is also read as an
// up-case table, and names are hashed with it.
//
// Input: byte 0 picks the piece size (32 x (1 + byte)), the rest is the
// directory.
#include <cstdint>
#include <vector>

#include "exfat/directory_walk.h"
#include "exfat/entry_set.h"
#include "exfat/upcase_table.h"
#include "fuzz/fuzz_support.h"

using namespace nuvarin;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  const size_t piece = 32 * (size_t{data[0]} + 1);
  const uint8_t* dir = data + 1;
  const size_t length = size - 1;
  UpcaseTable table;
  if (table.Load(dir, length)) fuzz::Keep(table.Upcase(u'z'));
  fuzz::Keep(UpcaseTable::Checksum(dir, length));
  for (size_t at = 0; at + 32 <= length; at += 32) {
    ExfatEntrySet set;
    const SetDecode decoded = DecodeEntrySet(ByteReader(dir + at, length - at), set);
    if (decoded != SetDecode::kSet) continue;
    fuzz::Check(set.entries >= 3 && set.entries <= 19, "a set of impossible length");
    fuzz::Check(at + set.entries * 32 <= length, "a set decoded past the bytes given");
    fuzz::Check(set.name.size() == set.nameLength, "a name of another length than its set says");
    fuzz::Keep(ExfatNameHash(set.name, table) ^ set.NameUtf8().size());
  }
  DirectoryWalk walk;
  uint64_t sets = 0, lastPosition = 0;
  const uint64_t source = 1u << 20;
  for (size_t at = 0; at < length && !walk.Ended(); at += piece) {
    walk.Feed(dir + at, std::min(piece, length - at), source + at);
    for (WalkedEntry e; walk.Next(e);) {
      fuzz::Check(e.position >= source && e.position < source + length, "an entry placed outside the directory");
      if (sets > 0) fuzz::Check(e.position > lastPosition, "entries that do not come in order");
      lastPosition = e.position;
      ++sets;
      fuzz::Keep(e.position ^ e.set.dataLength);
    }
  }
  fuzz::Keep(sets + walk.Broken());
  return 0;
}
