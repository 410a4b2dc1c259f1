// The two companions of a scan log: "_Relation" (folder key -> item ids, as
// text) and "_DirInfo" (folder names, fixed records), read back with damaged
// parts skipped and counted, and rewritten whole.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/error_codes.h"
#include "storage/byte_reader.h"
#include "storage/scan_log_store_impl.h"

namespace nuvarin {
namespace {

using scan_log::kDirInfoSize;

bool AllSpace(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Unsigned decimal that fits in 64 bits; false for anything else.
bool ParseU64(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (!CheckedMul<uint64_t>(v, 10, v) || !CheckedAdd<uint64_t>(v, static_cast<uint64_t>(c - '0'), v))
      return false;
  }
  out = v;
  return true;
}

// An itemId as written: signed decimal of the 32-bit number.
bool ParseItemId(std::string_view s, uint32_t& out) {
  bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  uint64_t v;
  if (!ParseU64(s, v)) return false;
  if (negative) {
    if (v > 0x80000000ULL) return false;
    out = static_cast<uint32_t>(-static_cast<int64_t>(v));
    return true;
  }
  if (v > 0xFFFFFFFFULL) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

void AppendDecimal(std::string& s, uint64_t v) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) s.push_back(buf[--n]);
}

void AppendSigned(std::string& s, int32_t v) {
  if (v < 0) {
    s.push_back('-');
    AppendDecimal(s, static_cast<uint64_t>(-static_cast<int64_t>(v)));
  } else {
    AppendDecimal(s, static_cast<uint64_t>(v));
  }
}

}  // namespace

// "_Relation": " | <key> - [<id>,<id>,...]" per entry. Damaged text (stray
// characters, unbalanced brackets, numbers that do not fit, ids beyond the
// log) is skipped and counted; every well-formed entry is kept.
void ScanLogStore::Impl::LoadRelations(const std::vector<uint8_t>& bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  constexpr std::string_view kSep = " | ";
  size_t pos = text.find(kSep);
  if (pos == std::string_view::npos) {
    if (!AllSpace(text)) ++loadErrors;
    return;
  }
  if (!AllSpace(text.substr(0, pos))) ++loadErrors;
  while (pos != std::string_view::npos) {
    size_t start = pos + kSep.size();
    size_t next = text.find(kSep, start);
    ParseRelationEntry(
        text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
    pos = next;
  }
}

void ScanLogStore::Impl::ParseRelationEntry(std::string_view entry) {
  size_t digits = 0;
  while (digits < entry.size() && entry[digits] >= '0' && entry[digits] <= '9') ++digits;
  uint64_t key;
  if (!ParseU64(entry.substr(0, digits), key)) {
    ++loadErrors;
    return;
  }
  std::string_view rest = Trim(entry.substr(digits));
  if (rest.empty() || rest.front() != '-') {
    ++loadErrors;
    return;
  }
  rest = Trim(rest.substr(1));
  if (rest.empty() || rest.front() != '[') {
    ++loadErrors;
    return;
  }
  size_t close = rest.find(']');
  if (close == std::string_view::npos) {  // unbalanced: the list has no end
    ++loadErrors;
    return;
  }
  if (!AllSpace(rest.substr(close + 1))) ++loadErrors;  // stray text after the list
  std::string_view list = rest.substr(1, close - 1);
  std::vector<uint32_t> ids;
  size_t p = 0;
  while (p <= list.size()) {
    size_t comma = list.find(',', p);
    std::string_view token =
        Trim(list.substr(p, comma == std::string_view::npos ? std::string_view::npos : comma - p));
    uint32_t id;
    if (ParseItemId(token, id) && id != 0 && id <= recordsAtOpen) {
      ids.push_back(id);
    } else {
      ++loadErrors;  // not a number, too large, or past the end of the log
    }
    if (comma == std::string_view::npos) break;
    p = comma + 1;
  }
  if (ids.empty()) return;  // a key without items is never kept
  auto& target = relations[key];
  target.insert(target.end(), ids.begin(), ids.end());
}

void ScanLogStore::Impl::LoadFolderNames(const std::vector<uint8_t>& bytes) {
  ByteReader r(bytes.data(), bytes.size());
  size_t count = bytes.size() / kDirInfoSize;
  if (bytes.size() % kDirInfoSize != 0) ++loadErrors;  // a torn record at the end
  for (size_t i = 0; i < count; ++i) {
    DirInfoRecord rec;
    r.copy(i * kDirInfoSize, &rec, kDirInfoSize);
    rec.name[kItemNameSize - 1] = '\0';
    if (rec.itemId == 0 || rec.itemId > recordsAtOpen) {
      ++loadErrors;
      continue;
    }
    AddFolderName(rec);
  }
}

// Rewrites "_Relation" from its start and cuts it to the new length, so that
// no text of an older or damaged version stays behind the last entry.
int32_t ScanLogStore::Impl::WriteRelations() {
  std::string chunk;
  chunk.reserve(kBufferBytes + 64);
  uint64_t offset = 0;
  auto spill = [&]() -> int32_t {
    int32_t rc = platform::WriteAllAt(relation, chunk.data(), chunk.size(), offset);
    offset += chunk.size();
    chunk.clear();
    return rc;
  };
  for (const auto& [key, ids] : relations) {
    if (ids.empty()) continue;
    chunk += " | ";
    AppendDecimal(chunk, key);
    chunk += " - [";
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i) chunk.push_back(',');
      AppendSigned(chunk, static_cast<int32_t>(ids[i]));
      if (chunk.size() >= kBufferBytes) {
        if (int32_t rc = spill(); rc != kOk) return rc;
      }
    }
    chunk.push_back(']');
  }
  if (!chunk.empty()) {
    if (int32_t rc = spill(); rc != kOk) return rc;
  }
  return platform::Truncate(relation, offset);
}

int32_t ScanLogStore::Impl::WriteFolderNames() {
  size_t bytes = folders.size() * kDirInfoSize;
  if (bytes) {
    int32_t rc = platform::WriteAllAt(dirInfo, folders.data(), bytes, 0);
    if (rc != kOk) return rc;
  }
  return platform::Truncate(dirInfo, bytes);
}

}  // namespace nuvarin
