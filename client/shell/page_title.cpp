/*
 * Derives a page name from an app route and joins it with the store name into the window title.
 * The helpers drop id segments, and a fixed table or capitalisation names the remaining part.
 */
#include "shell/page_title.h"

#include <cctype>
#include <map>
#include <vector>

namespace qm::shell {
namespace {

// "42" is a number; "" and "4a" are not.
bool isNumber(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Accepts the 8-4-4-4-12 layout: dashes at indexes 8, 13, 18 and 23, and hex digits of either case
// everywhere else.
bool isUuid(std::string_view part) {
  if (part.size() != 36) return false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? part[i] != '-' : !std::isxdigit(static_cast<unsigned char>(part[i]))) return false;
  }
  return true;
}

// Words whose page name is not simply their words capitalised.
const std::map<std::string, std::string, std::less<>>& namedParts() {
  // Keyed by the raw, hyphenated path segment; std::less<> lets find take a string_view without
  // copying it.
  static const std::map<std::string, std::string, std::less<>> names = {
      {"gift-cards", "Gift Cards"},
      {"dynamic-pricing", "Dynamic Pricing"},
      {"business-health", "Business Health"},
      {"product-specifications", "Product Specifications"},
      {"sold-items", "Sold Items"},
      {"bulk-edit", "Bulk Edit"},
      {"analytics", "Store Analytics"},
      {"quotes", "RFQs & Quotes"},
      {"purchase-orders", "Purchase Orders"},
      {"price-lists", "Price Lists"},
      {"buyers", "Buyer Accounts"},
      {"marketplace-promos", "Marketplace Promos"},
      {"ecommerce", "E-commerce"},
      {"b2b", "B2B"},
      {"cms", "CMS"},
      {"catalogs", "Catalogues"},
  };
  return names;
}

// "sold_items" becomes "Sold Items": hyphens and underscores become spaces, and only the first
// letter of each word is raised.
std::string capitalisedWords(std::string_view part) {
  std::string words;
  bool wordStart = true;
  for (char c : part) {
    if (c == '-' || c == '_') {
      words += ' ';
      wordStart = true;
      continue;
    }
    words += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    wordStart = false;
  }
  return words;
}

}  // namespace

std::string pageTitle(std::string_view route) {
  // The query and fragment are cut off first, so "?tab=x" never reaches the parts.
  route = route.substr(0, route.find_first_of("?#"));
  std::vector<std::string_view> parts;
  while (!route.empty()) {
    const auto slash = route.find('/');
    const auto part = route.substr(0, slash);
    // Empty parts from a leading or doubled slash are skipped along with ids.
    if (!part.empty() && !isNumber(part) && !isUuid(part)) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    route.remove_prefix(slash + 1);
  }
  if (!parts.empty() && parts.front() == "app") parts.erase(parts.begin());
  if (parts.empty()) return "Dashboard";
  // "/app/b2b/price-lists/12?tab=x" leaves {b2b, price-lists} and names "Price Lists". "/b2b"
  // alone names itself as "B2B".
  const auto named = parts.front() == "b2b" && parts.size() > 1 ? parts[1] : parts.front();
  const auto& names = namedParts();
  if (auto found = names.find(named); found != names.end()) return found->second;
  return capitalisedWords(named);
}

std::string windowTitle(std::string_view pageName, std::string_view storeName,
                        std::string_view productName) {
  if (storeName.empty()) return std::string(productName);
  return std::string(pageName) + " · " + std::string(storeName);
}

}  // namespace qm::shell
