/*
 * Turns record date values into instants, writes them as local text, and maps between instants and
 * wall-clock readings in named zones through zone_calendar. Text is parsed by small readers that
 * share one position and give nullopt on the first mismatch. A wall time without its own offset
 * becomes an instant through instantOfWall, which probes the zone's offsets around it. The
 * person's locale is one process-wide value, set by setPersonLocale and read by every formatter.
 * An unknown zone throws in zonedParts and zonedMidnight, but falls back to the device's zone in
 * the formatters and to UTC in businessDateIn.
 */
#include "foundation/money/dates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "foundation/money/zone_calendar.h"

namespace qm {
namespace {

using zone_calendar::WallTime;

constexpr double kMsPerDay = 86400000.0;
constexpr double kLatestInstant = 8.64e15;  // the range of a JavaScript Date
// Written in place of any value readInstant cannot read, null and out-of-range values included.
constexpr const char* kUnreadableDate = "—";

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Callers pass a month of 1 to 12, which readDate checks first; February has 29 days in 2000 and
  // 2024 but 28 in 1900.
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil).
double daysFromCivil(int year, int month, int day) {
  // Years are counted from March, so the leap day ends the year and January and February belong to
  // the year before.
  year -= month <= 2 ? 1 : 0;
  // Integer division is made to floor for negative years; each era is 400 years, or 146097 days.
  int era = (year >= 0 ? year : year - 399) / 400;
  int yearOfEra = year - era * 400;
  // Day of the year counted from March 1: March gives (153*0+2)/5 = 0, and April 1 gives
  // (153*1+2)/5 = 31.
  int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // The subtraction moves day 0 to 1970-01-01: that date gives era 4 and dayOfEra 135080, so
  // 584388 + 135080 - 719468 = 0.
  return static_cast<double>(era) * 146097 + dayOfEra - 719468;
}

// The wall time read as if it were UTC.
double wallAsUtc(const WallTime& wall) {
  // Example: 1970-01-02 03:00:00 gives 86400000 + 10800000 = 97200000.
  return daysFromCivil(wall.year, wall.month, wall.day) * kMsPerDay +
         ((wall.hour * 60.0 + wall.minute) * 60 + wall.second) * 1000;
}

bool sameWall(const WallTime& left, const WallTime& right) {
  return left.year == right.year && left.month == right.month && left.day == right.day &&
         left.hour == right.hour && left.minute == right.minute && left.second == right.second;
}

// The earliest instant showing `wall` in `zone`. A wall time the zone skips (the clock jumps
// over it) is read with the offset before the jump, which lands as far past the jump as the wall
// time was past its start. Offsets are sampled a day either side, enough for one transition.
double instantOfWall(const WallTime& wall, const std::string& zone) {
  double asUtc = wallAsUtc(wall);
  double latest = -INFINITY;
  std::optional<double> earliestMatch;
  // For a zone going from -5 h to -4 h, the skipped 02:30 gives 07:30 UTC from the -5 h offset,
  // which shows 03:30, and 06:30 UTC from -4 h, which shows 01:30. Neither matches, so the latest
  // one, showing 03:30, is returned.
  for (int side = -1; side <= 1; ++side) {
    double probe = asUtc + side * kMsPerDay;
    double offset = wallAsUtc(zone_calendar::wallTimeAt(probe, zone)) - probe;
    double candidate = asUtc - offset;
    latest = std::max(latest, candidate);
    // When the clock goes back, both offsets match, for example 01:30 at -4 h and at -5 h, and the
    // earlier instant is kept.
    if (sameWall(zone_calendar::wallTimeAt(candidate, zone), wall)) {
      earliestMatch = std::min(earliestMatch.value_or(candidate), candidate);
    }
  }
  return earliestMatch.value_or(latest);
}

// Reads exactly `count` digits at `position`.
std::optional<int> readDigits(std::string_view text, size_t& position, size_t count) {
  if (position + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t index = 0; index < count; ++index) {
    char digit = text[position + index];
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + (digit - '0');
  }
  // Position moves only after every digit has been read, so a failed read leaves it where it was.
  position += count;
  return value;
}

bool readChar(std::string_view text, size_t& position, char expected) {
  if (position >= text.size() || text[position] != expected) return false;
  ++position;
  return true;
}

std::optional<WallTime> readDate(std::string_view text, size_t& position) {
  auto year = readDigits(text, position, 4);
  if (!year || !readChar(text, position, '-')) return std::nullopt;
  auto month = readDigits(text, position, 2);
  if (!month || !readChar(text, position, '-')) return std::nullopt;
  auto day = readDigits(text, position, 2);
  // Days are checked against the month and year, so 2023-02-29 is rejected; the time fields start
  // at zero.
  if (!day || *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) {
    return std::nullopt;
  }
  return WallTime{*year, *month, *day, 0, 0, 0};
}

std::optional<double> readIsoInstant(std::string_view text) {
  size_t position = 0;
  auto wall = readDate(text, position);
  if (!wall) return std::nullopt;
  // A date alone is midnight UTC, not midnight in the device's zone.
  if (position == text.size()) return wallAsUtc(*wall);
  if (!readChar(text, position, 'T') && !readChar(text, position, ' ')) return std::nullopt;
  auto hour = readDigits(text, position, 2);
  if (!hour || !readChar(text, position, ':')) return std::nullopt;
  auto minute = readDigits(text, position, 2);
  if (!minute || *hour > 23 || *minute > 59) return std::nullopt;
  wall->hour = *hour;
  wall->minute = *minute;
  double milliseconds = 0;
  if (readChar(text, position, ':')) {
    auto second = readDigits(text, position, 2);
    if (!second || *second > 59) return std::nullopt;
    wall->second = *second;
    if (readChar(text, position, '.')) {
      // Any number of fraction digits; the backend writes microseconds. Milliseconds are kept.
      size_t digits = 0;
      // Scale starts at 100, so the first fraction digit counts hundreds of milliseconds:
      // ".123456" sums to 123.456, which is floored to 123.
      for (double scale = 100;
           position < text.size() && text[position] >= '0' && text[position] <= '9';
           ++position, ++digits, scale /= 10) {
        milliseconds += (text[position] - '0') * scale;
      }
      if (digits == 0) return std::nullopt;
      milliseconds = std::floor(milliseconds);
    }
  }
  // Without an offset, the wall time is read in the device's zone.
  if (position == text.size())
    return instantOfWall(*wall, zone_calendar::deviceTimeZone()) + milliseconds;
  // A lone "Z" or "z" must end the text; anything after it fails.
  if (text.substr(position) == "Z" || text.substr(position) == "z") {
    return wallAsUtc(*wall) + milliseconds;
  }
  char sign = text[position++];
  if (sign != '+' && sign != '-') return std::nullopt;
  auto offsetHours = readDigits(text, position, 2);
  if (!offsetHours) return std::nullopt;
  int offsetMinutes = 0;
  // The offset minutes may be left out, and the colon is optional: "+05", "+0530" and "+05:30" all
  // read, but "+05:" fails because minutes must follow.
  if (position < text.size()) {
    readChar(text, position, ':');
    auto minutes = readDigits(text, position, 2);
    if (!minutes || position != text.size()) return std::nullopt;
    offsetMinutes = *minutes;
  }
  if (*offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
  // Example: "-05:00" gives -18000000, so a local 02:30 becomes 07:30 UTC.
  double offsetMs = (*offsetHours * 60.0 + offsetMinutes) * 60000 * (sign == '+' ? 1 : -1);
  return wallAsUtc(*wall) - offsetMs + milliseconds;
}

std::string_view trimmed(std::string_view text) {
  // Space plus tab, line feed, vertical tab, form feed and carriage return.
  auto isSpace = [](char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string requireKnownZone(std::string_view timeZone) {
  // The name is passed untrimmed here, unlike in businessDateIn.
  auto zone = zone_calendar::knownTimeZone(std::string(timeZone));
  if (!zone) throw std::invalid_argument("Unknown time zone: " + std::string(timeZone));
  return *zone;
}

std::optional<std::string>& personLocaleOverride() {
  // One locale shared by every caller; nullopt means follow the device's locale.
  static std::optional<std::string> locale;
  return locale;
}

std::string formatValue(const nlohmann::json& value, std::string_view timeZone,
                        zone_calendar::DateTimeStyle style) {
  auto instant = readInstant(value);
  if (!instant) return kUnreadableDate;
  // An empty or unknown zone falls back to the device's zone instead of throwing.
  auto zone = zone_calendar::knownTimeZone(std::string(timeZone));
  return zone_calendar::formatLocalised(*instant, personLocale(),
                                        zone ? *zone : zone_calendar::deviceTimeZone(), style);
}

}  // namespace

std::optional<double> readInstant(const nlohmann::json& value) {
  std::optional<double> instant;
  if (value.is_number()) {
    // Numbers are truncated toward zero to whole milliseconds: 1.9 gives 1 and -1.9 gives -1.
    instant = std::trunc(value.get<double>());
  } else if (value.is_string()) {
    instant = readIsoInstant(value.get_ref<const std::string&>());
  }
  // JSON types other than number and string (null, bool, arrays, objects) leave instant empty and
  // so give nullopt.
  if (!instant || !std::isfinite(*instant) || std::fabs(*instant) > kLatestInstant) {
    return std::nullopt;
  }
  return instant;
}

std::string personLocale() {
  return personLocaleOverride().value_or(zone_calendar::deviceLocale());
}

void setPersonLocale(std::optional<std::string> locale) {
  personLocaleOverride() = std::move(locale);
}

std::string formatDateTime(const nlohmann::json& value, std::string_view timeZone) {
  return formatValue(value, timeZone, zone_calendar::DateTimeStyle::kDateAndTime);
}

std::string formatDate(const nlohmann::json& value, std::string_view timeZone) {
  return formatValue(value, timeZone, zone_calendar::DateTimeStyle::kDate);
}

std::string formatTime(const nlohmann::json& value, std::string_view timeZone) {
  return formatValue(value, timeZone, zone_calendar::DateTimeStyle::kTime);
}

std::string storeDisplayTimeZone(std::string_view storeTimeZone) {
  std::string_view zone = trimmed(storeTimeZone);
  // Only a name that is empty after trimming falls back; an unknown non-empty name is returned as
  // it is.
  return zone.empty() ? "America/New_York" : std::string(zone);
}

ZonedParts zonedParts(double epochMs, std::string_view timeZone) {
  // The seconds of the wall time are dropped.
  WallTime wall = zone_calendar::wallTimeAt(epochMs, requireKnownZone(timeZone));
  return {wall.year, wall.month, wall.day, wall.hour, wall.minute};
}

double zonedMidnight(std::string_view date, std::string_view timeZone) {
  size_t position = 0;
  auto wall = readDate(date, position);
  // The whole text must be the date, so trailing text, a time included, is rejected.
  if (!wall || position != date.size()) {
    throw std::invalid_argument("Not a year-month-day date: " + std::string(date));
  }
  // Midnight is read like any other wall time, so a skipped midnight lands at the jump.
  return instantOfWall(*wall, requireKnownZone(timeZone));
}

std::string businessDateIn(std::string_view timeZone, double epochMs) {
  auto zone = zone_calendar::knownTimeZone(std::string(trimmed(timeZone)));
  WallTime wall = zone_calendar::wallTimeAt(epochMs, zone.value_or("UTC"));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", wall.year, wall.month, wall.day);
  return text;
}

std::string isoInstant(double epochMs) {
  const double wholeMs = std::floor(epochMs);
  WallTime wall = zone_calendar::wallTimeAt(wholeMs, "UTC");
  // Flooring both steps keeps the remainder between 0 and 999 for negative instants too: -1 ms
  // gives 999, written as 1969-12-31T23:59:59.999Z.
  const int millis = static_cast<int>(wholeMs - std::floor(wholeMs / 1000) * 1000);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", wall.year, wall.month,
                wall.day, wall.hour, wall.minute, wall.second, millis);
  return text;
}

}  // namespace qm
