/*
 * Checks the mapper's conversion between date text and UTC time points in both directions. Parsing
 * has to accept zero-padded year-month-day text that names a real day, and answer anything else in
 * the cases with an error carrying the text and no log line. Formatting has to give the UTC day
 * that contains the time point. The last test changes the process's TZ through a scoped guard to
 * show that local time plays no part.
 */
#include "mapping/mapperImpl.hpp"
#include "tests/support/log_capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace mapping {
namespace {

using namespace std::chrono;

common::TimePoint Midnight(int y, unsigned m, unsigned d) {
  return common::TimePoint{sys_days{year{y} / month{m} / day{d}}};
}

TEST(StringToDate, ParsesCalendarDatesToMidnightUtc) {
  const std::vector<std::pair<std::string, common::TimePoint>> cases = {
      {"2024-02-29", Midnight(2024, 2, 29)},  {"2024-02-05", Midnight(2024, 2, 5)},
      {"1970-01-01", Midnight(1970, 1, 1)},   {"2000-02-29", Midnight(2000, 2, 29)},
      {"2023-12-31", Midnight(2023, 12, 31)}, {"0001-01-01", Midnight(1, 1, 1)},
      {"9999-12-31", Midnight(9999, 12, 31)},
  };
  const auto mapper = NewMapperImpl();
  test_support::LogCapture log;
  for (const auto& [text, point] : cases) {
    auto parsed = mapper->StringToDate(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, point) << text;
  }
  EXPECT_TRUE(log.messages().empty());
}

// Several texts have the ten characters of a good date, such as "+024-02-05" and "20240-2-05", so
// length alone cannot decide. 1900 was no leap year, while 2000-02-29 is accepted above.
TEST(StringToDate, RefusesOtherTextsAsUnreadableDates) {
  const std::vector<std::string> cases = {
      "2023-02-29", "1900-02-29",  "2024-2-5",    "2024-13-01",       "2024-00-10", "2024-01-00",
      "2024-04-31", "2024-02-05 ", " 2024-02-05", "2024-02-05T10:00", "",           "05.02.2024",
      "2024/02/05", "+024-02-05",  "2024-0a-05",  "20240-2-05",
  };
  const auto mapper = NewMapperImpl();
  for (const auto& text : cases) {
    test_support::LogCapture log;
    auto parsed = mapper->StringToDate(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_NE(parsed.error().text().find('"' + text + '"'), std::string::npos)
        << "the message names the text: " << parsed.error().text();
    // The line in the process log is the request's to write (see the controllers).
    EXPECT_EQ(parsed.error().kind(), common::ErrorKind::UnreadableDate);
    EXPECT_EQ(parsed.error().field(), text);
    EXPECT_TRUE(log.messages().empty());
  }
}

TEST(DateToString, GivesTheUtcDay) {
  const auto mapper = NewMapperImpl();
  EXPECT_EQ(mapper->DateToString(common::TimePoint{}), "1970-01-01");
  EXPECT_EQ(mapper->DateToString(Midnight(2024, 2, 5)), "2024-02-05");
  EXPECT_EQ(mapper->DateToString(Midnight(2024, 2, 5) + hours(23) + minutes(59)), "2024-02-05");
  // A microsecond before midnight still belongs to the day before, so the time is floored, not
  // rounded.
  EXPECT_EQ(mapper->DateToString(Midnight(2024, 2, 5) - microseconds(1)), "2024-02-04");
  // Times before the epoch are negative: this one is half a day below zero, and cutting toward
  // zero would give 1970-01-01.
  EXPECT_EQ(mapper->DateToString(Midnight(1969, 12, 31) + hours(12)), "1969-12-31");
}

// Sets TZ for the test's lifetime and restores the previous value.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The old value is copied before setenv, which may invalidate getenv's pointer. An empty
    // optional means TZ was not set, which the destructor restores by unsetting it.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

TEST(DateToString, RoundTripsWhateverTheTimeZone) {
  const auto mapper = NewMapperImpl();
  // POSIX zone strings count hours west of UTC: these are UTC+14 and UTC-12.
  for (const char* zone : {"EAST-14", "WEST+12", "UTC0"}) {
    // Zones on both sides of UTC are needed. Local midnight in UTC+14 is 10:00 UTC of the previous
    // day, which exposes parsing in local time; midnight UTC is noon of the previous day in
    // UTC-12, which exposes formatting in local time.
    ScopedTimeZone tz(zone);
    for (const char* text : {"2024-02-05", "2024-02-29", "2023-12-31", "1970-01-01"}) {
      auto parsed = mapper->StringToDate(text);
      ASSERT_TRUE(parsed) << zone << " " << text;
      EXPECT_EQ(mapper->DateToString(*parsed), text) << zone;
    }
  }
}

}  // namespace
}  // namespace mapping
