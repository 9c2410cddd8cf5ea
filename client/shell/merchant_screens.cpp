/*
 * Lists merchant screens for the screen table, each entry pairing a route pattern with its guard
 * and the navigation items that link to it. merchantScreen builds an entry, shownWhen and
 * hiddenInWholesale tie an item to a navigation condition, and withAppForm, withCreateAction and
 * withAppGuard add further settings on top. dashboardScreenEntries and upcomingScreenEntries only
 * build values. Which route matches first is decided later by routeOrder in addScreenRoutes, not
 * by the order of these lists.
 */
#include "shell/merchant_screens.h"

#include <string>
#include <utility>

#include "foundation/stores/roles.h"

namespace qm::shell {
namespace {

namespace K = PermissionKey;
namespace G = NavigationGroupName;

// Both the route and the link need VIEW_B2B. The link has an empty group name and is shown only
// under kWholesaleStore, and wholesaleOnly marks the entry itself. pattern is copied because it
// serves as both the route and the link target, while name is moved into the item, its only use.
ScreenEntry wholesaleScreen(std::string pattern, std::string name, std::string_view icon) {
  ScreenEntry entry =
      merchantScreen(pattern, needs(K::VIEW_B2B),
                     {shownWhen(navigationItem("", std::move(name), pattern, K::VIEW_B2B, icon),
                                NavigationCondition::kWholesaleStore)});
  entry.wholesaleOnly = true;
  return entry;
}

}  // namespace

// The "/suggestions" route is open to any signed-in person, while its link needs VIEW_DASHBOARD
// and also waits for kStoreHasProposals. Dashboard and Suggestions links carry an empty group
// name; Overview sits in the insights group.
std::vector<ScreenEntry> dashboardScreenEntries() {
  return {
      merchantScreen(
          "/dashboard", needs(K::VIEW_DASHBOARD),
          {navigationItem("", "Dashboard", "/dashboard", K::VIEW_DASHBOARD, "layout-dashboard")}),
      merchantScreen(
          "/suggestions", signInOnly(),
          {shownWhen(navigationItem("", "Suggestions", "/suggestions", K::VIEW_DASHBOARD, "bulb"),
                     NavigationCondition::kStoreHasProposals)}),
      withAppForm(merchantScreen("/insights/overview", needs(K::VIEW_DASHBOARD),
                                 {navigationItem(G::kInsights, "Overview", "/insights/overview",
                                                 K::VIEW_DASHBOARD, "chart-pie")}),
                  AppForm::kNone),
  };
}

std::vector<ScreenEntry> upcomingScreenEntries() {
  // A person holding either VIEW_ECOMMERCE or VIEW_SALES passes. The same guard serves both
  // "/orders" and "/orders/:id".
  const GuardOptions ordersGuard{
      .anyPermissions = {std::string(K::VIEW_ECOMMERCE), std::string(K::VIEW_SALES)}};
  // The item is built with an empty single permission and then given the guard's any-of list, so
  // it carries the same two permissions as the route.
  NavigationItem orders = navigationItem(G::kOrders, "Orders", "/orders", "", "shopping-bag");
  orders.anyPermissions = ordersGuard.anyPermissions;
  // Shared by the Advertisements and Marketplace Promos links, both shown only for marketplace
  // advertisers.
  constexpr auto kMarketplace = NavigationCondition::kMarketplaceAdvertiser;

  // "/analytics" and "/business-health" carry a second guard through withAppGuard (VIEW_REPORTS
  // and VIEW_CREDIT_SCORES) beside their route guard. The seven "/b2b/..." screens all go through
  // wholesaleScreen and so share its VIEW_B2B rule and wholesale-only flag.
  return {
      merchantScreen("/orders", ordersGuard, {orders}),
      merchantScreen("/returns", needs(K::VIEW_RETURNS),
                     {hiddenInWholesale(navigationItem(G::kOrders, "Returns", "/returns",
                                                       K::VIEW_RETURNS, "arrow-back-up"))}),
      withCreateAction(merchantScreen("/returns/new", needs(K::VIEW_RETURNS)),
                       {"Return", "/returns/new", std::string(K::VIEW_RETURNS)}),
      merchantScreen("/orders/check-in", needs(K::CHECK_IN_TICKETS)),
      withAppForm(merchantScreen("/orders/abandoned", needs(K::VIEW_SOURCING),
                                 {hiddenInWholesale(navigationItem(
                                     G::kOrders, "Abandoned checkouts", "/orders/abandoned",
                                     K::VIEW_ECOMMERCE, "shopping-cart-x"))}),
                  AppForm::kNone),
      merchantScreen("/orders/:id", ordersGuard),
      merchantScreen(
          "/procurement", needs(K::VIEW_SOURCING),
          {navigationItem(G::kProducts, "Procurement", "/procurement", K::VIEW_SOURCING, "truck")}),
      withAppForm(merchantScreen("/inbox", needs(K::VIEW_ECOMMERCE),
                                 {navigationItem(G::kCustomers, "Inbox", "/inbox",
                                                 K::VIEW_ECOMMERCE, "inbox")}),
                  AppForm::kNone),
      withAppForm(merchantScreen("/customers/carts", needs(K::VIEW_SOURCING),
                                 {hiddenInWholesale(navigationItem(
                                     G::kCustomers, "Carts & wishlists", "/customers/carts",
                                     K::VIEW_ECOMMERCE, "shopping-cart"))}),
                  AppForm::kNone),
      withAppForm(merchantScreen("/online-store", needs(K::VIEW_ECOMMERCE),
                                 {navigationItem(G::kOnlineStore, "Storefront", "/online-store",
                                                 K::VIEW_ECOMMERCE, "building-store")}),
                  AppForm::kNone),
      merchantScreen("/cms", needs(K::VIEW_CMS),
                     {hiddenInWholesale(navigationItem(G::kOnlineStore, "Content", "/cms",
                                                       K::VIEW_CMS, "file-text"))}),
      merchantScreen(
          "/recommendations", needs(K::MANAGE_DISCOVERY),
          {hiddenInWholesale(navigationItem(G::kOnlineStore, "Recommendations", "/recommendations",
                                            K::MANAGE_DISCOVERY, "sparkles"))}),
      merchantScreen("/online-store/search-rules", needs(K::MANAGE_DISCOVERY),
                     {hiddenInWholesale(navigationItem(G::kOnlineStore, "Search rules",
                                                       "/online-store/search-rules",
                                                       K::MANAGE_DISCOVERY, "search"))}),
      merchantScreen("/gift-cards", needs(K::VIEW_GIFT_CARDS),
                     {hiddenInWholesale(navigationItem(G::kMarketing, "Gift Cards", "/gift-cards",
                                                       K::VIEW_GIFT_CARDS, "gift-card"))}),
      merchantScreen("/marketing", needs(K::VIEW_CAMPAIGNS),
                     {navigationItem(G::kMarketing, "Promotions", "/marketing", K::VIEW_CAMPAIGNS,
                                     "speakerphone")}),
      merchantScreen("/marketing/social", needs(K::VIEW_CAMPAIGNS),
                     {navigationItem(G::kMarketing, "Social", "/marketing/social",
                                     K::VIEW_CAMPAIGNS, "share")}),
      merchantScreen("/marketing/videos", needs(K::VIEW_CAMPAIGNS),
                     {navigationItem(G::kMarketing, "Videos", "/marketing/videos",
                                     K::VIEW_CAMPAIGNS, "video")}),
      merchantScreen("/lead-forms", needs(K::VIEW_CMS),
                     {hiddenInWholesale(navigationItem(G::kMarketing, "Lead forms", "/lead-forms",
                                                       K::VIEW_CMS, "forms"))}),
      merchantScreen("/advertisements", needs(K::VIEW_ADVERTISING),
                     {shownWhen(navigationItem(G::kMarketing, "Advertisements", "/advertisements",
                                               K::VIEW_ADVERTISING, "speakerphone"),
                                kMarketplace)}),
      withAppForm(merchantScreen("/marketplace-promos", needs(K::VIEW_ECOMMERCE),
                                 {shownWhen(navigationItem(G::kMarketing, "Marketplace Promos",
                                                           "/marketplace-promos",
                                                           K::VIEW_ADVERTISING, "discount"),
                                            kMarketplace)}),
                  AppForm::kOnly),
      withAppGuard(merchantScreen("/analytics", needs(K::VIEW_ANALYTICS),
                                  {navigationItem(G::kInsights, "Store Analytics", "/analytics",
                                                  K::VIEW_ANALYTICS, "chart-bar")}),
                   needs(K::VIEW_REPORTS)),
      withAppGuard(merchantScreen("/business-health", needs(K::VIEW_B2B),
                                  {navigationItem(G::kInsights, "Business Health",
                                                  "/business-health", K::VIEW_B2B, "heartbeat")}),
                   needs(K::VIEW_CREDIT_SCORES)),
      wholesaleScreen("/b2b/quotes", "RFQs & Quotes", "file-dollar"),
      wholesaleScreen("/b2b/purchase-orders", "Purchase Orders", "file-invoice"),
      wholesaleScreen("/b2b/invoices", "Invoices", "file-text"),
      wholesaleScreen("/b2b/price-lists", "Price Lists", "tags"),
      wholesaleScreen("/b2b/buyers", "Buyer Accounts", "briefcase"),
      wholesaleScreen("/b2b/approvals", "Approvals", "checklist"),
      wholesaleScreen("/b2b/catalogs", "Catalogues", "book"),
      merchantScreen("/users", needs(K::VIEW_USERS),
                     {navigationItem(G::kTeam, "Users", "/users", K::VIEW_USERS, "user-cog")}),
      merchantScreen("/integrations", needs(K::VIEW_INTEGRATIONS),
                     {navigationItem(G::kIntegrations, "Integrations", "/integrations",
                                     K::VIEW_INTEGRATIONS, "plug-connected")}),
      merchantScreen(
          "/settings/*", needs(K::VIEW_SETTINGS),
          {navigationItem(G::kSettings, "Settings", "/settings", K::VIEW_SETTINGS, "settings")}),
      merchantScreen("/profile", signInOnly()),
      withAppForm(merchantScreen("/shopping", needs(K::VIEW_SOURCING)), AppForm::kOnly),
      merchantScreen("/assistant", signInOnly()),
      merchantScreen("/assistant/:conversationId", signInOnly()),
  };
}

}  // namespace qm::shell
