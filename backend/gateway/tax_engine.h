#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace qm::backend {

// A tax request the engine cannot answer; `code` is the machine code answered to the client
// ("invalid_request", "unsupported_country").
struct TaxError : std::runtime_error {
  TaxError(std::string code, const std::string& message)
      : std::runtime_error(message), code(std::move(code)) {}
  std::string code;
};

// The stand-in platform's tax engine (docs/tax-engine.md): one standard rate per country of
// the ship-to address, zero-rated categories per country, tax per line in exact cents rounded
// half away from zero.
//
// quoteTax answers {tax_source "extension", tax_amount, breakdown {country, rate, lines}} for
// a "/v1/tax/resolve" body (`ship_to.country`, `lines` of `quantity`, `amount`, `item_code`,
// `category_name`, `description`). refundTax answers the same with negative amounts plus
// `doc_code` and `original_doc_code` for a "/v1/tax/refund" body. Both throw TaxError for a
// body without a country or lines, a line without a finite amount or quantity, or a country
// the engine does not know.
nlohmann::json quoteTax(const nlohmann::json& body);
nlohmann::json refundTax(const nlohmann::json& body);

}  // namespace qm::backend
