// Every route the page registers, walked through the one screen table, and the screens whose
// guard or landing rule matters most, on a page whose person comes from the local copies (no
// backend is reached).

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/platform.h"
#include "page/app.h"
#include "support/local_copies_page.h"

namespace qm {
namespace {

using ui::RoutingForm;

constexpr const char* kPrinterScreen = "printer settings drawn";

// The entry registered at exactly `pattern`, or nullptr.
const shell::ScreenEntry* entryAt(const shell::ScreenTable& table, const std::string& pattern) {
  for (const shell::ScreenEntry& entry : table.entries()) {
    if (entry.pattern == pattern) return &entry;
  }
  return nullptr;
}

// The page's router and frame over the real screen table, opened at `path` once `writeCopies`
// has written the local copies the person and stores start from.
struct Page : testing::LocalCopiesPage {
  Page(std::string path, const std::function<void()>& writeCopies)
      : LocalCopiesPage(RoutingForm::kHash, std::move(path), writeCopies) {
    addPageRoutes(router, frame, table);
    // Without the person's copies the session check ends at once, signed out.
    if (!auth.state().user) auth.start();
    open(ui::routerView(router));
  }
  ~Page() { close(); }  // the view draws the frame and the table's screens

  ui::ShortcutRegistry shortcuts;
  shell::Shell frame{router, shortcuts};
  shell::ScreenTable table = pageScreenTable(
      router, shortcuts, {.printerSettings = [] { return ui::div({}, kPrinterScreen); }});
};

void signedOut() {}

// A cashier of the default role in their one store.
void cashierCopies() {
  testing::keepCopies({{"id", "u-1"},
                       {"email", "cash@example.test"},
                       {"role", "cashier"},
                       {"permissions", {"create_sales", "view_sales"}},
                       {"store_id", "other"}},
                      {testing::storeRow("s-1", "Corner", "CORNER", "o-1")});
}

TEST(PageRoutes, EveryRouteComesFromTheTableWithAGuardAndATitle) {
  Page page("/login", signedOut);
  // Screens anyone may open: signing in and the development screens. Every other screen
  // demands sign-in.
  const std::set<std::string> open = {"/",
                                      "/login",
                                      "/forgot-password",
                                      "/reset-password",
                                      "/register/owner",
                                      "/join",
                                      "/dashboard-redirect",
                                      "/dev/platform",
                                      "/dev/session-check",
                                      "/dev/gallery",
                                      "/dev/printer"};
  const std::vector<std::string> patterns = page.router.patterns();
  ASSERT_EQ(patterns.size(), page.table.entries().size());
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern);
    const shell::ScreenEntry* entry = entryAt(page.table, pattern);
    ASSERT_NE(entry, nullptr) << "a route outside the screen table has no guard";
    switch (entry->access) {
      case shell::ScreenAccess::kPublic:
        EXPECT_TRUE(open.count(pattern)) << "a screen open to signed-out visitors";
        EXPECT_FALSE(entry->title.empty());
        break;
      case shell::ScreenAccess::kSignedIn:
        EXPECT_FALSE(open.count(pattern));
        EXPECT_FALSE(entry->title.empty());
        break;
      case shell::ScreenAccess::kRedirect:
        EXPECT_FALSE(entry->redirectTo.empty());
        break;
    }
  }
  EXPECT_EQ(entryAt(page.table, "/settings/printer")->guard.permission, "view_settings");
}

TEST(PageRoutes, PrinterSettingsAskForTheirPermission) {
  {
    Page page("/settings/printer", signedOut);
    EXPECT_EQ(page.history.current(), "/login?redirect=%2Fsettings%2Fprinter");
    EXPECT_FALSE(page.shows(kPrinterScreen));
  }
  {
    Page page("/settings/printer", cashierCopies);
    EXPECT_TRUE(page.shows("Access denied")) << page.text();
    EXPECT_FALSE(page.shows(kPrinterScreen));
  }
  {
    Page page("/sales", cashierCopies);
    EXPECT_TRUE(page.shows("Sales is not available yet.")) << page.text();
  }
}

TEST(PageRoutes, TheStartFollowsTheLandingTable) {
  struct Case {
    bool hostBridge;
    void (*copies)();
    const char* expected;  // the address "/" ends at
  };
  const Case cases[] = {
      {true, signedOut, "/login"},
      {false, signedOut, "/"},
      {true, cashierCopies, "/sales"},
      {false, cashierCopies, "/sales"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hostBridge ? "desktop host, " : "browser, ") +
                 (c.copies == signedOut ? "signed out" : "signed in"));
    installPlatformEnvironmentReader(
        [&c] { return PlatformEnvironment{.hasWindow = true, .hostBridgeObject = c.hostBridge}; });
    Page page("/", c.copies);
    EXPECT_EQ(page.history.current(), c.expected);
    if (c.hostBridge && c.copies == signedOut) {
      EXPECT_NE(page.dom.query("[data-screen=login]"), 0u) << page.text();
    }
    if (!c.hostBridge && c.copies == signedOut) {
      EXPECT_NE(page.dom.query("[data-screen=landing]"), 0u) << page.text();
      EXPECT_TRUE(page.shows("Sign in"));
    }
    installPlatformEnvironmentReader(nullptr);
  }
}

TEST(PageRoutes, AnUnknownAddressShowsNotFound) {
  Page page("/no/such/screen", signedOut);
  EXPECT_TRUE(page.shows("Page not found"));
}

}  // namespace
}  // namespace qm
