/*
 * Checks route guards against a permission test and maps old merchant addresses to their current
 * ones. parseLocation splits an address into path, raw query pairs and fragment. carryOver
 * rebuilds a target address with the current query and fragment merged in. merchantRedirectFor
 * picks that target from a fixed rename table or from the ecommerce section.
 */
#include "foundation/stores/route_permissions.h"

#include <algorithm>
#include <utility>

#include "ui/router.h"

namespace qm {
namespace {

// An address split at its "?" and "#".
struct Location {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;  // raw key and value, in order
  std::string fragment;                                    // without "#"
};

Location parseLocation(std::string_view location) {
  Location parsed;
  // The fragment is cut off first, so a "?" inside it is not read as the start of the query.
  const auto hashAt = location.find('#');
  if (hashAt != std::string_view::npos) {
    parsed.fragment = std::string(location.substr(hashAt + 1));
    location = location.substr(0, hashAt);
  }
  const auto queryAt = location.find('?');
  parsed.path = std::string(location.substr(0, queryAt));
  if (queryAt == std::string_view::npos) return parsed;
  std::string_view query = location.substr(queryAt + 1);
  // Splits on "&": "/a?x=1&&y#top" gives path "/a", pairs ("x","1") and ("y",""), and fragment
  // "top". Empty pairs are skipped and keys stay encoded.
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
    // Names are compared decoded and the target's own pairs win: carrying "?view=x&q=a" over
    // "/products?view=online" gives "/products?view=online&q=a".
    const bool targetHasIt =
        std::any_of(merged.query.begin(), merged.query.end(),
                    [&name](const auto& own) { return decodedKey(own.first) == name; });
    if (!targetHasIt) merged.query.emplace_back(key, value);
  }
  std::string address = merged.path;
  for (std::size_t i = 0; i < merged.query.size(); ++i) {
    address += (i == 0 ? "?" : "&") + merged.query[i].first;
    // An empty value is written without "=", so "y=" comes back as "y".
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
  // A missing, empty or unknown section goes to the online products view.
  return "/products?view=online";
}

std::string trimmedTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool guardAllows(const GuardOptions& options, const std::function<bool(std::string_view)>& holds) {
  // Every set condition must hold: the single permission, at least one of a non-empty
  // anyPermissions, and all of allPermissions. Options with none set allow.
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
    // The whole trimmed path must match, so "/inventory/" redirects but "/inventory/x" does not.
    if (path == from) return carryOver(to, current);
  }
  if (path == "/ecommerce") {
    std::string section;
    for (const auto& [key, value] : current.query) {
      // When section appears more than once the last one wins; carryOver then drops it from the
      // carried query.
      if (decodedKey(key) == "section") section = ui::percentDecode(value, true);
    }
    // For example, "/ecommerce?section=reviews&x=1#f" gives "/products/reviews?x=1#f".
    return carryOver(ecommerceSectionTarget(section), current, "section");
  }
  // Unlike the other redirects, "/app" drops the query and fragment.
  if (path == "/app") return std::string("/dashboard-redirect");
  return std::nullopt;
}

}  // namespace qm
