// libFuzzer target of what money and dates read from outside: typed amounts, date text from the
// backend, a day's date and the local copy of a store currency.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "foundation/money/dates.h"
#include "foundation/money/money.h"
#include "foundation/money/store_currency.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  if (auto amount = qm::parseAmountInput(text)) {
    if (!std::isfinite(*amount)) std::abort();
    qm::formatMoney(*amount, "KES");
    qm::formatNumber(qm::roundToCents(*amount), 3);
  }

  if (auto instant = qm::readInstant(text)) {
    if (!std::isfinite(*instant) || std::fabs(*instant) > 8.64e15) std::abort();
    qm::zonedParts(*instant, "Pacific/Kiritimati");
    qm::businessDateIn("America/New_York", *instant);
  }

  try {
    double midnight = qm::zonedMidnight(text, "Asia/Beirut");
    if (!std::isfinite(midnight)) std::abort();
  } catch (const std::invalid_argument&) {
    // Not a date: the expected refusal.
  }

  if (auto cached = qm::usableCachedCurrency(text, "KES")) {
    if (cached->code != "KES") std::abort();
    qm::formatAmount(12.5, *cached);
  }
  return 0;
}
