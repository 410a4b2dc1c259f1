// The calendar, once for every layer: civil dates of the proleptic Gregorian
// calendar in UTC as day numbers and FILETIMEs (100 ns units since
// 1601-01-01), and back. No time zones: on-disk times and the times the
// program shows and reads are UTC.
#pragma once
#include <cstdint>

namespace nuvarin::platform {

constexpr uint64_t kFiletimeTicksPerSecond = 10000000ULL;
constexpr uint64_t kFiletimeTicksPerDay = kFiletimeTicksPerSecond * 86400;

struct CivilTime {
  int64_t year = 1601;
  int month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};

bool IsLeapYear(int64_t year);
// 28 to 31; 0 for a month outside 1..12.
int DaysInMonth(int64_t year, int month);
// A real day and a time of day (hours 0..23, minutes and seconds 0..59).
bool ValidCivilTime(const CivilTime& t);

// Days from 1970-01-01 to a date (negative before it), and back.
int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day);

// Days from 1601-01-01 to a date.
int64_t DaysSince1601(int64_t year, int month, int day);

// FILETIME of a valid time on or after 1601-01-01; 0 otherwise (0 is also
// what a finding without a time carries).
uint64_t FiletimeFromCivil(const CivilTime& t);
// The UTC date and time of a FILETIME (its whole seconds).
CivilTime CivilFromFiletime(uint64_t filetime);

}  // namespace nuvarin::platform
