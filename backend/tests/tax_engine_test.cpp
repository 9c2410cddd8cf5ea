/*
 * Checks the tax quote and refund engine through its two entry points, quoteTax and refundTax,
 * using table-driven cases. Each case builds a request with a ship_to country and a list of lines,
 * then compares the rounded tax_amount or the thrown TaxError code. The expected values show how
 * it computes tax: each line is taxed and rounded to cents with halves going up, and the rounded
 * lines are then summed. Refunds use the same rates with the sign flipped.
 */
#include "gateway/tax_engine.h"

#include <gtest/gtest.h>

namespace qm::backend {
namespace {

// One line of quantity 1 with a placeholder item code. Only the amount and category differ between
// cases.
nlohmann::json line(double amount, const char* category = "General") {
  return {{"quantity", 1}, {"amount", amount}, {"item_code", "p"}, {"category_name", category}};
}

// The totals give the rates per country: KE 100 → 16 (16%), NG 7.5%, GB 0.1 → 0.02 per line (20%),
// US zero. Country names such as "kenya" and category matching regardless of case are also
// accepted.
TEST(TaxEngine, RoundsEachLineToCentsHalfAwayFromZero) {
  struct Case {
    const char* country;
    nlohmann::json lines;
    double tax;
  };
  // Per-line rounding matters in the KE pair: 199.99 × 16% = 31.9984 → 32.00, plus 0.056 → 0.06,
  // gives 32.06. Taxing the 200.34 sum first would give 32.0544 → 32.05.
  const Case cases[] = {
      {"KE", {line(100)}, 16.0},
      {"kenya", {line(0.35)}, 0.06},              // 0.056 → 0.06
      {"NG", {line(1.0)}, 0.08},                  // 7.5% of 1.00 = 0.075 → 0.08
      {"NG", {line(0.2)}, 0.02},                  // 0.015 → 0.02 (a half goes up)
      {"KE", {line(199.99), line(0.35)}, 32.06},  // per line, then summed
      {"KE", {line(50, "Medicine")}, 0.0},        // zero-rated category
      {"KE", {line(50, "MEDICINE")}, 0.0},
      {"US", {line(80)}, 0.0},
      {"GB", {line(0.1), line(0.1), line(0.1)}, 0.06},
  };
  for (const Case& c : cases) {
    nlohmann::json quote = quoteTax({{"ship_to", {{"country", c.country}}}, {"lines", c.lines}});
    EXPECT_DOUBLE_EQ(quote["tax_amount"].get<double>(), c.tax) << c.country << " " << c.lines;
    // Every successful quote reports its source as "extension".
    EXPECT_EQ(quote["tax_source"], "extension");
  }
}

TEST(TaxEngine, RefundsAreNegativeAndNameTheirDocuments) {
  nlohmann::json refund = refundTax({{"ship_to", {{"country", "GH"}}},
                                     {"lines", {line(10)}},
                                     {"doc_code", "return:1"},
                                     {"original_doc_code", "pos:9"}});
  // 15% of 10 is 1.5, returned negative for a refund.
  EXPECT_DOUBLE_EQ(refund["tax_amount"].get<double>(), -1.5);
  EXPECT_EQ(refund["doc_code"], "return:1");
  EXPECT_EQ(refund["original_doc_code"], "pos:9");
}

// An unknown country is the only case here that yields unsupported_country. Every other malformed
// shape yields invalid_request: a non-object body, a missing or empty country, no lines, a missing
// quantity, a string amount, or a non-object line.
TEST(TaxEngine, RefusesRequestsItCannotAnswer) {
  struct Case {
    nlohmann::json body;
    const char* code;
  };
  const Case cases[] = {
      {nlohmann::json::array(), "invalid_request"},
      {{{"lines", {line(1)}}}, "invalid_request"},
      {{{"ship_to", {{"country", ""}}}, {"lines", {line(1)}}}, "invalid_request"},
      {{{"ship_to", {{"country", "Atlantis"}}}, {"lines", {line(1)}}}, "unsupported_country"},
      {{{"ship_to", {{"country", "KE"}}}, {"lines", nlohmann::json::array()}}, "invalid_request"},
      {{{"ship_to", {{"country", "KE"}}}, {"lines", {{{"amount", 1}}}}}, "invalid_request"},
      {{{"ship_to", {{"country", "KE"}}}, {"lines", {{{"quantity", 1}, {"amount", "1"}}}}},
       "invalid_request"},
      {{{"ship_to", {{"country", "KE"}}}, {"lines", {42}}}, "invalid_request"},
  };
  for (const Case& c : cases) {
    try {
      quoteTax(c.body);
      ADD_FAILURE() << "accepted " << c.body;
    } catch (const TaxError& failure) {
      EXPECT_EQ(failure.code, c.code) << c.body;
    }
  }
  // A refund without doc_code and original_doc_code is refused even though its lines are valid.
  EXPECT_THROW(refundTax({{"ship_to", {{"country", "KE"}}}, {"lines", {line(1)}}}), TaxError);
}

}  // namespace
}  // namespace qm::backend
