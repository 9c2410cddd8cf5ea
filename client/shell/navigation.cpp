/*
 * Turns the screen table's navigation items into the side navigation, the command palette's
 * destinations and the "Create" menu for one person in one store. navigationCatalogue filters the
 * table's items by the store's facts. buildNavigation then filters them by permission and
 * wholesale rules, places them in the fixed group plans and moves one-item groups onto the top
 * list. paletteDestinations reads the built Navigation, and paletteActions reads what
 * createEntries returns. Nothing is kept between calls: each function rebuilds its result from its
 * arguments and the fixed tables here.
 */
#include "shell/navigation.h"

#include <algorithm>
#include <iterator>

#include "shell/screen_table.h"

namespace qm::shell {
namespace {

namespace G = NavigationGroupName;

// What the frame decides about a group; which items it holds comes from the screen table.
struct GroupPlan {
  // Matched against NavigationItem::group, so an item is placed in this group only when its group
  // string equals this name exactly.
  std::string_view name;
  // Copied into NavigationGroup::section.
  std::string_view section;
  // False means a group left with a single item is not shown; that item moves to the end of the
  // top list instead.
  bool keptWithOneItem;
};

// Groups in their display order.
constexpr GroupPlan kGroupPlans[] = {
    {G::kSell, "Commerce", false},
    {G::kOrders, "Commerce", false},
    {G::kProducts, "Commerce", false},
    {G::kCustomers, "Commerce", true},
    {G::kOnlineStore, "Commerce", false},
    {G::kMarketing, "Grow", false},
    {G::kFinance, "Grow", false},
    {G::kInsights, "Grow", false},
    {G::kTeam, "Store", true},
    {G::kIntegrations, "Store", true},
    {G::kSettings, "Store", true},
};

// Base path for every integration section link; the section id is added as a query.
constexpr std::string_view kIntegrationsRoute = "/integrations";

}  // namespace

// Compares against the eleven plan names, which are exactly the NavigationGroupName constants. An
// item whose group fails this check lands in no group and not on the top list either.
bool isNavigationGroup(std::string_view name) {
  return std::any_of(std::begin(kGroupPlans), std::end(kGroupPlans),
                     [name](const GroupPlan& plan) { return plan.name == name; });
}

// One held "all" grants any key. For example, keys {"all"} make has("view_settings") true, while
// keys {"view_orders"} make it false.
bool PermissionSet::has(std::string_view key) const {
  return std::any_of(keys_.begin(), keys_.end(),
                     [key](const std::string& held) { return held == "all" || held == key; });
}

// The single permission and the anyPermissions list are alternatives, not both required. With
// permission "view_orders" and anyPermissions {"view_sales"}, holding only view_sales is enough.
bool PermissionSet::allows(const NavigationItem& entry) const {
  if (entry.permission.empty() && entry.anyPermissions.empty()) return true;
  if (!entry.permission.empty() && has(entry.permission)) return true;
  return std::any_of(entry.anyPermissions.begin(), entry.anyPermissions.end(),
                     [this](const std::string& key) { return has(key); });
}

// Points into `groups`, so it stays valid only while this Navigation lives and its groups are not
// changed.
const NavigationGroup* Navigation::group(std::string_view name) const {
  for (const auto& candidate : groups) {
    if (candidate.name == name) return &candidate;
  }
  return nullptr;
}

// Follows display order: every top-list item, then each group's items in group order.
std::vector<std::string> Navigation::allNames() const {
  std::vector<std::string> names;
  for (const auto& entry : top) names.push_back(entry.name);
  for (const auto& shown : groups) {
    for (const auto& entry : shown.items) names.push_back(entry.name);
  }
  return names;
}

// The table is built once; each call returns fresh links in the table's order. For example,
// {"tax", "Tax"} becomes the link "Tax" to "/integrations?section=tax".
std::vector<NavigationLink> integrationSections() {
  static const std::vector<std::pair<const char*, const char*>> sections = {
      {"api-keys", "API keys"},
      {"marketing", "Marketing"},
      {"google-ads", "Google Ads"},
      {"meta-ads", "Meta Ads"},
      {"social", "Social publishing"},
      {"notifications", "Email & SMS"},
      {"tax", "Tax"},
      {"shipping", "Shipping"},
      {"accounting", "Accounting"},
      {"catalog-sync", "Catalog sync"},
      {"sales-channels", "Sales Channels"},
      {"extensions", "Extensions"},
      {"webhooks", "Webhooks"},
      {"apps", "Apps"},
  };
  std::vector<NavigationLink> links;
  for (const auto& [section, label] : sections)
    links.push_back({label, std::string(kIntegrationsRoute) + "?section=" + section});
  return links;
}

// Walks every screen entry's items in table order. Inside the switch, `continue` skips to the next
// item of the inner loop, so an item whose condition fails is never pushed.
std::vector<NavigationItem> navigationCatalogue(const ScreenTable& screens,
                                                const NavigationFacts& facts) {
  std::vector<NavigationItem> items;
  for (const ScreenEntry& entry : screens.entries()) {
    for (const NavigationItem& entryItem : entry.navigation) {
      switch (entryItem.shownWhen) {
        case NavigationCondition::kAlways:
          break;
        case NavigationCondition::kWholesaleStore:
          if (!facts.wholesale) continue;
          break;
        case NavigationCondition::kMarketplaceAdvertiser:
          // An advertiser item is also hidden in wholesale stores, even when the store advertises
          // on a marketplace.
          if (facts.wholesale || !facts.advertisesOnMarketplace) continue;
          break;
        case NavigationCondition::kStoreHasProposals:
          if (!facts.hasProposals) continue;
          break;
      }
      items.push_back(entryItem);
    }
  }
  return items;
}

Navigation buildNavigation(const ScreenTable& screens, const PermissionSet& permissions,
                           const NavigationFacts& facts) {
  std::vector<NavigationItem> kept;
  // The catalogue is a fresh vector, so its items can be relabelled and moved without touching the
  // screen table.
  for (auto& entry : navigationCatalogue(screens, facts)) {
    if (!permissions.allows(entry)) continue;
    if (facts.wholesale && entry.hiddenInWholesale) continue;
    // The item is relabelled before grouping, so the groups, the top list and the palette all
    // carry the wholesale label.
    if (facts.wholesale && !entry.wholesaleName.empty()) entry.name = entry.wholesaleName;
    kept.push_back(std::move(entry));
  }

  Navigation navigation;
  std::vector<NavigationItem> dissolved;
  // Looping over the plans rather than the items is what gives the groups their fixed order.
  // Within a group, the items keep the order of `kept`.
  for (const GroupPlan& plan : kGroupPlans) {
    NavigationGroup group{std::string(plan.name), std::string(plan.section), {}};
    for (const auto& entry : kept) {
      if (entry.group == plan.name) group.items.push_back(entry);
    }
    // The integrations group's own items only decide whether the group appears. When any of them
    // survives the filters, they are replaced by one item per integration section, so the group
    // shows every section whichever item was allowed.
    if (plan.name == G::kIntegrations && !group.items.empty()) {
      group.items.clear();
      for (auto& link : integrationSections())
        group.items.push_back(
            {.name = link.name, .to = link.to, .group = std::string(G::kIntegrations)});
    }
    if (group.items.empty()) continue;
    // Example: when only one Finance item survives, it goes to `dissolved`. A lone Customers item
    // keeps its group, because that plan is kept with one item.
    if (group.items.size() == 1 && !plan.keptWithOneItem) {
      dissolved.push_back(std::move(group.items.front()));
      continue;
    }
    navigation.groups.push_back(std::move(group));
  }

  // Ungrouped items lead the top list in table order; dissolved items follow in plan order.
  for (const auto& entry : kept) {
    if (entry.group.empty()) navigation.top.push_back(entry);
  }
  navigation.top.insert(navigation.top.end(), dissolved.begin(), dissolved.end());
  return navigation;
}

std::vector<NavigationLink> visibleSettingsSections(const PermissionSet& permissions,
                                                    const NavigationFacts& facts) {
  // Each kind of visibility maps to exactly one check in the switch below.
  enum class Visibility { kEveryone, kOwnerInMarketplace, kOwner, kGiftCards, kEcommerce };
  struct Section {
    const char* id;
    const char* title;
    Visibility visibility;
  };
  // The order of this list is the order of the returned links.
  static const std::vector<Section> sections = {
      {"general", "General", Visibility::kEveryone},
      {"earnings", "Earnings", Visibility::kOwnerInMarketplace},
      {"onboarding", "Onboarding", Visibility::kOwnerInMarketplace},
      {"security", "Security", Visibility::kEveryone},
      {"store-profile", "Store profile", Visibility::kEveryone},
      {"payment", "Payments", Visibility::kEveryone},
      {"shipping", "Shipping & delivery", Visibility::kEcommerce},
      {"tax", "Tax", Visibility::kEveryone},
      {"subscribe-save", "Subscribe & Save", Visibility::kEcommerce},
      {"fulfilment", "Delivery & fulfilment", Visibility::kEcommerce},
      {"customer-messages", "Customer messages", Visibility::kEcommerce},
      {"storefront-signin", "Storefront sign-in", Visibility::kEveryone},
      {"notifications", "Alerts to you", Visibility::kEveryone},
      {"printer", "Printer & receipts", Visibility::kEveryone},
      {"card-readers", "Card readers", Visibility::kGiftCards},
      {"custom-fields", "Custom fields", Visibility::kEveryone},
      {"workflows", "Workflows", Visibility::kEveryone},
      {"agentic-commerce", "Agentic commerce", Visibility::kEveryone},
      {"support", "Support", Visibility::kEveryone},
      {"data-export", "Data export", Visibility::kOwner},
  };
  std::vector<NavigationLink> links;
  // Example: a person who does not own the store, holding view_ecommerce in a deployment that is
  // not a marketplace, sees "Shipping & delivery" but not "Earnings" or "Data export".
  for (const auto& section : sections) {
    bool visible = true;
    switch (section.visibility) {
      case Visibility::kEveryone:
        break;
      case Visibility::kOwnerInMarketplace:
        visible = facts.isStoreOwner && facts.marketplaceDeployment;
        break;
      case Visibility::kOwner:
        visible = facts.isStoreOwner;
        break;
      case Visibility::kGiftCards:
        visible = permissions.has("view_gift_cards");
        break;
      case Visibility::kEcommerce:
        visible = permissions.has("view_ecommerce");
        break;
    }
    // The path is "/settings/" plus the id, e.g. "/settings/data-export".
    if (visible) links.push_back({section.title, std::string("/settings/") + section.id});
  }
  return links;
}

std::vector<PaletteDestination> paletteDestinations(const Navigation& navigation,
                                                    const PermissionSet& permissions,
                                                    const NavigationFacts& facts) {
  std::vector<PaletteDestination> destinations;
  // A sub-link is filed under its parent's group and name, e.g. group "Orders · X" for a sub-link
  // of item X in Orders, so the palette can tell apart sub-links that share a name.
  auto addItem = [&destinations](const NavigationItem& entry, const std::string& group) {
    destinations.push_back({.label = entry.name, .group = group, .to = entry.to});
    if (!entry.linksInPalette) return;
    for (const auto& link : entry.links)
      destinations.push_back(
          {.label = link.name, .group = group + " · " + entry.name, .to = link.to});
  };
  for (const auto& entry : navigation.top) addItem(entry, "Home");
  for (const auto& group : navigation.groups) {
    for (const auto& entry : group.items) addItem(entry, group.name);
  }
  // visibleSettingsSections does not check view_settings itself, so this check is the only one
  // keeping settings out of the palette.
  if (permissions.has("view_settings")) {
    for (const auto& link : visibleSettingsSections(permissions, facts))
      destinations.push_back(
          {.label = link.name, .group = "Settings", .to = link.to, .keywords = "settings"});
  }
  return destinations;
}

std::vector<CreateEntry> createEntries(const ScreenTable& screens, const PermissionSet& permissions,
                                       const NavigationFacts& facts) {
  std::vector<CreateEntry> entries;
  for (const auto& screen : screens.entries()) {
    // Only screens that declare a createAction are considered, and only when its permission is
    // held.
    if (!screen.createAction || !permissions.has(screen.createAction->permission)) continue;
    entries.push_back({screen.createAction->label, screen.createAction->to});
  }
  // The storefront entry comes last, with an empty path; the frame opens it in a new window rather
  // than navigating.
  if (!facts.marketplaceDeployment) entries.push_back({"Storefront", "", true});
  return entries;
}

std::vector<PaletteDestination> paletteActions(const std::vector<CreateEntry>& entries) {
  std::vector<PaletteDestination> actions;
  for (const auto& entry : entries) {
    // The storefront entry is skipped because it has no page to open.
    if (entry.opensStorefront) continue;
    std::string noun = entry.label;
    std::transform(noun.begin(), noun.end(), noun.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The label is lowercased once and reused, e.g. "Sale" gives "New sale", keywords "action
    // create sale" and the action "create_sale".
    actions.push_back({.label = "New " + noun,
                       .group = "Actions",
                       .to = entry.to,
                       .keywords = "action create " + noun,
                       .action = "create_" + noun});
  }
  return actions;
}

}  // namespace qm::shell
