// The rules that narrow a list of findings, one set for both faces: the
// window's filter bar and the command line's recover options build a
// FindingFilter from what the user typed, and both ask it of each finding.
// By id, by a name part or a pattern over folder path and name, by size, by
// modification date, deleted files only. All given conditions must hold.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "storage/found_item.h"

namespace nuvarin {

// What a filter looks at of one finding.
struct FindingFacts {
  std::string id;          // "KIND:ITEM", as the command line lists it (empty where no id is asked for)
  std::string folderPath;  // "DCIM/100/" (each folder followed by "/"), empty in the root
  std::string name;
  uint64_t size = 0;
  uint64_t modified = 0;   // FILETIME, 0 when unknown
  bool knownDeleted = false;
  bool isFolder = false;
};

// Known to be deleted: what the deleted-file scans list (they list deleted
// files only; their folders only when marked deleted), an entry the FAT
// directory search found with its lost first letter ("!"), and whatever an
// engine marked deleted. What the other searches find (carved files,
// records of a formatted volume) is not known to be deleted.
bool KnownDeleted(const FoundItem& item);
// The facts of a finding that its record holds (no id, no folder path).
FindingFacts FactsOf(const FoundItem& item);

struct FindingFilter {
  std::set<std::string> ids;          // the command line's --only
  std::vector<std::string> patterns;  // glob patterns, any of them (--match)
  std::string nameContains;           // part of the name, any letter case (the window's name field)
  std::optional<uint64_t> minSize, maxSize;  // bytes, both inclusive
  std::optional<uint64_t> since, until;      // FILETIME; since inclusive, until exclusive
  bool deletedOnly = false;

  bool Empty() const;
  // A folder has no size of its own: the size range judges files only. A
  // finding without a date never meets a date condition.
  bool Matches(const FindingFacts& f) const;
  // True when Matches needs the folder path (a pattern with "/").
  bool NeedsFolderPath() const;
};

// Glob match, case-insensitive (ASCII letters): '*' any run of characters
// within one folder level, '?' one character other than '/', "**" any run
// including '/', and "**/" also no folder at all. A pattern without '/'
// is matched against the name alone; one with '/' against folder path and
// name.
bool GlobMatches(std::string_view pattern, std::string_view folderPath, std::string_view name);

// "1500", "64K", "10 M", "2G", "1T" (powers of 1024; a trailing "B" or "iB"
// is allowed, any letter case, blanks around and before the unit). False
// for anything else or an overflow.
bool ParseSizeText(const std::string& text, uint64_t& bytes);
// "2024-05-01", "2024-05-01 10:20", "2024-05-01T10:20:30" in UTC (the times
// both faces show) as FILETIME; blanks around are ignored. A date alone is
// its midnight; `endOfGivenPart` gives instead the first moment after the
// day, minute or second named (for an end that includes what it names).
bool ParseDateText(const std::string& text, bool endOfGivenPart, uint64_t& filetime);

// What the user typed, field by field; empty fields do not filter.
struct FilterOptionTexts {
  std::string only, match, minSize, maxSize, since, until;
  bool deletedOnly = false;
  std::string nameContains;
};

// A field that cannot be read, or two that cannot both hold.
enum class FilterFault { kOnly, kMinSize, kMaxSize, kSince, kUntil, kSizeOrder, kDateOrder };

// Builds the filter from the texts. Every field that can be read is set; the
// faults come back in field order (empty when all is well). Each face words
// them its own way.
std::vector<FilterFault> ReadFilter(const FilterOptionTexts& texts, FindingFilter& filter);
// The same, worded for the command line: false with `error` naming the option.
bool BuildFilter(const FilterOptionTexts& texts, FindingFilter& filter, std::string& error);

}  // namespace nuvarin
