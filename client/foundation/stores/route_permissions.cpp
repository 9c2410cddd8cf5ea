#include "foundation/stores/route_permissions.h"

#include <algorithm>
#include <utility>

#include "foundation/stores/roles.h"
#include "ui/router.h"

namespace qm {
namespace {

namespace K = PermissionKey;

GuardOptions needs(std::string_view key) { return {.permission = std::string(key)}; }
GuardOptions signInOnly() { return {}; }

// A screen row of the table: its top-level path, its guard, whether it also answers under
// "/app/" and with which guard there.
struct ScreenRow {
  std::string path;
  GuardOptions guard;
  enum class AppForm { kSame, kNone, kOnly } appForm = AppForm::kSame;
  std::optional<GuardOptions> appGuard;  // the guard under "/app/" when it differs
  bool wholesaleOnly = false;
};

using AppForm = ScreenRow::AppForm;

std::vector<ScreenRow> screenRows() {
  const GuardOptions ordersGuard{
      .anyPermissions = {std::string(K::VIEW_ECOMMERCE), std::string(K::VIEW_SALES)}};
  std::vector<ScreenRow> rows = {
      {"/dashboard", needs(K::VIEW_DASHBOARD)},
      {"/insights/overview", needs(K::VIEW_DASHBOARD), AppForm::kNone},
      {"/sales", needs(K::CREATE_SALES)},
      {"/sales/new", needs(K::CREATE_SALES)},
      {"/sales/transactions", needs(K::VIEW_SALES), AppForm::kNone},
      {"/orders", ordersGuard},
      {"/orders/check-in", needs(K::CHECK_IN_TICKETS)},
      {"/orders/abandoned", needs(K::VIEW_SOURCING), AppForm::kNone},
      {"/orders/:id", ordersGuard},
      {"/returns", needs(K::VIEW_RETURNS)},
      {"/returns/new", needs(K::VIEW_RETURNS)},
      {"/products", needs(K::VIEW_INVENTORY), AppForm::kNone},
      {"/products/code-pools", needs(K::VIEW_INVENTORY), AppForm::kNone},
      {"/products/new", needs(K::MANAGE_INVENTORY), AppForm::kNone},
      {"/products/import", needs(K::MANAGE_INVENTORY), AppForm::kNone},
      {"/products/bulk-edit", needs(K::MANAGE_INVENTORY), AppForm::kNone},
      {"/products/collections", needs(K::VIEW_ECOMMERCE), AppForm::kNone},
      {"/products/reviews", needs(K::VIEW_ECOMMERCE), AppForm::kNone},
      {"/products/:productId", needs(K::MANAGE_INVENTORY), AppForm::kNone},
      {"/categories", needs(K::MANAGE_INVENTORY)},
      {"/product-specifications", needs(K::MANAGE_INVENTORY)},
      {"/customers", needs(K::VIEW_CUSTOMERS)},
      {"/customers/carts", needs(K::VIEW_SOURCING), AppForm::kNone},
      {"/customers/:id", needs(K::VIEW_CUSTOMERS)},
      {"/gift-cards", needs(K::VIEW_GIFT_CARDS)},
      {"/accounting", needs(K::VIEW_ACCOUNTING)},
      {"/expenses", needs(K::VIEW_EXPENSES)},
      {"/users", needs(K::VIEW_USERS)},
      {"/settings/*", needs(K::VIEW_SETTINGS)},
      {"/reports", needs(K::VIEW_REPORTS)},
      {"/analytics", needs(K::VIEW_ANALYTICS), AppForm::kSame, needs(K::VIEW_REPORTS)},
      {"/profile", signInOnly()},
      {"/inbox", needs(K::VIEW_ECOMMERCE), AppForm::kNone},
      {"/online-store", needs(K::VIEW_ECOMMERCE), AppForm::kNone},
      {"/online-store/search-rules", needs(K::MANAGE_DISCOVERY)},
      {"/marketplace-promos", needs(K::VIEW_ECOMMERCE), AppForm::kOnly},
      {"/procurement", needs(K::VIEW_SOURCING)},
      {"/shopping", needs(K::VIEW_SOURCING), AppForm::kOnly},
      {"/business-health", needs(K::VIEW_B2B), AppForm::kSame, needs(K::VIEW_CREDIT_SCORES)},
      {"/dynamic-pricing", needs(K::VIEW_PRICING_RULES)},
      {"/recommendations", needs(K::MANAGE_DISCOVERY)},
      {"/cms", needs(K::VIEW_CMS)},
      {"/lead-forms", needs(K::VIEW_CMS)},
      {"/advertisements", needs(K::VIEW_ADVERTISING)},
      {"/collections", needs(K::VIEW_COLLECTIONS)},
      {"/marketing", needs(K::VIEW_CAMPAIGNS)},
      {"/marketing/social", needs(K::VIEW_CAMPAIGNS)},
      {"/marketing/videos", needs(K::VIEW_CAMPAIGNS)},
      {"/integrations", needs(K::VIEW_INTEGRATIONS)},
      {"/suggestions", signInOnly()},
      {"/assistant", signInOnly()},
      {"/assistant/:conversationId", signInOnly()},
  };
  for (const char* wholesale :
       {"/b2b/purchase-orders", "/b2b/invoices", "/b2b/quotes", "/b2b/approvals", "/b2b/catalogs",
        "/b2b/price-lists", "/b2b/buyers"}) {
    rows.push_back({wholesale, needs(K::VIEW_B2B), AppForm::kSame, std::nullopt, true});
  }
  return rows;
}

std::vector<MerchantScreen> buildScreens() {
  const std::vector<ScreenRow> rows = screenRows();
  std::vector<MerchantScreen> screens;
  for (const ScreenRow& row : rows) {
    if (row.appForm != AppForm::kOnly) screens.push_back({row.path, row.guard, row.wholesaleOnly});
  }
  // The "/app/" forms after the top-level ones: their order among themselves is the rows'.
  for (const ScreenRow& row : rows) {
    if (row.appForm == AppForm::kNone) continue;
    screens.push_back({"/app" + row.path, row.appGuard.value_or(row.guard), row.wholesaleOnly});
  }
  return screens;
}

// An address split at its "?" and "#".
struct Location {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;  // raw key and value, in order
  std::string fragment;                                    // without "#"
};

Location parseLocation(std::string_view location) {
  Location parsed;
  const auto hashAt = location.find('#');
  if (hashAt != std::string_view::npos) {
    parsed.fragment = std::string(location.substr(hashAt + 1));
    location = location.substr(0, hashAt);
  }
  const auto queryAt = location.find('?');
  parsed.path = std::string(location.substr(0, queryAt));
  if (queryAt == std::string_view::npos) return parsed;
  std::string_view query = location.substr(queryAt + 1);
  while (!query.empty()) {
    const auto ampersand = query.find('&');
    std::string_view pair = query.substr(0, ampersand);
    if (!pair.empty()) {
      const auto equals = pair.find('=');
      parsed.query.emplace_back(
          std::string(pair.substr(0, equals)),
          equals == std::string_view::npos ? std::string() : std::string(pair.substr(equals + 1)));
    }
    if (ampersand == std::string_view::npos) break;
    query = query.substr(ampersand + 1);
  }
  return parsed;
}

std::string decodedKey(const std::string& rawKey) { return ui::percentDecode(rawKey, true); }

// `target` ("/path?own=1") with the current address's query and fragment carried over.
std::string carryOver(std::string_view target, const Location& current,
                      std::string_view droppedKey = {}) {
  Location merged = parseLocation(target);
  for (const auto& [key, value] : current.query) {
    const std::string name = decodedKey(key);
    if (name == droppedKey) continue;
    const bool targetHasIt =
        std::any_of(merged.query.begin(), merged.query.end(),
                    [&name](const auto& own) { return decodedKey(own.first) == name; });
    if (!targetHasIt) merged.query.emplace_back(key, value);
  }
  std::string address = merged.path;
  for (std::size_t i = 0; i < merged.query.size(); ++i) {
    address += (i == 0 ? "?" : "&") + merged.query[i].first;
    if (!merged.query[i].second.empty()) address += "=" + merged.query[i].second;
  }
  if (!current.fragment.empty()) address += "#" + current.fragment;
  return address;
}

std::string_view ecommerceSectionTarget(std::string_view section) {
  if (section == "collections") return "/products/collections";
  if (section == "messaging") return "/inbox";
  if (section == "reviews") return "/products/reviews";
  if (section == "shipping" || section == "location") return "/settings/shipping";
  if (section == "settings") return "/online-store";
  if (section == "orders") return "/orders";
  return "/products?view=online";
}

std::string trimmedTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool guardAllows(const GuardOptions& options, const std::function<bool(std::string_view)>& holds) {
  if (options.permission && !holds(*options.permission)) return false;
  if (!options.anyPermissions.empty() &&
      std::none_of(options.anyPermissions.begin(), options.anyPermissions.end(), holds)) {
    return false;
  }
  return std::all_of(options.allPermissions.begin(), options.allPermissions.end(), holds);
}

bool guardAsksForPermissions(const GuardOptions& options) {
  return options.permission || !options.anyPermissions.empty() || !options.allPermissions.empty();
}

const std::vector<MerchantScreen>& merchantScreens() {
  static const std::vector<MerchantScreen> screens = buildScreens();
  return screens;
}

const MerchantScreen* findMerchantScreen(std::string_view path) {
  for (const MerchantScreen& screen : merchantScreens()) {
    if (ui::matchPattern(screen.pattern, path)) return &screen;
  }
  return nullptr;
}

std::optional<std::string> merchantRedirectFor(std::string_view location) {
  static const std::pair<std::string_view, std::string_view> kRenamed[] = {
      {"/sales/checkout", "/sales"},
      {"/sales/history", "/sales/transactions"},
      {"/sales/sold-items", "/sales/transactions?view=sold"},
      {"/inventory", "/products"},
      {"/inventory/bulk-edit", "/products/bulk-edit"},
      {"/inventory/subcategories", "/categories?tab=subcategories"},
      {"/products/online", "/products?view=online"},
      {"/shopping", "/orders/abandoned"},
  };
  const Location current = parseLocation(location);
  const std::string path = trimmedTrailingSlash(current.path);
  for (const auto& [from, to] : kRenamed) {
    if (path == from) return carryOver(to, current);
  }
  if (path == "/ecommerce") {
    std::string section;
    for (const auto& [key, value] : current.query) {
      if (decodedKey(key) == "section") section = ui::percentDecode(value, true);
    }
    return carryOver(ecommerceSectionTarget(section), current, "section");
  }
  if (path == "/app") return std::string("/dashboard-redirect");
  return std::nullopt;
}

std::optional<std::string> wholesaleRedirectFor(const MerchantScreen& screen,
                                                bool storeHasWholesale,
                                                bool wholesaleForAllStores) {
  if (!screen.wholesaleOnly || storeHasWholesale || wholesaleForAllStores) return std::nullopt;
  return std::string(kWholesaleFallbackPath);
}

}  // namespace qm
