// The two currency tables: the same 155 codes but for one swap, the same names, and the symbol
// differences where amounts are written.

#include "foundation/money/currency_tables.h"

#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace qm {
namespace {

// Holds the codes both tables share, separated by spaces. The test reads them word by word into a
// set.
const char* const kSharedCodes =
    "AED AFN ALL AMD ANG AOA ARS AUD AWG AZN BAM BBD BDT BGN BHD BIF BMD BND BOB BRL BSD BTN "
    "BWP BYN BZD CAD CDF CHF CLP CNY COP CRC CUP CVE CZK DJF DKK DOP DZD EGP ERN ETB EUR FJD "
    "FKP GBP GEL GHS GIP GMD GNF GTQ GYD HKD HNL HRK HTG HUF IDR ILS INR IQD IRR ISK JMD JOD "
    "JPY KES KGS KHR KMF KRW KWD KYD KZT LAK LBP LKR LRD LSL LYD MAD MDL MGA MKD MMK MNT MOP "
    "MRU MUR MVR MWK MXN MYR MZN NAD NGN NIO NOK NPR NZD OMR PAB PEN PGK PHP PKR PLN PYG QAR "
    "RON RSD RUB RWF SAR SBD SCR SDG SEK SGD SHP SLE SOS SRD SSP STN SYP SZL THB TJS TMT TND "
    "TOP TRY TTD TWD TZS UAH UGX USD UYU UZS VES VND VUV WST XAF XCD XOF XPF YER ZAR ZMW ZWL";

// code: display symbol, pick list symbol.
const std::map<std::string, std::pair<std::string, std::string>> kSymbolDifferences = {
    {"AED", {"AED", "د.إ"}}, {"BBD", {"Bds$", "$"}},   {"BHD", {"BHD", ".د.ب"}},
    {"BMD", {"BD$", "$"}},   {"BND", {"B$", "$"}},     {"BSD", {"B$", "$"}},
    {"DZD", {"DA", "دج"}},   {"EGP", {"E£", "£"}},     {"FJD", {"FJ$", "$"}},
    {"GYD", {"G$", "$"}},    {"IQD", {"IQD", "ع.د"}},  {"JOD", {"JD", "د.ا"}},
    {"KWD", {"KD", "د.ك"}},  {"KYD", {"CI$", "$"}},    {"LBP", {"L£", "ل.ل"}},
    {"LRD", {"L$", "$"}},    {"LYD", {"LD", "ل.د"}},   {"MAD", {"MAD", "د.م."}},
    {"MUR", {"Rs", "₨"}},    {"NPR", {"Rs", "₨"}},     {"PKR", {"Rs", "₨"}},
    {"NAD", {"N$", "$"}},    {"OMR", {"OMR", "ر.ع."}}, {"PEN", {"S/", "S/."}},
    {"QAR", {"QR", "ر.ق"}},  {"RSD", {"дин", "дин."}}, {"SAR", {"SAR", "ر.س"}},
    {"SBD", {"SI$", "$"}},   {"SCR", {"SR", "₨"}},     {"SDG", {"SDG", "ج.س."}},
    {"SRD", {"Sr$", "$"}},   {"SSP", {"SSP", "£"}},    {"SYP", {"S£", "£"}},
    {"TJS", {"SM", "ЅМ"}},   {"TND", {"DT", "د.ت"}},   {"TZS", {"TZS", "TSh"}},
    {"UGX", {"UGX", "USh"}}, {"XCD", {"EC$", "$"}},    {"YER", {"YER", "﷼"}},
};

// Symbols that both tables must give for the most used currencies, checked against each table
// separately.
const std::map<std::string, std::string> kCommonSymbols = {
    {"USD", "$"}, {"EUR", "€"},   {"GBP", "£"},  {"KES", "KSh"}, {"NGN", "₦"},   {"GHS", "₵"},
    {"ZAR", "R"}, {"RWF", "FRw"}, {"ETB", "Br"}, {"INR", "₹"},   {"XOF", "CFA"}, {"XAF", "FCFA"},
};

// Folding a table into a set lets the comparison ignore row order. The size checks beside it catch
// duplicate rows, which the set alone would hide.
std::set<std::string> codesOf(const std::vector<CurrencyInfo>& table) {
  std::set<std::string> codes;
  for (const CurrencyInfo& currency : table) codes.emplace(currency.code);
  return codes;
}

TEST(CurrencyTables, HoldTheSameCodesButForTheWonAndTheColon) {
  std::set<std::string> shared;
  std::istringstream words(kSharedCodes);
  for (std::string code; words >> code;) shared.insert(code);
  // Checks the literal itself, so a mistyped or repeated code in kSharedCodes shows up here and
  // not as a confusing table mismatch.
  ASSERT_EQ(shared.size(), 154u);

  // Each table holds one code the other lacks, KPW only for display and SVC only in the pick list,
  // so each comes to 154 + 1 = 155 rows.
  std::set<std::string> display = shared;
  display.insert("KPW");
  std::set<std::string> pickList = shared;
  pickList.insert("SVC");
  ASSERT_EQ(displayCurrencies().size(), 155u);
  ASSERT_EQ(pickListCurrencies().size(), 155u);
  EXPECT_EQ(codesOf(displayCurrencies()), display);
  EXPECT_EQ(codesOf(pickListCurrencies()), pickList);

  ASSERT_NE(findDisplayCurrency("KPW"), nullptr);
  EXPECT_EQ(findDisplayCurrency("KPW")->name, "North Korean Won");
  EXPECT_EQ(findDisplayCurrency("KPW")->symbol, "₩");
  ASSERT_NE(findPickListCurrency("SVC"), nullptr);
  EXPECT_EQ(findPickListCurrency("SVC")->name, "Salvadoran Colón");
  EXPECT_EQ(findPickListCurrency("SVC")->symbol, "₡");
  // A lookup by a code that a table lacks returns null and does not fall back to the other table.
  EXPECT_EQ(findDisplayCurrency("SVC"), nullptr);
  EXPECT_EQ(findPickListCurrency("KPW"), nullptr);
}

TEST(CurrencyTables, DifferOnlyInTheSymbolsAmountsAreWrittenWith) {
  for (const CurrencyInfo& picked : pickListCurrencies()) {
    // SVC has no display row, so it is left out of the name and symbol comparison.
    if (picked.code == "SVC") continue;
    SCOPED_TRACE(std::string(picked.code));
    const CurrencyInfo* shown = findDisplayCurrency(picked.code);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->name, picked.name);
    EXPECT_FALSE(picked.name.empty());
    EXPECT_FALSE(picked.symbol.empty());
    // Codes missing from kSymbolDifferences must carry the same symbol in both tables. Listed
    // codes must match both listed forms exactly.
    auto difference = kSymbolDifferences.find(std::string(picked.code));
    if (difference == kSymbolDifferences.end()) {
      EXPECT_EQ(shown->symbol, picked.symbol);
    } else {
      EXPECT_EQ(shown->symbol, difference->second.first);
      EXPECT_EQ(picked.symbol, difference->second.second);
    }
  }
  for (const auto& [code, symbol] : kCommonSymbols) {
    SCOPED_TRACE(code);
    EXPECT_EQ(findDisplayCurrency(code)->symbol, symbol);
    EXPECT_EQ(findPickListCurrency(code)->symbol, symbol);
  }
  // An unknown code comes back as the code itself. A known one gives the display table's symbol,
  // which for KWD is "KD" and not the pick list's form.
  EXPECT_EQ(displaySymbol("XYZ"), "XYZ");
  EXPECT_EQ(displaySymbol("KWD"), "KD");
}

// Names as a person reads them in a list: letter case and accents aside ("São" sorts as "Sao").
std::string sortKey(std::string_view name) {
  std::string key;
  for (size_t index = 0; index < name.size(); ++index) {
    unsigned char byte = static_cast<unsigned char>(name[index]);
    // A 0xC3 byte that has a byte after it is read with that byte as one accented letter. The
    // second byte is consumed in the lookup below.
    if (byte == 0xC3 && index + 1 < name.size()) {
      // The Latin-1 letters with accents used in the names: ã á é í ó.
      static const std::map<unsigned char, char> kFolded = {
          {0xA3, 'a'}, {0xA1, 'a'}, {0xA9, 'e'}, {0xAD, 'i'}, {0xB3, 'o'}};
      // A second byte missing from kFolded becomes '?', so an unexpected accent still takes up one
      // place in the key.
      auto folded = kFolded.find(static_cast<unsigned char>(name[++index]));
      key += folded == kFolded.end() ? '?' : folded->second;
    } else if (byte < 0x80) {
      // Other bytes at or above 0x80, including a trailing lone 0xC3, are dropped. ASCII is
      // lowered, so "São" and "sao" both give the key "sao".
      key += static_cast<char>(std::tolower(byte));
    }
  }
  return key;
}

TEST(CurrencyTables, PickListIsSortedByName) {
  const auto& table = pickListCurrencies();
  for (size_t index = 1; index < table.size(); ++index) {
    SCOPED_TRACE(std::string(table[index].name));
    // The comparison is strictly less than, so two names with equal keys, such as names that
    // differ only in case or accent, fail just as out-of-order names do.
    EXPECT_LT(sortKey(table[index - 1].name), sortKey(table[index].name));
  }
}

}  // namespace
}  // namespace qm
