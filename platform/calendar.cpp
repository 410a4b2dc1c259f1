/*
 * Converts between proleptic Gregorian dates, day counts from 1970-01-01 and FILETIME ticks from
 * 1601-01-01, all in UTC. DaysFromCivil and CivilFromDays do the arithmetic over 400-year eras of
 * 146097 days, with years that start in March. The 1601 and FILETIME functions only shift those
 * results by the day number of 1601-01-01 and scale them by seconds and ticks.
 */
#include "platform/calendar.h"

namespace nuvarin::platform {

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool ValidCivilTime(const CivilTime& t) {
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 &&
         t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years counted from March, so that the leap day ends a year.
  year -= month <= 2 ? 1 : 0;
  // Floors the division for negative years, so a year such as -1 falls into era -1 rather than era
  // 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // March is month 0 of the shifted year, and (153*m+2)/5 gives the days before month m. January
  // is m=10, which gives 306.
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the day number of 1970-01-01 in this count. For 1970-01-01 the year becomes 1969,
  // the era is 4 and dayOfEra is 135080, so 4*146097+135080-719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

int64_t DaysSince1601(int64_t year, int month, int day) {
  return DaysFromCivil(year, month, day) - DaysFromCivil(1601, 1, 1);
}

uint64_t FiletimeFromCivil(const CivilTime& t) {
  // The year cap keeps 58399 years of seconds times 10^7 ticks below 2^64.
  if (!ValidCivilTime(t) || t.year < 1601 || t.year > 60000) return 0;
  const int64_t seconds = DaysSince1601(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  return static_cast<uint64_t>(seconds) * kFiletimeTicksPerSecond;
}

CivilTime CivilFromFiletime(uint64_t filetime) {
  const uint64_t seconds = filetime / kFiletimeTicksPerSecond;
  CivilTime t;
  // Whole days after 1601-01-01 are moved to the 1970 count before conversion. Ticks below a
  // second are dropped, so 0 gives 1601-01-01 00:00:00.
  CivilFromDays(static_cast<int64_t>(seconds / 86400) + DaysFromCivil(1601, 1, 1), t.year, t.month, t.day);
  const unsigned secondOfDay = static_cast<unsigned>(seconds % 86400);
  t.hour = static_cast<int>(secondOfDay / 3600);
  t.minute = static_cast<int>(secondOfDay / 60 % 60);
  t.second = static_cast<int>(secondOfDay % 60);
  return t;
}

}  // namespace nuvarin::platform
