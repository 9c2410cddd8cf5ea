// The calendar and date formats over Debian's ICU, written to give the same texts as the
// browser's Intl (which is ICU too, with its own copy of the data).

#include <map>
#include <memory>
#include <stdexcept>
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "foundation/money/zone_calendar.h"

namespace qm::zone_calendar {
namespace {

// Caches are cleared when they reach this size: a page uses a handful of zones and locales.
constexpr size_t kCacheLimit = 64;

std::string lowerCased(std::string text) {
  for (char& byte : text) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
  return text;
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string utf8;
  text.toUTF8String(utf8);
  return utf8;
}

// The browser names a zone by its canonical name, and every name of Greenwich time "UTC".
std::string browserSpelling(const std::string& canonical) {
  bool greenwich = canonical == "Etc/UTC" || canonical == "Etc/GMT" || canonical == "Etc/UCT" ||
                   canonical == "GMT" || canonical == "UTC";
  return greenwich ? "UTC" : canonical;
}

// Every zone name and alias ICU knows, by its lower-cased spelling, to the browser's spelling.
// Names are matched regardless of letter case, as the browser does.
const std::map<std::string, std::string>& zoneNames() {
  static const std::map<std::string, std::string> names = [] {
    std::map<std::string, std::string> byLowerName;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createEnumeration(status));
    for (const icu::UnicodeString* id = ids ? ids->snext(status) : nullptr;
         id != nullptr && U_SUCCESS(status); id = ids->snext(status)) {
      icu::UnicodeString canonical;
      UBool isSystemId = false;
      UErrorCode canonicalStatus = U_ZERO_ERROR;
      icu::TimeZone::getCanonicalID(*id, canonical, isSystemId, canonicalStatus);
      if (U_FAILURE(canonicalStatus) || !isSystemId) continue;
      byLowerName.emplace(lowerCased(toUtf8(*id)), browserSpelling(toUtf8(canonical)));
    }
    return byLowerName;
  }();
  return names;
}

icu::Locale localeFor(const std::string& tag) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status) || locale.isBogus() || tag.empty()) {
    return icu::Locale::forLanguageTag(deviceLocale(), status = U_ZERO_ERROR);
  }
  return locale;
}

// The browser's calendar is Gregorian all the way back; ICU's switches to Julian in 1582.
void makeProleptic(icu::Calendar& calendar) {
  if (auto* gregorian = dynamic_cast<icu::GregorianCalendar*>(&calendar)) {
    UErrorCode status = U_ZERO_ERROR;
    gregorian->setGregorianChange(-8.64e15, status);
  }
}

std::unique_ptr<icu::DateFormat> createFormat(const std::string& locale, const std::string& zone,
                                              DateTimeStyle style) {
  icu::Locale icuLocale = localeFor(locale);
  std::unique_ptr<icu::DateFormat> format;
  switch (style) {
    case DateTimeStyle::kDateAndTime:
      format.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium,
                                                           icu::DateFormat::kShort, icuLocale));
      break;
    case DateTimeStyle::kDate:
      format.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icuLocale));
      break;
    case DateTimeStyle::kTime:
      format.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icuLocale));
      break;
  }
  if (!format) throw std::runtime_error("ICU has no date format for " + locale);
  format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  makeProleptic(*const_cast<icu::Calendar*>(format->getCalendar()));
  return format;
}

icu::DateFormat& cachedFormat(const std::string& locale, const std::string& zone,
                              DateTimeStyle style) {
  static std::map<std::string, std::unique_ptr<icu::DateFormat>> formats;
  std::string key = locale + '\n' + zone + '\n' + std::to_string(static_cast<int>(style));
  auto found = formats.find(key);
  if (found != formats.end()) return *found->second;
  if (formats.size() >= kCacheLimit) formats.clear();
  return *formats.emplace(key, createFormat(locale, zone, style)).first->second;
}

}  // namespace

std::optional<std::string> knownTimeZone(const std::string& zone) {
  auto found = zoneNames().find(lowerCased(zone));
  if (found == zoneNames().end()) return std::nullopt;
  return found->second;
}

std::string deviceTimeZone() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString id;
  if (!zone || zone->getID(id) == icu::UnicodeString("Etc/Unknown")) return "UTC";
  return knownTimeZone(toUtf8(id)).value_or("UTC");
}

std::string deviceLocale() {
  const icu::Locale& locale = icu::Locale::getDefault();
  // The C and POSIX locales are ICU's "en_US_POSIX"; the browser calls that "en-US".
  if (std::string(locale.getVariant()) == "POSIX") return "en-US";
  UErrorCode status = U_ZERO_ERROR;
  std::string tag = locale.toLanguageTag<std::string>(status);
  return U_SUCCESS(status) && !tag.empty() ? tag : "en-US";
}

WallTime wallTimeAt(double epochMs, const std::string& zone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)),
                                  status);
  makeProleptic(calendar);
  calendar.setTime(epochMs, status);
  WallTime wall;
  // Years before 1 are counted by era in ICU; the extended year counts them as the browser does.
  wall.year = calendar.get(UCAL_EXTENDED_YEAR, status);
  wall.month = calendar.get(UCAL_MONTH, status) + 1;
  wall.day = calendar.get(UCAL_DATE, status);
  wall.hour = calendar.get(UCAL_HOUR_OF_DAY, status);
  wall.minute = calendar.get(UCAL_MINUTE, status);
  wall.second = calendar.get(UCAL_SECOND, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU cannot read the time in " + zone);
  return wall;
}

std::string formatLocalised(double epochMs, const std::string& locale, const std::string& zone,
                            DateTimeStyle style) {
  icu::UnicodeString text;
  cachedFormat(locale, zone, style).format(epochMs, text);
  text.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x202F)), icu::UnicodeString(" "));
  return toUtf8(text);
}

}  // namespace qm::zone_calendar
