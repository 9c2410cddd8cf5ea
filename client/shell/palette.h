#pragma once

// The command palette's rules: how typed text ranks pages and actions, and how the store's
// records are searched and shown.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/task.h"
#include "shell/navigation.h"

namespace qm::shell {

// How well `destination` matches the typed `query`, from 0 (hidden) to 1. The entry's label and
// keywords are compared in lower case with a leading "go ", "settings " or "action " removed:
// 1 when it starts with the query (or the query is empty), 0.9 when one of its words does
// (words split at spaces, "&", "·", ",", "/" and "-"), 0.7 when it contains the query, 0.5 when
// it holds every word of a multi-word query, 0.1 for a query of at most 3 characters whose
// letters occur in it in order.
double paletteScore(const PaletteDestination& destination, std::string_view query);

// The destinations with a score above 0, best first; equal scores keep their order.
std::vector<PaletteDestination> rankDestinations(
    const std::vector<PaletteDestination>& destinations, std::string_view query);

// One found record as the palette shows it.
struct RecordHit {
  std::string group;   // "Orders", "Products" or "Customers"
  std::string label;   // "Order ORD-1", a product name, a customer name
  std::string detail;  // shown beside the label ("" for none)
  std::string to;      // the app path it opens

  bool operator==(const RecordHit&) const = default;
};

// The rows each record search answered (arrays of backend rows).
struct RecordRows {
  nlohmann::json orders = nlohmann::json::array();
  nlohmann::json products = nlohmann::json::array();
  nlohmann::json variants = nlohmann::json::array();  // with the product under "product"
  nlohmann::json customers = nlohmann::json::array();
};

// The hits of `rows` in the palette's order ("Orders", "Products", "Customers"). A variant adds
// its product (its name, or the SKU, with the SKU beside it) unless that product is already listed
// or 5 products are. Rows that are not objects are skipped.
std::vector<RecordHit> recordHits(const RecordRows& rows);

// The text a record search uses for `query`: trimmed and cleaned for an "or" filter. Empty when
// fewer than 2 characters remain, and then no search runs.
std::string recordSearchTerm(std::string_view query);

// Searches the active store's records containing `term` (recordSearchTerm's answer) through the
// backend client: production online orders by number, customer name or e-mail, newest first;
// active products by name; variants by SKU; production customers by name, e-mail or phone; 5 of
// each. Throws the backend's error.
Task<RecordRows> searchStoreRecords(std::string storeId, std::string term);

// The palette's way of searching records; the page passes searchStoreRecords.
using RecordSearch = std::function<Task<RecordRows>(std::string storeId, std::string term)>;

}  // namespace qm::shell
