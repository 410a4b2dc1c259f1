// Choosing findings to recover: by id, by a pattern over folder path and
// name, by size, by modification date, and deleted files only. All given
// conditions must hold.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nuvarin::cli {

// What a filter looks at of one finding.
struct FindingFacts {
  std::string id;          // "KIND:ITEM", as scan --list shows it
  std::string folderPath;  // "DCIM/100/" (each folder followed by "/"), empty in the root
  std::string name;
  uint64_t size = 0;
  uint64_t modified = 0;   // FILETIME, 0 when unknown
  bool knownDeleted = false;
};

struct FindingFilter {
  std::set<std::string> ids;          // --only
  std::vector<std::string> patterns;  // --match
  std::optional<uint64_t> minSize, maxSize;
  std::optional<uint64_t> since, until;  // FILETIME; since inclusive, until exclusive
  bool deletedOnly = false;

  bool Empty() const;
  bool Matches(const FindingFacts& f) const;
};

// Glob match, case-insensitive (ASCII letters): '*' any run of characters
// within one folder level, '?' one character other than '/', "**" any run
// including '/', and "**/" also no folder at all. A pattern without '/'
// is matched against the name alone; one with '/' against folder path and
// name.
bool GlobMatches(std::string_view pattern, std::string_view folderPath, std::string_view name);

// "1500", "64K", "10M", "2G", "1T" (powers of 1024; a trailing "B" or "iB"
// is allowed, any letter case). False for anything else or an overflow.
bool ParseSizeText(const std::string& text, uint64_t& bytes);
// "2024-05-01", "2024-05-01 10:20", "2024-05-01T10:20:30" in UTC (the times
// scan --list shows) as FILETIME. A date alone is its midnight;
// `endOfGivenPart` gives instead the first moment after the day, minute or
// second named (for --until, which includes what it names).
bool ParseDateText(const std::string& text, bool endOfGivenPart, uint64_t& filetime);

// Reads the filter options; false with `error` saying which value is wrong.
struct FilterOptionTexts {
  std::string only, match, minSize, maxSize, since, until;
  bool deletedOnly = false;
};
bool BuildFilter(const FilterOptionTexts& texts, FindingFilter& filter, std::string& error);

}  // namespace nuvarin::cli
