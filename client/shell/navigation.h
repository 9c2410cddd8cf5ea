#pragma once

// The merchant application's navigation: which screens a person may reach in the active store,
// how they are grouped in the side navigation, what the "Create" menu offers and which pages the
// command palette lists. Pure rules over the person's permission keys and the store's flags, so
// they are rebuilt cheaply whenever the person, the store or its permissions change.

#include <string>
#include <string_view>
#include <vector>

namespace qm::shell {

// A link below a navigation item (the "Categories" tabs, the integration sections).
struct NavigationLink {
  std::string name;
  std::string to;

  bool operator==(const NavigationLink&) const = default;
};

// The kind of store an item is shown in.
enum class NavigationCondition {
  kAlways,
  kWholesaleStore,         // only in a wholesale store
  kMarketplaceAdvertiser,  // only in a store that advertises on a marketplace (not wholesale)
  kStoreHasProposals,      // only when the store has open or past assistant proposals
};

// The groups of the side navigation, by name; an item names the one it is listed in.
namespace NavigationGroupName {
inline constexpr std::string_view kSell = "Sell";
inline constexpr std::string_view kOrders = "Orders";
inline constexpr std::string_view kProducts = "Products";
inline constexpr std::string_view kCustomers = "Customers";
inline constexpr std::string_view kOnlineStore = "Online store";
inline constexpr std::string_view kMarketing = "Marketing";
inline constexpr std::string_view kFinance = "Finance";
inline constexpr std::string_view kInsights = "Insights";
inline constexpr std::string_view kTeam = "Team";
inline constexpr std::string_view kIntegrations = "Integrations";
inline constexpr std::string_view kSettings = "Settings";
}  // namespace NavigationGroupName

// True when `name` is one of the groups above.
bool isNavigationGroup(std::string_view name);

// One screen a person may open from the navigation.
struct NavigationItem {
  std::string name;
  std::string to;                           // the app path, possibly with a query
  std::string permission;                   // empty: no single key demanded
  std::vector<std::string> anyPermissions;  // any one of these suffices
  bool hiddenInWholesale = false;           // dropped in a wholesale store
  std::string wholesaleName;                // the label in a wholesale store ("" keeps `name`)
  std::vector<NavigationLink> links;        // sub-links shown under the item
  bool linksInPalette = false;              // the palette offers the sub-links too
  std::string icon;                         // an icon name of client/ui/icon_names.txt
  NavigationCondition shownWhen = NavigationCondition::kAlways;
  // The group it is listed in (a NavigationGroupName); empty: the top list. Within a group,
  // and on the top list, items keep the order of the screen table.
  std::string group;

  bool operator==(const NavigationItem&) const = default;
};

// What the navigation depends on besides the person's permissions.
struct NavigationFacts {
  bool wholesale = false;                // the store's b2b_enabled or wholesale for every store
  bool advertisesOnMarketplace = false;  // the store advertises on a marketplace
  bool marketplaceDeployment = false;    // the whole deployment is a marketplace
  bool hasProposals = false;             // the store has open or past assistant proposals
  bool isStoreOwner = false;             // the person owns the active store

  bool operator==(const NavigationFacts&) const = default;
};

// The keys a person holds in the active store; "all" grants every key.
class PermissionSet {
 public:
  PermissionSet() = default;
  explicit PermissionSet(std::vector<std::string> keys) : keys_(std::move(keys)) {}

  // True when the set holds "all" or `key`.
  bool has(std::string_view key) const;
  // True when `item` demands nothing, or its permission or any of its anyPermissions is held.
  bool allows(const NavigationItem& item) const;
  const std::vector<std::string>& keys() const { return keys_; }

  bool operator==(const PermissionSet&) const = default;

 private:
  std::vector<std::string> keys_;
};

// A titled group of the side navigation.
struct NavigationGroup {
  std::string name;
  std::string section;  // "Commerce", "Grow" or "Store"
  std::vector<NavigationItem> items;

  bool operator==(const NavigationGroup&) const = default;
};

// The side navigation as one person sees it: the top list, then the groups in their order.
struct Navigation {
  std::vector<NavigationItem> top;
  std::vector<NavigationGroup> groups;

  // The group called `name`, or nullptr when it is not shown.
  const NavigationGroup* group(std::string_view name) const;
  // Every item name, top list first, then each group's in order (for tests and lookups).
  std::vector<std::string> allNames() const;

  bool operator==(const Navigation&) const = default;
};

class ScreenTable;

// The navigation items of `screens` in the table's order, with the wholesale, marketplace or
// proposal items only when `facts` calls for them. Not filtered by permission.
std::vector<NavigationItem> navigationCatalogue(const ScreenTable& screens,
                                                const NavigationFacts& facts);

// The integration sections as links to "/integrations?section=...".
std::vector<NavigationLink> integrationSections();

// Builds the navigation of `screens` for a person holding `permissions` in a store described
// by `facts`: keeps the allowed items (dropping and relabelling in a wholesale store), places
// them in their groups (in the groups' fixed order, the items in the table's), lists the items
// without a group on top, dissolves one-item groups that are not kept with one item into the
// top list after them and drops empty groups. The integrations group shows the integration
// sections in place of its item.
Navigation buildNavigation(const ScreenTable& screens, const PermissionSet& permissions,
                           const NavigationFacts& facts);

// A destination of the command palette: a page or an action.
struct PaletteDestination {
  std::string label;
  std::string group;     // "Home", a group's name, "Settings", "Actions"
  std::string to;        // the app path it opens; empty for actions that do not navigate
  std::string keywords;  // extra words it is found by
  std::string action;    // the action's id ("create_sale", ...); empty for pages

  bool operator==(const PaletteDestination&) const = default;
};

// The store settings sections the person may see, as links to "/settings/" + section, in the
// order the settings screen lists them: the owner-only ones only for the store's owner (earnings
// and onboarding only in a marketplace deployment), the online-selling ones with view_ecommerce,
// the card readers with view_gift_cards.
std::vector<NavigationLink> visibleSettingsSections(const PermissionSet& permissions,
                                                    const NavigationFacts& facts);

// The pages the palette offers: the top list ("Home"), every group's items (and the sub-links
// of items with `linksInPalette` under group + " · " + the item's name), and with view_settings
// the settings sections the person may see ("Settings").
std::vector<PaletteDestination> paletteDestinations(const Navigation& navigation,
                                                    const PermissionSet& permissions,
                                                    const NavigationFacts& facts);

// One entry of the "Create" menu.
struct CreateEntry {
  std::string label;
  std::string to;                // app path; empty for the storefront link
  bool opensStorefront = false;  // opens the store's own storefront address in a new window

  bool operator==(const CreateEntry&) const = default;
};

// The "Create" menu entries of `screens` the person may use, in the table's order, then the
// storefront link (only outside a marketplace deployment).
std::vector<CreateEntry> createEntries(const ScreenTable& screens, const PermissionSet& permissions,
                                       const NavigationFacts& facts);

// The palette's actions: one per "Create" entry that opens a page.
std::vector<PaletteDestination> paletteActions(const std::vector<CreateEntry>& entries);

}  // namespace qm::shell
