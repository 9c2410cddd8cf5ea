/*
 * Computes tax for a JSON order. The destination country selects a standard rate and a set of
 * zero-rated categories, and each line's amount is taxed in whole cents. quoteTax and refundTax
 * share one assessment. A refund first requires both document codes, then negates every amount and
 * tax and echoes the codes back. Malformed input or an unknown country throws TaxError with a
 * short code and a message.
 */
#include "gateway/tax_engine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <vector>

namespace qm::backend {
namespace {

struct CountryRule {
  const char* code;
  const char* name;
  int basisPoints;                  // the standard rate in hundredths of a percent
  std::set<std::string> zeroRated;  // category names, in lower case
};

// A function-local static, so the table is built once on first use and then only read.
const std::vector<CountryRule>& countryRules() {
  static const std::vector<CountryRule> kRules = {
      {"KE", "kenya", 1600, {"basic food", "medicine", "books"}},
      {"NG", "nigeria", 750, {"basic food", "medicine", "books"}},
      {"GH", "ghana", 1500, {"basic food", "medicine"}},
      {"ZA", "south africa", 1500, {"basic food"}},
      {"UG", "uganda", 1800, {"basic food", "medicine"}},
      {"TZ", "tanzania", 1800, {"basic food", "medicine"}},
      {"RW", "rwanda", 1800, {"basic food", "medicine"}},
      {"GB", "united kingdom", 2000, {"basic food", "books", "children's clothing"}},
      {"DE", "germany", 1900, {}},
      {"FR", "france", 2000, {}},
      {"IN", "india", 1800, {"basic food"}},
      {"AE", "united arab emirates", 500, {}},
      {"CA", "canada", 500, {"basic food"}},
      {"US", "united states", 0, {}},
  };
  return kRules;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The country by ISO code or English name, letter case ignored.
const CountryRule& ruleFor(const nlohmann::json& shipTo) {
  if (!shipTo.is_object() || !shipTo.contains("country") || !shipTo["country"].is_string() ||
      shipTo["country"].get<std::string>().empty()) {
    throw TaxError("invalid_request", "ship_to.country is required");
  }
  std::string country = lower(shipTo["country"].get<std::string>());
  for (const CountryRule& rule : countryRules()) {
    // Codes are lowered before comparing, and names are stored in lower case already, so "KE",
    // "ke" and "Kenya" all match the same rule.
    if (country == lower(rule.code) || country == rule.name) return rule;
  }
  throw TaxError("unsupported_country",
                 "The tax engine has no rules for " + shipTo["country"].get<std::string>());
}

// Cents times basis points over 10000, halves away from zero, in whole numbers only.
long long taxCents(long long cents, int basisPoints) {
  // Rounding works on the absolute value so negative amounts mirror positive ones. For example,
  // 1234 cents at 1600 gives 1974400, plus 5000 is 1979400, and integer division by 10000 gives
  // 197; -1234 gives -197.
  long long scaled = std::llabs(cents) * basisPoints;
  long long rounded = (scaled + 5000) / 10000;
  return cents < 0 ? -rounded : rounded;
}

double finiteNumber(const nlohmann::json& line, const char* key) {
  auto found = line.find(key);
  // Integer JSON numbers pass too, since get<double> converts them.
  if (found == line.end() || !found->is_number() || !std::isfinite(found->get<double>())) {
    throw TaxError("invalid_request", std::string("every line needs a numeric ") + key);
  }
  return found->get<double>();
}

nlohmann::json assess(const nlohmann::json& body, int sign) {
  if (!body.is_object()) throw TaxError("invalid_request", "the body must be a JSON object");
  const CountryRule& rule = ruleFor(body.value("ship_to", nlohmann::json()));
  auto lines = body.find("lines");
  if (lines == body.end() || !lines->is_array() || lines->empty()) {
    throw TaxError("invalid_request", "lines must be a non-empty list");
  }
  long long totalCents = 0;
  nlohmann::json assessed = nlohmann::json::array();
  for (const nlohmann::json& line : *lines) {
    if (!line.is_object()) throw TaxError("invalid_request", "every line must be an object");
    double quantity = finiteNumber(line, "quantity");
    // The amount is turned into whole cents before taxing, so 12.34 becomes 1234 and all later
    // arithmetic stays exact.
    long long amountCents = std::llround(finiteNumber(line, "amount") * 100.0);
    std::string category = line.value("category_name", std::string());
    // A line without category_name gets an empty category, which no table entry names, so it takes
    // the standard rate.
    int basisPoints = rule.zeroRated.count(lower(category)) ? 0 : rule.basisPoints;
    // The sign is applied after rounding, so a refund's tax is the exact negative of the quote for
    // the same lines.
    long long cents = sign * taxCents(amountCents, basisPoints);
    totalCents += cents;
    assessed.push_back({{"item_code", line.value("item_code", nlohmann::json())},
                        {"quantity", quantity},
                        {"amount", sign * static_cast<double>(amountCents) / 100.0},
                        {"rate", basisPoints / 10000.0},
                        {"tax", static_cast<double>(cents) / 100.0}});
  }
  // The total adds the already rounded line taxes, so it always equals the sum of the breakdown
  // lines. The breakdown rate is the country's standard rate even when every line was zero-rated.
  return {{"tax_source", "extension"},
          {"tax_amount", static_cast<double>(totalCents) / 100.0},
          {"breakdown",
           {{"country", rule.code}, {"rate", rule.basisPoints / 10000.0}, {"lines", assessed}}}};
}

}  // namespace

nlohmann::json quoteTax(const nlohmann::json& body) { return assess(body, 1); }

nlohmann::json refundTax(const nlohmann::json& body) {
  // Both codes are checked before any line is assessed, so a missing code is reported ahead of
  // line errors.
  for (const char* key : {"doc_code", "original_doc_code"}) {
    if (!body.is_object() || !body.contains(key) || !body[key].is_string() ||
        body[key].get<std::string>().empty()) {
      throw TaxError("invalid_request", std::string(key) + " is required");
    }
  }
  nlohmann::json answer = assess(body, -1);
  answer["doc_code"] = body["doc_code"];
  answer["original_doc_code"] = body["original_doc_code"];
  return answer;
}

}  // namespace qm::backend
