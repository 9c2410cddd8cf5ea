// The money formatter's digits against the platform's own en-US number formatting (ICU natively,
// Intl in the WebAssembly build): the same rounding, half away from zero, on the shortest
// decimal form of each double.

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/money/money.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#endif

namespace qm {
namespace {

#ifdef __EMSCRIPTEN__
// clang-format off
EM_JS(void, qm_js_en_us_number, (double value, int decimals, char* out, int size), {
  const formats = Module.qmEnUsNumbers || (Module.qmEnUsNumbers = {});
  if (!formats[decimals]) {
    formats[decimals] = new Intl.NumberFormat("en-US", {
      minimumFractionDigits: decimals, maximumFractionDigits: decimals
    });
  }
  stringToUTF8(formats[decimals].format(value), out, size);
});
// clang-format on

std::string platformEnUs(double value, int decimals) {
  char text[128];
  qm_js_en_us_number(value, decimals, text, sizeof text);
  return text;
}
#else
std::string platformEnUs(double value, int decimals) {
  // Formatters are costly to make: one per number of decimals.
  static std::map<int, icu::number::LocalizedNumberFormatter> formatters;
  auto found = formatters.find(decimals);
  if (found == formatters.end()) {
    auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale::getUS())
                         .precision(icu::number::Precision::fixedFraction(decimals))
                         .roundingMode(UNUM_ROUND_HALFUP);
    found = formatters.emplace(decimals, formatter).first;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::string text;
  found->second.formatDouble(value, status).toString(status).toUTF8String(text);
  return U_SUCCESS(status) ? text : "(ICU failed)";
}
#endif

std::vector<double> trickyAmounts() {
  std::vector<double> amounts;
  // Every half cent up to 20 and its products: where binary fractions sit just off the half.
  for (int halfCents = 0; halfCents <= 4000; ++halfCents) {
    amounts.push_back(halfCents / 200.0);
    amounts.push_back(halfCents * 1.005);
    amounts.push_back(halfCents * 0.1 + 0.005);
  }
  for (int exponent = -9; exponent <= 22; ++exponent) {
    amounts.push_back(1.2345 * std::pow(10.0, exponent));
    amounts.push_back(9.9995 * std::pow(10.0, exponent));
  }
  return amounts;
}

TEST(NumberOracle, DigitsMatchThePlatformsEnUsFormatting) {
  setNumberSeparators(std::nullopt, std::nullopt);
  int mismatches = 0;
  for (double amount : trickyAmounts()) {
    for (int decimals : {0, 2, 3}) {
      std::string expected = platformEnUs(amount, decimals);
      std::string actual = formatNumber(amount, decimals);
      if (actual != expected && ++mismatches <= 10) {
        ADD_FAILURE() << amount << " with " << decimals << " decimals: " << actual << " vs "
                      << expected;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace qm
