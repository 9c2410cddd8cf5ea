// The rules of stores, roles and screens that need no backend: store codes, role levels and who
// may manage whom, the screen table's permissions and the addresses that lead elsewhere.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/stores/roles.h"
#include "foundation/stores/route_permissions.h"
#include "foundation/stores/store_codes.h"

namespace qm {
namespace {

// Builds a Store from a row holding only id, name and code.
Store storeRow(std::string id, std::string name, std::string code) {
  return Store::fromRow({{"id", id}, {"store_name", name}, {"store_code", code}});
}

TEST(StoreCodes, BaseComesFromTheName) {
  struct Case {
    const char* name;
    const char* base;
  };
  // When the name's letters and digits, with spaces and punctuation removed, reach six characters
  // the base is the first six; shorter names give a three-letter stem plus 001. The cases show the
  // stem takes the first word's consonants, then its vowels, then later words' letters, padded
  // with X: "Ace" gives C, then A and E, so "CAE001".
  const Case cases[] = {
      {"Mama Mboga Shop", "MAMAMB"},
      {"Ace", "CAE001"},
      {"", "STO001"},
      {"  --  ", "STO001"},
      {"ace hardware", "ACEHAR"},  // six or more letters without spaces: the first six
      {"Eau", "EAU001"},           // no consonants: the vowels
      {"Io Bo", "IOB001"},         // vowels, then the second word's letters
      {"Ab", "BAX001"},            // padded with X
      {"Jo's 24/7", "JOS247"},     // punctuation is a separator, digits are kept
      {"7up", "PUX001"},           // digits are not letters for the three-letter stem
      {"Café Olé", "CFA001"},      // non-ASCII letters are separators
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storeCodeBase(c.name), c.base) << c.name;
  }
}

TEST(StoreCodes, FallbackPrefixKeepsLettersPaddedWithX) {
  // Keeps a base's letters in order, up to three, and pads with X: "A1B2C3" keeps A and B and adds
  // one X.
  EXPECT_EQ(storeCodeFallbackPrefix("MAMAMB"), "MAM");
  EXPECT_EQ(storeCodeFallbackPrefix("JOS247"), "JOS");
  EXPECT_EQ(storeCodeFallbackPrefix("A1B2C3"), "ABX");
  EXPECT_EQ(storeCodeFallbackPrefix("123456"), "XXX");
}

TEST(StoreCodes, ClashesIgnoreCaseAndTheStoreItself) {
  const std::vector<Store> stores = {storeRow("a", "Corner Shop", "CORNER"),
                                     storeRow("b", "Kiosk", "KIOSK1")};
  // Names are compared trimmed and without regard to case.
  EXPECT_TRUE(storeNameClashes(stores, " corner SHOP "));
  // The optional id leaves that store out of the comparison.
  EXPECT_FALSE(storeNameClashes(stores, "corner shop", "a")) << "renaming a store to itself";
  EXPECT_TRUE(storeCodeClashes(stores, "kiosk1"));
  EXPECT_FALSE(storeCodeClashes(stores, "KIOSK2"));
}

TEST(StoreCodes, SuggestionCountsUpUntilFree) {
  const std::vector<Store> stores = {storeRow("a", "x", "KIOSK1"), storeRow("b", "y", "KIOSK2")};
  // Suggestions use the name's letters and digits in upper case, cut to ten ("THEVERYLON"), plus
  // the lowest number from 1 that is free: KIOSK1 and KIOSK2 exist, so KIOSK3.
  EXPECT_EQ(suggestStoreCodeAmong(stores, "Kiosk!"), "KIOSK3");
  EXPECT_EQ(suggestStoreCodeAmong({}, "The Very Long Store Name"), "THEVERYLON1");
}

TEST(Roles, DefaultTableLevelsAndFlags) {
  std::vector<std::string> seen;
  for (const DefaultRole& role : defaultRoles()) {
    seen.emplace_back(role.name);
    // Only owner, admin and manager may manage others.
    EXPECT_EQ(role.managesOthers,
              role.name == "owner" || role.name == "admin" || role.name == "manager")
        << role.name;
    // The name lookup is held to the table's level for the other five roles only.
    if (role.name != "developer" && role.name != "marketing") {
      EXPECT_EQ(role.level, roleLevelByName(role.name)) << role.name;
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"owner", "admin", "manager", "developer", "marketing",
                                            "cashier", "staff"}));
  // The name lookup ignores case, and an unknown name such as employee is level 0.
  EXPECT_EQ(roleLevelByName("ADMIN"), 4);
  EXPECT_EQ(roleLevelByName("employee"), 0);
}

TEST(Roles, LegacyListsByRole) {
  EXPECT_EQ(legacyPermissionsFor("cashier"),
            (std::vector<std::string>{"process_sales", "view_customers", "view_inventory"}));
  // employee gets the same list as any unknown role.
  EXPECT_EQ(legacyPermissionsFor("employee"), legacyPermissionsFor("someone"));
  EXPECT_EQ(legacyPermissionsFor("owner").front(), "all_stores");
}

TEST(Roles, WhoMayManageWhom) {
  std::vector<Role> roles;
  for (const DefaultRole& role : defaultRoles()) {
    roles.push_back(Role::fromRow({{"name", role.name},
                                   {"label", role.label},
                                   {"hierarchy_level", role.level},
                                   {"can_manage_subordinates", role.managesOthers}}));
  }
  // A row with the manage flag but no hierarchy_level.
  roles.push_back(Role::fromRow({{"name", "supervisor"}, {"can_manage_subordinates", true}}));
  struct Case {
    const char* manager;
    const char* target;
    bool targetIsOwner;
    const char* reason;  // "" when allowed
  };
  // The owner flag decides even for an admin target; an unknown target role, a manager role
  // without the manage flag and a target at the same or higher level each give their own reason,
  // the last naming the target's label.
  const Case cases[] = {
      {"admin", "cashier", false, ""},
      {"manager", "staff", false, ""},
      {"owner", "admin", true, "Store owner is protected and cannot be modified"},
      {"admin", "ghost", false, "Role information not found"},
      {"cashier", "staff", false, "Your role does not have permission to manage users"},
      {"manager", "admin", false,
       "Cannot manage users at the same or higher level (Administrator)"},
      {"manager", "manager", false,
       "Cannot manage users at the same or higher level (Store Manager)"},
      // A role row without a level is placed by its name: "supervisor" is level 0.
      {"supervisor", "staff", false,
       "Cannot manage users at the same or higher level (Staff Member)"},
  };
  for (const Case& c : cases) {
    const ManageDecision decision = canManageUser(c.manager, c.target, c.targetIsOwner, roles);
    EXPECT_EQ(decision.reason, c.reason) << c.manager << " -> " << c.target;
    EXPECT_EQ(decision.canEdit, std::string(c.reason).empty());
    EXPECT_EQ(decision.canDelete, std::string(c.reason).empty());
  }
}

TEST(ScreenTable, RedirectsKeepQueryAndFragment) {
  struct Case {
    const char* from;
    std::optional<std::string> to;
  };
  // Query and fragment pass through, except that /ecommerce consumes its section parameter and
  // /sales/sold-items rewrites view; an unlisted section falls back to the online products view.
  // Only listed paths redirect: /app maps but /app/shopping does not, and /sales is itself a
  // destination.
  const Case cases[] = {
      {"/sales/checkout", "/sales"},
      {"/sales/history?page=2#top", "/sales/transactions?page=2#top"},
      {"/sales/sold-items?view=list&day=3", "/sales/transactions?view=sold&day=3"},
      {"/inventory/", "/products"},
      {"/inventory/bulk-edit?ids=1,2", "/products/bulk-edit?ids=1,2"},
      {"/inventory/subcategories", "/categories?tab=subcategories"},
      {"/products/online#grid", "/products?view=online#grid"},
      {"/shopping?q=tea", "/orders/abandoned?q=tea"},
      {"/ecommerce", "/products?view=online"},
      {"/ecommerce?section=messaging&thread=7", "/inbox?thread=7"},
      {"/ecommerce?section=location", "/settings/shipping"},
      {"/ecommerce?section=settings", "/online-store"},
      {"/ecommerce?section=unknown", "/products?view=online"},
      {"/app", "/dashboard-redirect"},
      {"/sales", std::nullopt},
      {"/app/shopping", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merchantRedirectFor(c.from), c.to) << c.from;
  }
}

}  // namespace
}  // namespace qm
