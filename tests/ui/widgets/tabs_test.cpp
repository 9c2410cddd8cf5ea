// Tabs: the chosen panel only, labelled by its tab; clicks and arrow keys
// choose (wrapping, over disabled tabs) and the focus follows the keys.

#include "ui/widgets/tabs.h"

#include <string>

#include <gtest/gtest.h>

#include "screen.h"

namespace qm::ui {
namespace {

// Four tabs with History disabled; selected_ starts empty, and the tests expect the first tab,
// Details, to be chosen then.
class TabsTest : public ::testing::Test {
 protected:
  void show() {
    screen_.show(tabs(
        {.label = "Product",
         .tabs = {{.id = "details", .label = "Details", .panel = p({}, "Name and price")},
                  {.id = "stock", .label = "Stock", .panel = p({}, "12 in stock")},
                  {.id = "history", .label = "History", .panel = p({}, "Sold"), .disabled = true},
                  {.id = "files", .label = "Files", .panel = p({}, "No files")}},
         .selected = selected_,
         .onSelect = [this](const std::string& id) {
           // The tabs show whatever selected_ says, so a choice only takes effect through this
           // re-render.
           selected_ = id;
           show();
         }}));
  }
  std::string panelText() {
    screen_.settle();
    const DomNode panel = screen_.dom.byRole("tabpanel");
    return screen_.dom.textContent(panel);
  }

  std::string selected_;
  testing::Screen screen_;
};

TEST_F(TabsTest, ShowsTheChosenPanelLabelledByItsTab) {
  show();
  EXPECT_EQ(panelText(), "Name and price");
  const DomNode panel = screen_.dom.byRole("tabpanel");
  EXPECT_EQ(screen_.dom.accessibleName(panel), "Details");
  EXPECT_EQ(screen_.dom.allByRole("tabpanel").size(), 1u);
  screen_.dom.click(screen_.dom.byRole("tab", "Stock"));
  EXPECT_EQ(panelText(), "12 in stock");
  EXPECT_EQ(screen_.attribute(screen_.dom.byRole("tab", "Stock"), "aria-selected"), "true");
  // Only the chosen tab is in the tab order; the others get tabindex -1.
  EXPECT_EQ(screen_.attribute(screen_.dom.byRole("tab", "Details"), "tabindex"), "-1");
}

TEST_F(TabsTest, ArrowKeysChooseAndMoveTheFocusOverDisabledTabs) {
  show();
  screen_.dom.focus(screen_.dom.byRole("tab", "Details"));
  struct Step {
    const char* key;
    const char* tab;
    const char* id;
  };
  // From Details: right to Stock, right again skips disabled History to Files, right from the last
  // wraps to Details, left from the first wraps to Files, then Home and End go to the two ends.
  const Step steps[] = {{"ArrowRight", "Stock", "stock"},     {"ArrowRight", "Files", "files"},
                        {"ArrowRight", "Details", "details"}, {"ArrowLeft", "Files", "files"},
                        {"Home", "Details", "details"},       {"End", "Files", "files"}};
  for (const Step& step : steps) {
    screen_.dom.press(0, step.key);
    screen_.settle();
    EXPECT_EQ(selected_, step.id) << step.key;
    // The focus must move with the choice, not stay on the tab that had it.
    EXPECT_EQ(screen_.dom.activeElement(), screen_.dom.byRole("tab", step.tab)) << step.key;
  }
}

}  // namespace
}  // namespace qm::ui
