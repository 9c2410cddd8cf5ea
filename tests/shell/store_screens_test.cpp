// The route guard and the store switcher rendered into the in-memory document, on a page whose
// person and stores come from the local copies (no backend is reached).

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "page/app.h"
#include "shell/route_guard.h"
#include "shell/store_switcher.h"
#include "support/local_copies_page.h"

namespace qm {
namespace {

using ui::RoutingForm;

// Shared by the user rows and the stores' owner_id, so a store counts as the person's own when the
// two match.
constexpr const char* kPersonId = "u-1";

using testing::keepCopies;
using testing::storeRow;

// A page with the merchant screens behind their guards and the store switcher, opened at `path`
// after `writeCopies` has written the local copies it starts from.
struct MerchantPage : testing::LocalCopiesPage {
  // Each screen of the merchant table gets a route that draws a marker div inside routeGuard, with
  // the screen's pattern in data-screen. Tests then query "[data-screen]" to see whether the guard
  // let the screen through. The route lambda captures `screen` and the inner lambda captures
  // `shown`, both by value, so neither depends on the loop variable after the loop ends.
  MerchantPage(std::string path, const std::function<void()>& writeCopies)
      : LocalCopiesPage(RoutingForm::kPath, std::move(path), writeCopies) {
    for (const shell::ScreenEntry& screen : merchantScreenTable().entries()) {
      router.add(screen.pattern, [this, screen](const ui::Route&) {
        const std::string shown = screen.pattern;
        return routeGuard(router, screen.guard,
                          [shown] { return ui::div({ui::attr("data-screen", shown)}, shown); });
      });
    }
    // Gives sign-in redirects a screen to land on; the tests check for its "Sign in" text.
    router.add("/login", [](const ui::Route&) {
      return ui::div({ui::attr("data-screen", "login")}, "Sign in");
    });
    // The store switcher is drawn above the router view in one fragment, so both are present on
    // every screen.
    open(ui::fragment({storeSwitcher(), ui::routerView(router)}));
  }
};

// A person without a role in the active store: the users row's own list applies.
std::function<void()> staffCopies(std::vector<std::string> permissions) {
  // The permissions are captured by value, because the returned function runs later, inside the
  // LocalCopiesPage constructor.
  return [permissions] {
    keepCopies({{"id", kPersonId},
                {"email", "ann@example.test"},
                {"role", "cashier"},
                {"permissions", permissions},
                {"store_id", "other"}},
               {storeRow("s-1", "Corner", "CORNER", "someone-else")});
  };
}

// The owner of two stores.
std::function<void()> ownerCopies() {
  // Both stores name kPersonId as owner, and the first one, s-1, becomes the active store.
  return [] {
    keepCopies({{"id", kPersonId}, {"email", "ann@example.test"}, {"role", "owner"}},
               {storeRow("s-1", "Corner", "CORNER", kPersonId),
                storeRow("s-2", "Harbour Kiosk", "KIOSK1", kPersonId)});
  };
}

// Each case builds its own page, so one case's copies and history never reach the next. A refusal
// shows "Access denied" and no marker; "/profile" opens even with an empty list.
TEST(RouteGuardScreen, GuardsFollowThePersonsPermissions) {
  struct Case {
    const char* path;
    std::vector<std::string> permissions;
    bool allowed;
  };
  const Case cases[] = {
      {"/sales", {"create_sales"}, true},         {"/orders/7", {"view_sales"}, true},
      {"/dashboard", {"create_sales"}, false},    {"/analytics", {"view_reports"}, false},
      {"/app/analytics", {"view_reports"}, true}, {"/profile", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MerchantPage page(c.path, staffCopies(c.permissions));
    // query() returns 0 when nothing matches, so a non-zero result means a screen was drawn.
    EXPECT_EQ(page.dom.query("[data-screen]") != 0u, c.allowed) << page.text();
    EXPECT_EQ(page.shows("Access denied"), !c.allowed) << page.text();
  }
}

// The owner copies carry no permissions list, yet each of these paths draws its screen.
TEST(RouteGuardScreen, OwnerOpensEveryScreen) {
  for (const char* path : {"/dashboard", "/app/business-health", "/settings/receipts", "/users"}) {
    SCOPED_TRACE(path);
    MerchantPage page(path, ownerCopies());
    EXPECT_NE(page.dom.query("[data-screen]"), 0u) << page.text();
  }
}

// The history starts at "/sales", and navigating to "/reports" adds a second entry that is
// refused. "Go to Sales" replaces that entry rather than pushing one, so the length stays 2. "Go
// back" returns to "/sales" as well.
TEST(RouteGuardScreen, RefusalDialogGoesToSalesOrBack) {
  MerchantPage page("/sales", staffCopies({"create_sales"}));
  page.router.navigate("/reports");
  page.settle();
  ASSERT_TRUE(page.shows("You don't have permission to view this page in the current store."));
  page.click("Go to Sales");
  EXPECT_EQ(page.history.current(), "/sales");
  EXPECT_EQ(page.history.length(), 2u) << "the refused entry was replaced";

  page.router.navigate("/reports");
  page.settle();
  page.click("Go back");
  EXPECT_EQ(page.history.current(), "/sales");
}

// A guard rendered directly with showMessage draws a message panel in place of the dialog, and its
// guarded child is never drawn.
TEST(RouteGuardScreen, MessagePanelInsteadOfTheDialog) {
  MerchantPage page("/sales", staffCopies({"create_sales"}));
  page.renderer.render(routeGuard(page.router, {.permission = "view_users", .showMessage = true},
                                  [] { return ui::div({}, "staff list"); }));
  page.settle();
  EXPECT_TRUE(page.shows("Access denied"));
  EXPECT_TRUE(
      page.shows("Please contact your store administrator if you believe this is an error."));
  EXPECT_FALSE(page.shows("staff list"));
}

// No copies are written, so the page shows the checking text until auth.start(). The redirect
// carries the URL-encoded path and query, and the length of 1 shows the start entry was replaced.
TEST(RouteGuardScreen, SignedOutGoesToSignInWithTheAddress) {
  MerchantPage page("/dashboard?tab=1", [] {});
  EXPECT_TRUE(page.shows("Checking authentication..."));
  page.auth.start();  // no "user" copy: the check ends at once, signed out
  page.settle();
  EXPECT_EQ(page.history.current(), "/login?redirect=%2Fdashboard%3Ftab%3D1");
  EXPECT_EQ(page.history.length(), 1u);
}

// The navigator sends auth's own navigation through router.replace into the same in-memory
// history. validateSession is run to completion on the page's loop before the page settles.
TEST(RouteGuardScreen, ASignOutOnItsWayToSignInIsNotSentThereAgain) {
  MerchantPage page("/dashboard", ownerCopies());
  ASSERT_TRUE(page.shows("/dashboard"));
  page.auth.setNavigator([&page](const std::string& path, bool) { page.router.replace(path); });
  // No session behind the copies: the check finds it lost and goes to "/login" itself, while
  // the guard of the screen being left still sees the sign-out.
  runTask(page.runtime.loop, page.auth.validateSession());
  page.settle();
  EXPECT_EQ(page.history.current(), "/login");
  EXPECT_TRUE(page.shows("Sign in"));
}

// The count badge reads 2. Opening the dialog shows the business type "corner_shop" with a space.
// Three Backspaces clear "zzz" before "kiosk1" is typed, and "kiosk1" matches only the code
// KIOSK1, with case ignored. Clicking the first entry left makes s-2 active, stores it under
// kCurrentStoreKey and closes the dialog.
TEST(StoreSwitcherScreen, ListsSearchesAndSwitches) {
  MerchantPage page("/profile", ownerCopies());
  EXPECT_TRUE(page.shows("Corner"));
  EXPECT_NE(page.dom.query("[data-count=stores]"), 0u);
  EXPECT_EQ(page.dom.textContent(page.dom.query("[data-count=stores]")), "2");

  page.dom.click(page.dom.query(".qm-store-switcher"));
  page.settle();
  EXPECT_TRUE(page.shows("Switch store"));
  EXPECT_TRUE(page.shows("Select a store to switch to or manage your stores"));
  EXPECT_TRUE(page.shows("Switch Store (2)"));
  EXPECT_TRUE(page.shows("Code: KIOSK1"));
  EXPECT_TRUE(page.shows("corner shop")) << "business type with spaces";

  const ui::DomNode search = page.dom.query("input[type=search]");
  page.dom.type(search, "zzz");
  page.settle();
  EXPECT_TRUE(page.shows("No stores match your search"));
  for (int i = 0; i < 3; ++i) page.dom.press(search, "Backspace");
  page.dom.type(search, "kiosk1");
  page.settle();
  EXPECT_FALSE(page.shows("No stores match your search"));
  EXPECT_EQ(
      page.dom.textContent(page.dom.query(".qm-store-switcher__entry")).rfind("Harbour Kiosk", 0),
      0u)
      << "the kiosk is the first entry left";

  page.dom.click(page.dom.query(".qm-store-switcher__entry"));
  page.settle();
  EXPECT_EQ(page.stores.activeStore().storeId, "s-2");
  EXPECT_EQ(readLocalKey(kCurrentStoreKey), "s-2");
  EXPECT_FALSE(page.shows("Switch Store (2)")) << "the dialog closed";
}

// With one store there is no count badge. The advice in the dialog depends on whether the person
// owns that store.
TEST(StoreSwitcherScreen, OneStoreExplainsHowToGetMore) {
  struct Case {
    std::string ownerId;
    const char* advice;
  };
  const Case cases[] = {
      {kPersonId, "Create additional stores or get invited to others to see them here."},
      {"someone-else", "Ask a store owner to create additional stores or get invited to others."},
  };
  for (const Case& c : cases) {
    MerchantPage page("/profile", [&c] {
      keepCopies({{"id", kPersonId}, {"email", "ann@example.test"}},
                 {storeRow("s-1", "Corner", "CORNER", c.ownerId)});
    });
    EXPECT_EQ(page.dom.query("[data-count=stores]"), 0u) << "no count for one store";
    page.dom.click(page.dom.query(".qm-store-switcher"));
    page.settle();
    EXPECT_TRUE(page.shows("Single Store Setup"));
    EXPECT_TRUE(page.shows(std::string("You currently have access to one store. ") + c.advice));
  }
}

// With no copies, the button shows the loading text until the provider starts. After start and
// kStartRefreshDelayMs of loop time it reads "Select Store".
TEST(StoreSwitcherScreen, ButtonSaysWhatItKnows) {
  MerchantPage page("/profile", [] {});
  EXPECT_TRUE(page.shows("Loading stores...")) << "before the first load";
  page.stores.start();
  page.runtime.loop.advanceBy(kStartRefreshDelayMs);
  page.settle();
  EXPECT_TRUE(page.shows("Select Store")) << "no one signed in: nothing to load";
}

}  // namespace
}  // namespace qm
