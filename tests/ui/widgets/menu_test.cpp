// Menus: opening from the button by mouse and keys, arrow/Home/End/letter
// navigation skipping disabled items, choosing, and the ways to close.

#include "ui/widgets/menu.h"

#include <vector>

#include <gtest/gtest.h>

#include "screen.h"

namespace qm::ui {
namespace {

// Four items: "archive" is disabled, and "delete" is marked danger and sits after a separator.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // pick builds a callback that records its id, so chosen_ lists the selections in the order
    // they happened.
    auto pick = [this](const char* id) { return [this, id] { chosen_.push_back(id); }; };
    screen_.show(div(
        {},
        {menuButton(
             {.label = "Actions",
              .items = {{.id = "duplicate", .label = "Duplicate", .onSelect = pick("duplicate")},
                        {.id = "rename", .label = "Rename", .onSelect = pick("rename")},
                        {.id = "archive",
                         .label = "Archive",
                         .onSelect = pick("archive"),
                         .disabled = true},
                        {.id = "delete",
                         .label = "Delete",
                         .onSelect = pick("delete"),
                         .danger = true,
                         .separatorBefore = true}}}),
         button({attr("type", "button")}, "Elsewhere")}));
    // ASSERT in SetUp stops the test before any case runs on a missing button.
    button_ = screen_.dom.byRole("button", "Actions");
    ASSERT_NE(button_, 0u);
  }

  // Settles before querying, so opening or closing from the last event shows up. Returns 0 while
  // the menu is closed.
  DomNode menu() {
    screen_.settle();
    return screen_.dom.query("[role=menu]");
  }
  // Label of the item the menu marks active ("" when none or closed).
  std::string activeItem() {
    const DomNode list = menu();
    // A closed menu gives "<closed>", so a case that expects an item fails visibly if the menu
    // never opened.
    if (!list) return "<closed>";
    // aria-activedescendant holds the id of the active item, and that item's text is its label.
    const auto id = screen_.dom.attribute(list, "aria-activedescendant");
    return id ? screen_.dom.textContent(screen_.dom.byId(*id)) : "";
  }

  testing::Screen screen_;
  DomNode button_ = 0;
  std::vector<std::string> chosen_;
};

// Focus goes to the menu list itself, not to an item, and the active item is tracked through
// aria-activedescendant instead. The count of 4 includes the disabled item. The second click on
// the button toggles the menu closed.
TEST_F(MenuTest, ButtonAnnouncesThePopupAndItsState) {
  EXPECT_EQ(screen_.attribute(button_, "aria-haspopup"), "menu");
  EXPECT_EQ(screen_.attribute(button_, "aria-expanded"), "false");
  screen_.dom.click(button_);
  const DomNode list = menu();
  ASSERT_NE(list, 0u);
  EXPECT_EQ(screen_.attribute(button_, "aria-expanded"), "true");
  EXPECT_EQ(screen_.attribute(button_, "aria-controls"), screen_.attribute(list, "id"));
  EXPECT_EQ(screen_.dom.accessibleName(list), "Actions");
  EXPECT_EQ(screen_.dom.allByRole("menuitem").size(), 4u);
  EXPECT_EQ(screen_.dom.activeElement(), list);
  screen_.dom.click(button_);
  EXPECT_EQ(menu(), 0u);
}

TEST_F(MenuTest, KeysMoveTheActiveItem) {
  struct Case {
    const char* openWith;
    std::vector<const char*> keys;
    const char* expected;
  };
  // ArrowDown, Enter and Space open on the first item, and ArrowUp opens on the last. Example:
  // opening with ArrowDown gives Duplicate; ArrowDown gives Rename; the next ArrowDown passes
  // disabled Archive and lands on Delete. A letter searches forward from the active item, and a
  // letter matching only a disabled item leaves the active item unchanged.
  const Case cases[] = {
      {"ArrowDown", {}, "Duplicate"},
      {"Enter", {}, "Duplicate"},
      {" ", {}, "Duplicate"},
      {"ArrowUp", {}, "Delete"},
      {"ArrowDown", {"ArrowDown"}, "Rename"},
      {"ArrowDown", {"ArrowDown", "ArrowDown"}, "Delete"},  // skips the disabled item
      {"ArrowDown", {"ArrowUp"}, "Delete"},                 // wraps to the end
      {"ArrowUp", {"ArrowDown"}, "Duplicate"},              // wraps to the start
      {"ArrowDown", {"End"}, "Delete"},
      {"ArrowUp", {"Home"}, "Duplicate"},
      {"ArrowDown", {"r"}, "Rename"},
      {"ArrowDown", {"d"}, "Delete"},     // the next item starting with d
      {"ArrowDown", {"a"}, "Duplicate"},  // only a disabled item starts with a: stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("open with '") + c.openWith + "', then " +
                 std::to_string(c.keys.size()) + " keys");
    screen_.dom.press(button_, c.openWith);
    for (const char* key : c.keys) screen_.dom.press(menu(), key);
    EXPECT_EQ(activeItem(), c.expected);
    // Each case closes with Escape, so the next case starts from a closed menu.
    screen_.dom.press(menu(), "Escape");
    EXPECT_EQ(menu(), 0u);
  }
  // Moving and closing never choose an item.
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(MenuTest, EnterAndSpaceChooseAndReturnFocus) {
  for (const char* key : {"Enter", " "}) {
    SCOPED_TRACE(key);
    chosen_.clear();
    // Opening lands on Duplicate and one ArrowDown moves to Rename, so the chosen key must pick
    // "rename". chosen_ is cleared each round so that only this round's choice is compared.
    screen_.dom.press(button_, "ArrowDown");
    screen_.dom.press(menu(), "ArrowDown");
    screen_.dom.press(menu(), key);
    EXPECT_EQ(chosen_, (std::vector<std::string>{"rename"}));
    EXPECT_EQ(menu(), 0u);
    EXPECT_EQ(screen_.dom.activeElement(), button_);
  }
}

TEST_F(MenuTest, ClicksChooseEnabledItemsOnly) {
  screen_.dom.click(button_);
  // A click on a disabled item records nothing and must keep the menu open.
  screen_.dom.click(screen_.dom.byRole("menuitem", "Archive"));
  EXPECT_TRUE(chosen_.empty());
  EXPECT_NE(menu(), 0u) << "a disabled item closed the menu";
  screen_.dom.click(screen_.dom.byRole("menuitem", "Delete"));
  EXPECT_EQ(chosen_, (std::vector<std::string>{"delete"}));
  EXPECT_EQ(menu(), 0u);
}

TEST_F(MenuTest, EscapeTabAndOutsideClicksClose) {
  struct Case {
    const char* how;
  };
  // The outside click targets the element marked data-menu-dismiss. Each way of closing must
  // return focus to the button and reset aria-expanded without choosing anything.
  for (const char* how : {"Escape", "Tab", "outside"}) {
    SCOPED_TRACE(how);
    screen_.dom.click(button_);
    ASSERT_NE(menu(), 0u);
    if (std::string(how) == "outside") {
      screen_.dom.click(screen_.dom.query("[data-menu-dismiss]"));
    } else {
      screen_.dom.press(menu(), how);
    }
    EXPECT_EQ(menu(), 0u);
    EXPECT_EQ(screen_.dom.activeElement(), button_);
    EXPECT_EQ(screen_.attribute(button_, "aria-expanded"), "false");
  }
  EXPECT_TRUE(chosen_.empty());
}

}  // namespace
}  // namespace qm::ui
