/*
 * Holds the currency pick list as a constant array and derives from it a display table, built once
 * on first use, in which some codes get their own sign and one entry is swapped. Both tables are
 * exposed as function-local static vectors, so the pointers that findDisplayCurrency and
 * findPickListCurrency return stay valid for the program's life. Lookups are linear scans with
 * exact, case-sensitive matching, so a lower-case code finds nothing unless upperCaseCode has been
 * applied. displaySymbol builds on the display table and falls back to the code itself.
 */
#include "foundation/money/currency_tables.h"

#include <algorithm>
#include <array>

namespace qm {
namespace {

// The currencies both tables share, in the pick list's order (by English name) and with the
// pick list's symbols. The display table changes some symbols (kDisplaySymbols) and swaps the
// Salvadoran colón, long retired in favour of the dollar, for the North Korean won.
constexpr std::array<CurrencyInfo, 155> kPickList{{
    {"AFN", "Afghan Afghani", "؋"},
    {"ALL", "Albanian Lek", "L"},
    {"DZD", "Algerian Dinar", "دج"},
    {"AOA", "Angolan Kwanza", "Kz"},
    {"ARS", "Argentine Peso", "$"},
    {"AMD", "Armenian Dram", "֏"},
    {"AWG", "Aruban Florin", "ƒ"},
    {"AUD", "Australian Dollar", "A$"},
    {"AZN", "Azerbaijani Manat", "₼"},
    {"BSD", "Bahamian Dollar", "$"},
    {"BHD", "Bahraini Dinar", ".د.ب"},
    {"BDT", "Bangladeshi Taka", "৳"},
    {"BBD", "Barbadian Dollar", "$"},
    {"BYN", "Belarusian Ruble", "Br"},
    {"BZD", "Belize Dollar", "BZ$"},
    {"BMD", "Bermudan Dollar", "$"},
    {"BTN", "Bhutanese Ngultrum", "Nu."},
    {"BOB", "Bolivian Boliviano", "Bs."},
    {"BAM", "Bosnia-Herzegovina Convertible Mark", "KM"},
    {"BWP", "Botswanan Pula", "P"},
    {"BRL", "Brazilian Real", "R$"},
    {"GBP", "British Pound", "£"},
    {"BND", "Brunei Dollar", "$"},
    {"BGN", "Bulgarian Lev", "лв"},
    {"BIF", "Burundian Franc", "FBu"},
    {"KHR", "Cambodian Riel", "៛"},
    {"CAD", "Canadian Dollar", "C$"},
    {"CVE", "Cape Verdean Escudo", "Esc"},
    {"KYD", "Cayman Islands Dollar", "$"},
    {"XAF", "Central African CFA Franc", "FCFA"},
    {"XPF", "CFP Franc", "₣"},
    {"CLP", "Chilean Peso", "$"},
    {"CNY", "Chinese Yuan", "¥"},
    {"COP", "Colombian Peso", "$"},
    {"KMF", "Comorian Franc", "CF"},
    {"CDF", "Congolese Franc", "FC"},
    {"CRC", "Costa Rican Colón", "₡"},
    {"HRK", "Croatian Kuna", "kn"},
    {"CUP", "Cuban Peso", "$MN"},
    {"CZK", "Czech Koruna", "Kč"},
    {"DKK", "Danish Krone", "kr"},
    {"DJF", "Djiboutian Franc", "Fdj"},
    {"DOP", "Dominican Peso", "RD$"},
    {"XCD", "East Caribbean Dollar", "$"},
    {"EGP", "Egyptian Pound", "£"},
    {"ERN", "Eritrean Nakfa", "Nfk"},
    {"ETB", "Ethiopian Birr", "Br"},
    {"EUR", "Euro", "€"},
    {"FKP", "Falkland Islands Pound", "FK£"},
    {"FJD", "Fijian Dollar", "$"},
    {"GMD", "Gambian Dalasi", "D"},
    {"GEL", "Georgian Lari", "₾"},
    {"GHS", "Ghanaian Cedi", "₵"},
    {"GIP", "Gibraltar Pound", "GIP£"},
    {"GTQ", "Guatemalan Quetzal", "Q"},
    {"GNF", "Guinean Franc", "FG"},
    {"GYD", "Guyanaese Dollar", "$"},
    {"HTG", "Haitian Gourde", "G"},
    {"HNL", "Honduran Lempira", "L"},
    {"HKD", "Hong Kong Dollar", "HK$"},
    {"HUF", "Hungarian Forint", "Ft"},
    {"ISK", "Icelandic Króna", "kr"},
    {"INR", "Indian Rupee", "₹"},
    {"IDR", "Indonesian Rupiah", "Rp"},
    {"IRR", "Iranian Rial", "﷼"},
    {"IQD", "Iraqi Dinar", "ع.د"},
    {"ILS", "Israeli New Shekel", "₪"},
    {"JMD", "Jamaican Dollar", "J$"},
    {"JPY", "Japanese Yen", "¥"},
    {"JOD", "Jordanian Dinar", "د.ا"},
    {"KZT", "Kazakhstani Tenge", "₸"},
    {"KES", "Kenyan Shilling", "KSh"},
    {"KWD", "Kuwaiti Dinar", "د.ك"},
    {"KGS", "Kyrgystani Som", "сом"},
    {"LAK", "Laotian Kip", "₭"},
    {"LBP", "Lebanese Pound", "ل.ل"},
    {"LSL", "Lesotho Loti", "L"},
    {"LRD", "Liberian Dollar", "$"},
    {"LYD", "Libyan Dinar", "ل.د"},
    {"MOP", "Macanese Pataca", "MOP$"},
    {"MKD", "Macedonian Denar", "ден"},
    {"MGA", "Malagasy Ariary", "Ar"},
    {"MWK", "Malawian Kwacha", "MK"},
    {"MYR", "Malaysian Ringgit", "RM"},
    {"MVR", "Maldivian Rufiyaa", "Rf"},
    {"MRU", "Mauritanian Ouguiya", "UM"},
    {"MUR", "Mauritian Rupee", "₨"},
    {"MXN", "Mexican Peso", "$"},
    {"MDL", "Moldovan Leu", "L"},
    {"MNT", "Mongolian Tugrik", "₮"},
    {"MAD", "Moroccan Dirham", "د.م."},
    {"MZN", "Mozambican Metical", "MT"},
    {"MMK", "Myanmar Kyat", "K"},
    {"NAD", "Namibian Dollar", "$"},
    {"NPR", "Nepalese Rupee", "₨"},
    {"ANG", "Netherlands Antillean Guilder", "ƒ"},
    {"TWD", "New Taiwan Dollar", "NT$"},
    {"NZD", "New Zealand Dollar", "NZ$"},
    {"NIO", "Nicaraguan Córdoba", "C$"},
    {"NGN", "Nigerian Naira", "₦"},
    {"NOK", "Norwegian Krone", "kr"},
    {"OMR", "Omani Rial", "ر.ع."},
    {"PKR", "Pakistani Rupee", "₨"},
    {"PAB", "Panamanian Balboa", "B/."},
    {"PGK", "Papua New Guinean Kina", "K"},
    {"PYG", "Paraguayan Guarani", "₲"},
    {"PEN", "Peruvian Sol", "S/."},
    {"PHP", "Philippine Peso", "₱"},
    {"PLN", "Polish Zloty", "zł"},
    {"QAR", "Qatari Riyal", "ر.ق"},
    {"RON", "Romanian Leu", "lei"},
    {"RUB", "Russian Ruble", "₽"},
    {"RWF", "Rwandan Franc", "FRw"},
    {"SVC", "Salvadoran Colón", "₡"},
    {"WST", "Samoan Tala", "WS$"},
    {"STN", "São Tomé & Príncipe Dobra", "Db"},
    {"SAR", "Saudi Riyal", "ر.س"},
    {"RSD", "Serbian Dinar", "дин."},
    {"SCR", "Seychellois Rupee", "₨"},
    {"SLE", "Sierra Leonean Leone", "Le"},
    {"SGD", "Singapore Dollar", "S$"},
    {"SBD", "Solomon Islands Dollar", "$"},
    {"SOS", "Somali Shilling", "Sh"},
    {"ZAR", "South African Rand", "R"},
    {"KRW", "South Korean Won", "₩"},
    {"SSP", "South Sudanese Pound", "£"},
    {"LKR", "Sri Lankan Rupee", "Rs"},
    {"SHP", "St. Helena Pound", "£"},
    {"SDG", "Sudanese Pound", "ج.س."},
    {"SRD", "Surinamese Dollar", "$"},
    {"SZL", "Swazi Lilangeni", "E"},
    {"SEK", "Swedish Krona", "kr"},
    {"CHF", "Swiss Franc", "CHF"},
    {"SYP", "Syrian Pound", "£"},
    {"TJS", "Tajikistani Somoni", "ЅМ"},
    {"TZS", "Tanzanian Shilling", "TSh"},
    {"THB", "Thai Baht", "฿"},
    {"TOP", "Tongan Paʻanga", "T$"},
    {"TTD", "Trinidad & Tobago Dollar", "TT$"},
    {"TND", "Tunisian Dinar", "د.ت"},
    {"TRY", "Turkish Lira", "₺"},
    {"TMT", "Turkmenistani Manat", "m"},
    {"UGX", "Ugandan Shilling", "USh"},
    {"UAH", "Ukrainian Hryvnia", "₴"},
    {"AED", "United Arab Emirates Dirham", "د.إ"},
    {"UYU", "Uruguayan Peso", "$U"},
    {"USD", "US Dollar", "$"},
    {"UZS", "Uzbekistani Som", "soʻm"},
    {"VUV", "Vanuatu Vatu", "VT"},
    {"VES", "Venezuelan Bolívar", "Bs.S"},
    {"VND", "Vietnamese Dong", "₫"},
    {"XOF", "West African CFA Franc", "CFA"},
    {"YER", "Yemeni Rial", "﷼"},
    {"ZMW", "Zambian Kwacha", "ZK"},
    {"ZWL", "Zimbabwean Dollar", "Z$"},
}};

// Where amounts are written, a bare "$" or "£", right-to-left script and signs shared by
// several currencies would mislead: these codes are written with their own sign instead.
struct DisplaySymbol {
  std::string_view code;
  std::string_view symbol;
};
// Looked up by a full scan, so its order does not matter; the scan costs 155 × 39 comparisons,
// once.
constexpr std::array<DisplaySymbol, 39> kDisplaySymbols{{
    {"AED", "AED"}, {"BBD", "Bds$"}, {"BHD", "BHD"}, {"BMD", "BD$"}, {"BND", "B$"},  {"BSD", "B$"},
    {"DZD", "DA"},  {"EGP", "E£"},   {"FJD", "FJ$"}, {"GYD", "G$"},  {"IQD", "IQD"}, {"JOD", "JD"},
    {"KWD", "KD"},  {"KYD", "CI$"},  {"LBP", "L£"},  {"LRD", "L$"},  {"LYD", "LD"},  {"MAD", "MAD"},
    {"MUR", "Rs"},  {"NPR", "Rs"},   {"PKR", "Rs"},  {"NAD", "N$"},  {"OMR", "OMR"}, {"PEN", "S/"},
    {"QAR", "QR"},  {"RSD", "дин"},  {"SAR", "SAR"}, {"SBD", "SI$"}, {"SCR", "SR"},  {"SDG", "SDG"},
    {"SRD", "Sr$"}, {"SSP", "SSP"},  {"SYP", "S£"},  {"TJS", "SM"},  {"TND", "DT"},  {"TZS", "TZS"},
    {"UGX", "UGX"}, {"XCD", "EC$"},  {"YER", "YER"},
}};

// Takes the place of SVC in the display table only; the pick list keeps SVC.
constexpr CurrencyInfo kNorthKoreanWon{"KPW", "North Korean Won", "₩"};

// Each pick-list entry puts exactly one entry in, so both tables have 155 entries at the same
// positions.
std::vector<CurrencyInfo> buildDisplayTable() {
  std::vector<CurrencyInfo> table;
  table.reserve(kPickList.size());
  // The loop variable is a copy, so the symbol change applies to the copy and never to kPickList.
  for (CurrencyInfo currency : kPickList) {
    // SVC becomes KPW at the same position, so findDisplayCurrency("SVC") finds nothing while
    // findPickListCurrency("SVC") still does.
    if (currency.code == "SVC") {
      table.push_back(kNorthKoreanWon);
      continue;
    }
    // Every display entry is checked; if a code appeared twice, the later sign would win. For
    // example, BBD's pick-list "$" becomes "Bds$".
    for (const DisplaySymbol& display : kDisplaySymbols) {
      if (display.code == currency.code) currency.symbol = display.symbol;
    }
    table.push_back(currency);
  }
  return table;
}

// A linear scan with exact matching. The pointer points into `table`, so it lives as long as that
// vector, which for the two static tables is the program's life.
const CurrencyInfo* findIn(const std::vector<CurrencyInfo>& table, std::string_view code) {
  auto found = std::find_if(table.begin(), table.end(),
                            [code](const CurrencyInfo& currency) { return currency.code == code; });
  // nullptr when the code is absent, e.g. "usd" in lower case.
  return found == table.end() ? nullptr : &*found;
}

}  // namespace

const std::vector<CurrencyInfo>& displayCurrencies() {
  // Built on the first call; C++ runs this initialization only once, even when several threads
  // call at the same time.
  static const std::vector<CurrencyInfo> table = buildDisplayTable();
  return table;
}

const std::vector<CurrencyInfo>& pickListCurrencies() {
  // Copies the constant array into a vector so both tables share one type and one lookup.
  static const std::vector<CurrencyInfo> table(kPickList.begin(), kPickList.end());
  return table;
}

const CurrencyInfo* findDisplayCurrency(std::string_view code) {
  return findIn(displayCurrencies(), code);
}

const CurrencyInfo* findPickListCurrency(std::string_view code) {
  return findIn(pickListCurrencies(), code);
}

// Trims only the space character, not tabs or newlines, then upper-cases ASCII a to z; other
// bytes, such as those of UTF-8 letters, stay as they are. For example, " eur " gives "EUR".
std::string upperCaseCode(std::string_view code) {
  while (!code.empty() && code.front() == ' ') code.remove_prefix(1);
  while (!code.empty() && code.back() == ' ') code.remove_suffix(1);
  std::string upper(code);
  for (char& byte : upper) {
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
  }
  return upper;
}

// An unknown code gives itself back unchanged, with no upper-casing: "BBD" gives "Bds$", "usd"
// gives "usd", and "SVC" gives "SVC" because the display table lacks it.
std::string displaySymbol(std::string_view code) {
  const CurrencyInfo* currency = findDisplayCurrency(code);
  return std::string(currency ? currency->symbol : code);
}

}  // namespace qm
