/*
 * Maps country codes to currency codes through one constant table sorted by country.
 * currencyForCountry normalizes the code with upperCaseCode and binary-searches the table;
 * countriesWithCurrency copies the country column out in table order. The search depends on that
 * sort: an entry added out of order can hide itself and its neighbours from lookups.
 */
#include "foundation/money/country_currency.h"

#include <algorithm>
#include <array>

#include "foundation/money/currency_tables.h"

namespace qm {
namespace {

// Both fields view string literals, so entries stay valid for the program's life.
struct CountryCurrency {
  std::string_view country;
  std::string_view currency;
};

// Sorted by country code. Currencies in use today: the euro in Croatia and Bulgaria, the new
// leone, the Zimbabwe gold, the Caribbean guilder; Western Sahara and Palestine by the
// currency that circulates there. Antarctica has none.
constexpr std::array<CountryCurrency, 249> kCountryCurrencies{{
    {"AD", "EUR"}, {"AE", "AED"}, {"AF", "AFN"}, {"AG", "XCD"}, {"AI", "XCD"}, {"AL", "ALL"},
    {"AM", "AMD"}, {"AO", "AOA"}, {"AR", "ARS"}, {"AS", "USD"}, {"AT", "EUR"}, {"AU", "AUD"},
    {"AW", "AWG"}, {"AX", "EUR"}, {"AZ", "AZN"}, {"BA", "BAM"}, {"BB", "BBD"}, {"BD", "BDT"},
    {"BE", "EUR"}, {"BF", "XOF"}, {"BG", "EUR"}, {"BH", "BHD"}, {"BI", "BIF"}, {"BJ", "XOF"},
    {"BL", "EUR"}, {"BM", "BMD"}, {"BN", "BND"}, {"BO", "BOB"}, {"BQ", "USD"}, {"BR", "BRL"},
    {"BS", "BSD"}, {"BT", "BTN"}, {"BV", "NOK"}, {"BW", "BWP"}, {"BY", "BYN"}, {"BZ", "BZD"},
    {"CA", "CAD"}, {"CC", "AUD"}, {"CD", "CDF"}, {"CF", "XAF"}, {"CG", "XAF"}, {"CH", "CHF"},
    {"CI", "XOF"}, {"CK", "NZD"}, {"CL", "CLP"}, {"CM", "XAF"}, {"CN", "CNY"}, {"CO", "COP"},
    {"CR", "CRC"}, {"CU", "CUP"}, {"CV", "CVE"}, {"CW", "XCG"}, {"CX", "AUD"}, {"CY", "EUR"},
    {"CZ", "CZK"}, {"DE", "EUR"}, {"DJ", "DJF"}, {"DK", "DKK"}, {"DM", "XCD"}, {"DO", "DOP"},
    {"DZ", "DZD"}, {"EC", "USD"}, {"EE", "EUR"}, {"EG", "EGP"}, {"EH", "MAD"}, {"ER", "ERN"},
    {"ES", "EUR"}, {"ET", "ETB"}, {"FI", "EUR"}, {"FJ", "FJD"}, {"FK", "FKP"}, {"FM", "USD"},
    {"FO", "DKK"}, {"FR", "EUR"}, {"GA", "XAF"}, {"GB", "GBP"}, {"GD", "XCD"}, {"GE", "GEL"},
    {"GF", "EUR"}, {"GG", "GBP"}, {"GH", "GHS"}, {"GI", "GIP"}, {"GL", "DKK"}, {"GM", "GMD"},
    {"GN", "GNF"}, {"GP", "EUR"}, {"GQ", "XAF"}, {"GR", "EUR"}, {"GS", "GBP"}, {"GT", "GTQ"},
    {"GU", "USD"}, {"GW", "XOF"}, {"GY", "GYD"}, {"HK", "HKD"}, {"HM", "AUD"}, {"HN", "HNL"},
    {"HR", "EUR"}, {"HT", "HTG"}, {"HU", "HUF"}, {"ID", "IDR"}, {"IE", "EUR"}, {"IL", "ILS"},
    {"IM", "GBP"}, {"IN", "INR"}, {"IO", "USD"}, {"IQ", "IQD"}, {"IR", "IRR"}, {"IS", "ISK"},
    {"IT", "EUR"}, {"JE", "GBP"}, {"JM", "JMD"}, {"JO", "JOD"}, {"JP", "JPY"}, {"KE", "KES"},
    {"KG", "KGS"}, {"KH", "KHR"}, {"KI", "AUD"}, {"KM", "KMF"}, {"KN", "XCD"}, {"KP", "KPW"},
    {"KR", "KRW"}, {"KW", "KWD"}, {"KY", "KYD"}, {"KZ", "KZT"}, {"LA", "LAK"}, {"LB", "LBP"},
    {"LC", "XCD"}, {"LI", "CHF"}, {"LK", "LKR"}, {"LR", "LRD"}, {"LS", "LSL"}, {"LT", "EUR"},
    {"LU", "EUR"}, {"LV", "EUR"}, {"LY", "LYD"}, {"MA", "MAD"}, {"MC", "EUR"}, {"MD", "MDL"},
    {"ME", "EUR"}, {"MF", "EUR"}, {"MG", "MGA"}, {"MH", "USD"}, {"MK", "MKD"}, {"ML", "XOF"},
    {"MM", "MMK"}, {"MN", "MNT"}, {"MO", "MOP"}, {"MP", "USD"}, {"MQ", "EUR"}, {"MR", "MRU"},
    {"MS", "XCD"}, {"MT", "EUR"}, {"MU", "MUR"}, {"MV", "MVR"}, {"MW", "MWK"}, {"MX", "MXN"},
    {"MY", "MYR"}, {"MZ", "MZN"}, {"NA", "NAD"}, {"NC", "XPF"}, {"NE", "XOF"}, {"NF", "AUD"},
    {"NG", "NGN"}, {"NI", "NIO"}, {"NL", "EUR"}, {"NO", "NOK"}, {"NP", "NPR"}, {"NR", "AUD"},
    {"NU", "NZD"}, {"NZ", "NZD"}, {"OM", "OMR"}, {"PA", "PAB"}, {"PE", "PEN"}, {"PF", "XPF"},
    {"PG", "PGK"}, {"PH", "PHP"}, {"PK", "PKR"}, {"PL", "PLN"}, {"PM", "EUR"}, {"PN", "NZD"},
    {"PR", "USD"}, {"PS", "ILS"}, {"PT", "EUR"}, {"PW", "USD"}, {"PY", "PYG"}, {"QA", "QAR"},
    {"RE", "EUR"}, {"RO", "RON"}, {"RS", "RSD"}, {"RU", "RUB"}, {"RW", "RWF"}, {"SA", "SAR"},
    {"SB", "SBD"}, {"SC", "SCR"}, {"SD", "SDG"}, {"SE", "SEK"}, {"SG", "SGD"}, {"SH", "SHP"},
    {"SI", "EUR"}, {"SJ", "NOK"}, {"SK", "EUR"}, {"SL", "SLE"}, {"SM", "EUR"}, {"SN", "XOF"},
    {"SO", "SOS"}, {"SR", "SRD"}, {"SS", "SSP"}, {"ST", "STN"}, {"SV", "USD"}, {"SX", "XCG"},
    {"SY", "SYP"}, {"SZ", "SZL"}, {"TC", "USD"}, {"TD", "XAF"}, {"TF", "EUR"}, {"TG", "XOF"},
    {"TH", "THB"}, {"TJ", "TJS"}, {"TK", "NZD"}, {"TL", "USD"}, {"TM", "TMT"}, {"TN", "TND"},
    {"TO", "TOP"}, {"TR", "TRY"}, {"TT", "TTD"}, {"TV", "AUD"}, {"TW", "TWD"}, {"TZ", "TZS"},
    {"UA", "UAH"}, {"UG", "UGX"}, {"UM", "USD"}, {"US", "USD"}, {"UY", "UYU"}, {"UZ", "UZS"},
    {"VA", "EUR"}, {"VC", "XCD"}, {"VE", "VES"}, {"VG", "USD"}, {"VI", "USD"}, {"VN", "VND"},
    {"VU", "VUV"}, {"WF", "XPF"}, {"WS", "WST"}, {"XK", "EUR"}, {"YE", "YER"}, {"YT", "EUR"},
    {"ZA", "ZAR"}, {"ZM", "ZMW"}, {"ZW", "ZWG"},
}};

}  // namespace

// The binary search over 249 entries takes about eight comparisons.
std::optional<std::string> currencyForCountry(std::string_view countryCode) {
  // upperCaseCode trims spaces and upper-cases ASCII letters, so " hr" becomes "HR".
  std::string upper = upperCaseCode(countryCode);
  // lower_bound returns the first entry whose country is not less than the code. For "HR" that is
  // the HR entry, which yields "EUR"; for "AQ" it is the AR entry, the first one after it.
  auto found = std::lower_bound(
      kCountryCurrencies.begin(), kCountryCurrencies.end(), upper,
      [](const CountryCurrency& entry, const std::string& code) { return entry.country < code; });
  // Both checks are needed: a code past the last entry, such as "ZZ", gives end, and a code that
  // falls between entries, such as "AQ", lands on a neighbour with another country.
  if (found == kCountryCurrencies.end() || found->country != upper) return std::nullopt;
  // The view into the table is copied into an owned string.
  return std::string(found->currency);
}

std::vector<std::string> countriesWithCurrency() {
  // Reserves all 249 slots, so filling never reallocates.
  std::vector<std::string> countries;
  countries.reserve(kCountryCurrencies.size());
  // Table order is sorted order, so the result is sorted by country code; each call builds a fresh
  // vector.
  for (const CountryCurrency& entry : kCountryCurrencies) countries.emplace_back(entry.country);
  return countries;
}

}  // namespace qm
