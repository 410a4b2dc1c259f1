/*
 * Turns the text of the finding-choice options into a FindingFilter and tests findings against it.
 * The options cover ids, a name pattern, size bounds, UTC date bounds and deleted-only.
 * BuildFilter resets the filter, parses each text and rejects bounds that contradict each other;
 * Matches then requires every set condition. Patterns match without regard to case. '*' never
 * crosses '/', '**' does, and '?' matches one character other than '/'. Dates become FILETIME
 * values through a count of days since the Unix epoch.
 */
#include "cli/finding_filter.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/clock.h"

namespace nuvarin::cli {
namespace {

// Longest text a pattern is matched against; longer ones never match.
constexpr size_t kMaxMatchText = 8192;

// The char is passed as unsigned char because tolower is undefined for negative values other than
// EOF.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Matches pattern[p..] against text[t..] with a table of answers, so that
// patterns with many stars cost at most pattern x text steps.
class Glob {
 public:
  // The memo has (pattern+1) x (text+1) cells, one per pair of positions. A 10-character pattern
  // against 8192 characters of text needs about 90000 bytes.
  Glob(std::string_view pattern, std::string_view text)
      : p_(pattern), t_(text), memo_((pattern.size() + 1) * (text.size() + 1), 0) {}
  // The cell for a pair is row p, column t. Each pair is computed at most once.
  bool Match(size_t p, size_t t) {
    uint8_t& m = memo_[p * (t_.size() + 1) + t];
    if (m) return m == 2;
    bool r = Compute(p, t);
    m = r ? 2 : 1;
    return r;
  }

 private:
  bool Compute(size_t p, size_t t) {
    // The end of the pattern matches only the end of the text.
    if (p == p_.size()) return t == t_.size();
    if (p_[p] == '*') {
      // "**" tries every later text position, including positions past '/'.
      if (p + 1 < p_.size() && p_[p + 1] == '*') {
        size_t next = p + 2;
        // "**/" may stand for no folder at all.
        if (next < p_.size() && p_[next] == '/' && Match(next + 1, t)) return true;
        for (size_t k = t; k <= t_.size(); ++k)
          if (Match(next, k)) return true;
        return false;
      }
      // A single '*' tries each position up to and including the next '/', then stops. Because
      // only the rest of the pattern can match that '/', '*' itself never covers one.
      for (size_t k = t; k <= t_.size(); ++k) {
        if (Match(p + 1, k)) return true;
        if (k < t_.size() && t_[k] == '/') break;
      }
      return false;
    }
    // Any other pattern character needs at least one text character left.
    if (t == t_.size()) return false;
    if (p_[p] == '?') return t_[t] != '/' && Match(p + 1, t + 1);
    // A literal compares without regard to case, so a '/' in the pattern matches only '/'.
    return Lower(p_[p]) == Lower(t_[t]) && Match(p + 1, t + 1);
  }
  std::string_view p_, t_;
  std::vector<uint8_t> memo_;  // 0 unknown, 1 no, 2 yes
};

// Each piece is trimmed and empty pieces are dropped, so " a, ,b " gives "a" and "b" and empty
// text gives none. The loop condition includes text.size() so the piece after the last comma is
// read.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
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

// Counts days from the Unix epoch (which gives 0) for a Gregorian date. Months are shifted so each
// year starts in March, which puts the leap day at the end of the year, and dates are grouped into
// 400-year eras of 146097 days.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

// A pattern without '/' is tested against the name alone. One with '/' is tested against the
// folder path joined to the name, with a leading '/' dropped from the pattern. Text longer than
// kMaxMatchText never matches.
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

// Reads digits, then an optional unit that ignores case: b, or k, m, g or t, alone or followed by
// b or ib. All multiples are binary, so "64K" gives 65536 and "10MB" gives 10485760. A decimal
// point or an empty digit part fails, and so does any value past 64 bits.
bool ParseSizeText(const std::string& text, uint64_t& bytes) {
  size_t i = 0;
  uint64_t value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
    ++i;
  }
  if (i == 0) return false;
  std::string unit;
  for (; i < text.size(); ++i) unit.push_back(Lower(text[i]));
  int shift = 0;
  if (unit.empty() || unit == "b") {
    shift = 0;
  } else {
    const char* prefixes = "kmgt";
    const char* at = std::strchr(prefixes, unit[0]);
    if (!at || !(unit.size() == 1 || unit.substr(1) == "b" || unit.substr(1) == "ib")) return false;
    // Each prefix step adds 10 to the shift: k 10, m 20, g 30, t 40.
    shift = 10 * static_cast<int>(at - prefixes + 1);
  }
  // The value must fit in 64 bits after the shift.
  if (shift > 0 && value > (UINT64_MAX >> shift)) return false;
  bytes = value << shift;
  return true;
}

// Accepts exactly 10 characters of year-month-day, optionally followed by a space or 'T' with
// hh:mm and then optionally :ss. Any other trailing text fails. parts records how precise the text
// was: 3, 5 or 6 fields.
bool ParseDateText(const std::string& text, bool endOfGivenPart, uint64_t& filetime) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  int used = 0;
  char sep = 0;
  int parts = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) == 3 && used == 10) {
    parts = 3;
    if (static_cast<size_t>(used) < text.size()) {
      int more = 0;
      if (std::sscanf(text.c_str() + used, "%c%2d:%2d%n", &sep, &h, &mi, &more) == 3 && (sep == ' ' || sep == 'T')) {
        parts = 5;
        used += more;
        if (static_cast<size_t>(used) < text.size()) {
          more = 0;
          if (std::sscanf(text.c_str() + used, ":%2d%n", &s, &more) != 1) return false;
          parts = 6;
          used += more;
        }
      } else {
        return false;
      }
    }
  }
  if (parts == 0 || static_cast<size_t>(used) != text.size()) return false;
  // February allows 29 here; the leap-year test further down rejects the 29th in other years.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years before 1601 are refused because FILETIME counts from that year.
  if (y < 1601 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || s > 59) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return false;
  int64_t seconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  // For an exclusive end bound, the time moves just past the given precision: a day moves to the
  // next midnight, a minute adds 60 s and a second adds 1 s. This way --until with only a day
  // includes that whole day.
  if (endOfGivenPart) seconds += parts == 3 ? 86400 : parts == 5 ? 60 : 1;
  struct timespec ts {static_cast<time_t>(seconds), 0};
  filetime = platform::TimespecToFiletime(ts);
  return true;
}

// True when no condition at all is set.
bool FindingFilter::Empty() const {
  return ids.empty() && patterns.empty() && !minSize && !maxSize && !since && !until && !deletedOnly;
}

// Every set condition must hold, and among the patterns any one matching is enough.
bool FindingFilter::Matches(const FindingFacts& f) const {
  if (!ids.empty() && !ids.count(f.id)) return false;
  if (deletedOnly && !f.knownDeleted) return false;
  if (minSize && f.size < *minSize) return false;
  if (maxSize && f.size > *maxSize) return false;
  // A finding without a date never meets a date condition.
  if (since && (f.modified == 0 || f.modified < *since)) return false;
  // until is an exclusive bound and since an inclusive one.
  if (until && (f.modified == 0 || f.modified >= *until)) return false;
  if (!patterns.empty()) {
    bool any = false;
    for (const auto& p : patterns) any = any || GlobMatches(p, f.folderPath, f.name);
    if (!any) return false;
  }
  return true;
}

// The filter is reset first so no condition from an earlier call survives. The ids come from
// comma-separated --only text.
bool BuildFilter(const FilterOptionTexts& t, FindingFilter& filter, std::string& error) {
  filter = FindingFilter{};
  for (const auto& id : SplitCommas(t.only)) filter.ids.insert(id);
  if (!t.only.empty() && filter.ids.empty()) {
    error = "--only needs finding ids as scan --list shows them (for example 1:42,4:7)";
    return false;
  }
  // At most one pattern comes from --match.
  if (!t.match.empty()) filter.patterns.push_back(t.match);
  uint64_t v = 0;
  if (!t.minSize.empty()) {
    if (!ParseSizeText(t.minSize, v)) {
      error = "--min-size " + t.minSize + ": give bytes, or a number with K, M, G or T (for example 64K)";
      return false;
    }
    filter.minSize = v;
  }
  if (!t.maxSize.empty()) {
    if (!ParseSizeText(t.maxSize, v)) {
      error = "--max-size " + t.maxSize + ": give bytes, or a number with K, M, G or T (for example 10M)";
      return false;
    }
    filter.maxSize = v;
  }
  if (!t.since.empty()) {
    if (!ParseDateText(t.since, false, v)) {
      error = "--since " + t.since + ": give a date as YYYY-MM-DD, optionally with hh:mm[:ss] (UTC)";
      return false;
    }
    filter.since = v;
  }
  if (!t.until.empty()) {
    if (!ParseDateText(t.until, true, v)) {
      error = "--until " + t.until + ": give a date as YYYY-MM-DD, optionally with hh:mm[:ss] (UTC)";
      return false;
    }
    filter.until = v;
  }
  // An equal minimum and maximum are allowed and pick one exact size. An equal since and until are
  // refused because until is exclusive.
  if (filter.minSize && filter.maxSize && *filter.minSize > *filter.maxSize) {
    error = "--min-size is larger than --max-size: nothing could match";
    return false;
  }
  if (filter.since && filter.until && *filter.since >= *filter.until) {
    error = "--since is not before --until: nothing could match";
    return false;
  }
  filter.deletedOnly = t.deletedOnly;
  return true;
}

}  // namespace nuvarin::cli
