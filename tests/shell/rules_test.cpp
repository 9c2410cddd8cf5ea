/*
 * Table-driven checks of the shell's pure rules: page titles from routes and the window title,
 * palette scoring and ranking, the record-search term and how backend rows become palette hits,
 * the keyboard sequence machine, and which storefront addresses may be opened. Each case table is
 * walked in order, with the case values streamed into failure messages. ShellKeySequence is the
 * only stateful piece, so each of its cases builds a fresh one and feeds it timed presses.
 */
#include <gtest/gtest.h>

#include "shell/merchant_routes.h"
#include "shell/page_title.h"
#include "shell/palette.h"
#include "shell/shell_keys.h"

namespace qm::shell {
namespace {

// Both the empty route and "/" give Dashboard. A leading "/app" is dropped, id segments such as a
// UUID or a number are skipped ("/12/code-pools" gives Code Pools), and a query string is ignored.
// Hyphens and underscores become spaces, with each word capitalised. Some routes have fixed
// titles, and "/b2b" paths are titled by their second segment, while "/online-store/search-rules"
// is titled only by its first.
TEST(PageTitle, NamesTheFirstPartWithoutIdsOrTheAreaPrefix) {
  struct Case {
    const char* route;
    const char* title;
  };
  const Case cases[] = {
      {"/", "Dashboard"},
      {"", "Dashboard"},
      {"/gift-cards", "Gift Cards"},
      {"/app/gift-cards", "Gift Cards"},
      {"/products/b0000000-0000-4000-8000-000000000001", "Products"},
      {"/orders/42", "Orders"},
      {"/12/code-pools", "Code Pools"},
      {"/sales/transactions?view=sold", "Sales"},
      {"/b2b/quotes", "RFQs & Quotes"},
      {"/b2b/buyers/7", "Buyer Accounts"},
      {"/b2b", "B2B"},
      {"/analytics", "Store Analytics"},
      {"/cms", "CMS"},
      {"/online-store/search-rules", "Online Store"},
      {"/lead_forms", "Lead Forms"},
  };
  // Each case is unpacked with a structured binding, and the route is streamed so a failure names
  // it.
  for (const auto& [route, title] : cases) EXPECT_EQ(pageTitle(route), title) << route;
}

// With a store name, the page title and the store are joined by a middle dot. With an empty store
// name, only the product name is shown and the page title is dropped too.
TEST(PageTitle, WindowTitleCarriesTheStoreOrTheProductName) {
  EXPECT_EQ(windowTitle(pageTitle("/gift-cards"), "Corner Shop", "Quillmart"),
            "Gift Cards · Corner Shop");
  EXPECT_EQ(windowTitle(pageTitle("/gift-cards"), "", "Quillmart"), "Quillmart");
}

// The table implies these tiers. A query scores 1 when it is empty or a case-insensitive prefix of
// the label after a leading "go " or "settings " is dropped. It scores 0.9 at the start of a later
// word (after a space, "&" or a middle dot) or when it matches a keyword. Containment anywhere
// gives 0.7, and every query word present in any order gives 0.5. Letters in order score 0.1 for
// the three-letter "sdi" but 0 for the four-letter "sdit".
TEST(PaletteScore, FollowsTheRankingRules) {
  struct Case {
    const char* label;
    const char* keywords;
    const char* query;
    double score;
  };
  const Case cases[] = {
      {"Products", "", "", 1},
      {"Products", "", "PRO", 1},                 // case ignored
      {"Go Products", "", "prod", 1},             // leading "go " dropped
      {"Settings Tax", "", "tax", 1},             // leading "settings " dropped
      {"Carts & wishlists", "", "wish", 0.9},     // a word after "&"
      {"Products · Categories", "", "cat", 0.9},  // a word after the middle dot
      {"Code pools", "", "pool", 0.9},
      {"API keys", "", "i k", 0.7},  // contained, across words
      {"Sold items", "", "old", 0.7},
      {"Pricing & Currency", "", "currency pricing", 0.5},
      {"Sold items", "", "sdi", 0.1},  // letters in order, short query
      {"Sold items", "", "sdit", 0},   // too long for letters in order
      {"Sold items", "", "xyz", 0},
      {"New sale", "action create sale", "create", 0.9},  // found by a keyword
  };
  // Only the label and keywords are set; the other fields keep their defaults. EXPECT_DOUBLE_EQ is
  // used because scores are doubles.
  for (const auto& [label, keywords, query, score] : cases) {
    PaletteDestination destination{.label = label, .keywords = keywords};
    EXPECT_DOUBLE_EQ(paletteScore(destination, query), score) << label << " / " << query;
  }
}

// Tracing "so": "Sold items" and "Social" both start with it and score 1. "Reports" and "Settings"
// have no "o" after an "s", so they score 0 and are dropped. The two ties keep their input order.
// An empty query scores every entry 1 and keeps all four.
TEST(PaletteScore, RankingDropsHiddenEntriesAndKeepsOrderOfEqualScores) {
  const std::vector<PaletteDestination> destinations = {
      {.label = "Reports"}, {.label = "Sold items"}, {.label = "Social"}, {.label = "Settings"}};
  const auto ranked = rankDestinations(destinations, "so");
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].label, "Sold items");
  EXPECT_EQ(ranked[1].label, "Social");
  EXPECT_EQ(rankDestinations(destinations, "").size(), 4u);
}

// Spaces, parentheses and commas are removed before the length check, so "(a)" becomes "a" and
// yields "", while "a,b" becomes "ab".
TEST(RecordSearch, TermNeedsTwoCharactersAfterCleaning) {
  EXPECT_EQ(recordSearchTerm("a"), "");
  EXPECT_EQ(recordSearchTerm("  a "), "");
  EXPECT_EQ(recordSearchTerm("(a)"), "");
  EXPECT_EQ(recordSearchTerm(" ab "), "ab");
  EXPECT_EQ(recordSearchTerm("a,b"), "ab");
}

// Orders are labelled "Order " plus the number, with the customer's name as the subtitle, or the
// email when the name is null. The string "not a row" produces no hit. Variant v1 adds nothing
// because its product p1 is already listed. Other variants are labelled with their product's name
// and show the SKU as the subtitle, or use the SKU for both when the product is null. Product hits
// all go to "/products", while orders and customers link by id. Hits come grouped as Orders,
// Products, Customers.
TEST(RecordSearch, HitsReadAsThePaletteShowsThem) {
  RecordRows rows;
  rows.orders = nlohmann::json::parse(R"([
    {"id":"o1","order_number":"ORD-7","customer_name":"Ada","customer_email":"ada@x.test"},
    {"id":"o2","order_number":"ORD-8","customer_name":null,"customer_email":"bo@x.test"},
    "not a row"])");
  rows.products = nlohmann::json::parse(R"([{"id":"p1","name":"Cola"}])");
  rows.variants = nlohmann::json::parse(R"([
    {"id":"v1","sku":"COLA-1","product_id":"p1","product":{"id":"p1","name":"Cola"}},
    {"id":"v2","sku":"CRISP-1","product_id":"p2","product":{"id":"p2","name":"Crisps"}},
    {"id":"v3","sku":"LOOSE-1","product_id":"p3","product":null}])");
  rows.customers = nlohmann::json::parse(R"([{"id":"c1","name":"Ada","phone":"+254 7"}])");
  const std::vector<RecordHit> expected = {
      {"Orders", "Order ORD-7", "Ada", "/orders/o1"},
      {"Orders", "Order ORD-8", "bo@x.test", "/orders/o2"},
      {"Products", "Cola", "", "/products"},
      {"Products", "Crisps", "CRISP-1", "/products"},
      {"Products", "LOOSE-1", "LOOSE-1", "/products"},
      {"Customers", "Ada", "+254 7", "/customers/c1"},
  };
  EXPECT_EQ(recordHits(rows), expected);
}

// Four products plus variant A make five product hits, so variant B is never added and X1 is the
// last hit.
TEST(RecordSearch, VariantsStopOnceFiveProductsAreListed) {
  RecordRows rows;
  for (int i = 0; i < 4; ++i)
    rows.products.push_back({{"id", "p" + std::to_string(i)}, {"name", "P" + std::to_string(i)}});
  rows.variants = nlohmann::json::parse(R"([
    {"sku":"A","product_id":"x1","product":{"name":"X1"}},
    {"sku":"B","product_id":"x2","product":{"name":"X2"}}])");
  const auto hits = recordHits(rows);
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits.back().label, "X1");
}

// A "g" press opens a window for a second key: at 999 ms "p" goes to products, at 1001 ms it does
// nothing. "c" opens the create menu when no sequence is pending, including after a "g" that has
// expired. Any other key cancels the pending "g". Shift is accepted only with "/", and ctrl, meta
// or alt cancels everything. Presses in a text field, with a dialog open or already handled do
// nothing, yet a text-field press leaves a pending "g" in place.
TEST(ShellKeys, SequencesAndSingleKeysFollowTheRules) {
  struct Step {
    ShellKeyPress press;
    double atMs;
    ShellCommand expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Builders for a plain press and a shifted press; every other flag stays false.
  auto key = [](const char* name) { return ShellKeyPress{.key = name}; };
  auto shifted = [](const char* name) { return ShellKeyPress{.key = name, .shift = true}; };
  const std::vector<Case> cases = {
      {"g then p within a second",
       {{key("g"), 0, ShellCommand::kNone}, {key("p"), 999, ShellCommand::kGoToProducts}}},
      {"g then p after a second",
       {{key("g"), 0, ShellCommand::kNone}, {key("p"), 1001, ShellCommand::kNone}}},
      {"g then o, g then c",
       {{key("g"), 0, ShellCommand::kNone},
        {key("o"), 10, ShellCommand::kGoToOrders},
        {key("g"), 20, ShellCommand::kNone},
        {key("c"), 30, ShellCommand::kGoToCustomers}}},
      {"c alone opens the menu", {{key("c"), 0, ShellCommand::kOpenCreateMenu}}},
      {"c after an expired g opens the menu",
       {{key("g"), 0, ShellCommand::kNone}, {key("c"), 1500, ShellCommand::kOpenCreateMenu}}},
      {"another key ends the sequence",
       {{key("g"), 0, ShellCommand::kNone},
        {key("x"), 10, ShellCommand::kNone},
        {key("p"), 20, ShellCommand::kNone}}},
      {"slash focuses the page search", {{key("/"), 0, ShellCommand::kFocusPageSearch}}},
      {"shift slash still focuses it", {{shifted("/"), 0, ShellCommand::kFocusPageSearch}}},
      {"shift with a letter does nothing",
       {{key("g"), 0, ShellCommand::kNone}, {shifted("p"), 10, ShellCommand::kNone}}},
      {"shift c does nothing", {{shifted("c"), 0, ShellCommand::kNone}}},
      {"ctrl, cmd and alt do nothing",
       {{ShellKeyPress{.key = "c", .ctrl = true}, 0, ShellCommand::kNone},
        {ShellKeyPress{.key = "c", .meta = true}, 0, ShellCommand::kNone},
        {ShellKeyPress{.key = "/", .alt = true}, 0, ShellCommand::kNone}}},
      {"text fields, dialogs and handled keys do nothing",
       {{ShellKeyPress{.key = "c", .inTextField = true}, 0, ShellCommand::kNone},
        {ShellKeyPress{.key = "/", .dialogOpen = true}, 0, ShellCommand::kNone},
        {ShellKeyPress{.key = "c", .alreadyHandled = true}, 0, ShellCommand::kNone}}},
      {"a key typed in a field keeps the sequence going",
       {{key("g"), 0, ShellCommand::kNone},
        {ShellKeyPress{.key = "x", .inTextField = true}, 10, ShellCommand::kNone},
        {key("p"), 20, ShellCommand::kGoToProducts}}},
  };
  for (const auto& [name, steps] : cases) {
    // A fresh sequence per case, so a pending "g" never carries into the next case.
    ShellKeySequence sequence;
    for (std::size_t i = 0; i < steps.size(); ++i)
      EXPECT_EQ(sequence.press(steps[i].press, steps[i].atMs), steps[i].expected)
          << name << ", step " << i;
  }
  // routeOf gives the route of a go-to command and nullopt for a command without a route, such as
  // opening the create menu.
  EXPECT_EQ(routeOf(ShellCommand::kGoToCustomers), "/customers");
  EXPECT_EQ(routeOf(ShellCommand::kOpenCreateMenu), std::nullopt);
}

}  // namespace
}  // namespace qm::shell

namespace qm::shell {
namespace {

// An answer is either an object with a string "url" or a bare JSON string. Only http and https
// addresses pass. A javascript: scheme, an https address containing a quote or angle brackets, a
// missing url, null, or a numeric url all give nullopt.
TEST(Storefront, OnlyWebAddressesAreOpened) {
  struct Case {
    const char* answer;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {R"J({"url":"https://demo01.qm.quillmart.com","store_code":"DEMO01"})J",
       "https://demo01.qm.quillmart.com"},
      {R"J("http://shop.test/")J", "http://shop.test/"},
      {R"J({"url":"javascript:alert(1)"})J", std::nullopt},
      {R"J({"url":"https://a.test/\"><script>"})J", std::nullopt},
      {R"J({"store_code":"DEMO01"})J", std::nullopt},
      {R"J(null)J", std::nullopt},
      {R"J({"url":42})J", std::nullopt},
  };
  // Each raw-string answer is parsed as JSON before the call, and the answer is streamed on
  // failure.
  for (const auto& [answer, address] : cases)
    EXPECT_EQ(storefrontAddressOf(nlohmann::json::parse(answer)), address) << answer;
}

}  // namespace
}  // namespace qm::shell
