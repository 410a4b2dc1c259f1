/*
 * Turns what the user typed into a FindingFilter and tests findings against it. ReadFilter trims
 * and parses each text field, with sizes in powers of 1024 and dates in UTC as FILETIME, and
 * collects faults in field order. BuildFilter words only the first fault for the command line.
 * Matches runs the cheap checks first and the name part and glob patterns last. GlobMatches hands
 * patterns to a memoized matcher over at most kMaxMatchText characters, and FactsOf and
 * KnownDeleted take the facts of one finding from its FoundItem record.
 */
#include "jobs/finding_filter.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/calendar.h"

namespace nuvarin {
namespace {

// Longest text a pattern is matched against; longer ones never match.
constexpr size_t kMaxMatchText = 8192;

// The cast to unsigned char comes first because a negative char, as in bytes of UTF-8 names above
// 127, passed to std::tolower is undefined.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Matches pattern[p..] against text[t..] with a table of answers, so that
// patterns with many stars cost at most pattern x text steps.
class Glob {
 public:
  // The table holds one byte per pair of pattern and text positions, ends included, so a
  // 3-character pattern against a 5-character text gets 4 x 6 = 24 entries. Only views are kept,
  // so both strings must outlive the Glob.
  Glob(std::string_view pattern, std::string_view text)
      : p_(pattern), t_(text), memo_((pattern.size() + 1) * (text.size() + 1), 0) {}
  bool Match(size_t p, size_t t) {
    // Row-major slot: pattern position times (text length + 1) plus text position, so each pair is
    // computed at most once.
    uint8_t& m = memo_[p * (t_.size() + 1) + t];
    if (m) return m == 2;
    bool r = Compute(p, t);
    m = r ? 2 : 1;
    return r;
  }

 private:
  bool Compute(size_t p, size_t t) {
    // An exhausted pattern matches only an exhausted text.
    if (p == p_.size()) return t == t_.size();
    if (p_[p] == '*') {
      if (p + 1 < p_.size() && p_[p + 1] == '*') {
        size_t next = p + 2;
        // "**/" may stand for no folder at all.
        if (next < p_.size() && p_[next] == '/' && Match(next + 1, t)) return true;
        // Every end position is tried, '/' included, so "**" can span any number of folder levels.
        for (size_t k = t; k <= t_.size(); ++k)
          if (Match(next, k)) return true;
        return false;
      }
      // A single star first tries matching nothing, then one more character at a time. It stops
      // after the position just before a '/', so it never takes one. For "a*" against "ab/c", the
      // star can cover "b" but not "b/c", and the result is false.
      for (size_t k = t; k <= t_.size(); ++k) {
        if (Match(p + 1, k)) return true;
        if (k < t_.size() && t_[k] == '/') break;
      }
      return false;
    }
    // Text used up while a non-star pattern character is left: no match.
    if (t == t_.size()) return false;
    if (p_[p] == '?') return t_[t] != '/' && Match(p + 1, t + 1);
    return Lower(p_[p]) == Lower(t_[t]) && Match(p + 1, t + 1);
  }
  std::string_view p_, t_;
  std::vector<uint8_t> memo_;  // 0 unknown, 1 no, 2 yes
};

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The loop runs while start <= size, so a trailing comma yields a last, empty part, which the
  // empty check drops. For example, "1:42, ,4:7," gives {"1:42", "4:7"}, and empty text gives
  // nothing.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string part = text.substr(start, comma - start);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.pop_back();
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.erase(part.begin());
    if (!part.empty()) out.push_back(part);
    start = comma + 1;
  }
  return out;
}

std::string Trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  // An empty needle matches every name, so an empty nameContains filters nothing.
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && Lower(text[i + k]) == Lower(needle[k])) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

}  // namespace

bool GlobMatches(std::string_view pattern, std::string_view folderPath, std::string_view name) {
  if (pattern.find('/') == std::string_view::npos) {
    if (name.size() > kMaxMatchText) return false;
    return Glob(pattern, name).Match(0, 0);
  }
  std::string text = std::string(folderPath) + std::string(name);
  if (text.size() > kMaxMatchText) return false;
  if (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);  // "/a/b" means from the root
  return Glob(pattern, text).Match(0, 0);
}

bool ParseSizeText(const std::string& given, uint64_t& bytes) {
  const std::string text = Trimmed(given);
  size_t i = 0;
  uint64_t value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // The check runs before each step, so value * 10 + digit never passes UINT64_MAX. For example,
    // "18446744073709551616" fails on its last digit.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
    ++i;
  }
  // No leading digit means false, e.g. "K", "-5" or "".
  if (i == 0) return false;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::string unit;
  for (; i < text.size(); ++i) unit.push_back(Lower(text[i]));
  int shift = 0;
  if (unit.empty() || unit == "b") {
    shift = 0;
  } else {
    const char* prefixes = "kmgt";
    // The unit's first letter sets the shift by its place in "kmgt": k 10, m 20, g 30, t 40. The
    // rest must be nothing, "b" or "ib". So "64K" gives 64 << 10 = 65536, and "10 MiB" gives
    // 10485760.
    const char* at = std::strchr(prefixes, unit[0]);
    if (!at || !(unit.size() == 1 || unit.substr(1) == "b" || unit.substr(1) == "ib")) return false;
    shift = 10 * static_cast<int>(at - prefixes + 1);
  }
  // Refuses a value whose shift would push bits out, e.g. 20000000T.
  if (shift > 0 && value > (UINT64_MAX >> shift)) return false;
  bytes = value << shift;
  return true;
}

bool ParseDateText(const std::string& given, bool endOfGivenPart, uint64_t& filetime) {
  const std::string text = Trimmed(given);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  int used = 0;
  char sep = 0;
  int parts = 0;
  // used must be 10, so the date needs full width. "2024-5-1" reads all three fields but stops at
  // 8 characters, leaves parts at 0, and fails.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) == 3 && used == 10) {
    parts = 3;
    if (static_cast<size_t>(used) < text.size()) {
      int more = 0;
      // Anything after the date must be a blank or 'T' and hh:mm. Otherwise the text fails instead
      // of being read as a date alone.
      if (std::sscanf(text.c_str() + used, "%c%2d:%2d%n", &sep, &h, &mi, &more) == 3 && (sep == ' ' || sep == 'T')) {
        parts = 5;
        used += more;
        if (static_cast<size_t>(used) < text.size()) {
          more = 0;
          // After the minutes only ":ss" may follow.
          if (std::sscanf(text.c_str() + used, ":%2d%n", &s, &more) != 1) return false;
          parts = 6;
          used += more;
        }
      } else {
        return false;
      }
    }
  }
  // Leftover characters fail the whole text, e.g. a trailing "Z" or "10:20:30.5".
  if (parts == 0 || static_cast<size_t>(used) != text.size()) return false;
  const platform::CivilTime civil{y, mo, d, h, mi, s};
  // FILETIME counts from 1601, so earlier years cannot be expressed.
  if (y < 1601 || !platform::ValidCivilTime(civil)) return false;
  filetime = platform::FiletimeFromCivil(civil);
  // For an exclusive end, "2024-05-01" becomes midnight of 05-02, so --until includes that whole
  // day. "2024-05-01 10:20" instead gets 60 seconds added.
  if (endOfGivenPart)
    filetime += (parts == 3 ? 86400 : parts == 5 ? 60 : 1) * platform::kFiletimeTicksPerSecond;
  return true;
}

bool KnownDeleted(const FoundItem& item) {
  if (item.isDeleted != 0) return true;
  if (item.isFolder) return false;
  switch (item.sourceKind) {
    case kSourceFastNtfs:
    case kSourceFastFat:
    case kSourceFastExfat:
    case kSourceFastExt4:
      return true;
    case kSourceFatDirectorySearch:
      return !item.Name().empty() && item.Name().front() == '!';
    default:
      return false;
  }
}

FindingFacts FactsOf(const FoundItem& item) {
  FindingFacts facts;
  facts.name = std::string(item.Name());
  facts.size = item.size;
  facts.modified = item.modificationTime;
  facts.knownDeleted = KnownDeleted(item);
  facts.isFolder = item.isFolder != 0;
  return facts;
}

bool FindingFilter::Empty() const {
  return ids.empty() && patterns.empty() && nameContains.empty() && !minSize && !maxSize && !since && !until &&
         !deletedOnly;
}

bool FindingFilter::NeedsFolderPath() const {
  for (const std::string& p : patterns)
    if (p.find('/') != std::string::npos) return true;
  return false;
}

bool FindingFilter::Matches(const FindingFacts& f) const {
  // ReadFilter never inserts an empty id, so a finding whose facts carry no id fails any --only.
  if (!ids.empty() && !ids.count(f.id)) return false;
  if (deletedOnly && !f.knownDeleted) return false;
  if (!f.isFolder && minSize && f.size < *minSize) return false;
  if (!f.isFolder && maxSize && f.size > *maxSize) return false;
  // A finding without a date never meets a date condition.
  if (since && (f.modified == 0 || f.modified < *since)) return false;
  // until is exclusive: a finding stamped exactly at *until fails.
  if (until && (f.modified == 0 || f.modified >= *until)) return false;
  if (!ContainsNoCase(f.name, nameContains)) return false;
  if (!patterns.empty()) {
    bool any = false;
    // One matching pattern is enough.
    for (const auto& p : patterns) any = any || GlobMatches(p, f.folderPath, f.name);
    if (!any) return false;
  }
  return true;
}

std::vector<FilterFault> ReadFilter(const FilterOptionTexts& t, FindingFilter& filter) {
  // The filter is reset first, so no field from an earlier call carries over.
  filter = FindingFilter{};
  std::vector<FilterFault> faults;
  for (const auto& id : SplitCommas(t.only)) filter.ids.insert(id);
  // --only given but holding only commas and blanks reads as no ids, which is a fault.
  if (!t.only.empty() && filter.ids.empty()) faults.push_back(FilterFault::kOnly);
  // --match is kept whole, untrimmed and unsplit, as one pattern.
  if (!t.match.empty()) filter.patterns.push_back(t.match);
  filter.nameContains = Trimmed(t.nameContains);
  uint64_t v = 0;
  // A blank text leaves its field unset. v is shared scratch, and the field is set only when
  // parsing succeeds.
  auto read = [&](const std::string& text, bool isSize, bool end, std::optional<uint64_t>& into, FilterFault fault) {
    if (Trimmed(text).empty()) return;
    if (isSize ? ParseSizeText(text, v) : ParseDateText(text, end, v))
      into = v;
    else
      faults.push_back(fault);
  };
  read(t.minSize, true, false, filter.minSize, FilterFault::kMinSize);
  read(t.maxSize, true, false, filter.maxSize, FilterFault::kMaxSize);
  read(t.since, false, false, filter.since, FilterFault::kSince);
  read(t.until, false, true, filter.until, FilterFault::kUntil);
  // Equal bounds are allowed for sizes, which are both inclusive. For dates, since == until
  // already fails, because until is exclusive.
  if (filter.minSize && filter.maxSize && *filter.minSize > *filter.maxSize) faults.push_back(FilterFault::kSizeOrder);
  if (filter.since && filter.until && *filter.since >= *filter.until) faults.push_back(FilterFault::kDateOrder);
  filter.deletedOnly = t.deletedOnly;
  return faults;
}

// Only the first fault is worded, in field order, e.g. a bad --only hides a bad --since. The
// filter still holds every field that could be read.
bool BuildFilter(const FilterOptionTexts& t, FindingFilter& filter, std::string& error) {
  const std::vector<FilterFault> faults = ReadFilter(t, filter);
  if (faults.empty()) return true;
  switch (faults.front()) {
    case FilterFault::kOnly:
      error = "--only needs finding ids as scan --list shows them (for example 1:42,4:7)";
      break;
    case FilterFault::kMinSize:
      error = "--min-size " + t.minSize + ": give bytes, or a number with K, M, G or T (for example 64K)";
      break;
    case FilterFault::kMaxSize:
      error = "--max-size " + t.maxSize + ": give bytes, or a number with K, M, G or T (for example 10M)";
      break;
    case FilterFault::kSince:
      error = "--since " + t.since + ": give a date as YYYY-MM-DD, optionally with hh:mm[:ss] (UTC)";
      break;
    case FilterFault::kUntil:
      error = "--until " + t.until + ": give a date as YYYY-MM-DD, optionally with hh:mm[:ss] (UTC)";
      break;
    case FilterFault::kSizeOrder:
      error = "--min-size is larger than --max-size: nothing could match";
      break;
    case FilterFault::kDateOrder:
      error = "--since is not before --until: nothing could match";
      break;
  }
  return false;
}

}  // namespace nuvarin
