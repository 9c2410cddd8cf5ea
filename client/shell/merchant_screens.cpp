#include "shell/merchant_screens.h"

#include <utility>

#include "foundation/stores/roles.h"

namespace qm::shell {
namespace {

namespace K = PermissionKey;

NavigationItem navItem(std::string name, std::string to, std::string_view permission) {
  return NavigationItem{
      .name = std::move(name), .to = std::move(to), .permission = std::string(permission)};
}

NavigationItem hiddenInWholesale(NavigationItem item) {
  item.hiddenInWholesale = true;
  return item;
}

NavigationItem shownWhen(NavigationItem item, NavigationCondition condition) {
  item.shownWhen = condition;
  return item;
}

// A screen at `pattern` behind `guard`, also under "/app/", led to by `navigation`.
ScreenEntry screen(std::string pattern, GuardOptions guard,
                   std::vector<NavigationItem> navigation = {}) {
  return ScreenEntry{.pattern = std::move(pattern),
                     .guard = std::move(guard),
                     .appForm = AppForm::kSame,
                     .navigation = std::move(navigation)};
}

ScreenEntry only(ScreenEntry entry, AppForm form) {
  entry.appForm = form;
  return entry;
}

ScreenEntry withAppGuard(ScreenEntry entry, GuardOptions appGuard) {
  entry.appGuard = std::move(appGuard);
  return entry;
}

ScreenEntry wholesaleScreen(std::string pattern, std::string name) {
  ScreenEntry entry = screen(pattern, needs(K::VIEW_B2B),
                             {shownWhen(navItem(std::move(name), pattern, K::VIEW_B2B),
                                        NavigationCondition::kWholesaleStore)});
  entry.wholesaleOnly = true;
  return entry;
}

}  // namespace

std::vector<ScreenEntry> merchantScreenEntries() {
  const GuardOptions ordersGuard{
      .anyPermissions = {std::string(K::VIEW_ECOMMERCE), std::string(K::VIEW_SALES)}};
  NavigationItem orders = navItem("Orders", "/orders", "");
  orders.anyPermissions = ordersGuard.anyPermissions;
  NavigationItem categories = navItem("Categories", "/categories", K::MANAGE_INVENTORY);
  categories.links = {{"Categories", "/categories?tab=categories"},
                      {"Subcategories", "/categories?tab=subcategories"}};
  NavigationItem customers = navItem("Customers", "/customers", K::VIEW_CUSTOMERS);
  customers.wholesaleName = "Buyers";
  constexpr auto kMarketplace = NavigationCondition::kMarketplaceAdvertiser;

  return {
      screen("/dashboard", needs(K::VIEW_DASHBOARD),
             {navItem("Dashboard", "/dashboard", K::VIEW_DASHBOARD)}),
      screen("/suggestions", signInOnly(),
             {navItem("Suggestions", "/suggestions", K::VIEW_DASHBOARD)}),
      screen("/sales", needs(K::CREATE_SALES),
             {hiddenInWholesale(navItem("Register", "/sales", K::CREATE_SALES))}),
      screen("/sales/new", needs(K::CREATE_SALES)),
      only(screen("/sales/transactions", needs(K::VIEW_SALES),
                  {hiddenInWholesale(navItem("Transactions", "/sales/transactions", K::VIEW_SALES)),
                   hiddenInWholesale(
                       navItem("Sold items", "/sales/transactions?view=sold", K::VIEW_SALES))}),
           AppForm::kNone),
      screen("/orders", ordersGuard, {orders}),
      screen("/orders/check-in", needs(K::CHECK_IN_TICKETS)),
      screen("/orders/:id", ordersGuard),
      only(screen("/orders/abandoned", needs(K::VIEW_SOURCING),
                  {hiddenInWholesale(
                      navItem("Abandoned checkouts", "/orders/abandoned", K::VIEW_ECOMMERCE))}),
           AppForm::kNone),
      only(screen("/products", needs(K::VIEW_INVENTORY),
                  {navItem("Products", "/products", K::VIEW_INVENTORY)}),
           AppForm::kNone),
      only(screen("/products/collections", needs(K::VIEW_ECOMMERCE),
                  {navItem("Collections", "/products/collections", K::VIEW_ECOMMERCE)}),
           AppForm::kNone),
      screen("/categories", needs(K::MANAGE_INVENTORY), {categories}),
      screen("/product-specifications", needs(K::MANAGE_INVENTORY),
             {navItem("Specifications", "/product-specifications", K::MANAGE_INVENTORY)}),
      only(screen("/products/reviews", needs(K::VIEW_ECOMMERCE),
                  {navItem("Reviews", "/products/reviews", K::VIEW_ECOMMERCE)}),
           AppForm::kNone),
      only(screen("/products/code-pools", needs(K::VIEW_INVENTORY),
                  {navItem("Code pools", "/products/code-pools", K::VIEW_INVENTORY)}),
           AppForm::kNone),
      only(screen("/products/new", needs(K::MANAGE_INVENTORY)), AppForm::kNone),
      only(screen("/products/import", needs(K::MANAGE_INVENTORY)), AppForm::kNone),
      only(screen("/products/bulk-edit", needs(K::MANAGE_INVENTORY)), AppForm::kNone),
      only(screen("/products/:productId", needs(K::MANAGE_INVENTORY)), AppForm::kNone),
      screen("/customers", needs(K::VIEW_CUSTOMERS), {customers}),
      screen("/customers/:id", needs(K::VIEW_CUSTOMERS)),
      only(screen("/inbox", needs(K::VIEW_ECOMMERCE),
                  {navItem("Inbox", "/inbox", K::VIEW_ECOMMERCE)}),
           AppForm::kNone),
      only(screen("/customers/carts", needs(K::VIEW_SOURCING),
                  {hiddenInWholesale(
                      navItem("Carts & wishlists", "/customers/carts", K::VIEW_ECOMMERCE))}),
           AppForm::kNone),
      only(screen("/online-store", needs(K::VIEW_ECOMMERCE),
                  {navItem("Storefront", "/online-store", K::VIEW_ECOMMERCE)}),
           AppForm::kNone),
      screen(
          "/recommendations", needs(K::MANAGE_DISCOVERY),
          {hiddenInWholesale(navItem("Recommendations", "/recommendations", K::MANAGE_DISCOVERY))}),
      screen("/online-store/search-rules", needs(K::MANAGE_DISCOVERY),
             {hiddenInWholesale(
                 navItem("Search rules", "/online-store/search-rules", K::MANAGE_DISCOVERY))}),
      only(screen("/insights/overview", needs(K::VIEW_DASHBOARD),
                  {navItem("Overview", "/insights/overview", K::VIEW_DASHBOARD)}),
           AppForm::kNone),
      screen("/reports", needs(K::VIEW_REPORTS), {navItem("Reports", "/reports", K::VIEW_REPORTS)}),
      withAppGuard(screen("/business-health", needs(K::VIEW_B2B),
                          {navItem("Business Health", "/business-health", K::VIEW_B2B)}),
                   needs(K::VIEW_CREDIT_SCORES)),
      wholesaleScreen("/b2b/quotes", "RFQs & Quotes"),
      wholesaleScreen("/b2b/purchase-orders", "Purchase Orders"),
      wholesaleScreen("/b2b/invoices", "Invoices"),
      wholesaleScreen("/b2b/price-lists", "Price Lists"),
      wholesaleScreen("/b2b/buyers", "Buyer Accounts"),
      wholesaleScreen("/b2b/approvals", "Approvals"),
      wholesaleScreen("/b2b/catalogs", "Catalogues"),
      screen("/advertisements", needs(K::VIEW_ADVERTISING),
             {shownWhen(navItem("Advertisements", "/advertisements", K::VIEW_ADVERTISING),
                        kMarketplace)}),
      only(screen(
               "/marketplace-promos", needs(K::VIEW_ECOMMERCE),
               {shownWhen(navItem("Marketplace Promos", "/marketplace-promos", K::VIEW_ADVERTISING),
                          kMarketplace)}),
           AppForm::kOnly),
      screen("/users", needs(K::VIEW_USERS), {navItem("Users", "/users", K::VIEW_USERS)}),
      screen("/procurement", needs(K::VIEW_SOURCING),
             {navItem("Procurement", "/procurement", K::VIEW_SOURCING)}),
      screen("/gift-cards", needs(K::VIEW_GIFT_CARDS),
             {hiddenInWholesale(navItem("Gift Cards", "/gift-cards", K::VIEW_GIFT_CARDS))}),
      screen("/expenses", needs(K::VIEW_EXPENSES),
             {navItem("Expenses", "/expenses", K::VIEW_EXPENSES)}),
      screen("/collections", needs(K::VIEW_COLLECTIONS),
             {navItem("Collections", "/collections", K::VIEW_COLLECTIONS)}),
      screen("/returns", needs(K::VIEW_RETURNS),
             {hiddenInWholesale(navItem("Returns", "/returns", K::VIEW_RETURNS))}),
      screen("/returns/new", needs(K::VIEW_RETURNS)),
      screen("/cms", needs(K::VIEW_CMS),
             {hiddenInWholesale(navItem("Content", "/cms", K::VIEW_CMS))}),
      screen("/dynamic-pricing", needs(K::VIEW_PRICING_RULES),
             {hiddenInWholesale(
                 navItem("Pricing & Currency", "/dynamic-pricing", K::VIEW_PRICING_RULES))}),
      screen("/accounting", needs(K::VIEW_ACCOUNTING),
             {navItem("Accounting", "/accounting", K::VIEW_ACCOUNTING)}),
      screen("/marketing", needs(K::VIEW_CAMPAIGNS),
             {navItem("Promotions", "/marketing", K::VIEW_CAMPAIGNS)}),
      screen("/marketing/social", needs(K::VIEW_CAMPAIGNS),
             {navItem("Social", "/marketing/social", K::VIEW_CAMPAIGNS)}),
      screen("/marketing/videos", needs(K::VIEW_CAMPAIGNS),
             {navItem("Videos", "/marketing/videos", K::VIEW_CAMPAIGNS)}),
      screen("/lead-forms", needs(K::VIEW_CMS),
             {hiddenInWholesale(navItem("Lead forms", "/lead-forms", K::VIEW_CMS))}),
      withAppGuard(screen("/analytics", needs(K::VIEW_ANALYTICS),
                          {navItem("Store Analytics", "/analytics", K::VIEW_ANALYTICS)}),
                   needs(K::VIEW_REPORTS)),
      screen("/integrations", needs(K::VIEW_INTEGRATIONS),
             {navItem("Integrations", "/integrations", K::VIEW_INTEGRATIONS)}),
      screen("/settings/*", needs(K::VIEW_SETTINGS),
             {navItem("Settings", "/settings", K::VIEW_SETTINGS)}),
      screen("/profile", signInOnly()),
      only(screen("/shopping", needs(K::VIEW_SOURCING)), AppForm::kOnly),
      screen("/assistant", signInOnly()),
      screen("/assistant/:conversationId", signInOnly()),
  };
}

const ScreenTable& merchantScreenTable() {
  static const ScreenTable table = [] {
    ScreenTable made;
    made.add(merchantScreenEntries());
    return made;
  }();
  return table;
}

}  // namespace qm::shell
