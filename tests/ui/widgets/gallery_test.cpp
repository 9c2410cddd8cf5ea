// The development gallery renders every widget without error, and its
// shortcuts live exactly as long as the page.

#include "dev/gallery/gallery.h"

#include <gtest/gtest.h>

#include "screen.h"
#include "ui/router.h"
#include "ui/shortcuts.h"

namespace qm::ui {
namespace {

class GalleryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same registry goes to the renderer and to the gallery.
    screen_.renderer.setShortcuts(&shortcuts_);
    screen_.show(galleryScreen(&shortcuts_));
  }
  ShortcutRegistry shortcuts_;  // outlives the screen, whose gallery holds shortcuts in it
  // Members are destroyed in reverse order, so the screen goes before shortcuts_.
  testing::Screen screen_;
};

TEST_F(GalleryTest, ShowsEveryWidgetWithoutError) {
  // gtest evaluates the streamed message only when the check fails, so front() is never called on
  // an empty list.
  EXPECT_TRUE(screen_.errors.empty()) << screen_.errors.front();
  // No widget fell back to the render-error text.
  EXPECT_EQ(screen_.dom.byText(kRenderErrorText), 0u);
  for (const char* name :
       {"Show success toast", "Show error toast", "Show info toast", "Open dialog",
        "Ask for confirmation", "Open sheet", "Product actions", "Send"}) {
    EXPECT_NE(screen_.dom.byRole("button", name), 0u) << name;
  }
  EXPECT_EQ(screen_.dom.allByRole("img").size(), 2u);  // the charts
  const DomNode grid = screen_.dom.byRole("grid", "Products");
  ASSERT_NE(grid, 0u);
  // The row count is one more than kGalleryTableRows, counting the header row. Under 40 tr
  // elements are in the DOM, however large that count is.
  EXPECT_EQ(screen_.attribute(grid, "aria-rowcount"), std::to_string(kGalleryTableRows + 1));
  EXPECT_LT(screen_.dom.queryAll("tr[role=row]").size(), 40u);
  // The toast region is present before any toast is shown.
  EXPECT_NE(screen_.dom.query(".qm-toast-region"), 0u);
}

TEST_F(GalleryTest, DemosWork) {
  screen_.dom.click(screen_.dom.byRole("button", "Show error toast"));
  EXPECT_NE(screen_.dom.textContent(screen_.find(".qm-toast")).find("Printing failed"),
            std::string::npos);

  screen_.dom.click(screen_.dom.byRole("button", "Open sheet"));
  EXPECT_EQ(screen_.dom.accessibleName(screen_.find("[role=dialog]")), "Order details");
  // Escape on the focused element inside the sheet closes it.
  screen_.dom.press(screen_.dom.activeElement(), "Escape");
  screen_.settle();
  EXPECT_EQ(screen_.dom.query("[role=dialog]"), 0u);

  screen_.dom.click(screen_.dom.byRole("tab", "Stock"));
  EXPECT_EQ(screen_.dom.textContent(screen_.find("[role=tabpanel]")), "12 in stock at the till.");

  // Quantity goes from 1 to 2. "ami" plus Enter picks Amina, whose value shows as "amina". The
  // price is shown with two decimals, and the untouched expiry reads "never".
  screen_.dom.click(screen_.dom.byRole("button", "Increase Quantity"));
  const DomNode customer = screen_.dom.byRole("combobox", "Customer");
  screen_.dom.type(customer, "ami");
  screen_.dom.press(customer, "Enter");
  const DomNode price = screen_.dom.byRole("textbox", "Price");
  screen_.dom.setSelection(price, {0, 20});
  screen_.dom.type(price, "99.5");
  screen_.settle();
  EXPECT_EQ(screen_.dom.textContent(screen_.find("[data-result=inputs]")),
            "Price 99.50 \u00b7 quantity 2 \u00b7 expires never \u00b7 customer amina");

  // A png is refused with the field's message. A csv is then taken and gets a Remove button.
  screen_.dom.chooseFiles(screen_.find("input[type=file]"), {{"photo.png", "image/png", 10}});
  EXPECT_NE(screen_.dom.textContent(screen_.find(".qm-file")).find("not a file this takes"),
            std::string::npos);
  screen_.dom.chooseFiles(screen_.find("input[type=file]"), {{"stock.csv", "text/csv", 2048}});
  screen_.settle();
  EXPECT_NE(screen_.dom.byRole("button", "Remove stock.csv"), 0u);

  screen_.dom.click(screen_.dom.byRole("button", "Send"));
  screen_.settle();
  // Sending the gallery form with its fields as they are shows at least one field error.
  EXPECT_FALSE(screen_.dom.queryAll(".qm-field__error").empty());
  EXPECT_TRUE(screen_.errors.empty());
}

TEST_F(GalleryTest, TheBackendCheckedFormShowsATakenSkuOnItsField) {
  const DomNode sku = screen_.dom.byRole("textbox", "SKU");
  // The gallery answers "SKU-100002" as taken by another product, once the answer delay has
  // passed.
  screen_.dom.type(sku, "SKU-100002");
  screen_.dom.type(screen_.dom.byRole("textbox", "Product name"), "Mug");
  screen_.dom.click(screen_.dom.byRole("button", "Save product"));
  screen_.settle();
  EXPECT_NE(screen_.dom.byRole("button", "Saving…"), 0u);
  // Advances the screen's loop by the gallery's answer delay, so the pending answer arrives.
  screen_.loop.advanceBy(kGalleryAnswerMs);
  screen_.settle();
  EXPECT_EQ(screen_.dom.textContent(screen_.dom.byId(screen_.attribute(sku, "aria-describedby"))),
            "That SKU is already used by Paper cups #3.");
  // Focus moves to the SKU field that got the message.
  EXPECT_EQ(screen_.dom.activeElement(), sku);
}

TEST_F(GalleryTest, TheLongListReadsOnlyThePagesShown) {
  const DomNode grid = screen_.dom.byRole("grid", "All products");
  ASSERT_NE(grid, 0u);
  EXPECT_EQ(screen_.attribute(grid, "aria-rowcount"), std::to_string(kGalleryPagedRows + 1));
  // After one answer delay, only the first page is held: 100 rows of 50000.
  screen_.loop.advanceBy(kGalleryAnswerMs);
  screen_.settle();
  EXPECT_NE(screen_.dom.textContent(grid).find("SKU-100000"), std::string::npos);
  EXPECT_EQ(screen_.dom.textContent(screen_.find("[data-testid=paged-held]")),
            "100 of 50000 products held");
}

TEST_F(GalleryTest, ShortcutsWorkWhileShownAndGoAway) {
  // The gallery registers five shortcuts while it is shown. "/" focuses its search box.
  EXPECT_EQ(shortcuts_.list().size(), 5u);
  screen_.dom.press(0, "/");
  EXPECT_EQ(screen_.dom.activeElement(), screen_.dom.byRole("searchbox", "Search the gallery"));
  // Clicking empty space first takes focus off the search box before Alt+D opens the dialog.
  screen_.dom.clickEmptySpace();
  screen_.dom.press(0, "d", {.alt = true});
  EXPECT_NE(screen_.find("[role=dialog]"), 0u);
  screen_.show(div({}, {}));
  // Replacing the screen removes every gallery shortcut from the registry.
  EXPECT_TRUE(shortcuts_.list().empty());
}

TEST(GalleryRoute, IsServedAtItsPath) {
  // History starts at the gallery path. The route is added with a null registry, and starting the
  // router must select it and render the gallery screen without errors.
  MemoryHistory history(RoutingForm::kPath, kGalleryPath);
  Router router(history);
  addGalleryRoute(router, nullptr);
  router.start();
  EXPECT_EQ(router.current().pattern, kGalleryPath);
  testing::Screen screen;
  screen.show(router.view());
  EXPECT_NE(screen.dom.query("[data-screen=gallery]"), 0u);
  EXPECT_TRUE(screen.errors.empty());
}

}  // namespace
}  // namespace qm::ui
