#pragma once

// Dates and times on screens: written in the person's locale and a store's time zone, and the
// store's business date that accounting entries carry. Instants are milliseconds since the Unix
// epoch (as runtime/clock.h gives them).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/task.h"

namespace qm {

// The instant a record's date value stands for: a number of milliseconds since the epoch, or
// ISO 8601 text as the backend writes it ("2024-03-10", "2024-03-10T07:30:00.123Z",
// "2024-03-10 07:30:00+00", "2024-03-10T02:30:00-05:00"; a date alone is midnight UTC, a time
// without an offset is in the device's zone). Nullopt for anything else or out of the range
// of +-8.64e15 ms.
std::optional<double> readInstant(const nlohmann::json& value);

// `epochMs` as the backend's instants are written, in UTC with milliseconds
// ("2024-03-10T07:30:00.123Z", as Date.prototype.toISOString writes it).
std::string isoInstant(double epochMs);

// The locale dates are written in: the one set with setPersonLocale, else the device's.
std::string personLocale();

// Overrides the person's locale with a BCP 47 tag; nullopt goes back to the device's.
void setPersonLocale(std::optional<std::string> locale);

// `value` (see readInstant) in the person's locale: medium date and short time ("Mar 10, 2024,
// 3:30 AM" in en-US), the medium date alone, or the short time alone. In `timeZone` when it
// names a known zone, else in the device's zone. A missing or unreadable value is "—".
std::string formatDateTime(const nlohmann::json& value, std::string_view timeZone = {});
std::string formatDate(const nlohmann::json& value, std::string_view timeZone = {});
std::string formatTime(const nlohmann::json& value, std::string_view timeZone = {});

// The zone a store's screens write times in: its `timezone` trimmed, or "America/New_York" when
// that is empty.
std::string storeDisplayTimeZone(std::string_view storeTimeZone);

// The wall-clock reading of an instant in a time zone.
struct ZonedParts {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;  // 0 to 23
  int minute = 0;
};

// The wall clock at `epochMs` in `timeZone`. Throws std::invalid_argument for an unknown zone.
ZonedParts zonedParts(double epochMs, std::string_view timeZone);

// The instant at which day `date` ("2024-03-10") begins in `timeZone`. Where the zone skips
// midnight the day begins when the clock jumps (01:00); a day the zone skips whole has no
// length and begins where the next one does. Throws std::invalid_argument for text that is not
// a real year-month-day date or an unknown zone.
double zonedMidnight(std::string_view date, std::string_view timeZone);

// Today's date at `epochMs` as "YYYY-MM-DD" in `timeZone` (trimmed), or in UTC when that is
// empty or not a known zone.
std::string businessDateIn(std::string_view timeZone, double epochMs);

// Where a store's time zone comes from: the store provider reads the `timezone` of a `stores`
// row. Answers nullopt when the store has none; throws when the read fails.
class StoreTimeZoneReader {
 public:
  virtual ~StoreTimeZoneReader() = default;
  virtual Task<std::optional<std::string>> readStoreTimeZone(std::string storeId) = 0;
};

// Installs the reader storeBusinessDate asks (nullptr removes it) and forgets every zone read so
// far. The reader must outlive its installation.
void installStoreTimeZoneReader(StoreTimeZoneReader* reader);

// Today's date ("YYYY-MM-DD") in store `storeId`'s time zone, the one accounting entries are
// dated with. The zone is read once per store and page; a missing or unknown one is "UTC". A
// failed read also gives the UTC date but is not remembered, so the next call reads again.
// Throws std::logic_error when no reader is installed.
Task<std::string> storeBusinessDate(std::string storeId);

}  // namespace qm
