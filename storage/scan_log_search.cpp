// The search of a whole scan log by file type: every file record whose
// extension one of the chosen type groups names, in one pass over the log.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/error_codes.h"
#include "storage/byte_reader.h"
#include "storage/file_type_groups.h"
#include "storage/scan_log_store_impl.h"

namespace nuvarin {
namespace {

using namespace scan_log;

constexpr uint64_t kOthersLimitBytes = 128ULL << 20;  // the others group is searched only below this
constexpr size_t kMaxPatternBytes = 4095;
// At most this many records are set aside at the start (about 2.8 GB of
// address space, of which only what the findings fill is ever touched).
constexpr uint64_t kMaxReservedRecords = 8u << 20;

std::string_view RawName(const uint8_t* record) {
  const char* name = reinterpret_cast<const char*>(record + kOffName);
  return std::string_view(name, strnlen(name, kItemNameSize));
}

}  // namespace

int32_t ScanLogStore::SearchItems(const std::string& patternIn, std::vector<FoundItem>& out) {
  if (!impl_ || impl_->logPath.empty()) return 0;
  Impl& s = *impl_;
  std::string_view pattern(patternIn);
  if (pattern.size() > kMaxPatternBytes) pattern = pattern.substr(0, kMaxPatternBytes);
  Flush();
  bool others = pattern.find(kOtherToken) != std::string_view::npos;

  platform::FileHandle h;
  if (platform::OpenReadOnly(s.logPath, h) != kOk) return 0;
  uint64_t size = 0;
  if (platform::SizeOf(h, size) != kOk) {
    platform::Close(h);
    return 0;
  }
  if (size >= kOthersLimitBytes) others = false;
  const std::string_view photo = GroupList(FileGroup::kPhoto);

  // The decision for one extension is the same for every record that has it:
  // a small table of recent decisions spares the pattern search for most records.
  struct Decision {
    char ext[16];
    uint8_t length = 0xFF;  // 0xFF: empty slot
    bool match = false;
  };
  Decision decisions[64];
  // Room for every record of the log in one allocation: a list of a million
  // findings is then never moved as it grows. The pages are touched only as
  // findings are copied in; a search that finds few gives the rest back.
  try {
    out.reserve(out.size() + static_cast<size_t>(std::min<uint64_t>(size / kRecord, kMaxReservedRecords)));
  } catch (const std::bad_alloc&) {
    // The list grows as it goes.
  }
  std::vector<uint8_t> block(kBufferBytes);
  uint64_t offset = 0;
  int32_t result = 1;
  char dotted[kItemNameSize + 1];
  dotted[0] = '.';
  while (offset + kRecord <= size) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kBufferBytes, size - offset));
    want -= want % kRecord;
    if (int32_t rc = ReadExact(h, block.data(), want, offset); rc != kOk) {
      result = rc;
      break;
    }
    for (size_t at = 0; at < want; at += kRecord) {
      const uint8_t* rec = block.data() + at;
      ByteReader r(rec, kRecord);
      if (r.le32(kOffIsFolder) != 0) continue;
      size_t n = LowerExtension(RawName(rec), dotted + 1);
      std::string_view ext(dotted + 1, n);
      bool match;
      if (n == 0) {
        match = others;
      } else {
        if (r.le32(kOffContentCheck) == 0 && ListHasExtension(photo, ext)) continue;
        Decision* slot = nullptr;
        if (n < sizeof(Decision::ext)) {
          uint32_t h = 2166136261u;  // FNV-1a
          for (size_t k = 0; k < n; ++k) h = (h ^ static_cast<uint8_t>(ext[k])) * 16777619u;
          slot = &decisions[(h ^ (h >> 16)) % 64];
        }
        if (slot && slot->length == n && std::memcmp(slot->ext, ext.data(), n) == 0) {
          match = slot->match;
        } else {
          // Whole masks only: ".avi" is no part of "*.avif". A kind the
          // file-type table does not name belongs to the others group.
          match = PatternHasExtension(pattern, ext) || (others && !NamedExtension(ext));
          if (slot) {
            std::memcpy(slot->ext, ext.data(), n);
            slot->length = static_cast<uint8_t>(n);
            slot->match = match;
          }
        }
      }
      if (match) {
        out.emplace_back();
        std::memcpy(&out.back(), rec, kRecord);
      }
    }
    offset += want;
    if (s.searchCallback) {
      int32_t percent = static_cast<int32_t>(static_cast<unsigned __int128>(offset) * 100 / size);
      if (s.searchCallback(s.searchContext, percent, 0) != 0) break;
    }
  }
  platform::Close(h);
  if (out.size() + 4096 < out.capacity() / 4) out.shrink_to_fit();
  SortFolderListing(out);
  return result;
}

}  // namespace nuvarin
