// The one calendar every layer uses: dates to day numbers and FILETIMEs and
// back, leap years, and the dates that do not exist.
#include "platform/calendar.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace nuvarin::platform {
namespace {

TEST(Calendar, KnownDatesAndTheWayBack) {
  struct Case {
    CivilTime t;
    int64_t unixSeconds;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{2000, 2, 29, 12, 30, 15}, 951827415},
      {{2020, 1, 2, 3, 4, 5}, 1577934245},
      {{2100, 3, 1, 0, 0, 0}, 4107542400},
      {{1969, 12, 31, 23, 59, 59}, -1},
      {{1601, 1, 1, 0, 0, 0}, -11644473600},
  };
  for (const Case& c : cases) {
    const uint64_t ft = FiletimeFromCivil(c.t);
    EXPECT_EQ(static_cast<int64_t>(ft / kFiletimeTicksPerSecond) - 11644473600, c.unixSeconds) << c.t.year;
    if (c.unixSeconds >= 0) {
      struct timespec ts {static_cast<time_t>(c.unixSeconds), 0};
      EXPECT_EQ(ft, TimespecToFiletime(ts));
    }
    const CivilTime back = CivilFromFiletime(ft + 9999999);  // part of a second is dropped
    EXPECT_EQ(back.year, c.t.year);
    EXPECT_EQ(back.month, c.t.month);
    EXPECT_EQ(back.day, c.t.day);
    EXPECT_EQ(back.hour, c.t.hour);
    EXPECT_EQ(back.minute, c.t.minute);
    EXPECT_EQ(back.second, c.t.second);
  }
  // Every day of four centuries there and back, one after the other.
  int64_t expected = DaysFromCivil(1800, 1, 1);
  for (int64_t y = 1800; y < 2200; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= DaysInMonth(y, m); ++d) {
        ASSERT_EQ(DaysFromCivil(y, m, d), expected) << y << "-" << m << "-" << d;
        int64_t by;
        int bm, bd;
        CivilFromDays(expected, by, bm, bd);
        ASSERT_TRUE(by == y && bm == m && bd == d) << y << "-" << m << "-" << d;
        ++expected;
      }
    }
  }
}

TEST(Calendar, DatesThatDoNotExistGiveNoTime) {
  const CivilTime wrong[] = {
      {2019, 2, 29}, {1900, 2, 29}, {2020, 13, 1}, {2020, 0, 1}, {2020, 4, 31},
      {2020, 1, 1, 24, 0, 0}, {2020, 1, 1, 0, 60, 0}, {2020, 1, 1, 0, 0, 60}, {1600, 12, 31},
  };
  for (const CivilTime& t : wrong) EXPECT_EQ(FiletimeFromCivil(t), 0u) << t.year << "-" << t.month << "-" << t.day;
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(2100, 2), 28);
  EXPECT_EQ(DaysInMonth(2024, 13), 0);
}

}  // namespace
}  // namespace nuvarin::platform
