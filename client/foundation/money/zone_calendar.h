#pragma once

// The platform's calendar and date formats: the browser's Intl in the page, ICU natively. Both
// carry the IANA time zone database and the locale data, so both builds write the same texts.
// The date helpers (foundation/money/dates.h) are built on these.

#include <optional>
#include <string>

namespace qm::zone_calendar {

// A wall-clock reading in some time zone (proleptic Gregorian calendar).
struct WallTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;   // 0 to 23
  int minute = 0;
  int second = 0;
};

// The zone's canonical name when `zone` names an IANA time zone or one of its aliases, letter
// case ignored ("asia/tokyo" is "Asia/Tokyo", "US/Eastern" is "America/New_York", "Etc/GMT" is
// "UTC"), else nullopt. Offsets such as "+05:30"
// and "GMT+5" are not zone names.
std::optional<std::string> knownTimeZone(const std::string& zone);

// The device's own time zone, "UTC" when it cannot be told.
std::string deviceTimeZone();

// The device's locale as a BCP 47 tag ("en-US").
std::string deviceLocale();

// The wall clock at `epochMs` in `zone`, which must be a known zone.
WallTime wallTimeAt(double epochMs, const std::string& zone);

// Which parts a localised text holds.
enum class DateTimeStyle { kDateAndTime, kDate, kTime };

// `epochMs` in `locale`'s medium date style and/or short time style, in `zone` (a known zone).
// A tag the platform cannot read stands for the device's locale. The narrow no-break space some
// locale data puts before "AM"/"PM" is written as a plain space, as the page's browsers do.
std::string formatLocalised(double epochMs, const std::string& locale, const std::string& zone,
                            DateTimeStyle style);

}  // namespace qm::zone_calendar
