#include "shell/merchant_screens.h"

#include <string>
#include <utility>

#include "foundation/stores/roles.h"

namespace qm::shell {
namespace {

namespace K = PermissionKey;
namespace G = NavigationGroupName;

ScreenEntry wholesaleScreen(std::string pattern, std::string name) {
  ScreenEntry entry =
      merchantScreen(pattern, needs(K::VIEW_B2B),
                     {shownWhen(navigationItem("", std::move(name), pattern, K::VIEW_B2B),
                                NavigationCondition::kWholesaleStore)});
  entry.wholesaleOnly = true;
  return entry;
}

}  // namespace

std::vector<ScreenEntry> dashboardScreenEntries() {
  return {
      merchantScreen("/dashboard", needs(K::VIEW_DASHBOARD),
                     {navigationItem("", "Dashboard", "/dashboard", K::VIEW_DASHBOARD)}),
      merchantScreen(
          "/suggestions", signInOnly(),
          {shownWhen(navigationItem("", "Suggestions", "/suggestions", K::VIEW_DASHBOARD),
                     NavigationCondition::kStoreHasProposals)}),
      withAppForm(merchantScreen("/insights/overview", needs(K::VIEW_DASHBOARD),
                                 {navigationItem(G::kInsights, "Overview", "/insights/overview",
                                                 K::VIEW_DASHBOARD)}),
                  AppForm::kNone),
  };
}

std::vector<ScreenEntry> upcomingScreenEntries() {
  const GuardOptions ordersGuard{
      .anyPermissions = {std::string(K::VIEW_ECOMMERCE), std::string(K::VIEW_SALES)}};
  NavigationItem orders = navigationItem(G::kOrders, "Orders", "/orders", "");
  orders.anyPermissions = ordersGuard.anyPermissions;
  constexpr auto kMarketplace = NavigationCondition::kMarketplaceAdvertiser;

  return {
      merchantScreen("/orders", ordersGuard, {orders}),
      merchantScreen(
          "/returns", needs(K::VIEW_RETURNS),
          {hiddenInWholesale(navigationItem(G::kOrders, "Returns", "/returns", K::VIEW_RETURNS))}),
      merchantScreen("/returns/new", needs(K::VIEW_RETURNS)),
      merchantScreen("/orders/check-in", needs(K::CHECK_IN_TICKETS)),
      withAppForm(merchantScreen(
                      "/orders/abandoned", needs(K::VIEW_SOURCING),
                      {hiddenInWholesale(navigationItem(G::kOrders, "Abandoned checkouts",
                                                        "/orders/abandoned", K::VIEW_ECOMMERCE))}),
                  AppForm::kNone),
      merchantScreen("/orders/:id", ordersGuard),
      merchantScreen(
          "/procurement", needs(K::VIEW_SOURCING),
          {navigationItem(G::kProducts, "Procurement", "/procurement", K::VIEW_SOURCING)}),
      withAppForm(
          merchantScreen("/inbox", needs(K::VIEW_ECOMMERCE),
                         {navigationItem(G::kCustomers, "Inbox", "/inbox", K::VIEW_ECOMMERCE)}),
          AppForm::kNone),
      withAppForm(merchantScreen(
                      "/customers/carts", needs(K::VIEW_SOURCING),
                      {hiddenInWholesale(navigationItem(G::kCustomers, "Carts & wishlists",
                                                        "/customers/carts", K::VIEW_ECOMMERCE))}),
                  AppForm::kNone),
      withAppForm(merchantScreen("/online-store", needs(K::VIEW_ECOMMERCE),
                                 {navigationItem(G::kOnlineStore, "Storefront", "/online-store",
                                                 K::VIEW_ECOMMERCE)}),
                  AppForm::kNone),
      merchantScreen(
          "/cms", needs(K::VIEW_CMS),
          {hiddenInWholesale(navigationItem(G::kOnlineStore, "Content", "/cms", K::VIEW_CMS))}),
      merchantScreen("/recommendations", needs(K::MANAGE_DISCOVERY),
                     {hiddenInWholesale(navigationItem(G::kOnlineStore, "Recommendations",
                                                       "/recommendations", K::MANAGE_DISCOVERY))}),
      merchantScreen(
          "/online-store/search-rules", needs(K::MANAGE_DISCOVERY),
          {hiddenInWholesale(navigationItem(G::kOnlineStore, "Search rules",
                                            "/online-store/search-rules", K::MANAGE_DISCOVERY))}),
      merchantScreen("/gift-cards", needs(K::VIEW_GIFT_CARDS),
                     {hiddenInWholesale(navigationItem(G::kMarketing, "Gift Cards", "/gift-cards",
                                                       K::VIEW_GIFT_CARDS))}),
      merchantScreen(
          "/marketing", needs(K::VIEW_CAMPAIGNS),
          {navigationItem(G::kMarketing, "Promotions", "/marketing", K::VIEW_CAMPAIGNS)}),
      merchantScreen(
          "/marketing/social", needs(K::VIEW_CAMPAIGNS),
          {navigationItem(G::kMarketing, "Social", "/marketing/social", K::VIEW_CAMPAIGNS)}),
      merchantScreen(
          "/marketing/videos", needs(K::VIEW_CAMPAIGNS),
          {navigationItem(G::kMarketing, "Videos", "/marketing/videos", K::VIEW_CAMPAIGNS)}),
      merchantScreen("/lead-forms", needs(K::VIEW_CMS),
                     {hiddenInWholesale(
                         navigationItem(G::kMarketing, "Lead forms", "/lead-forms", K::VIEW_CMS))}),
      merchantScreen("/advertisements", needs(K::VIEW_ADVERTISING),
                     {shownWhen(navigationItem(G::kMarketing, "Advertisements", "/advertisements",
                                               K::VIEW_ADVERTISING),
                                kMarketplace)}),
      withAppForm(
          merchantScreen("/marketplace-promos", needs(K::VIEW_ECOMMERCE),
                         {shownWhen(navigationItem(G::kMarketing, "Marketplace Promos",
                                                   "/marketplace-promos", K::VIEW_ADVERTISING),
                                    kMarketplace)}),
          AppForm::kOnly),
      withAppGuard(merchantScreen("/analytics", needs(K::VIEW_ANALYTICS),
                                  {navigationItem(G::kInsights, "Store Analytics", "/analytics",
                                                  K::VIEW_ANALYTICS)}),
                   needs(K::VIEW_REPORTS)),
      withAppGuard(merchantScreen("/business-health", needs(K::VIEW_B2B),
                                  {navigationItem(G::kInsights, "Business Health",
                                                  "/business-health", K::VIEW_B2B)}),
                   needs(K::VIEW_CREDIT_SCORES)),
      wholesaleScreen("/b2b/quotes", "RFQs & Quotes"),
      wholesaleScreen("/b2b/purchase-orders", "Purchase Orders"),
      wholesaleScreen("/b2b/invoices", "Invoices"),
      wholesaleScreen("/b2b/price-lists", "Price Lists"),
      wholesaleScreen("/b2b/buyers", "Buyer Accounts"),
      wholesaleScreen("/b2b/approvals", "Approvals"),
      wholesaleScreen("/b2b/catalogs", "Catalogues"),
      merchantScreen("/users", needs(K::VIEW_USERS),
                     {navigationItem(G::kTeam, "Users", "/users", K::VIEW_USERS)}),
      merchantScreen("/integrations", needs(K::VIEW_INTEGRATIONS),
                     {navigationItem(G::kIntegrations, "Integrations", "/integrations",
                                     K::VIEW_INTEGRATIONS)}),
      merchantScreen("/settings/*", needs(K::VIEW_SETTINGS),
                     {navigationItem(G::kSettings, "Settings", "/settings", K::VIEW_SETTINGS)}),
      merchantScreen("/profile", signInOnly()),
      withAppForm(merchantScreen("/shopping", needs(K::VIEW_SOURCING)), AppForm::kOnly),
      merchantScreen("/assistant", signInOnly()),
      merchantScreen("/assistant/:conversationId", signInOnly()),
  };
}

}  // namespace qm::shell
