/*
 * Tests the tray and menu commands against FakeTray, a single object that implements both Tray and
 * MenuPresenter. It records the item ids shown, text and visibility changes, and the icon size,
 * and it keeps the choice callbacks so a test can pick an item. The fixture registers resource
 * commands and tray commands on one dispatcher and one ResourceTable, so the rids made by menu.new
 * or image.fromBytes are the ones the tray commands look up. A choice comes back as a
 * menu:item-activated event, carrying the menu's rid and the item's id, through SentEvents.
 */
#include "core/tray.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace qm {
namespace {

using json = nlohmann::ordered_json;
using testing::call;

// A tray and a menu presenter that record what they show and let the test choose an item.
struct FakeTray : Tray, MenuPresenter {
  std::vector<std::string> done;
  std::vector<std::string> trayMenu;  // item ids; empty while the program's own menu is shown
  MenuChoice trayChoice;
  std::vector<std::string> popupMenu;
  MenuChoice popupChoice;
  std::optional<std::pair<int, int>> iconSize;  // nullopt: the program's icon

  // Reduces items to their ids, in order and without separators, so comparisons ignore labels.
  static std::vector<std::string> ids(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const MenuItem& item : items) {
      if (!item.separator) out.push_back(item.id);
    }
    return out;
  }

  void setTooltip(const std::string& text) override { done.push_back("tooltip " + text); }
  void setTitle(const std::string& text) override { done.push_back("title " + text); }
  void setVisible(bool visible) override { done.push_back(visible ? "visible" : "hidden"); }
  // A null picture means the program's own icon and is recorded as nullopt; otherwise only the
  // width and height are kept.
  void setIcon(const Image* picture) override {
    iconSize.reset();
    if (picture != nullptr) iconSize = {picture->width, picture->height};
  }
  void showMenu(const std::vector<MenuItem>& items, MenuChoice chosen) override {
    trayMenu = ids(items);
    trayChoice = std::move(chosen);
  }
  // Clearing the ids and dropping the callback marks that the program's menu is shown, as
  // trayMenu's comment describes.
  void showProgramMenu() override {
    trayMenu.clear();
    trayChoice = nullptr;
  }
  void popUp(const std::vector<MenuItem>& items, MenuChoice chosen) override {
    popupMenu = ids(items);
    popupChoice = std::move(chosen);
  }
};

class TrayCommands : public ::testing::Test {
 protected:
  TrayCommands() {
    // The decoder ignores its bytes and always returns a 2-by-3 picture filled with 24 bytes (2 ×
    // 3 × 4), so any byte list becomes an image of that size.
    registerResourceCommands(dispatcher_, resources_, picked_, [](std::span<const std::uint8_t>) {
      return Image{2, 3, std::vector<std::uint8_t>(24, 255)};
    });
    // tray_ is passed twice, once as the Tray and once as the MenuPresenter.
    registerTrayCommands(dispatcher_, resources_, tray_, tray_, events_.emitter());
  }

  // Runs a command and records a failing call as a test failure with its message, but returns the
  // value either way.
  json ok(std::string_view command, const json& args) {
    const CallResult result = call(dispatcher_, command, args);
    EXPECT_TRUE(result.ok) << command << " " << args.dump() << ": " << result.value.dump();
    return result.value;
  }

  // Builds a menu whose items use each id as their text, and returns its rid.
  ResourceTable::Id menu(const std::vector<std::string>& ids) {
    json items = json::array();
    for (const std::string& id : ids) items.push_back({{"id", id}, {"text", id}});
    return ok("menu.new", {{"items", items}}).get<ResourceTable::Id>();
  }

  BridgeDispatcher dispatcher_;
  ResourceTable resources_;
  PickedFiles picked_;
  FakeTray tray_;
  testing::SentEvents events_;
};

// A page menu on the tray follows the page's changes and reports choices; without a rid the tray
// gets its own menu back, and then the page's changes no longer reach it.
TEST_F(TrayCommands, ThePageMenuOnTheTrayFollowsItsChangesUntilGivenBack) {
  const ResourceTable::Id shift = menu({"open-register", "sign-out"});
  ok("tray.setMenu", {{"rid", shift}});
  EXPECT_EQ(tray_.trayMenu, (std::vector<std::string>{"open-register", "sign-out"}));
  ok("menu.append", {{"rid", shift}, {"items", {{{"id", "lock"}, {"text", "Lock"}}}}});
  EXPECT_EQ(tray_.trayMenu, (std::vector<std::string>{"open-register", "sign-out", "lock"}));

  // Calls the stored choice the way the tray would on a click; the event names the menu by its
  // rid.
  tray_.trayChoice("lock");
  ASSERT_EQ(events_.sent.size(), 1u);
  EXPECT_EQ(events_.sent[0].first, "menu:item-activated");
  EXPECT_EQ(events_.sent[0].second, (json{{"menu", shift}, {"id", "lock"}}));

  // A menu that is not on the tray changes without redrawing it.
  const ResourceTable::Id other = menu({"x"});
  ok("menu.append", {{"rid", other}, {"items", {{{"id", "y"}, {"text", "Y"}}}}});
  // Still the three items of shift.
  EXPECT_EQ(tray_.trayMenu.size(), 3u);

  // tray.setMenu with no rid gives the tray its own menu back, so later changes to shift no longer
  // redraw it.
  ok("tray.setMenu", json::object());
  EXPECT_TRUE(tray_.trayMenu.empty());
  ok("menu.append", {{"rid", shift}, {"items", {{{"id", "more"}, {"text", "More"}}}}});
  EXPECT_TRUE(tray_.trayMenu.empty());
}

TEST_F(TrayCommands, PopsUpPageMenusAndReportsTheChoice) {
  const ResourceTable::Id context = menu({"copy", "paste"});
  ok("menu.popup", {{"rid", context}});
  EXPECT_EQ(tray_.popupMenu, (std::vector<std::string>{"copy", "paste"}));
  tray_.popupChoice("paste");
  ASSERT_EQ(events_.sent.size(), 1u);
  EXPECT_EQ(events_.sent[0].second, (json{{"menu", context}, {"id", "paste"}}));
}

TEST_F(TrayCommands, IconTextsAndVisibilityReachTheTray) {
  // The answer is the new image's rid, which tray.setIcon then looks up.
  const auto picture = ok("image.fromBytes", {{"bytes", {1, 2, 3}}});
  ok("tray.setIcon", {{"rid", picture}});
  EXPECT_EQ(tray_.iconSize, (std::pair<int, int>{2, 3}));
  // With no rid the program's icon returns, which is recorded as no size.
  ok("tray.setIcon", json::object());
  EXPECT_FALSE(tray_.iconSize);
  ok("tray.setTooltip", {{"tooltip", "Till 2"}});
  // A missing title sets an empty one, recorded as "title ", and setVisible with no flag shows the
  // tray.
  ok("tray.setTitle", json::object());
  ok("tray.setVisible", {{"visible", false}});
  ok("tray.setVisible", json::object());
  EXPECT_EQ(tray_.done,
            (std::vector<std::string>{"tooltip Till 2", "title ", "hidden", "visible"}));
}

// A call with a rid that names nothing (or the wrong kind of object) is refused and leaves the
// tray as it was.
TEST_F(TrayCommands, UnknownObjectsAreRefusedAndChangeNothing) {
  const ResourceTable::Id shift = menu({"a"});
  ok("tray.setMenu", {{"rid", shift}});
  const auto picture = ok("image.fromBytes", {{"bytes", {1}}});
  ok("tray.setIcon", {{"rid", picture}});
  // An unknown rid, an image rid used as a menu, a string rid, a menu rid used as an icon, a popup
  // with no rid, and a non-string tooltip.
  const std::pair<const char*, json> cases[] = {
      {"tray.setMenu", {{"rid", 99}}},       {"tray.setMenu", {{"rid", picture}}},
      {"tray.setMenu", {{"rid", "1"}}},      {"tray.setIcon", {{"rid", shift}}},
      {"menu.popup", {{"rid", 99}}},         {"menu.popup", json::object()},
      {"tray.setTooltip", {{"tooltip", 3}}},
  };
  for (const auto& [command, args] : cases) {
    EXPECT_FALSE(call(dispatcher_, command, args).ok) << command << " " << args.dump();
  }
  // The menu and icon set before the cases are untouched, and nothing was popped up or recorded.
  EXPECT_EQ(tray_.trayMenu, std::vector<std::string>{"a"});
  EXPECT_EQ(tray_.iconSize, (std::pair<int, int>{2, 3}));
  EXPECT_TRUE(tray_.popupMenu.empty());
  EXPECT_TRUE(tray_.done.empty());
}

}  // namespace
}  // namespace qm
