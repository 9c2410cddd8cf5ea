// Routing: pattern matching, query parsing, guards and redirects, the
// not-found screen, hash and path forms, links and the router view.

#include "ui/router.h"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "manual_loop.h"
#include "ui/memory_dom.h"
#include "ui/renderer.h"

namespace qm::ui {
namespace {

using testing::ManualLoop;
using Params = std::map<std::string, std::string>;

// One pattern check: expected holds the captured parameters on a match, or nullopt when the path
// must not match.
struct PatternCase {
  const char* pattern;
  const char* path;
  std::optional<Params> expected;
};

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, Matches) {
  // Optionals compare equal only when both are empty or both hold equal maps, so a wrong match, a
  // wrong miss and wrong parameters all fail.
  EXPECT_EQ(matchPattern(GetParam().pattern, GetParam().path), GetParam().expected);
}

// The cases show the rules: a trailing slash still matches, a missing or extra segment does not,
// :name captures one segment and decodes it (a%20b gives "a b"), and * captures the decoded rest
// of the path (b%2Fc gives b/c), or "" when nothing follows.
INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternTest,
    ::testing::Values(PatternCase{"/", "/", Params{}}, PatternCase{"/sales", "/sales", Params{}},
                      PatternCase{"/sales", "/sales/", Params{}},
                      PatternCase{"/sales", "/sale", std::nullopt},
                      PatternCase{"/sales", "/sales/7", std::nullopt},
                      PatternCase{"/sales/:id", "/sales/7", Params{{"id", "7"}}},
                      PatternCase{"/sales/:id", "/sales", std::nullopt},
                      PatternCase{"/sales/:id", "/sales/a%20b", Params{{"id", "a b"}}},
                      PatternCase{"/s/:store/sales/:id", "/s/3/sales/9",
                                  Params{{"store", "3"}, {"id", "9"}}},
                      PatternCase{"/files/*", "/files/a/b%2Fc", Params{{"*", "a/b/c"}}},
                      PatternCase{"/files/*", "/files", Params{{"*", ""}}}));

TEST(QueryTest, ParsesAndDecodes) {
  // A repeated name keeps its last value (a is 2), + and %20 both give a space, a name with no =
  // gets "", the pair with an empty name and the empty pair between && are skipped, and the
  // malformed escape %zz is kept as written.
  EXPECT_EQ(parseQuery("?a=1&b=x%20y&c=one+two&flag&=skip&a=2&&bad=%zz"),
            (Params{{"a", "2"}, {"b", "x y"}, {"c", "one two"}, {"flag", ""}, {"bad", "%zz"}}));
  EXPECT_TRUE(parseQuery("").empty());
  // Space, slash and each UTF-8 byte of ç are percent-encoded; plain letters are not.
  EXPECT_EQ(percentEncode("a b/ç"), "a%20b%2F%C3%A7");
  // Encoding then decoding gives back the input, including ? and &.
  EXPECT_EQ(percentDecode(percentEncode("a b/ç?&"), false), "a b/ç?&");
}

// A URL and the app path the given routing form reads from it.
struct UrlCase {
  RoutingForm form;
  const char* url;
  const char* path;
};

class UrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlTest, ReadsTheAppPath) {
  EXPECT_EQ(fromUrl(GetParam().form, GetParam().url), GetParam().path);
}

// Hash form takes what follows #, adds a leading slash when missing and gives "/" for no hash or
// an empty one; path form drops scheme, host and #fragment, keeps the query, and gives "/" when
// there is no path.
INSTANTIATE_TEST_SUITE_P(
    Urls, UrlTest,
    ::testing::Values(UrlCase{RoutingForm::kHash, "#/sales/7?x=1", "/sales/7?x=1"},
                      UrlCase{RoutingForm::kHash, "app://localhost/index.html#/a", "/a"},
                      UrlCase{RoutingForm::kHash, "", "/"}, UrlCase{RoutingForm::kHash, "#", "/"},
                      UrlCase{RoutingForm::kHash, "#sales", "/sales"},
                      UrlCase{RoutingForm::kPath, "/sales/7?x=1", "/sales/7?x=1"},
                      UrlCase{RoutingForm::kPath, "http://127.0.0.1:8080/a/b?c=d#frag", "/a/b?c=d"},
                      UrlCase{RoutingForm::kPath, "http://127.0.0.1:8080", "/"},
                      UrlCase{RoutingForm::kPath, "", "/"}));

// Fixture holding a shared route table; each test builds its own MemoryHistory and Router and
// calls start() after addRoutes.
class RouterTest : public ::testing::Test {
 protected:
  void addRoutes(Router& router) {
    router.add("/", [](const Route&) { return h1({}, "Home"); });
    // Shows the id parameter and the optional tab query value, with "-" when tab is absent.
    router.add("/sales/:id", [](const Route& route) {
      return h1({}, "Sale " + route.params.at("id") + " " +
                        (route.query.count("tab") ? route.query.at("tab") : std::string("-")));
    });
    // The third argument is a guard: nullopt lets the route show, a string names the path to go to
    // instead.
    router.add(
        "/admin", [](const Route&) { return h1({}, "Admin"); },
        [this](const Route&) -> std::optional<std::string> {
          if (signedIn_) return std::nullopt;
          return "/sign-in?next=/admin";
        });
    router.add("/sign-in",
               [](const Route& route) { return h1({}, "Sign in " + route.query.at("next")); });
    // Screen for any path no pattern matches; route.path is the path that was asked for.
    router.setNotFound([](const Route& route) { return h1({}, "Nothing at " + route.path); });
  }

  // Text of the first h1, which every screen here renders.
  std::string heading() const { return dom_.textContent(dom_.query("h1")); }

  // Read by the admin guard; a test flips it to let /admin through.
  bool signedIn_ = false;
  MemoryDom dom_;
  ManualLoop loop_;
};

TEST_F(RouterTest, ShowsTheMatchingScreenAndFollowsNavigation) {
  MemoryHistory history(RoutingForm::kPath, "/sales/12?tab=lines");
  Router router(history);
  addRoutes(router);
  router.start();
  Renderer renderer(dom_, loop_);
  renderer.render(div({}, {routerView(router)}));
  EXPECT_EQ(heading(), "Sale 12 lines");
  EXPECT_EQ(router.current().pattern, "/sales/:id");

  router.navigate("/");
  // The view updates on a frame, so the loop must run before the heading changes.
  loop_.runFrames();
  EXPECT_EQ(heading(), "Home");
  // The starting URL plus the entry for /.
  EXPECT_EQ(history.length(), 2u);

  // Going back returns to the sale entry with its tab query intact.
  router.back();
  loop_.runFrames();
  EXPECT_EQ(heading(), "Sale 12 lines");
}

TEST_F(RouterTest, NotFoundScreenForUnknownPaths) {
  MemoryHistory history(RoutingForm::kPath, "/nowhere/at/all");
  Router router(history);
  addRoutes(router);
  router.start();
  // An empty pattern marks the not-found route.
  EXPECT_TRUE(router.current().pattern.empty());
  Renderer renderer(dom_, loop_);
  renderer.render(routerView(router));
  EXPECT_EQ(heading(), "Nothing at /nowhere/at/all");
}

TEST_F(RouterTest, GuardRedirectReplacesTheEntry) {
  MemoryHistory history(RoutingForm::kPath, "/");
  Router router(history);
  addRoutes(router);
  router.start();
  router.navigate("/admin");
  // The guard sends /admin to sign-in, whose screen reads next from the query.
  EXPECT_EQ(history.current(), "/sign-in?next=/admin");
  EXPECT_EQ(history.length(), 2u);  // the refused entry was replaced
  EXPECT_EQ(router.current().query.at("next"), "/admin");

  signedIn_ = true;
  // The same path now passes the guard.
  router.navigate("/admin");
  EXPECT_EQ(router.current().pattern, "/admin");
}

TEST_F(RouterTest, GlobalGuardsRunFirstAndLoopsEndInNotFound) {
  MemoryHistory history(RoutingForm::kPath, "/");
  Router router(history);
  addRoutes(router);
  // A global guard that bounces /a and /b into each other without end.
  router.addGuard([](const Route& route) -> std::optional<std::string> {
    if (route.path == "/a") return "/b";
    if (route.path == "/b") return "/a";
    return std::nullopt;
  });
  router.start();
  router.navigate("/a");
  // The redirect chain is cut off and ends on the not-found route, so the pattern is empty.
  EXPECT_TRUE(router.current().pattern.empty());
  Renderer renderer(dom_, loop_);
  renderer.render(routerView(router));
  // rfind from position 0 only finds a match at the very start, which makes it a starts-with test.
  EXPECT_EQ(heading().rfind("Nothing at", 0), 0u);
}

// For one routing form, the href a link gets and the URL history holds after clicking it.
struct FormCase {
  RoutingForm form;
  const char* href;
  const char* url;
};

class RoutingFormTest : public RouterTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(RoutingFormTest, LinksCarryTheFormAndNavigateWithoutReload) {
  MemoryHistory history(GetParam().form, "/");
  Router router(history);
  addRoutes(router);
  router.start();
  Renderer renderer(dom_, loop_);
  bool reloaded = false;
  // The outer div sees the click after the link, so reloaded stays false only when the link
  // prevented the default navigation.
  renderer.render(div({onClick([&](Event& event) { reloaded = !event.defaultPrevented(); })},
                      {link(router, "/sales/5?tab=pay", {}, "Sale 5"), routerView(router)}));
  const DomNode anchor = dom_.byRole("link", "Sale 5");
  // 0 stands for no node, as the activeElement checks in these tests use it.
  ASSERT_NE(anchor, 0u);
  EXPECT_EQ(dom_.attribute(anchor, "href"), GetParam().href);

  dom_.click(anchor);
  loop_.runFrames();

  EXPECT_FALSE(reloaded);
  EXPECT_EQ(history.url(), GetParam().url);
  EXPECT_EQ(heading(), "Sale 5 pay");
}

// Hash form puts #/... into both href and URL; path form uses the plain path.
INSTANTIATE_TEST_SUITE_P(
    Forms, RoutingFormTest,
    ::testing::Values(FormCase{RoutingForm::kHash, "#/sales/5?tab=pay", "#/sales/5?tab=pay"},
                      FormCase{RoutingForm::kPath, "/sales/5?tab=pay", "/sales/5?tab=pay"}));

TEST_F(RouterTest, TypedAddressesAreResolved) {
  MemoryHistory history(RoutingForm::kHash, "/");
  Router router(history);
  addRoutes(router);
  router.start();
  // A full address typed in hash form is read through the history alone, with no navigate() call.
  history.visitUrl("app://localhost/#/sales/3");
  EXPECT_EQ(router.current().params.at("id"), "3");
}

TEST_F(RouterTest, ReplaceDoesNotAddAnEntry) {
  MemoryHistory history(RoutingForm::kPath, "/");
  Router router(history);
  addRoutes(router);
  router.start();
  // replace swaps the current entry, so the length stays at the initial 1.
  router.replace("/sales/1");
  EXPECT_EQ(history.length(), 1u);
  EXPECT_EQ(router.current().params.at("id"), "1");
}

TEST_F(RouterTest, ARouteChangeFocusesTheNewHeadingAndAnnouncesTheTitle) {
  MemoryHistory history(RoutingForm::kPath, "/");
  Router router(history);
  // Screens bind their heading; "/bare" has none to bind.
  auto screen = [&router](std::string title) {
    return [&router, title](const Route&) {
      return fragment(
          {button({}, "Menu"), h1({ref(router.screenHeading()), attr("tabindex", "-1")}, title)});
    };
  };
  router.add("/", screen("Home"));
  router.add("/orders", screen("Orders"));
  router.add("/bare", [](const Route&) { return p({}, "No heading"); });
  router.start();
  Renderer renderer(dom_, loop_);
  // The second argument builds the announced title, e.g. "Title of /orders" for /orders.
  renderer.render(routerView(router, [](const Route& route) { return "Title of " + route.path; }));
  const auto announced = [this] { return dom_.textContent(dom_.query("[data-route-announcer]")); };
  const DomNode region = dom_.query("[data-route-announcer]");
  EXPECT_EQ(dom_.attribute(region, "aria-live"), "polite");
  // The first screen neither takes the focus nor is announced: the page just loaded.
  EXPECT_EQ(announced(), "");
  EXPECT_EQ(dom_.activeElement(), 0u);

  // Focus sits on Menu before navigating, so a move to the new heading is observable.
  dom_.focus(dom_.byRole("button", "Menu"));
  router.navigate("/orders");
  loop_.runFrames();
  EXPECT_EQ(dom_.activeElement(), dom_.query("h1"));
  EXPECT_EQ(dom_.textContent(dom_.activeElement()), "Orders");
  EXPECT_EQ(announced(), "Title of /orders");
  EXPECT_EQ(dom_.query("[data-route-announcer]"), region) << "the live region must stay in place";

  router.back();
  loop_.runFrames();
  // Going back also focuses the heading and announces the title.
  EXPECT_EQ(dom_.textContent(dom_.activeElement()), "Home");
  EXPECT_EQ(announced(), "Title of /");

  // A screen without a heading still gets announced; the focus is left alone.
  dom_.focus(dom_.byRole("button", "Menu"));
  // /bare has no Menu button, so the focused button goes with the old screen and nothing holds
  // focus.
  router.navigate("/bare");
  loop_.runFrames();
  EXPECT_EQ(announced(), "Title of /bare");
  EXPECT_EQ(dom_.activeElement(), 0u);
}

}  // namespace
}  // namespace qm::ui
