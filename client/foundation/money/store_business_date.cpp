#include <map>
#include <stdexcept>

#include "foundation/money/dates.h"
#include "runtime/clock.h"

namespace qm {
namespace {

struct StoreZones {
  StoreTimeZoneReader* reader = nullptr;
  std::map<std::string, std::string> zoneByStore;
};

StoreZones& storeZones() {
  static StoreZones zones;
  return zones;
}

}  // namespace

void installStoreTimeZoneReader(StoreTimeZoneReader* reader) {
  storeZones() = StoreZones{reader, {}};
}

Task<std::string> storeBusinessDate(std::string storeId) {
  StoreZones& zones = storeZones();
  auto known = zones.zoneByStore.find(storeId);
  if (known != zones.zoneByStore.end()) co_return businessDateIn(known->second, epochMs());
  if (!zones.reader) throw std::logic_error("No store time zone reader is installed");
  std::optional<std::string> zone;
  try {
    zone = co_await zones.reader->readStoreTimeZone(storeId);
  } catch (const std::exception&) {
    // Today in UTC rather than no date at all; the next call asks again.
    co_return businessDateIn("UTC", epochMs());
  }
  // businessDateIn checks the zone and takes UTC for a missing or unknown one.
  std::string storeZone = zone.value_or("");
  storeZones().zoneByStore[storeId] = storeZone;
  co_return businessDateIn(storeZone, epochMs());
}

}  // namespace qm
