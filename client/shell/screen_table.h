#pragma once

// The one table of the page's screens. Each area exports its screens as entries; the router,
// the guards, the side navigation, the page titles and the command palette are all built from
// the table, so a screen is added in one place:
//
//   ScreenEntry{.pattern = "/customers/:id",
//               .guard = needs(PermissionKey::VIEW_CUSTOMERS),
//               .render = [](const ui::Route& route) { return customerScreen(route); }};
//
// An entry without `render` shows the placeholder with its title until its screen is built.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/stores/route_permissions.h"
#include "shell/navigation.h"
#include "ui/router.h"
#include "ui/vnode.h"

namespace qm::shell {

// Who may open a screen.
enum class ScreenAccess {
  kPublic,    // anyone, signed in or not (sign-in screens, development screens)
  kSignedIn,  // a signed-in person; `guard` may ask for permissions on top
  kRedirect,  // never shown: `redirectTo` is opened instead
};

// Whether a screen also answers under "/app/" + its path.
enum class AppForm {
  kSame,  // also under "/app/", with the same guard (or `appGuard`)
  kNone,  // only at its own path
  kOnly,  // only under "/app/"
};

// An entry of the "Create" menu (and the palette's "New ..." action) that opens a screen.
struct CreateAction {
  std::string label;       // "Product"
  std::string to;          // the app path it opens, possibly with a query
  std::string permission;  // a PermissionKey constant the person must hold
};

// One screen of the page.
struct ScreenEntry {
  std::string pattern;  // a router pattern: "/orders/:id", "/settings/*"
  ScreenAccess access = ScreenAccess::kSignedIn;
  // What the screen demands beyond sign-in: a PermissionKey constant (needs()), any of a few,
  // or nothing (signInOnly()).
  GuardOptions guard;
  // Drawn inside the signed-in frame (every merchant screen); else on its own.
  bool inFrame = true;
  AppForm appForm = AppForm::kNone;
  std::optional<GuardOptions> appGuard;  // the guard under "/app/" when it differs
  bool wholesaleOnly = false;            // open only in a store with wholesale turned on
  // The page title; empty: named by pageTitle() from the pattern.
  std::string title;
  // The side navigation's items that lead here (a screen may have none or several, such as
  // "Transactions" and "Sold items"); the palette offers the same pages.
  std::vector<NavigationItem> navigation;
  // The "Create" menu's entry for making one of what this screen shows; none: not offered.
  std::optional<CreateAction> createAction;
  std::string redirectTo;  // for ScreenAccess::kRedirect
  // For a public screen that has nothing for some visitors (sign-in for someone signed in
  // already): the address to open instead, asked before the screen is drawn; empty: none.
  ui::Guard redirectWhen;
  // The screen; empty: the placeholder with the title.
  std::function<ui::VNode(const ui::Route&)> render;
};

// A guard asking for the single key `key`, and one demanding sign-in only.
GuardOptions needs(std::string_view key);
GuardOptions signInOnly();

// The pieces an area's entries are written with:
//
//   withAppForm(merchantScreen("/products", needs(K::VIEW_INVENTORY),
//                              {navigationItem(G::kProducts, "Products", "/products",
//                                              K::VIEW_INVENTORY)}),
//               AppForm::kNone)

// An item of the navigation group `group` (empty: the top list) named `name` with the icon
// `icon`, leading to `to`, shown to those holding `permission` (empty: to everyone who may open
// the frame).
NavigationItem navigationItem(std::string_view group, std::string name, std::string to,
                              std::string_view permission, std::string_view icon);
// `item`, dropped from the navigation of a wholesale store.
NavigationItem hiddenInWholesale(NavigationItem item);
// `item`, shown only in a store that meets `condition`.
NavigationItem shownWhen(NavigationItem item, NavigationCondition condition);

// A signed-in screen in the frame at `pattern` behind `guard`, also under "/app/" with the same
// guard, led to by `navigation` (none: reached by links only); it shows its placeholder.
ScreenEntry merchantScreen(std::string pattern, GuardOptions guard,
                           std::vector<NavigationItem> navigation);
ScreenEntry merchantScreen(std::string pattern, GuardOptions guard);
// `entry` offered in the "Create" menu as `action`.
ScreenEntry withCreateAction(ScreenEntry entry, CreateAction action);
// `entry` answering under "/app/" as `form` says.
ScreenEntry withAppForm(ScreenEntry entry, AppForm form);
// `entry` behind `appGuard` under "/app/".
ScreenEntry withAppGuard(ScreenEntry entry, GuardOptions appGuard);

// The page's screens, in navigation order. Routes are matched most specific first (fixed
// segments before ":name" before "*"), whatever the order entries were added in.
class ScreenTable {
 public:
  // Adds `entries` after those already there; an "/app/" form is added for each entry whose
  // appForm asks for it, and a signed-in entry without a title is named by pageTitle() of its
  // pattern. Throws std::invalid_argument for a pattern already in the table and for a
  // navigation item naming a group the navigation does not have; nothing of `entries` is
  // added then.
  void add(std::vector<ScreenEntry> entries);

  // Every entry with the "/app/" forms, in the order added (the "/app/" forms after all
  // top-level entries).
  const std::vector<ScreenEntry>& entries() const { return entries_; }

  // The entry whose pattern matches `path` (query and fragment ignored), most specific
  // first; nullptr when none does.
  const ScreenEntry* find(std::string_view path) const;

  // The page title of `path`: its entry's title, else pageTitle(path).
  std::string titleFor(std::string_view path) const;

 private:
  std::vector<ScreenEntry> topLevel_;
  std::vector<ScreenEntry> appForms_;
  std::vector<ScreenEntry> entries_;
};

// The patterns of `table` in the order a first-match router must try them.
std::vector<std::string> routeOrder(const ScreenTable& table);

// The address a wholesale-only `entry` sends a store without wholesale to, or nothing.
std::optional<std::string> wholesaleRedirectFor(const ScreenEntry& entry, bool storeHasWholesale,
                                                bool wholesaleForAllStores);

}  // namespace qm::shell
