// The calendar and date formats over the browser's Intl.

#include <stdexcept>

#include "foundation/money/zone_calendar.h"
#include "runtime/page/js_bytes.h"

namespace qm::zone_calendar {
namespace {

// clang-format off

// Text answers are parked (runtime/page/js_bytes.h): the length, or -1 when there is none.
EM_JS(int, qm_js_known_time_zone, (const char* zone), {
  try {
    // Intl throws for a name it has no zone for, which the catch turns into -1; for a known name,
    // resolvedOptions gives back the spelling Intl settles on.
    const name = new Intl.DateTimeFormat("en-US", { timeZone: UTF8ToString(zone) })
      .resolvedOptions().timeZone;
    if (!name) return -1;
    // Each call overwrites Module.qmBytes, so takeString has to collect these bytes before the
    // next call that parks text.
    Module.qmBytes = new TextEncoder().encode(name);
    return Module.qmBytes.length;
  } catch (error) {
    return -1;
  }
});

EM_JS(int, qm_js_device_time_zone, (), {
  try {
    // An empty zone and any throw both fall back to "UTC", so this never returns -1.
    Module.qmBytes = new TextEncoder().encode(Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC");
    return Module.qmBytes.length;
  } catch (error) {
    Module.qmBytes = new TextEncoder().encode("UTC");
    return Module.qmBytes.length;
  }
});

EM_JS(int, qm_js_device_locale, (), {
  try {
    // As with the zone, both an empty locale and any throw give "en-US", so this never returns -1.
    Module.qmBytes = new TextEncoder().encode(Intl.DateTimeFormat().resolvedOptions().locale || "en-US");
    return Module.qmBytes.length;
  } catch (error) {
    Module.qmBytes = new TextEncoder().encode("en-US");
    return Module.qmBytes.length;
  }
});

// Year, month, day, hour, minute and second into `parts` (six ints); false when Intl fails.
EM_JS(bool, qm_js_wall_time, (double epochMs, const char* zone, int* parts), {
  try {
    const zoneName = UTF8ToString(zone);
    // Formats are kept on Module per zone name across calls; once 64 are held, the whole map is
    // dropped.
    const cache = Module.qmWallFormats || (Module.qmWallFormats = new Map());
    let format = cache.get(zoneName);
    if (!format) {
      if (cache.size >= 64) cache.clear();
      // The fixed "en-US" locale with hourCycle "h23" makes every part a plain number with hours
      // from 0 to 23, whatever the device locale; the era is asked for so that years before 1 can
      // be told apart.
      format = new Intl.DateTimeFormat("en-US", {
        timeZone: zoneName, hourCycle: "h23", era: "short", year: "numeric", month: "numeric",
        day: "numeric", hour: "numeric", minute: "numeric", second: "numeric"
      });
      cache.set(zoneName, format);
    }
    const values = {};
    // Each part's type becomes a key, so values.year, values.month and so on hold the digits;
    // separators land under "literal" and are never read.
    for (const part of format.formatToParts(new Date(epochMs))) values[part.type] = part.value;
    // With era "BC" and year "2" the stored year is 1 - 2 = -1; any other era keeps the number as
    // it is.
    const year = Number(values.year);
    // Years before 1 come as "BC" years: 1 BC is year 0.
    HEAP32[(parts >> 2) + 0] = values.era === "BC" ? 1 - year : year;
    // `parts` is a byte address in the wasm heap; shifting it right by 2 gives its index in
    // HEAP32, so the six values land at parts[0] to parts[5] in WallTime's order.
    HEAP32[(parts >> 2) + 1] = Number(values.month);
    HEAP32[(parts >> 2) + 2] = Number(values.day);
    HEAP32[(parts >> 2) + 3] = Number(values.hour);
    HEAP32[(parts >> 2) + 4] = Number(values.minute);
    HEAP32[(parts >> 2) + 5] = Number(values.second);
    return true;
  } catch (error) {
    return false;
  }
});

// style: 0 date and time, 1 date, 2 time. A tag Intl rejects stands for the default locale.
EM_JS(int, qm_js_format_localised, (double epochMs, const char* locale, const char* zone,
                                      int style), {
  try {
    const localeTag = UTF8ToString(locale);
    const zoneName = UTF8ToString(zone);
    // Formats are cached on Module per locale, zone and style, and the whole map is dropped at 64
    // entries.
    const cache = Module.qmDateFormats || (Module.qmDateFormats = new Map());
    const key = localeTag + "\n" + zoneName + "\n" + style;
    let format = cache.get(key);
    if (!format) {
      if (cache.size >= 64) cache.clear();
      // `style` indexes this array, so the order must stay that of DateTimeStyle's members; a
      // style outside 0 to 2 gives undefined, the assignment below then throws, and the answer is
      // -1.
      const options = [
        { dateStyle: "medium", timeStyle: "short" }, { dateStyle: "medium" },
        { timeStyle: "short" }
      ][style];
      options.timeZone = zoneName;
      try {
        // An empty tag is passed as undefined so that Intl picks the default locale.
        format = new Intl.DateTimeFormat(localeTag || undefined, options);
      } catch (error) {
        // The RangeError may come from the tag or from the zone; for a bad zone the retry throws
        // again, and that error reaches the outer catch and gives -1.
        if (!(error instanceof RangeError) || !localeTag) throw error;
        format = new Intl.DateTimeFormat(undefined, options);
      }
      cache.set(key, format);
    }
    // Each narrow no-break space (U+202F) becomes a plain space before the text is parked.
    Module.qmBytes = new TextEncoder().encode(format.format(new Date(epochMs)).split(String.fromCharCode(0x202f)).join(" "));
    return Module.qmBytes.length;
  } catch (error) {
    return -1;
  }
});

// clang-format on

std::optional<std::string> takeString(int length) {
  // A negative length is the scripts' "no answer", and nothing parked is taken.
  if (length < 0) return std::nullopt;
  return page::takeParkedBytes(length);
}

}  // namespace

std::optional<std::string> knownTimeZone(const std::string& zone) {
  // Intl reads "" and a missing zone alike as the default one: an empty name names no zone.
  if (zone.empty()) return std::nullopt;
  return takeString(qm_js_known_time_zone(zone.c_str()));
}

std::string deviceTimeZone() { return takeString(qm_js_device_time_zone()).value_or("UTC"); }

std::string deviceLocale() { return takeString(qm_js_device_locale()).value_or("en-US"); }

WallTime wallTimeAt(double epochMs, const std::string& zone) {
  int parts[6];
  // `parts` is only filled when the script returns true; on false it stays unset, and the throw
  // comes before anything reads it.
  if (!qm_js_wall_time(epochMs, zone.c_str(), parts)) {
    throw std::runtime_error("The browser cannot read the time in " + zone);
  }
  return {parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]};
}

std::string formatLocalised(double epochMs, const std::string& locale, const std::string& zone,
                            DateTimeStyle style) {
  auto text = takeString(
      qm_js_format_localised(epochMs, locale.c_str(), zone.c_str(), static_cast<int>(style)));
  // A failure of any kind in the script, whether from the locale, the zone or the style, arrives
  // here as a missing text and ends in this throw.
  if (!text) throw std::runtime_error("The browser cannot write dates in " + zone);
  return *text;
}

}  // namespace qm::zone_calendar
