// Keyboard shortcuts and accessibility helpers, driven through MemoryDom.

#include "ui/shortcuts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manual_loop.h"
#include "ui/a11y.h"
#include "ui/memory_dom.h"
#include "ui/renderer.h"

namespace qm::ui {
namespace {

using testing::ManualLoop;

// A combo string, a keydown's key and modifiers, and whether they must match.
struct ComboCase {
  const char* combo;
  const char* key;
  KeyModifiers modifiers;
  bool matches;
};

class ComboTest : public ::testing::TestWithParam<ComboCase> {};

TEST_P(ComboTest, MatchesKeydown) {
  const ComboCase& param = GetParam();
  auto combo = KeyCombo::parse(param.combo);
  // parse gives an empty result on malformed text; checking it first keeps matches() from running
  // on nothing.
  ASSERT_TRUE(combo) << param.combo;
  Event event;
  event.type = "keydown";
  event.key = param.key;
  event.ctrlKey = param.modifiers.ctrl;
  event.shiftKey = param.modifiers.shift;
  event.altKey = param.modifiers.alt;
  event.metaKey = param.modifiers.meta;
  EXPECT_EQ(combo->matches(event), param.matches) << param.combo << " vs " << param.key;
}

// A letter matches in either case; an extra modifier rejects; Esc is an alias of Escape; a shifted
// symbol such as ? needs no Shift in the combo, yet Shift+/ needs Shift held; Mod accepts Meta or
// Ctrl; in Ctrl++ the final + is the key; Space names " ".
INSTANTIATE_TEST_SUITE_P(
    Combos, ComboTest,
    ::testing::Values(
        ComboCase{"Ctrl+K", "k", {.ctrl = true}, true},
        ComboCase{"Ctrl+K", "K", {.ctrl = true}, true}, ComboCase{"Ctrl+K", "k", {}, false},
        ComboCase{"Ctrl+K", "k", {.ctrl = true, .shift = true}, false},
        ComboCase{"Ctrl+K", "k", {.ctrl = true, .alt = true}, false},
        ComboCase{"ctrl+shift+k", "K", {.ctrl = true, .shift = true}, true},
        ComboCase{"Escape", "Escape", {}, true}, ComboCase{"Esc", "Escape", {}, true},
        ComboCase{"Escape", "Enter", {}, false}, ComboCase{"/", "/", {}, true},
        ComboCase{"?", "?", {.shift = true}, true}, ComboCase{"Shift+/", "/", {}, false},
        ComboCase{"Mod+S", "s", {.meta = true}, true},
        ComboCase{"Mod+S", "s", {.ctrl = true}, true}, ComboCase{"Mod+S", "s", {}, false},
        ComboCase{"Alt+ArrowDown", "ArrowDown", {.alt = true}, true},
        ComboCase{"F2", "F2", {}, true}, ComboCase{"Ctrl++", "+", {.ctrl = true}, true},
        ComboCase{"Space", " ", {}, true}));

TEST(ComboParseTest, RejectsMalformedCombos) {
  // Refused: empty text, a trailing +, an unknown modifier (Foo, Hyper) and an unknown key name.
  for (const char* bad : {"", "Ctrl+", "Foo+K", "Ctrl+Nope", "Hyper+K"}) {
    EXPECT_FALSE(KeyCombo::parse(bad)) << bad;
  }
}

class ShortcutsTest : public ::testing::Test {
 protected:
  // The registry is attached before the first render; the page holds a text input, a button and a
  // checkbox.
  void SetUp() override {
    renderer_.setShortcuts(&registry_);
    renderer_.render(div({}, {input({attr("id", "search")}), button({attr("id", "go")}, "Go"),
                              input({attr("id", "box"), attr("type", "checkbox")})}));
  }
  MemoryDom dom_;
  ManualLoop loop_;
  ShortcutRegistry registry_;
  // Declared after dom_ and loop_, which it is built from.
  Renderer renderer_{dom_, loop_};
  std::vector<std::string> fired_;
};

TEST_F(ShortcutsTest, FireOutsideTextFieldsOnly) {
  registry_.add("/", [&] { fired_.push_back("slash"); });
  // whileTyping lets Escape fire even from a text field.
  registry_.add("Escape", [&] { fired_.push_back("escape"); }, {.whileTyping = true});
  dom_.press(dom_.byId("go"), "/");
  dom_.press(dom_.byId("box"), "/");
  // Typing / into the search field must not fire; pressing it on the button and the checkbox does.
  dom_.type(dom_.byId("search"), "/");
  dom_.press(dom_.byId("search"), "Escape");
  EXPECT_EQ(fired_, (std::vector<std::string>{"slash", "slash", "escape"}));
  EXPECT_EQ(dom_.value(dom_.byId("search")), "/");  // typed, not taken by the shortcut
}

TEST_F(ShortcutsTest, KeysReachThemWithNothingFocused) {
  // After load, and after a click on empty space, the body has the focus.
  registry_.add("Ctrl+K", [&] { fired_.push_back("palette"); });
  registry_.add("/", [&] { fired_.push_back("search"); });
  // Target 0 means nothing is focused, and the key goes to the body.
  dom_.press(0, "k", {.ctrl = true});
  dom_.click(dom_.byId("go"));
  // Clicking the button and then empty space leaves no active element.
  dom_.clickEmptySpace();
  EXPECT_EQ(dom_.activeElement(), 0u);
  dom_.press(0, "/");
  EXPECT_EQ(fired_, (std::vector<std::string>{"palette", "search"}));
}

TEST_F(ShortcutsTest, SelectionListsAndTextFieldsKeepTheirKeys) {
  renderer_.render(div(
      {}, {select({attr("id", "kind")}, {option({}, "Person")}), textarea({attr("id", "note")})}));
  registry_.add("/", [&] { fired_.push_back("slash"); });
  dom_.press(dom_.byId("kind"), "/");
  dom_.press(dom_.byId("note"), "/");
  // Neither the select nor the textarea lets / reach the registry.
  EXPECT_TRUE(fired_.empty());
}

TEST_F(ShortcutsTest, HandledShortcutCancelsTheKeyUnlessToldNot) {
  registry_.add("Ctrl+K", [&] { fired_.push_back("palette"); });
  registry_.add("F1", [&] { fired_.push_back("help"); }, {.preventDefault = false});
  // Dispatches a keydown on the button; dispatch returns false when a handler prevented the
  // default.
  auto keydown = [&](const char* key, bool ctrl) {
    Event event;
    event.type = "keydown";
    event.target = dom_.byId("go");
    event.key = key;
    event.ctrlKey = ctrl;
    return dom_.dispatch(event);
  };
  // Ctrl+K matched and cancelled the key.
  EXPECT_FALSE(keydown("k", true));
  // F1 fired, but it was registered with preventDefault false.
  EXPECT_TRUE(keydown("F1", false));
  // k without Ctrl matches nothing and stays uncancelled.
  EXPECT_TRUE(keydown("k", false));
  EXPECT_EQ(fired_, (std::vector<std::string>{"palette", "help"}));
}

TEST_F(ShortcutsTest, NewestRegistrationWinsAndScopedOnesGoAway) {
  registry_.add("Escape", [&] { fired_.push_back("page"); });
  {
    // The scoped shortcut is registered while it lives and shadows the page's older Escape;
    // leaving the block removes it.
    ScopedShortcut dialog(registry_, "Escape", [&] { fired_.push_back("dialog"); });
    EXPECT_TRUE(dialog.active());
    dom_.press(0, "Escape");
  }
  // With the scope gone, the page handler fires again.
  dom_.press(0, "Escape");
  EXPECT_EQ(fired_, (std::vector<std::string>{"dialog", "page"}));
}

TEST_F(ShortcutsTest, HandlersThatConsumeTheKeyWin) {
  registry_.add("Escape", [&] { fired_.push_back("page"); });
  // An ancestor handler stops Escape from propagating, and the registry then never fires, so it
  // sees keys only after they bubble past this div.
  renderer_.render(div({onKeyDown([](Event& event) {
                         if (event.key == "Escape") event.stopPropagation();
                       })},
                       {button({attr("id", "inner")}, "x")}));
  dom_.press(dom_.byId("inner"), "Escape");
  EXPECT_TRUE(fired_.empty());
}

TEST(ShortcutRegistryTest, ListsAndRejects) {
  ShortcutRegistry registry;
  // An unparsable combo is refused with id 0.
  EXPECT_EQ(registry.add("Nope+X", [] {}), 0u);
  const auto id = registry.add("Ctrl+K", [] {}, {.description = "Search"});
  ASSERT_NE(id, 0u);
  ASSERT_EQ(registry.list().size(), 1u);
  EXPECT_EQ(registry.list()[0].description, "Search");
  // Removing by id empties the list.
  registry.remove(id);
  EXPECT_TRUE(registry.list().empty());
}

class FocusTrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dialog runs trapFocus on every keydown; it holds an input, plain text, a button with
    // tabindex -1 and OK.
    renderer_.render(
        div({}, {button({attr("id", "outside")}, "Outside"),
                 dialog({ref(dialog_), attr("aria-label", "Confirm"),
                         onKeyDown([this](Event& event) { trapFocus(dom_, dialog_.node, event); })},
                        {input({attr("id", "first")}), span({}, "text"),
                         button({attr("id", "skip"), attr("tabindex", "-1")}, "Skip"),
                         button({attr("id", "last")}, "OK")})}));
  }
  // Filled through ref during the render in SetUp.
  ElementRef dialog_;
  MemoryDom dom_;
  ManualLoop loop_;
  Renderer renderer_{dom_, loop_};
};

TEST_F(FocusTrapTest, TabWrapsInsideTheDialog) {
  dom_.focus(dom_.byId("last"));
  // Tab from the last focusable element wraps to the first; Shift+Tab from the first wraps back to
  // the last.
  dom_.press(dom_.byId("last"), "Tab");
  EXPECT_EQ(dom_.activeElement(), dom_.byId("first"));
  dom_.press(dom_.byId("first"), "Tab", {.shift = true});
  EXPECT_EQ(dom_.activeElement(), dom_.byId("last"));
}

TEST_F(FocusTrapTest, FocusFirstAndRestore) {
  dom_.focus(dom_.byId("outside"));
  // Remembers the element focused when it is built, outside here, for restore().
  FocusRestorer restorer(dom_);
  EXPECT_EQ(focusFirstWithin(dom_, dialog_.node), dom_.byId("first"));
  // Only the input and OK count as focusable: the span is not, and tabindex -1 leaves out Skip.
  EXPECT_EQ(dom_.focusableWithin(dialog_.node),
            (std::vector<DomNode>{dom_.byId("first"), dom_.byId("last")}));
  restorer.restore();
  EXPECT_EQ(dom_.activeElement(), dom_.byId("outside"));
  // The dialog is found by role, with its aria-label as the name.
  EXPECT_EQ(dom_.byRole("dialog", "Confirm"), dialog_.node);
}

TEST(LiveRegionTest, AnnouncesPolitelyOrAssertively) {
  MemoryDom dom;
  ManualLoop loop;
  Renderer renderer(dom, loop);
  // The polite region takes role status and the assertive one takes role alert.
  renderer.render(div({}, {liveRegion(Politeness::kPolite, {text("Saved")}),
                           liveRegion(Politeness::kAssertive, {text("Failed")})}));
  const DomNode status = dom.byRole("status");
  EXPECT_EQ(dom.attribute(status, "aria-live"), "polite");
  EXPECT_EQ(dom.textContent(status), "Saved");
  EXPECT_EQ(dom.attribute(dom.byRole("alert"), "aria-live"), "assertive");
}

}  // namespace
}  // namespace qm::ui
