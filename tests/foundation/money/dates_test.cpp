// Dates in the person's locale and a store's zone. The same table runs natively (over ICU) and in
// the WebAssembly build under node (over Intl); the expected texts are node's.

#include "foundation/money/dates.h"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "foundation/money/zone_calendar.h"
#include "runtime/clock.h"

namespace qm {
namespace {

// Reads an ISO text as epoch milliseconds. value() throws if the text cannot be read, so a typo in
// a case fails loudly and does not pass a wrong number along.
double utc(const char* iso) { return readInstant(iso).value(); }

class DatesTest : public ::testing::Test {
 protected:
  // Clears the person locale after each test, so a locale set by the last row of one test does not
  // reach the next test.
  void TearDown() override { setPersonLocale(std::nullopt); }
};

TEST_F(DatesTest, WritesInstantsInTheLocaleAndZoneGiven) {
  struct Case {
    const char* instant;
    const char* zone;
    const char* locale;
    const char* dateTime;
    const char* date;
    const char* time;
  };
  // Each row gives the instant, zone and locale, then the expected date with time, date alone and
  // time alone. In New York, 06:59Z on 10 March is 01:59 at UTC−5, and from 07:00Z the clock reads
  // 03:00 at UTC−4. On 3 November, 05:30Z at −4 and 06:30Z at −5 both read 01:30.
  const Case cases[] = {
      // New York around both clock changes: 02:00 never shows, 01:30 shows twice.
      {"2024-03-10T06:59:00Z", "America/New_York", "en-US", "Mar 10, 2024, 1:59 AM", "Mar 10, 2024",
       "1:59 AM"},
      {"2024-03-10T07:00:00Z", "America/New_York", "en-US", "Mar 10, 2024, 3:00 AM", "Mar 10, 2024",
       "3:00 AM"},
      {"2024-11-03T05:30:00Z", "America/New_York", "en-US", "Nov 3, 2024, 1:30 AM", "Nov 3, 2024",
       "1:30 AM"},
      {"2024-11-03T06:30:00Z", "America/New_York", "en-US", "Nov 3, 2024, 1:30 AM", "Nov 3, 2024",
       "1:30 AM"},
      // Either side of the date line the same instant falls on days two apart.
      {"2023-12-31T10:15:00Z", "Pacific/Kiritimati", "en-US", "Jan 1, 2024, 12:15 AM",
       "Jan 1, 2024", "12:15 AM"},
      {"2023-12-31T10:15:00Z", "Pacific/Pago_Pago", "en-US", "Dec 30, 2023, 11:15 PM",
       "Dec 30, 2023", "11:15 PM"},
      {"2021-03-28T01:30:00Z", "Europe/Berlin", "de-DE", "28.03.2021, 03:30", "28.03.2021",
       "03:30"},
      {"2021-03-28T01:30:00Z", "Europe/Berlin", "en-GB", "28 Mar 2021, 03:30", "28 Mar 2021",
       "03:30"},
      {"2024-11-03T06:30:00Z", "Australia/Sydney", "en-GB", "3 Nov 2024, 17:30", "3 Nov 2024",
       "17:30"},
      {"2024-03-10T07:00:00Z", "Europe/Berlin", "fr-FR", "10 mars 2024, 08:00", "10 mars 2024",
       "08:00"},
      {"2023-12-31T10:15:00Z", "Africa/Nairobi", "sw-KE", "31 Des 2023, 13:15", "31 Des 2023",
       "13:15"},
      {"2023-12-31T10:15:00Z", "Asia/Kolkata", "hi-IN", "31 दिस॰ 2023, 3:45 pm", "31 दिस॰ 2023",
       "3:45 pm"},
      {"2024-03-10T06:59:00Z", "Asia/Kolkata", "ja-JP", "2024/03/10 12:29", "2024/03/10", "12:29"},
      {"2024-11-03T05:30:00Z", "Pacific/Pago_Pago", "pt-BR", "2 de nov. de 2024, 18:30",
       "2 de nov. de 2024", "18:30"},
      {"2023-12-31T10:15:00Z", "Pacific/Kiritimati", "zh-CN", "2024年1月1日 00:15", "2024年1月1日",
       "00:15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.instant) + " " + c.zone + " " + c.locale);
    // The locale is set before each row's formatting, so the three calls below all read the locale
    // in force at call time.
    setPersonLocale(c.locale);
    EXPECT_EQ(formatDateTime(c.instant, c.zone), c.dateTime);
    EXPECT_EQ(formatDate(c.instant, c.zone), c.date);
    EXPECT_EQ(formatTime(c.instant, c.zone), c.time);
    // The same instant as milliseconds reads alike.
    EXPECT_EQ(formatDateTime(utc(c.instant), c.zone), c.dateTime);
  }
}

TEST_F(DatesTest, UnreadableValuesAreADashAndUnknownZonesTheDevicesZone) {
  setPersonLocale("en-US");
  // Each value is unreadable in its own way: null, empty text, words, an impossible date, a
  // boolean, an object, a number beyond the instant range, and hour 25. Every formatter shows the
  // em dash for each of them, whether a zone is given or not.
  const nlohmann::json unreadable[] = {nullptr,     "",
                                       "yesterday", "2024-02-30",
                                       true,        nlohmann::json::object(),
                                       9e15,        "2024-03-10T25:00:00Z"};
  for (const nlohmann::json& value : unreadable) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(formatDateTime(value, "UTC"), "—");
    EXPECT_EQ(formatDate(value), "—");
    EXPECT_EQ(formatTime(value, "Asia/Tokyo"), "—");
  }
  // Empty, unknown and offset-style zone names fall back to the device's zone. The expectation
  // therefore compares against formatting in that zone rather than against a fixed text.
  std::string device = zone_calendar::deviceTimeZone();
  for (const char* zone : {"", "Mars/Base", "+05:30", "GMT+5"}) {
    SCOPED_TRACE(zone);
    EXPECT_EQ(formatDateTime(0, zone), formatDateTime(0, device));
  }
  // Zone names are matched without regard to case, so "utc" is UTC and epoch 0 shows midnight on 1
  // January 1970.
  EXPECT_EQ(formatDateTime(0, "utc"), "Jan 1, 1970, 12:00 AM");
  // A tag no locale data can read falls back to the device's locale instead of failing.
  setPersonLocale("not a locale!");
  EXPECT_NE(formatDate(0, "UTC"), "—");
}

TEST_F(DatesTest, ReadsTheDateFormsTheBackendWrites) {
  struct Case {
    nlohmann::json value;
    std::optional<double> epochMs;
  };
  // "2024-03-10" reads as midnight UTC, 1710028800000. Adding 07:30, which is 27,000,000 ms, gives
  // 1710055800000, and the −05:00 and +0530 rows name that same instant. Digits beyond
  // milliseconds are cut (.123456 gives 123), and numbers are floored (.9 is dropped). A dot with
  // no digits, a 25-hour offset, a separator other than T or space, 29 February in a non-leap
  // year, a slashed date and an out-of-range number all read as nullopt.
  const Case cases[] = {
      {"2024-03-10", 1710028800000.0},
      {"2024-03-10T07:30:00Z", 1710055800000.0},
      {"2024-03-10T07:30:00.123456Z", 1710055800123.0},
      {"2024-03-10 07:30:00+00", 1710055800000.0},
      {"2024-03-10T02:30:00-05:00", 1710055800000.0},
      {"2024-03-10T13:00:00+0530", 1710055800000.0},
      {"2024-03-10T07:30Z", 1710055800000.0},
      {1710055800000.9, 1710055800000.0},
      {-86400000, -86400000.0},
      {"2024-03-10T07:30:00.Z", std::nullopt},
      {"2024-03-10T07:30:00+25:00", std::nullopt},
      {"2024-03-10X07:30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2024-02-29", 1709164800000.0},
      {"10/03/2024", std::nullopt},
      {-8.7e15, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(readInstant(c.value), c.epochMs);
  }
}

// What the client writes into records reads back as the same instant.
TEST_F(DatesTest, WritesInstantsAsTheBackendReadsThem) {
  struct Case {
    double epochMs;
    const char* written;
  };
  // Writing floors to whole milliseconds. The .9 fraction is dropped, and −1 becomes the last
  // millisecond of the day before, so the rounding goes down and not toward zero.
  const Case cases[] = {
      {1710055800123.0, "2024-03-10T07:30:00.123Z"},
      {1710055800123.9, "2024-03-10T07:30:00.123Z"},
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1709251199999.0, "2024-02-29T23:59:59.999Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(isoInstant(c.epochMs), c.written);
    // Reading the written text back gives the floored input, which closes the round trip.
    EXPECT_EQ(readInstant(isoInstant(c.epochMs)), std::floor(c.epochMs));
  }
}

TEST_F(DatesTest, KnowsZonesByAnyNameAndCase) {
  struct Case {
    const char* name;
    std::optional<std::string> known;
  };
  // Matching ignores case. Links such as US/Eastern resolve to their canonical zone and Etc/GMT
  // resolves to UTC, while Etc/GMT+5 keeps its own name. Bare offsets, "GMT+5" and unknown names
  // give nullopt.
  const Case cases[] = {
      {"Asia/Tokyo", "Asia/Tokyo"},
      {"asia/tokyo", "Asia/Tokyo"},
      {"US/Eastern", "America/New_York"},
      {"utc", "UTC"},
      {"Etc/GMT", "UTC"},
      {"Etc/GMT+5", "Etc/GMT+5"},
      {"", std::nullopt},
      {"Mars/Base", std::nullopt},
      {"+05:30", std::nullopt},
      {"GMT+5", std::nullopt},
      {"Etc/Unknown", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zone_calendar::knownTimeZone(c.name), c.known);
  }
}

TEST_F(DatesTest, ReadsTheWallClockInAZone) {
  struct Case {
    const char* instant;
    const char* zone;
    ZonedParts parts;
  };
  // The parts are year, month, day, hour and minute. Kathmandu's +5:45 turns 10:15 into 16:00, and
  // a time before 1970 still splits correctly.
  const Case cases[] = {
      {"2024-03-10T06:59:00Z", "America/New_York", {2024, 3, 10, 1, 59}},
      {"2024-03-10T07:00:00Z", "America/New_York", {2024, 3, 10, 3, 0}},
      {"2023-12-31T10:15:00Z", "Pacific/Kiritimati", {2024, 1, 1, 0, 15}},
      {"2023-12-31T10:15:00Z", "Pacific/Pago_Pago", {2023, 12, 30, 23, 15}},
      {"2023-12-31T10:15:00Z", "Asia/Kathmandu", {2023, 12, 31, 16, 0}},
      {"1969-12-31T23:59:00Z", "UTC", {1969, 12, 31, 23, 59}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.instant) + " " + c.zone);
    ZonedParts parts = zonedParts(utc(c.instant), c.zone);
    EXPECT_EQ(parts.year, c.parts.year);
    EXPECT_EQ(parts.month, c.parts.month);
    EXPECT_EQ(parts.day, c.parts.day);
    EXPECT_EQ(parts.hour, c.parts.hour);
    EXPECT_EQ(parts.minute, c.parts.minute);
  }
  // An unknown zone throws here, unlike the formatters, which fall back to the device's zone.
  EXPECT_THROW(zonedParts(0, "Mars/Base"), std::invalid_argument);
}

TEST_F(DatesTest, FindsWhenADayBeginsInAZone) {
  struct Case {
    const char* date;
    const char* zone;
    const char* begins;
  };
  // New York is still at −5 at midnight on 10 March, giving 05:00Z, and still at −4 at midnight on
  // 3 November, giving 04:00Z. Kiritimati's +14 puts midnight on 1 January at 10:00Z on 31
  // December.
  const Case cases[] = {
      {"2024-03-10", "America/New_York", "2024-03-10T05:00:00Z"},
      {"2024-11-03", "America/New_York", "2024-11-03T04:00:00Z"},
      {"2024-01-01", "Pacific/Kiritimati", "2023-12-31T10:00:00Z"},
      {"2024-02-29", "UTC", "2024-02-29T00:00:00Z"},
      // The clock jumps from 23:59 to 01:00: the day begins at the jump.
      {"2021-03-28", "Asia/Beirut", "2021-03-27T22:00:00Z"},
      {"2019-09-08", "America/Santiago", "2019-09-08T04:00:00Z"},
      // Midnight shows twice when the clock falls back from 01:00: the first one.
      {"2021-11-07", "America/Havana", "2021-11-07T04:00:00Z"},
      // Samoa skipped 30 December 2011 whole: it begins, and ends, where the 31st begins.
      {"2011-12-30", "Pacific/Apia", "2011-12-30T10:00:00Z"},
      {"2011-12-31", "Pacific/Apia", "2011-12-30T10:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.zone);
    EXPECT_EQ(zonedMidnight(c.date, c.zone), utc(c.begins));
  }
  // Only a strict, valid YYYY-MM-DD is accepted. A bad day, unpadded fields, a time part, empty
  // text and words all throw.
  for (const char* date : {"2024-02-30", "2024-3-1", "2024-03-01T00:00", "", "yesterday"}) {
    SCOPED_TRACE(date);
    EXPECT_THROW(zonedMidnight(date, "UTC"), std::invalid_argument);
  }
  EXPECT_THROW(zonedMidnight("2024-03-10", "Mars/Base"), std::invalid_argument);
}

TEST_F(DatesTest, BusinessDateFollowsTheStoreZoneOrUtc) {
  struct Case {
    const char* zone;
    const char* date;
  };
  // One instant, 10:15Z on 31 December 2023, is read as a date in each zone.
  const double instant = utc("2023-12-31T10:15:00Z");
  // The zone name is trimmed of surrounding whitespace. A blank or unknown name falls back to UTC,
  // not to the device's zone.
  const Case cases[] = {
      {"Pacific/Kiritimati", "2024-01-01"},
      {"Pacific/Pago_Pago", "2023-12-30"},
      {"  Asia/Tokyo\t", "2023-12-31"},
      {"", "2023-12-31"},
      {"   ", "2023-12-31"},
      {"Mars/Base", "2023-12-31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    EXPECT_EQ(businessDateIn(c.zone, instant), c.date);
  }
  // A year below 1000 is still written with four zero-padded digits.
  EXPECT_EQ(businessDateIn("UTC", utc("0987-06-05T00:00:00Z")), "0987-06-05");
}

TEST_F(DatesTest, StoreScreensDefaultToNewYork) {
  // The name is trimmed, and a blank one falls back to America/New_York.
  EXPECT_EQ(storeDisplayTimeZone(" Africa/Lagos "), "Africa/Lagos");
  EXPECT_EQ(storeDisplayTimeZone(""), "America/New_York");
  EXPECT_EQ(storeDisplayTimeZone(" \t"), "America/New_York");
}

// The store side of the business date: zones as the store provider would read them.
class FixedClock : public SystemServices {
 public:
  // The clock stands still at the given instant, so every business date in the test is computed
  // from one moment. The UUID is constant as well.
  explicit FixedClock(double epochMs) : epochMs_(epochMs) {}
  double epochMs() const override { return epochMs_; }
  std::string randomUuid() override { return "00000000-0000-4000-8000-000000000000"; }

 private:
  double epochMs_;
};

class StoreZoneTable : public StoreTimeZoneReader {
 public:
  // Answers by store id: "offline" throws, "no-zone" has no zone, "bad-zone" gives a name no zone
  // table knows, and any other id gets Kiritimati. reads counts every call, so the test can see
  // which lookups were remembered.
  Task<std::optional<std::string>> readStoreTimeZone(std::string storeId) override {
    ++reads;
    if (storeId == "offline") throw std::runtime_error("network down");
    if (storeId == "no-zone") co_return std::nullopt;
    if (storeId == "bad-zone") co_return "Atlantis/Capital";
    co_return "Pacific/Kiritimati";
  }
  int reads = 0;
};

// Writes the result through the pointer, because a spawned task's own value is not handed back to
// the caller.
Task<void> readBusinessDate(std::string storeId, std::string* date) {
  *date = co_await storeBusinessDate(storeId);
}

// "pending" would come back if the task had not finished before spawn returned, so the expected
// dates also show that each read completed at once.
std::string businessDateOf(const std::string& storeId) {
  std::string date = "pending";
  TaskScope scope;
  scope.spawn(readBusinessDate(storeId, &date));
  return date;
}

TEST_F(DatesTest, StoreBusinessDateReadsEachStoreZoneOnce) {
  FixedClock clock(utc("2023-12-31T10:15:00Z"));
  installSystemServices(&clock);
  StoreZoneTable zones;
  installStoreTimeZoneReader(&zones);
  struct Case {
    const char* storeId;
    const char* date;
    int readsAfter;
  };
  // Kiribati's zone gives 1 January 2024, while no zone and a bad zone fall back to UTC's 31
  // December. Asking again for kiribati or bad-zone adds no read, so the outcome is remembered
  // even when the zone is unusable. "offline" reads again every time.
  const Case cases[] = {
      {"kiribati", "2024-01-01", 1}, {"kiribati", "2024-01-01", 1}, {"no-zone", "2023-12-31", 2},
      {"bad-zone", "2023-12-31", 3}, {"bad-zone", "2023-12-31", 3}, {"offline", "2023-12-31", 4},
      {"offline", "2023-12-31", 5},  // a failed read is not remembered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storeId);
    EXPECT_EQ(businessDateOf(c.storeId), c.date);
    EXPECT_EQ(zones.reads, c.readsAfter);
  }
  installStoreTimeZoneReader(nullptr);
  std::string date;
  // Without a reader, storeBusinessDate fails with logic_error. The spawned task does not pass the
  // error out, so a handler catches it and the block rethrows it for EXPECT_THROW after restoring
  // the previous handler.
  EXPECT_THROW(
      {
        TaskScope scope;
        std::exception_ptr error;
        auto previous =
            setUnhandledTaskErrorHandler([&error](std::exception_ptr caught) { error = caught; });
        scope.spawn(readBusinessDate("kiribati", &date));
        setUnhandledTaskErrorHandler(previous);
        if (error) std::rethrow_exception(error);
      },
      std::logic_error);
  // Clears the installed services, since the fixed clock belongs to this test's scope and goes
  // away with it.
  installSystemServices(nullptr);
}

}  // namespace
}  // namespace qm
