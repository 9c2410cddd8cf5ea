// MemoryDom on its own: queries, roles and names, focus rules, counters and
// bad input.

#include "ui/memory_dom.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "manual_loop.h"
#include "ui/renderer.h"

namespace qm::ui {
namespace {

using testing::ManualLoop;

class MemoryDomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names come from different sources: a label's for, a wrapping label, a placeholder,
    // aria-label and the element's own text.
    renderer_.render(form(
        {attr("aria-label", "Customer")},
        {label({attr("for", "name")}, "Name"),
         input({attr("id", "name"), attr("data-field", "name")}),
         label({}, {text("Email "), input({attr("type", "email"), cls("wide"), cls("field")})}),
         input({attr("placeholder", "Phone"), attr("type", "tel")}),
         button({attr("aria-label", "Delete customer")}, "×"),
         button({}, {span({}, "  Save "), text("now")}), a({attr("href", "/help")}, "Help"),
         h2({}, "Details"), p({}, {text("Total: "), strong({}, "12.00")}),
         select({attr("id", "kind")}, {option({attr("value", "p")}, "Person"),
                                       option({attr("value", "c")}, "Company")})}));
  }
  MemoryDom dom_;
  ManualLoop loop_;
  Renderer renderer_{dom_, loop_};
};

struct RoleCase {
  const char* role;
  const char* name;
  // An empty expectedTag means no element should match the role and name.
  const char* expectedTag;
};

class RoleQueryTest : public MemoryDomTest, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(RoleQueryTest, FindsByRoleAndName) {
  const DomNode node = dom_.byRole(GetParam().role, GetParam().name);
  if (!*GetParam().expectedTag) {
    EXPECT_EQ(node, 0u);
    return;
  }
  ASSERT_NE(node, 0u) << GetParam().role << " " << GetParam().name;
  EXPECT_EQ(dom_.tagName(node), GetParam().expectedTag);
}

// "Save now" joins "  Save " and "now" with the spaces collapsed and trimmed. "Cancel" and an
// unnamed checkbox have no match.
INSTANTIATE_TEST_SUITE_P(
    Roles, RoleQueryTest,
    ::testing::Values(RoleCase{"textbox", "Name", "input"}, RoleCase{"textbox", "Email", "input"},
                      RoleCase{"textbox", "Phone", "input"},
                      RoleCase{"button", "Delete customer", "button"},
                      RoleCase{"button", "Save now", "button"}, RoleCase{"link", "Help", "a"},
                      RoleCase{"heading", "Details", "h2"}, RoleCase{"form", "Customer", "form"},
                      RoleCase{"combobox", "", "select"}, RoleCase{"button", "Cancel", ""},
                      RoleCase{"checkbox", "", ""}));

TEST_F(MemoryDomTest, TextAndSelectorQueries) {
  // byText gives the innermost element whose whole text matches. "12.00" is the strong, and
  // "Total: 12.00" is its parent p.
  EXPECT_EQ(dom_.tagName(dom_.byText("12.00")), "strong");
  EXPECT_EQ(dom_.tagName(dom_.byText("Total: 12.00")), "p");
  EXPECT_EQ(dom_.byText("nothing like this"), 0u);
  EXPECT_EQ(dom_.query("input[data-field=name]"), dom_.byId("name"));
  EXPECT_EQ(dom_.query("input.wide.field[type='email']"), dom_.byRole("textbox", "Email"));
  EXPECT_EQ(dom_.queryAll("button").size(), 2u);
  EXPECT_EQ(dom_.queryAll("option[value]").size(), 2u);
  // Each of these selectors returns 0 rather than throwing.
  for (const char* bad : {"", "[", "div >", "#", "[a=\"b]", "a b"}) {
    EXPECT_EQ(dom_.query(bad), 0u) << bad;
  }
}

TEST_F(MemoryDomTest, SelectsKeepTheirValue) {
  const DomNode kind = dom_.byId("kind");
  // A select with no choice made takes its first option's value, "p".
  EXPECT_EQ(dom_.value(kind), "p");
  std::string changed;
  // Rendering again with the same id keeps the node and only adds onChange. choose then reports
  // the new value.
  renderer_.render(
      select({attr("id", "kind"), onChange([&](Event& event) { changed = event.value; })},
             {option({attr("value", "p")}, "Person"), option({attr("value", "c")}, "Company")}));
  dom_.choose(dom_.byId("kind"), "c");
  EXPECT_EQ(changed, "c");
}

TEST_F(MemoryDomTest, FocusFollowsTheBrowsersRules) {
  // Focus goes only to focusable elements. Clicking a child moves focus to the nearest focusable
  // ancestor, and disabling the focused field drops focus.
  dom_.focus(dom_.byText("Details"));  // a heading is not focusable
  EXPECT_EQ(dom_.activeElement(), 0u);
  dom_.click(dom_.byText("Save"));  // a click on a button's child focuses the button
  EXPECT_EQ(dom_.activeElement(), dom_.byRole("button", "Save now"));
  const DomNode name = dom_.byId("name");
  dom_.focus(name);
  dom_.setBoolProperty(name, "disabled", true);
  EXPECT_EQ(dom_.activeElement(), 0u);  // disabling drops focus
}

TEST_F(MemoryDomTest, CaretEditing) {
  const DomNode name = dom_.byId("name");
  dom_.type(name, "hello");
  // Selects "el" in "hello". Typing "E" replaces it, giving "hElo" with the caret at 2. Backspace
  // removes "E" and Delete removes "l", leaving "ho" with the caret at 1.
  dom_.setSelection(name, {1, 3});
  dom_.type(name, "E");
  EXPECT_EQ(dom_.value(name), "hElo");
  EXPECT_EQ(dom_.selection(name), (Selection{2, 2}));
  dom_.press(name, "Backspace");
  dom_.press(name, "Delete");
  EXPECT_EQ(dom_.value(name), "ho");
  dom_.type(name, "é");
  // "é" goes in at the caret as its two UTF-8 bytes.
  EXPECT_EQ(dom_.value(name), "h\xC3\xA9o");
}

TEST(MemoryDomRawTest, CountsOperationsAndRejectsBadHandles) {
  MemoryDom dom;
  const DomNode list = dom.createElement("ul", Namespace::kHtml);
  const DomNode item = dom.createElement("li", Namespace::kHtml);
  dom.insertBefore(dom.root(), list, 0);
  dom.insertBefore(list, item, 0);
  // item is already attached, so reparenting it counts as a move and not a third insert.
  dom.insertBefore(dom.root(), item, list);
  EXPECT_EQ(dom.counters().creates, 2u);
  EXPECT_EQ(dom.counters().inserts, 2u);
  EXPECT_EQ(dom.counters().moves, 1u);
  EXPECT_THROW(dom.insertBefore(list, dom.root(), 0), std::invalid_argument);  // a cycle
  // Throws because root is not a child of list, so it cannot serve as the reference node.
  EXPECT_THROW(dom.insertBefore(list, item, dom.root()), std::invalid_argument);
  EXPECT_THROW(dom.setAttribute(9999, "a", "b"), std::invalid_argument);
  // Getters on an unknown handle return empty values, and actions on it are ignored.
  EXPECT_EQ(dom.value(9999), "");
  EXPECT_EQ(dom.parentOf(9999), 0u);
  dom.focus(9999);
  dom.click(9999);
  dom.press(9999, "Enter");
  EXPECT_EQ(dom.activeElement(), 0u);
  dom.remove(list);
  dom.release(list);
  EXPECT_FALSE(dom.exists(list));
  // item was moved to root earlier, so releasing list leaves it alive.
  EXPECT_TRUE(dom.exists(item));
  EXPECT_TRUE(contains(dom, dom.root(), item));
  // contains counts a node as containing itself.
  EXPECT_TRUE(contains(dom, item, item));
  EXPECT_FALSE(contains(dom, item, dom.root()));
  EXPECT_FALSE(contains(dom, dom.root(), 9999));
}

}  // namespace
}  // namespace qm::ui
