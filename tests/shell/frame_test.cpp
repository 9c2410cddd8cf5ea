// The frame rendered into the in-memory document on virtual time: what each role sees, the
// palette, the shortcuts, the drawer and the placeholder screens.

#include "shell/frame.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "default_roles.h"
#include "page/app.h"
#include "runtime/event_loop.h"
#include "runtime/native/virtual_loop.h"
#include "shell/page_title.h"
#include "ui/a11y.h"
#include "ui/memory_dom.h"
#include "ui/renderer.h"

namespace qm::shell {
namespace {

using namespace ui;

using testing::kCashier;
using testing::kManager;

// Builds a full shell on the in-memory document. The virtual loop is installed as the event loop,
// history starts at /dashboard, and the router feeds the shell. The seams record the window title
// and every record search.
class FrameTest : public ::testing::Test {
 protected:
  FrameTest() {
    installEventLoop(&loop);
    renderer.setShortcuts(&shortcuts);
    shell.setScreens(merchantScreenTable());
    state.storeId = "store-1";
    state.storeName = "Corner Shop";
    seams.setWindowTitle = [this](const std::string& title) { windowTitle = title; };
    // Forwards to a coroutine that receives the fixture pointer, so each test's searches and
    // searchFails decide the result.
    seams.searchRecords = [this](std::string storeId, std::string term) {
      return recordSearch(this, std::move(storeId), std::move(term));
    };
  }
  ~FrameTest() override { installEventLoop(nullptr); }

  // Parameters taken by value live in the coroutine frame. The search is recorded before the
  // failure check, so a failing search still appears in searches; otherwise it returns one order
  // row.
  static Task<RecordRows> recordSearch(FrameTest* test, std::string storeId, std::string term) {
    test->searches.push_back(storeId + ":" + term);
    if (test->searchFails) throw std::runtime_error("The records could not be read");
    RecordRows rows;
    rows.orders =
        nlohmann::json::parse(R"([{"id":"o1","order_number":"ORD-1","customer_name":"Ada Obi"}])");
    co_return rows;
  }

  // Seams are handed to the shell here, not in the constructor, so a test can set openStorefront
  // or startBackgroundWork before calling show. Every route renders the frame around a page search
  // field and a placeholder titled after the current path.
  void show(std::vector<std::string> permissions, std::string path = "/dashboard") {
    state.permissions = PermissionSet(std::move(permissions));
    shell.setSeams(seams);
    router.add("/*", [this](const Route&) {
      return shell.frame(
          state,
          fragment({input({ref(pageSearch), attr("type", "search"), ariaLabel("Search this page")}),
                    placeholderScreen(pageTitle(router.current().path))}));
    });
    // The starting path is set before the router starts, so the first screen shown is the one
    // asked for.
    history.replace(path);
    router.start();
    renderer.render(routerView(router));
    settle();
    shell.setPageSearch(&pageSearch);
  }
  // runUntilIdle runs ready work but never moves virtual time; debounces and key sequences need
  // loop.advanceBy.
  void settle() { loop.runUntilIdle(); }

  // The names of the links inside the element labelled `navigationLabel`, in order.
  std::vector<std::string> linksIn(std::string_view navigationLabel) {
    settle();
    const DomNode navigation =
        dom.query("nav[aria-label=\"" + std::string(navigationLabel) + "\"]");
    std::vector<std::string> names;
    for (DomNode link : dom.queryAll("a")) {
      if (navigation && contains(dom, navigation, link))
        names.push_back(dom.attribute(link, "title").value_or("?"));
    }
    return names;
  }
  // One value per matching node in document order, with "" where the attribute is absent.
  std::vector<std::string> attributeValues(std::string_view selector, std::string_view name) {
    settle();
    std::vector<std::string> values;
    for (DomNode node : dom.queryAll(selector))
      values.push_back(dom.attribute(node, name).value_or(""));
    return values;
  }
  void pressKey(std::string_view key, KeyModifiers modifiers = {}) {
    // The key is pressed on node 0 rather than on a chosen element, then the loop is settled.
    dom.press(0, key, modifiers);
    settle();
  }
  DomNode paletteField() { return dom.byRole("searchbox", "Search pages, records and actions"); }

  VirtualLoop loop;
  MemoryDom dom;
  MemoryHistory history{RoutingForm::kPath, "/dashboard"};
  Router router{history};
  ShortcutRegistry shortcuts;
  Shell shell{router, shortcuts};
  ShellSeams seams;
  ShellState state;
  ElementRef pageSearch;
  std::string windowTitle;
  std::vector<std::string> searches;
  bool searchFails = false;
  Renderer renderer{dom, loop};  // last: its screens unsubscribe from the router as it goes
};

// The cashier's permissions yield nine main links in four groups, all in the one Commerce section;
// the bottom bar keeps four of them.
TEST_F(FrameTest, CashierSeesExactlyTheSellingEntries) {
  show(kCashier, "/sales");
  EXPECT_EQ(linksIn("Main navigation"),
            (std::vector<std::string>{"Gift Cards", "Register", "Transactions", "Sold items",
                                      "Orders", "Returns", "Products", "Code pools", "Customers"}));
  EXPECT_EQ(attributeValues("div.qm-shell__group", "data-group"),
            (std::vector<std::string>{"Sell", "Orders", "Products", "Customers"}));
  EXPECT_EQ(attributeValues("div.qm-shell__section", "data-section"),
            std::vector<std::string>{"Commerce"});
  EXPECT_EQ(linksIn("Bottom navigation"),
            (std::vector<std::string>{"Gift Cards", "Register", "Transactions", "Orders"}));
}

TEST_F(FrameTest, ManagerAndOwnerSeeTheirGroups) {
  // The manager gets nine groups and 33 links: Accounting is absent, and Subcategories appears
  // once.
  show(kManager);
  EXPECT_EQ(attributeValues("div.qm-shell__group", "data-group"),
            (std::vector<std::string>{"Sell", "Orders", "Products", "Customers", "Marketing",
                                      "Finance", "Insights", "Team", "Settings"}));
  auto names = linksIn("Main navigation");
  EXPECT_EQ(names.size(), 33u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Accounting"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Subcategories"), 1);

  // Switching to "all" adds the Grow and Store sections, with Lead forms and Webhooks among the
  // links.
  state.permissions = PermissionSet({"all"});
  router.navigate("/dashboard");  // a new frame state arrives with the next screen
  EXPECT_EQ(attributeValues("div.qm-shell__section", "data-section"),
            (std::vector<std::string>{"Commerce", "Grow", "Store"}));
  names = linksIn("Main navigation");
  EXPECT_EQ(std::count(names.begin(), names.end(), "Lead forms"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Webhooks"), 1);
}

// The window title is "<screen> · <store name>". Clicking the Reports link changes history, the
// title and the link marked aria-current="page".
TEST_F(FrameTest, PlaceholderAndWindowTitleNameTheScreen) {
  show(kManager, "/gift-cards");
  EXPECT_NE(dom.byText("Gift Cards is not available yet. This screen is still being built; "
                       "everything else in the navigation keeps working."),
            0u);
  EXPECT_EQ(windowTitle, "Gift Cards · Corner Shop");
  dom.click(dom.query("a[title=\"Reports\"]"));
  settle();
  EXPECT_EQ(history.current(), "/reports");
  EXPECT_EQ(windowTitle, "Reports · Corner Shop");
  EXPECT_EQ(dom.attribute(dom.query("a[title=\"Reports\"]"), "aria-current"), "page");
}

TEST_F(FrameTest, ARouteChangeFocusesThePageHeading) {
  show(kManager, "/gift-cards");
  const DomNode heading = dom.query("h1.qm-shell__title");
  // tabindex -1 lets script focus the heading without adding it to the Tab order.
  EXPECT_EQ(dom.attribute(heading, "tabindex"), "-1");
  dom.click(dom.query("a[title=\"Reports\"]"));
  settle();
  // The heading is looked up again, because the new screen may render a new node.
  EXPECT_EQ(dom.activeElement(), dom.query("h1.qm-shell__title"));
  EXPECT_EQ(dom.textContent(dom.activeElement()), "Reports");
}

// Each icon slot holds an SVG and no text. The path in dot marks the fallback icon, which is
// allowed only on sub-links and links to a ?section= page.
TEST_F(FrameTest, NavigationAndBellShowIconsNotLetters) {
  show({"all"}, "/dashboard");
  const auto icons = dom.queryAll(".qm-shell__icon");
  ASSERT_FALSE(icons.empty());
  for (DomNode place : icons) {
    const std::string html = dom.outerHtml(place);
    EXPECT_EQ(dom.textContent(place), "") << html;
    EXPECT_NE(html.find("<svg"), std::string::npos) << html;
  }
  // Every screen of the navigation has an icon of its own; only sub-links and integration
  // sections show the dot.
  const std::string dot = "M8 12a4 4 0 1 0 8 0a4 4 0 1 0 -8 0";
  for (DomNode link : dom.queryAll("a.qm-shell__link")) {
    const std::string html = dom.outerHtml(link);
    if (html.find("qm-shell__link--sub") != std::string::npos ||
        html.find("?section=") != std::string::npos) {
      continue;
    }
    EXPECT_EQ(html.find(dot), std::string::npos) << html;
  }
  const DomNode bell = dom.byRole("button", "Notifications");
  ASSERT_NE(bell, 0u);
  EXPECT_EQ(dom.textContent(bell), "") << "the bell must be drawn, not written";
  EXPECT_NE(dom.outerHtml(bell).find("<svg"), std::string::npos);
}

// Ctrl+K opens the palette with focus in its field, and "gift" lists Gift Cards first. Ctrl+K
// closes it even from inside the field, and Meta+K reopens it empty. Choosing New sale goes to
// /sales and closes the palette.
TEST_F(FrameTest, PaletteFindsPagesAndActionsByTyping) {
  show(kManager);
  pressKey("k", {.ctrl = true});
  ASSERT_NE(paletteField(), 0u);
  EXPECT_EQ(dom.activeElement(), paletteField());
  dom.type(paletteField(), "gift");
  settle();
  const auto entries = dom.queryAll("button.qm-palette__entry");
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(dom.textContent(entries.front()), "Gift Cards");

  dom.type(paletteField(), "x");  // "giftx"
  settle();
  EXPECT_NE(dom.byText("Nothing matches that. Try another word."), 0u);

  pressKey("k", {.ctrl = true});  // closes, even from inside the field
  EXPECT_EQ(paletteField(), 0u);
  pressKey("k", {.meta = true});
  ASSERT_NE(paletteField(), 0u);
  EXPECT_EQ(dom.value(paletteField()), "");  // the query went with the closed palette
  dom.type(paletteField(), "new sa");
  settle();
  dom.click(dom.byText("New sale"));
  settle();
  EXPECT_EQ(history.current(), "/sales");
  EXPECT_EQ(paletteField(), 0u);
}

// Record search waits for a pause and at least two characters. "a" alone finds nothing even after
// 400 ms. "ad" is not searched after 200 ms but is after 260, with the store id passed along. When
// the search fails, its message shows under a heading instead of results.
TEST_F(FrameTest, PaletteSearchesRecordsAfterAPauseWithTwoCharacters) {
  show(kManager);
  dom.click(dom.byRole("button", "Search pages, records and actions"));
  settle();
  dom.type(paletteField(), "a");
  loop.advanceBy(400);
  settle();
  EXPECT_TRUE(searches.empty());  // one character searches nothing
  dom.type(paletteField(), "d");
  loop.advanceBy(200);
  settle();
  EXPECT_TRUE(searches.empty());
  loop.advanceBy(60);
  settle();
  EXPECT_EQ(searches, std::vector<std::string>{"store-1:ad"});
  EXPECT_NE(dom.byText("Order ORD-1"), 0u);
  EXPECT_NE(dom.byText("Ada Obi"), 0u);

  searchFails = true;
  dom.type(paletteField(), "a");
  loop.advanceBy(250);
  settle();
  EXPECT_NE(dom.byText("Could not search your records"), 0u);
  EXPECT_NE(dom.byText("The records could not be read"), 0u);
}

// g then p within 500 ms goes to /products, but g then o after 1001 ms does nothing. c opens the
// Create menu, and Escape on one of its items closes it. / focuses the page search, after which
// the same keys are plain typing.
TEST_F(FrameTest, ShortcutsOpenWhatTheyShouldAndNothingInATextField) {
  show(kManager);
  pressKey("g");
  loop.advanceBy(500);
  pressKey("p");
  EXPECT_EQ(history.current(), "/products");

  pressKey("g");
  loop.advanceBy(1001);
  pressKey("o");
  EXPECT_EQ(history.current(), "/products");  // too late

  pressKey("c");
  EXPECT_NE(dom.byRole("menu", "Create"), 0u);
  dom.press(dom.byRole("menuitem", "Sale"), "Escape");
  settle();
  EXPECT_EQ(dom.byRole("menu", "Create"), 0u);

  pressKey("/");
  EXPECT_EQ(dom.activeElement(), pageSearch.node);
  // Typed into the page's search field, the same keys are text.
  for (const char* key : {"g", "c", "/"}) pressKey(key);
  EXPECT_EQ(dom.byRole("menu", "Create"), 0u);
  EXPECT_EQ(history.current(), "/products");
}

// The cashier's Create menu lists Sale, Return and Storefront. Return goes to /returns/new, and
// Storefront calls the openStorefront seam.
TEST_F(FrameTest, CreateMenuListsAllowedEntriesAndOpensThem) {
  bool storefrontOpened = false;
  seams.openStorefront = [&storefrontOpened] { storefrontOpened = true; };
  show(kCashier, "/sales");
  dom.click(dom.byRole("button", "Create"));
  settle();
  std::vector<std::string> labels;
  for (DomNode item : dom.allByRole("menuitem")) labels.push_back(dom.textContent(item));
  EXPECT_EQ(labels, (std::vector<std::string>{"Sale", "Return", "Storefront"}));
  dom.click(dom.byRole("menuitem", "Return"));
  settle();
  EXPECT_EQ(history.current(), "/returns/new");
  dom.click(dom.byRole("button", "Create"));
  settle();
  dom.click(dom.byRole("menuitem", "Storefront"));
  EXPECT_TRUE(storefrontOpened);
}

// Open navigation and More both open the drawer; Escape closes it, and so does a route change.
TEST_F(FrameTest, DrawerClosesOnEscapeAndOnRouteChange) {
  show(kCashier, "/sales");
  dom.click(dom.byRole("button", "Open navigation"));
  settle();
  ASSERT_NE(dom.query("nav[aria-label=\"Drawer navigation\"]"), 0u);
  pressKey("Escape");
  EXPECT_EQ(dom.query("nav[aria-label=\"Drawer navigation\"]"), 0u);

  dom.click(dom.byRole("button", "More"));
  settle();
  const auto drawerLinks = linksIn("Drawer navigation");
  ASSERT_FALSE(drawerLinks.empty());
  EXPECT_EQ(drawerLinks.front(), "Gift Cards");
  router.navigate("/customers");
  settle();
  EXPECT_EQ(dom.query("nav[aria-label=\"Drawer navigation\"]"), 0u);
}

// The collapsed state belongs to the shell, not the screen, so it survives navigation and the
// toggle then offers to expand.
TEST_F(FrameTest, CollapsedNavigationStaysCollapsedAcrossScreens) {
  show(kCashier, "/sales");
  dom.click(dom.byRole("button", "Collapse navigation"));
  settle();
  router.navigate("/customers");
  settle();
  EXPECT_NE(dom.query("div.qm-shell--collapsed"), 0u);
  EXPECT_NE(dom.byRole("button", "Expand navigation"), 0u);
}

// The page's background work (the accounting worker) starts with the first signed-in frame and
// keeps running whatever the screens do: frames come and go, the work keeps its rhythm.
TEST_F(FrameTest, BackgroundWorkStartsOnceWithTheFirstFrameAndStays) {
  // The weak_ptr watches the handle without keeping it alive, so it expires only if the shell
  // drops it.
  int starts = 0;
  std::weak_ptr<void> work;
  seams.startBackgroundWork = [&starts, &work]() -> std::shared_ptr<void> {
    ++starts;
    auto started = std::make_shared<int>(0);
    work = started;
    return started;
  };
  EXPECT_FALSE(shell.backgroundWorkStarted());
  show(kCashier, "/sales");
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(shell.backgroundWorkStarted());
  router.navigate("/customers");
  settle();
  // Replacing the whole view with an empty div and then rendering the router again neither
  // restarts the work nor releases its handle.
  renderer.render(div({}, {}));
  settle();
  renderer.render(routerView(router));
  settle();
  EXPECT_EQ(starts, 1);
  EXPECT_FALSE(work.expired());
}

}  // namespace
}  // namespace qm::shell
