// Error boundaries over the in-memory document: the fallback, its countdown on virtual time,
// "Try again", the route change that clears it, and the last boundary around the application.

#include "shell/error_boundary.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "foundation/console.h"
#include "ui/component.h"
#include "ui/widgets/screen.h"

namespace qm {
namespace {

// fail is a pointer, so a test can flip the flag without changing the props. The defaulted
// comparison looks at the pointer and the route, so flipping *fail leaves the props equal and only
// a new route changes them.
struct ThrowerProps {
  const bool* fail;
  std::string route;  // a new route renders it again, as a new screen would
  bool operator==(const ThrowerProps&) const = default;
};

// Renders "Sales list", or fails while *fail is set.
class Thrower final : public ui::Component<ThrowerProps> {
 public:
  using Component::Component;
  ui::VNode render() override {
    // The message is what the boundary's console line must repeat.
    if (*props().fail) throw std::runtime_error("prices is undefined");
    return ui::div({ui::cls("content")}, "Sales list");
  }
};

class ErrorBoundaryTest : public ::testing::Test {
 protected:
  // Console output and page loads are captured into the vectors instead of going anywhere real;
  // the previous sink is kept and put back in the destructor.
  ErrorBoundaryTest() {
    previousSink_ = installConsoleSink(
        [this](ConsoleLevel, const std::string& text) { console.push_back(text); });
    installPageLoader([this](const std::string& path) { loaded.push_back(path); });
  }
  ~ErrorBoundaryTest() override {
    // Clears the screen before the loader and sink are removed, so nothing still shown can call
    // them afterwards.
    screen.show(ui::VNode());
    installPageLoader(nullptr);
    installConsoleSink(previousSink_);
  }

  // The route is both the boundary's reset key and a Thrower prop, so a new route clears a caught
  // error and renders the content again.
  void showArea(const std::string& route) {
    screen.show(errorBoundary({.source = "render:sales",
                               .resetKey = route,
                               .content = ui::component<Thrower>(ThrowerProps{&fail, route})}));
    screen.settle();
  }
  std::string pageText() {
    screen.settle();
    return screen.dom.textContent(screen.dom.root());
  }

  ui::testing::Screen screen;
  bool fail = true;
  std::vector<std::string> console;
  std::vector<std::string> loaded;

 private:
  ConsoleSink previousSink_;
};

// The countdown starts at 12s and drops 1s per 1000 ms of virtual time: after 1000 it reads 11s
// and after 11000 it reads 1s, with nothing loaded yet. At 12000 the loader is called with
// "/sales".
TEST_F(ErrorBoundaryTest, FallbackCountsDownToAWorkingPage) {
  showArea("/sales/new");
  EXPECT_EQ(pageText(),
            "This section hit a problemSomething went wrong loading this page. Our team has been "
            "notified. Taking you somewhere that works in 12s.Go to a working pageTry again");
  EXPECT_EQ(console.front(), "AppErrorBoundary caught: prices is undefined");

  screen.loop.advanceBy(1000);
  EXPECT_NE(pageText().find("works in 11s."), std::string::npos);
  screen.loop.advanceBy(10000);
  EXPECT_NE(pageText().find("works in 1s."), std::string::npos);
  EXPECT_TRUE(loaded.empty());
  screen.loop.advanceBy(1000);
  EXPECT_EQ(loaded, std::vector<std::string>{"/sales"});
}

// With fail cleared, Try again renders the content. 20000 ms later nothing has loaded, so the
// countdown died with the error. Changing the route to /products clears a failure caught on
// /customers. Go to a working page loads "/sales" at once, without waiting for the countdown.
TEST_F(ErrorBoundaryTest, TryAgainAndARouteChangeClearTheError) {
  showArea("/sales/new");
  fail = false;
  screen.dom.click(screen.dom.byRole("button", "Try again"));
  EXPECT_EQ(pageText(), "Sales list");
  screen.loop.advanceBy(20000);
  EXPECT_TRUE(loaded.empty()) << "the countdown outlived the error";

  fail = true;
  showArea("/customers");
  EXPECT_NE(pageText().find("This section hit a problem"), std::string::npos);
  fail = false;
  showArea("/products");
  EXPECT_EQ(pageText(), "Sales list");

  fail = true;
  showArea("/orders");
  screen.dom.click(screen.dom.byRole("button", "Go to a working page"));
  EXPECT_EQ(loaded, std::vector<std::string>{"/sales"});
}

// The inner boundary catches the error, so the heading outside it still renders ahead of the
// section fallback, and only one console line is written.
TEST_F(ErrorBoundaryTest, TheNearestBoundaryTakesTheError) {
  screen.show(applicationErrorBoundary(
      ui::div({}, {ui::h1({}, "Quillmart"),
                   errorBoundary({.resetKey = "/sales",
                                  .content = ui::component<Thrower>(ThrowerProps{&fail})})})));
  const std::string text = pageText();
  // rfind with position 0 returning 0 means the text starts with that string.
  EXPECT_EQ(text.rfind("QuillmartThis section hit a problem", 0), 0u) << text;
  EXPECT_EQ(std::count_if(console.begin(), console.end(),
                          [](const std::string& line) {
                            return line.starts_with("AppErrorBoundary caught:");
                          }),
            1)
      << "the outer boundary took the error too";
}

TEST_F(ErrorBoundaryTest, TheApplicationBoundaryOffersARefresh) {
  // With no inner boundary, the application fallback shows instead of the section one.
  screen.show(applicationErrorBoundary(ui::component<Thrower>(ThrowerProps{&fail})));
  EXPECT_EQ(pageText(),
            "Something went wrongThere was an error loading the application. Please refresh the "
            "page.Refresh page");
  screen.dom.click(screen.dom.byRole("button", "Refresh page"));
  // Refresh page calls the loader with an empty path.
  EXPECT_EQ(loaded, std::vector<std::string>{""});
}

}  // namespace
}  // namespace qm
