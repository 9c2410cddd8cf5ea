/*
 * Ranks command palette destinations against a typed query and turns backend rows into record
 * hits. paletteScore grades one destination in falling tiers, and rankDestinations drops zero
 * scores and sorts the rest, keeping input order within a tier. searchStoreRecords fetches up to
 * five rows per kind, one query after another. recordHits then flattens those rows, with products
 * and variants sharing one cap.
 */
#include "shell/palette.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "foundation/backend/query.h"
#include "foundation/backend/store_context.h"

namespace qm::shell {
namespace {

// Used both as each query's row limit and as the shared cap on product and variant hits.
constexpr std::size_t kRecordsPerKind = 5;

std::string lowerCase(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// Only the first matching prefix is stripped, and only from lowercased text: "go orders" becomes
// "orders".
std::string_view withoutLeadingVerb(std::string_view text) {
  for (std::string_view prefix : {"go ", "settings ", "action "}) {
    if (text.substr(0, prefix.size()) == prefix) return text.substr(prefix.size());
  }
  return text;
}

// The words of an entry: split at spaces, "&", "·", ",", "/" and "-".
std::vector<std::string> entryWords(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  auto finish = [&] {
    if (!current.empty()) words.push_back(std::move(current));
    current.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Compares the middle dot's two UTF-8 bytes; the extra ++i together with the loop's increment
    // steps past both.
    if (text.substr(i, 2) == "·") {  // the middle dot is two bytes in UTF-8
      finish();
      ++i;
      continue;
    }
    const char c = text[i];
    if (c == ' ' || c == '&' || c == ',' || c == '/' || c == '-') {
      finish();
      continue;
    }
    current += c;
  }
  finish();
  return words;
}

// Splits only at spaces; runs of spaces produce no empty words.
std::vector<std::string> queryWords(std::string_view query) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < query.size()) {
    const auto space = query.find(' ', start);
    const auto end = space == std::string_view::npos ? query.size() : space;
    if (end > start) words.emplace_back(query.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// True when the query's letters appear in order, not necessarily adjacent: "ord" is found in
// "orders", "rdo" is not.
bool lettersInOrder(std::string_view text, std::string_view query) {
  std::size_t at = 0;
  for (char c : query) {
    at = text.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

// A missing or non-string column yields "", so an order whose order_number is numeric is labelled
// just "Order ".
std::string text(const nlohmann::json& row, const char* column) {
  const auto found = row.find(column);
  if (found == row.end() || !found->is_string()) return "";
  return found->get<std::string>();
}

std::string firstNonEmpty(std::initializer_list<std::string> candidates) {
  for (const auto& candidate : candidates) {
    if (!candidate.empty()) return candidate;
  }
  return "";
}

}  // namespace

// Tiers, with the label "New gift card": "new" starts the entry and scores 1; "card" starts a word
// and scores 0.9; "ift" is inside and scores 0.7; "card new" has every word present and scores
// 0.5; "ngc" matches letters in order and scores 0.1.
double paletteScore(const PaletteDestination& destination, std::string_view rawQuery) {
  const std::string query = lowerCase(rawQuery);
  // An empty query gives everything the top score, so ranking returns every destination in input
  // order.
  if (query.empty()) return 1;
  const std::string label = lowerCase(destination.label);
  const std::string keywords = lowerCase(destination.keywords);
  std::string entry(withoutLeadingVerb(label));
  // The keywords follow the label, so they can match the word, substring and multi-word tiers, and
  // the whole-entry prefix only after the label.
  if (!keywords.empty()) entry += " " + std::string(withoutLeadingVerb(keywords));

  if (entry.starts_with(query)) return 1;
  const auto words = entryWords(entry);
  if (std::any_of(words.begin(), words.end(),
                  [&query](const std::string& word) { return word.starts_with(query); }))
    return 0.9;
  if (entry.find(query) != std::string::npos) return 0.7;
  const auto wanted = queryWords(query);
  if (wanted.size() > 1 &&
      std::all_of(wanted.begin(), wanted.end(), [&entry](const std::string& word) {
        return entry.find(word) != std::string::npos;
      }))
    return 0.5;
  if (query.size() <= 3 && lettersInOrder(entry, query)) return 0.1;
  return 0;
}

std::vector<PaletteDestination> rankDestinations(
    const std::vector<PaletteDestination>& destinations, std::string_view query) {
  std::vector<std::pair<double, const PaletteDestination*>> scored;
  for (const auto& destination : destinations) {
    const double score = paletteScore(destination, query);
    if (score > 0) scored.emplace_back(score, &destination);
  }
  // The stable sort keeps the input order within a score. The pointers refer into `destinations`,
  // which outlives this function's use of them.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<PaletteDestination> ranked;
  for (const auto& [score, destination] : scored) ranked.push_back(*destination);
  return ranked;
}

// Rows that are not objects, and lists that are not arrays, are skipped. Orders and customers are
// passed through uncapped; products and variants together stop at kRecordsPerKind.
std::vector<RecordHit> recordHits(const RecordRows& rows) {
  std::vector<RecordHit> hits;
  auto objects = [](const nlohmann::json& list) {
    std::vector<const nlohmann::json*> kept;
    if (!list.is_array()) return kept;
    for (const auto& row : list) {
      if (row.is_object()) kept.push_back(&row);
    }
    return kept;
  };
  for (const auto* order : objects(rows.orders)) {
    hits.push_back({"Orders", "Order " + text(*order, "order_number"),
                    firstNonEmpty({text(*order, "customer_name"), text(*order, "customer_email")}),
                    "/orders/" + text(*order, "id")});
  }
  std::set<std::string> listedProducts;
  std::size_t productCount = 0;
  for (const auto* product : objects(rows.products)) {
    if (productCount == kRecordsPerKind) break;
    listedProducts.insert(text(*product, "id"));
    hits.push_back({"Products", text(*product, "name"), "", "/products"});
    ++productCount;
  }
  for (const auto* variant : objects(rows.variants)) {
    if (productCount == kRecordsPerKind) break;
    const auto embedded = variant->find("product");
    const nlohmann::json product =
        embedded != variant->end() && embedded->is_object() ? *embedded : nlohmann::json::object();
    const std::string productId =
        firstNonEmpty({text(*variant, "product_id"), text(product, "id")});
    // A variant whose product already appeared, as a product row or through an earlier variant, is
    // skipped. A variant with no product id is always added.
    if (!productId.empty() && !listedProducts.insert(productId).second) continue;
    const std::string sku = text(*variant, "sku");
    // The embedded product's name is shown when present, otherwise the SKU; the SKU is also given
    // as the detail.
    hits.push_back({"Products", firstNonEmpty({text(product, "name"), sku}), sku, "/products"});
    ++productCount;
  }
  for (const auto* customer : objects(rows.customers)) {
    hits.push_back({"Customers", text(*customer, "name"),
                    firstNonEmpty({text(*customer, "email"), text(*customer, "phone")}),
                    "/customers/" + text(*customer, "id")});
  }
  return hits;
}

std::string recordSearchTerm(std::string_view query) {
  std::string term = escapeOrTerm(query);
  // A term shorter than two characters after escaping becomes empty.
  return term.size() < 2 ? std::string() : term;
}

// The four queries run one after another, each awaited before the next starts. storeId and term
// are taken by value, so they stay alive in the coroutine across those suspensions.
Task<RecordRows> searchStoreRecords(std::string storeId, std::string term) {
  const auto limit = static_cast<long long>(kRecordsPerKind);
  RecordRows rows;
  OrderOptions newestFirst{.ascending = false};
  const Query orders = from("online_orders")
                           .select("id, order_number, customer_name, customer_email, created_at")
                           .eq("store_id", storeId)
                           .production()
                           .search({"order_number", "customer_name", "customer_email"}, term)
                           .order("created_at", newestFirst)
                           .inStore(storeId)
                           .limit(limit);
  rows.orders = co_await orders.rows();
  const Query products = from("products")
                             .select("id, name")
                             .eq("store_id", storeId)
                             .eq("is_active", true)
                             .search({"name"}, term)
                             .order("name")
                             .inStore(storeId)
                             .limit(limit);
  rows.products = co_await products.rows();
  const Query variants = from("product_variants")
                             .select("id, sku, product_id, product:products(id, name)")
                             .eq("store_id", storeId)
                             .search({"sku"}, term)
                             .order("sku")
                             .inStore(storeId)
                             .limit(limit);
  rows.variants = co_await variants.rows();
  const Query customers = from("customers")
                              .select("id, name, email, phone")
                              .eq("store_id", storeId)
                              .production()
                              .search({"name", "email", "phone"}, term)
                              .order("name")
                              .inStore(storeId)
                              .limit(limit);
  rows.customers = co_await customers.rows();
  co_return rows;
}

}  // namespace qm::shell
