/*
 * Checks how the shell turns the merchant screen table, a permission set and facts about the store
 * into navigation: which items land in which groups, which groups dissolve into the top list, and
 * how the wholesale, marketplace and proposal facts add, drop or relabel items. Small helpers
 * flatten each result into ordered name lists, so every expectation checks order as well as
 * membership. Later suites check that every catalogue item names an icon the client has, how
 * palette destinations are grouped from a built navigation, and which create-menu entries and
 * palette actions follow from permissions and the deployment.
 */
#include "shell/navigation.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "default_roles.h"
#include "page/app.h"
#include "ui/icon.h"

namespace qm::shell {
namespace {

using testing::kCashier;
using testing::kManager;

using Names = std::vector<std::string>;

// The navigation of the page's merchant screens.
Navigation buildNavigation(const PermissionSet& permissions, const NavigationFacts& facts) {
  // This overload fixes the table to merchantScreenTable(), so the tests below vary only
  // permissions and facts. It forwards through the qualified shell:: name because the unqualified
  // one would resolve to this overload itself.
  return shell::buildNavigation(merchantScreenTable(), permissions, facts);
}

// Keeps the items' order, so a comparison fails when the same names come back rearranged.
Names namesOf(const std::vector<NavigationItem>& items) {
  Names names;
  for (const auto& entry : items) names.push_back(entry.name);
  return names;
}

// Group names only; the top-level items in navigation.top are not included.
Names groupNames(const Navigation& navigation) {
  Names names;
  for (const auto& group : navigation.groups) names.push_back(group.name);
  return names;
}

// Returns the sentinel "<no group>" when group() yields null, so a missing group fails as a
// readable mismatch instead of dereferencing a null pointer.
Names groupItems(const Navigation& navigation, std::string_view group) {
  const auto* found = navigation.group(group);
  return found ? namesOf(found->items) : Names{"<no group>"};
}

// With the cashier role and no facts, Gift Cards is the only top item and four groups remain. The
// last check shows the first group carries the section it belongs to.
TEST(Navigation, CashierSeesTheSellingScreensAndGiftCardsOnTop) {
  const auto navigation = buildNavigation(PermissionSet(kCashier), {});
  EXPECT_EQ(namesOf(navigation.top), Names{"Gift Cards"});
  EXPECT_EQ(groupNames(navigation), (Names{"Sell", "Orders", "Products", "Customers"}));
  EXPECT_EQ(groupItems(navigation, "Sell"), (Names{"Register", "Transactions", "Sold items"}));
  EXPECT_EQ(groupItems(navigation, "Orders"), (Names{"Orders", "Returns"}));
  EXPECT_EQ(groupItems(navigation, "Products"), (Names{"Products", "Code pools"}));
  EXPECT_EQ(groupItems(navigation, "Customers"), Names{"Customers"});
  EXPECT_EQ(navigation.groups[0].section, "Commerce");
}

// Top items come in a fixed order: Dashboard first, then Storefront, the single item of the
// dissolved "Online store" group.
TEST(Navigation, ManagerSeesGroupsInOrderWithDissolvedOnesOnTop) {
  const auto navigation = buildNavigation(PermissionSet(kManager), {});
  // No proposals: no "Suggestions"; "Online store" holds only the storefront and dissolves.
  EXPECT_EQ(namesOf(navigation.top), (Names{"Dashboard", "Storefront"}));
  EXPECT_EQ(groupNames(navigation), (Names{"Sell", "Orders", "Products", "Customers", "Marketing",
                                           "Finance", "Insights", "Team", "Settings"}));
  EXPECT_EQ(groupItems(navigation, "Orders"), (Names{"Orders", "Returns", "Abandoned checkouts"}));
  EXPECT_EQ(groupItems(navigation, "Products"),
            (Names{"Products", "Collections", "Categories", "Specifications", "Pricing & Currency",
                   "Reviews", "Code pools", "Procurement"}));
  EXPECT_EQ(groupItems(navigation, "Marketing"),
            (Names{"Gift Cards", "Promotions", "Social", "Videos"}));
  EXPECT_EQ(groupItems(navigation, "Finance"), (Names{"Expenses", "Collections"}));
  EXPECT_EQ(groupItems(navigation, "Insights"),
            (Names{"Overview", "Reports", "Store Analytics", "Business Health"}));
  EXPECT_EQ(groupItems(navigation, "Team"), Names{"Users"});
}

// With "all" and hasProposals, Suggestions joins Dashboard on top, and "Online store" and
// "Integrations" stay as groups. Integrations has exactly 14 items; the sixth (index 5) links to a
// section of the integrations screen through a query parameter. Two groups are checked for their
// sections: "Store" and "Grow".
TEST(Navigation, OwnerWithAllSeesEverySectionAndIntegrationLinks) {
  NavigationFacts facts{.hasProposals = true};
  const auto navigation = buildNavigation(PermissionSet({"all"}), facts);
  EXPECT_EQ(namesOf(navigation.top), (Names{"Dashboard", "Suggestions"}));
  EXPECT_EQ(groupNames(navigation),
            (Names{"Sell", "Orders", "Products", "Customers", "Online store", "Marketing",
                   "Finance", "Insights", "Team", "Integrations", "Settings"}));
  const auto* integrations = navigation.group("Integrations");
  ASSERT_NE(integrations, nullptr);
  EXPECT_EQ(integrations->section, "Store");
  ASSERT_EQ(integrations->items.size(), 14u);
  EXPECT_EQ(integrations->items[5].name, "Email & SMS");
  EXPECT_EQ(integrations->items[5].to, "/integrations?section=notifications");
  EXPECT_EQ(groupItems(navigation, "Customers"),
            (Names{"Customers", "Inbox", "Carts & wishlists"}));
  EXPECT_EQ(navigation.group("Marketing")->section, "Grow");
}

// The expected top order puts Accounting, from the dissolved Finance group, before Overview, the
// single Insights item. This matches the group order Finance then Insights seen in the manager
// test.
TEST(Navigation, OneItemGroupsDissolveInGroupOrderAndKeptGroupsStay) {
  // Settings and Team are kept with one item; Finance with only Accounting dissolves.
  const auto navigation = buildNavigation(
      PermissionSet({"view_dashboard", "view_accounting", "view_users", "view_settings"}), {});
  EXPECT_EQ(namesOf(navigation.top), (Names{"Dashboard", "Accounting", "Overview"}));
  EXPECT_EQ(groupNames(navigation), (Names{"Team", "Settings"}));
}

// The wholesale fact removes the retail screens from the whole navigation, not only from one
// group, because allNames() covers both the top items and the groups. It also drops the Sell group
// and relabels Customers as Buyers.
TEST(Navigation, WholesaleStoreRelabelsCustomersAndAddsWholesaleScreensOnTop) {
  NavigationFacts facts{.wholesale = true};
  const auto navigation = buildNavigation(PermissionSet({"all"}), facts);
  const auto names = navigation.allNames();
  for (const char* gone : {"Register", "Transactions", "Sold items", "Abandoned checkouts",
                           "Carts & wishlists", "Recommendations", "Search rules", "Gift Cards",
                           "Returns", "Content", "Pricing & Currency", "Lead forms"})
    EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
  EXPECT_EQ(navigation.group("Sell"), nullptr);
  EXPECT_EQ(groupItems(navigation, "Customers"), (Names{"Buyers", "Inbox"}));
  // The wholesale screens belong to no group; "Orders" and "Online store" keep one item each.
  EXPECT_EQ(namesOf(navigation.top),
            (Names{"Dashboard", "RFQs & Quotes", "Purchase Orders", "Invoices", "Price Lists",
                   "Buyer Accounts", "Approvals", "Catalogues", "Orders", "Storefront"}));
}

// Advertisements and Marketplace Promos are appended after the three common Marketing items. The
// last check shows that view_advertising without the advertisesOnMarketplace fact leaves the top
// list empty.
TEST(Navigation, MarketplaceAdvertiserGetsAdvertisingUnderMarketing) {
  NavigationFacts facts{.advertisesOnMarketplace = true};
  const auto navigation =
      buildNavigation(PermissionSet({"view_advertising", "view_campaigns"}), facts);
  EXPECT_EQ(groupItems(navigation, "Marketing"),
            (Names{"Promotions", "Social", "Videos", "Advertisements", "Marketplace Promos"}));
  EXPECT_TRUE(buildNavigation(PermissionSet({"view_advertising"}), {}).top.empty());
}

// Orders appears exactly once with either key alone. view_inventory alone yields just two names
// across the whole navigation.
TEST(Navigation, OrdersNeedsEitherOfItsPermissions) {
  for (const char* key : {"view_sales", "view_ecommerce"}) {
    const auto names = buildNavigation(PermissionSet({key}), {}).allNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Orders"), 1) << key;
  }
  EXPECT_EQ(buildNavigation(PermissionSet({"view_inventory"}), {}).allNames(),
            (Names{"Products", "Code pools"}));
}

// Two fact sets are checked: the default one and one with every flag on, so items reachable only
// through a flag are covered as well. navigationCatalogue takes no permissions. Each failure
// reports the item's route and the icon name it carries.
TEST(Navigation, EveryItemOfEveryKindOfStoreNamesAnIconTheClientCarries) {
  const NavigationFacts everything{.wholesale = true,
                                   .advertisesOnMarketplace = true,
                                   .marketplaceDeployment = true,
                                   .hasProposals = true,
                                   .isStoreOwner = true};
  for (const NavigationFacts& facts : {NavigationFacts{}, everything}) {
    for (const auto& item : navigationCatalogue(merchantScreenTable(), facts)) {
      EXPECT_TRUE(ui::hasIcon(item.icon)) << item.to << " names \"" << item.icon << "\"";
    }
  }
}

// Destinations are built from an already built navigation plus the same permissions and facts.
// Category tabs are grouped under "Products · Categories", and visible settings sections are
// grouped under "Settings". The manager gets neither Data export nor Earnings.
TEST(PaletteDestinations, GroupsCategoryTabsAndVisibleSettingsSections) {
  const PermissionSet manager(kManager);
  NavigationFacts facts;
  const auto destinations = paletteDestinations(buildNavigation(manager, facts), manager, facts);
  // Returns the group of the first destination with a matching label, or "<missing>", so an absent
  // destination compares like any other value.
  auto groupOf = [&destinations](std::string_view label) -> std::string {
    for (const auto& destination : destinations) {
      if (destination.label == label) return destination.group;
    }
    return "<missing>";
  };
  EXPECT_EQ(groupOf("Dashboard"), "Home");
  EXPECT_EQ(groupOf("Register"), "Sell");
  EXPECT_EQ(groupOf("Subcategories"), "Products · Categories");
  EXPECT_EQ(groupOf("Shipping & delivery"), "Settings");
  EXPECT_EQ(groupOf("Card readers"), "Settings");
  EXPECT_EQ(groupOf("Data export"), "<missing>");  // the owner's alone
  EXPECT_EQ(groupOf("Earnings"), "<missing>");

  // Earnings is found by route for a store owner with the marketplace deployment fact and "all".
  NavigationFacts ownerInMarketplace{.marketplaceDeployment = true, .isStoreOwner = true};
  const PermissionSet all({"all"});
  const auto ownerDestinations =
      paletteDestinations(buildNavigation(all, ownerInMarketplace), all, ownerInMarketplace);
  EXPECT_TRUE(std::any_of(ownerDestinations.begin(), ownerDestinations.end(),
                          [](const auto& d) { return d.to == "/settings/earnings"; }));

  const PermissionSet cashier(kCashier);
  const auto cashierDestinations = paletteDestinations(buildNavigation(cashier, {}), cashier, {});
  EXPECT_TRUE(std::none_of(cashierDestinations.begin(), cashierDestinations.end(),
                           [](const auto& d) { return d.group == "Settings"; }));
}

// createEntries reads the screen table directly, not a built navigation. The cashier gets Sale,
// Return and Storefront, and "all" adds Product and Collection. With marketplaceDeployment the
// Storefront entry is gone.
TEST(CreateMenu, EntriesFollowPermissionsAndTheDeployment) {
  auto labels = [](const std::vector<CreateEntry>& entries) {
    Names names;
    for (const auto& entry : entries) names.push_back(entry.label);
    return names;
  };
  const ScreenTable& screens = merchantScreenTable();
  EXPECT_EQ(labels(createEntries(screens, PermissionSet(kCashier), {})),
            (Names{"Sale", "Return", "Storefront"}));
  const auto ownerEntries = createEntries(screens, PermissionSet({"all"}), {});
  EXPECT_EQ(labels(ownerEntries), (Names{"Sale", "Product", "Collection", "Return", "Storefront"}));
  // The Product entry opens the products screen with a query parameter instead of a screen of its
  // own.
  EXPECT_EQ(ownerEntries[1].to, "/products?new=product");
  // Index 4 is the Storefront entry, flagged to open the storefront.
  EXPECT_TRUE(ownerEntries[4].opensStorefront);
  NavigationFacts marketplace{.marketplaceDeployment = true};
  EXPECT_EQ(labels(createEntries(screens, PermissionSet({"all"}), marketplace)),
            (Names{"Sale", "Product", "Collection", "Return"}));
  // The owner's five entries yield four palette actions; the first is labelled "New sale" and goes
  // to "/sales".
  const auto actions = paletteActions(ownerEntries);
  ASSERT_EQ(actions.size(), 4u);
  EXPECT_EQ(actions[0].label, "New sale");
  EXPECT_EQ(actions[0].to, "/sales");
}

}  // namespace
}  // namespace qm::shell
