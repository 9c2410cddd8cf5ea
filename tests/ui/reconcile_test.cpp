// The renderer's diff: keyed moves, unkeyed patches, attributes, properties,
// namespaces and handler swaps, checked against MemoryDom's operation counts.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manual_loop.h"
#include "ui/component.h"
#include "ui/memory_dom.h"
#include "ui/renderer.h"

namespace qm::ui {
namespace {

using testing::ManualLoop;

// Fixture for every reconcile test: one MemoryDom, a hand-run loop and a Renderer over both, so
// each test renders straight into the in-memory document and then reads its nodes and operation
// counters.
class ReconcileTest : public ::testing::Test {
 protected:
  // The root's first element (what render() put there).
  DomNode top() const { return dom_.children(dom_.root()).at(0); }

  // Collects each direct child's text content in document order, so a list's visible order can be
  // compared as one vector; a parent with no children gives an empty vector.
  std::vector<std::string> texts(DomNode parent) const {
    std::vector<std::string> out;
    for (DomNode child : dom_.children(parent)) out.push_back(dom_.textContent(child));
    return out;
  }

  MemoryDom dom_;
  ManualLoop loop_;
  // Declared after dom_ and loop_ because members are built in declaration order, and the Renderer
  // is built from both of them.
  Renderer renderer_{dom_, loop_};
};

// Builds a <ul> with one <li> per item, keyed by the item and showing it as text, so the same
// number maps to the same key on every render.
VNode keyedList(const std::vector<int>& items) {
  Children rows;
  for (int item : items) rows.push_back(li({key(item)}, std::to_string(item)));
  return ul({}, std::move(rows));
}

// Turns items into the texts keyedList shows, e.g. {5, 1} becomes {"5", "1"}, for comparison with
// texts().
std::vector<std::string> asTexts(const std::vector<int>& items) {
  std::vector<std::string> out;
  for (int item : items) out.push_back(std::to_string(item));
  return out;
}

// One keyed-list change and the DOM work it may cost. In every case here, moves equals the rows
// kept from before minus the longest run of them still in their old relative order: Reverse keeps
// 5 with a run of 1, so 4; SwapEnds keeps 5 with the run 2,3,4, so 2; RotateWithChurn keeps 4,1,2
// with the run 1,2, so 1.
struct PermutationCase {
  const char* name;
  std::vector<int> before;
  std::vector<int> after;
  std::size_t moves;
  std::size_t newRows;
  std::size_t removedRows;
};

class KeyedPermutationTest : public ReconcileTest,
                             public ::testing::WithParamInterface<PermutationCase> {};

TEST_P(KeyedPermutationTest, MovesTheFewestNodesAndKeepsIdentity) {
  const PermutationCase& param = GetParam();
  // The first render builds the starting rows, whose node identity is checked after the second
  // render.
  renderer_.render(keyedList(param.before));
  const DomNode list = top();
  std::map<std::string, DomNode> nodeByText;
  // Maps each row's text to its node before the change; the texts double as keys, so they name the
  // rows uniquely.
  for (DomNode row : dom_.children(list)) nodeByText[dom_.textContent(row)] = row;
  // Zeroes the counters so that only the second render's work is measured.
  dom_.resetCounters();

  renderer_.render(keyedList(param.after));

  EXPECT_EQ(texts(list), asTexts(param.after));
  EXPECT_EQ(dom_.counters().moves, param.moves);
  // A new row is an <li> and its text node, each inserted once.
  EXPECT_EQ(dom_.counters().creates, 2 * param.newRows);
  EXPECT_EQ(dom_.counters().inserts, 2 * param.newRows);
  // A dropped row counts as one remove; its text node is not counted separately.
  EXPECT_EQ(dom_.counters().removes, param.removedRows);
  // Rows keep their key and text, so reordering, adding or dropping rows must write neither
  // attributes nor text.
  EXPECT_EQ(dom_.counters().attributeWrites, 0u);
  EXPECT_EQ(dom_.counters().textWrites, 0u);
  // A row whose text existed before must still be that same node, not a rebuilt copy; new rows
  // have no entry and are skipped.
  for (DomNode row : dom_.children(list)) {
    auto old = nodeByText.find(dom_.textContent(row));
    if (old != nodeByText.end()) EXPECT_EQ(old->second, row) << "row " << old->first << " replaced";
  }
}

// The final lambda names each generated test after its case, so a failure reads as
// Permutations/KeyedPermutationTest.MovesTheFewestNodesAndKeepsIdentity/Reverse.
INSTANTIATE_TEST_SUITE_P(
    Permutations, KeyedPermutationTest,
    ::testing::Values(PermutationCase{"Same", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, 0, 0, 0},
                      PermutationCase{"Reverse", {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, 4, 0, 0},
                      PermutationCase{"SwapAdjacent", {1, 2, 3, 4, 5}, {1, 3, 2, 4, 5}, 1, 0, 0},
                      PermutationCase{"SwapEnds", {1, 2, 3, 4, 5}, {5, 2, 3, 4, 1}, 2, 0, 0},
                      PermutationCase{"LastToFront", {1, 2, 3, 4, 5}, {5, 1, 2, 3, 4}, 1, 0, 0},
                      PermutationCase{"FirstToBack", {1, 2, 3, 4, 5}, {2, 3, 4, 5, 1}, 1, 0, 0},
                      PermutationCase{"MiddleToFront", {1, 2, 3, 4, 5}, {3, 1, 2, 4, 5}, 1, 0, 0},
                      PermutationCase{"InsertMiddle", {1, 2, 3}, {1, 4, 2, 3}, 0, 1, 0},
                      PermutationCase{"InsertFront", {1, 2, 3}, {0, 1, 2, 3}, 0, 1, 0},
                      PermutationCase{"Append", {1, 2, 3}, {1, 2, 3, 4, 5}, 0, 2, 0},
                      PermutationCase{"RemoveMiddle", {1, 2, 3}, {1, 3}, 0, 0, 1},
                      PermutationCase{"ReplaceAll", {1, 2}, {3, 4}, 0, 2, 2},
                      PermutationCase{"ClearAll", {1, 2, 3}, {}, 0, 0, 3},
                      PermutationCase{"FromEmpty", {}, {1, 2}, 0, 2, 0},
                      PermutationCase{"RotateWithChurn", {1, 2, 3, 4}, {4, 5, 1, 2}, 1, 1, 1},
                      PermutationCase{
                          "Interleave", {1, 2, 3, 4, 5, 6}, {2, 1, 4, 3, 6, 5}, 3, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A keyed component that renders two nodes: moving it moves both.
class Pair final : public Component<int> {
 public:
  using Component::Component;
  // Returns a <dt> and a <dd> through a fragment, with no wrapping element; props 3 gives "k3" and
  // "v3".
  VNode render() override {
    return fragment({dt({}, "k" + std::to_string(props())), dd({}, "v" + std::to_string(props()))});
  }
  // Builds a <dt> with the given props and text; dd below does the same for <dd>.
  static VNode dt(Props props, std::string_view content) {
    return el("dt", std::move(props), content);
  }
  static VNode dd(Props props, std::string_view content) {
    return el("dd", std::move(props), content);
  }
};

TEST_F(ReconcileTest, KeyedComponentsMoveAllTheirNodes) {
  auto list = [](const std::vector<int>& items) {
    Children rows;
    // Each Pair is keyed by its number, so a component keeps its identity when its place in the
    // list changes.
    for (int item : items) rows.push_back(component<Pair>(item).withKey(std::to_string(item)));
    return el("dl", {}, std::move(rows));
  };
  renderer_.render(list({1, 2, 3}));
  dom_.resetCounters();
  // Pair 3 goes from last to first: one component moves, and its two nodes make the 2 moves
  // expected, with nothing created.
  renderer_.render(list({3, 1, 2}));
  EXPECT_EQ(texts(top()), (std::vector<std::string>{"k3", "v3", "k1", "v1", "k2", "v2"}));
  EXPECT_EQ(dom_.counters().moves, 2u);
  EXPECT_EQ(dom_.counters().creates, 0u);
}

TEST_F(ReconcileTest, UnkeyedChildrenArePatchedByPosition) {
  renderer_.render(ul({}, {li({}, "a"), li({}, "b")}));
  // Copy of the child nodes taken before the change, to check that the first two <li> survive it.
  const std::vector<DomNode> before = dom_.children(top());
  dom_.resetCounters();

  // With no keys, children pair by index: <li> 0 keeps its node and only its text changes from a
  // to x, <li> 1 is untouched, and <li> 2 is new.
  renderer_.render(ul({}, {li({}, "x"), li({}, "b"), li({}, "c")}));

  EXPECT_EQ(texts(top()), (std::vector<std::string>{"x", "b", "c"}));
  EXPECT_EQ(dom_.children(top())[0], before[0]);
  EXPECT_EQ(dom_.children(top())[1], before[1]);
  // The a-to-x change is the only text write.
  EXPECT_EQ(dom_.counters().textWrites, 1u);
  EXPECT_EQ(dom_.counters().moves, 0u);
  EXPECT_EQ(dom_.counters().creates, 2u);  // the third <li> and its text
}

TEST_F(ReconcileTest, ChangedTagOrKindReplacesTheNode) {
  renderer_.render(div({}, {span({}, "a"), text("b")}));
  const DomNode firstBefore = dom_.children(top())[0];
  // strong replaces span and em replaces the text node in the same slots.
  renderer_.render(div({}, {strong({}, "a"), em({}, "b")}));
  // A different tag at the same position yields a new node rather than a patched span.
  EXPECT_NE(dom_.children(top())[0], firstBefore);
  EXPECT_EQ(dom_.outerHtml(top()), "<div><strong>a</strong><em>b</em></div>");
}

TEST_F(ReconcileTest, ConditionalChildrenKeepSiblingsInPlace) {
  auto view = [](bool banner) {
    // when(false, ...) and the empty fragment still hold their positions, so h1 and the last p
    // keep their index whichever way banner goes.
    return div({}, {when(banner, p({}, "banner")), h1({}, "title"), fragment({}), p({}, "end")});
  };
  renderer_.render(view(false));
  const DomNode title = dom_.byText("title");
  renderer_.render(view(true));
  EXPECT_EQ(dom_.outerHtml(top()), "<div><p>banner</p><h1>title</h1><p>end</p></div>");
  // The heading is the same node after the banner appears before it.
  EXPECT_EQ(dom_.byText("title"), title);
  renderer_.render(view(false));
  EXPECT_EQ(dom_.outerHtml(top()), "<div><h1>title</h1><p>end</p></div>");
}

TEST_F(ReconcileTest, FragmentsGrowInTheirPlace) {
  auto view = [](int middle) {
    Children items;
    for (int i = 0; i < middle; ++i) items.push_back(li({}, "m" + std::to_string(i)));
    // The middle fragment holds middle rows between the fixed first and last rows.
    return ul({}, {li({}, "first"), fragment(std::move(items)), li({}, "last")});
  };
  renderer_.render(view(0));
  // Growing the fragment from 0 to 2 rows places them between first and last, not at the end of
  // the list.
  renderer_.render(view(2));
  EXPECT_EQ(texts(top()), (std::vector<std::string>{"first", "m0", "m1", "last"}));
  // Shrinking to 1 row drops m1 and leaves last where it was.
  renderer_.render(view(1));
  EXPECT_EQ(texts(top()), (std::vector<std::string>{"first", "m0", "last"}));
}

TEST_F(ReconcileTest, AttributesArePatchedByDifference) {
  renderer_.render(div({attr("id", "a"), attr("title", "t"), cls("x"), style("width", "4px")}));
  EXPECT_EQ(dom_.outerHtml(top()), R"(<div id="a" title="t" class="x" style="width: 4px"></div>)");
  dom_.resetCounters();

  // id and style repeat unchanged, title is dropped, and the second cls joins the first as "x y".
  renderer_.render(div({attr("id", "a"), cls("x"), cls("y"), style("width", "4px")}));

  EXPECT_EQ(dom_.attribute(top(), "class"), "x y");
  EXPECT_FALSE(dom_.hasAttribute(top(), "title"));
  EXPECT_EQ(dom_.counters().attributeWrites, 2u);  // class set, title removed
}

TEST_F(ReconcileTest, BooleanAttributesAndClassesFollowTheirConditions) {
  // attr with a bool and cls with a condition: true writes hidden as an empty attribute and adds
  // "active"; false drops both, leaving class="btn".
  auto view = [](bool on) { return button({attr("hidden", on), cls("active", on), cls("btn")}); };
  renderer_.render(view(true));
  EXPECT_EQ(dom_.outerHtml(top()), R"(<button hidden="" class="active btn"></button>)");
  renderer_.render(view(false));
  EXPECT_EQ(dom_.outerHtml(top()), R"(<button class="btn"></button>)");
}

TEST_F(ReconcileTest, PropertiesAreWrittenOnlyWhenTheyDiffer) {
  auto view = [](bool isChecked, bool isDisabled) {
    // type is a plain attribute; checked and disabled are element properties, counted as
    // propertyWrites.
    return input({attr("type", "checkbox"), checked(isChecked), disabled(isDisabled)});
  };
  renderer_.render(view(true, false));
  EXPECT_TRUE(dom_.checked(top()));
  dom_.resetCounters();
  // The same values again, so no property is written.
  renderer_.render(view(true, false));
  EXPECT_EQ(dom_.counters().propertyWrites, 0u);
  // Both properties flip, one write each.
  renderer_.render(view(false, true));
  EXPECT_FALSE(dom_.checked(top()));
  EXPECT_TRUE(dom_.isDisabled(top()));
  EXPECT_EQ(dom_.counters().propertyWrites, 2u);
}

TEST_F(ReconcileTest, SvgSubtreesUseTheSvgNamespace) {
  // The svg, its g and its circle are created in the SVG namespace; the span after the svg and the
  // outer div stay HTML, so the namespace ends with the svg subtree.
  renderer_.render(
      div({}, {svg({attr("viewBox", "0 0 10 10")}, {g({}, {circle({attr("r", "4")})})}),
               span({}, "after")}));
  const DomNode svgNode = dom_.query("svg");
  EXPECT_EQ(dom_.namespaceOf(svgNode), Namespace::kSvg);
  EXPECT_EQ(dom_.namespaceOf(dom_.query("circle")), Namespace::kSvg);
  EXPECT_EQ(dom_.namespaceOf(dom_.query("span")), Namespace::kHtml);
  EXPECT_EQ(dom_.namespaceOf(top()), Namespace::kHtml);
}

TEST_F(ReconcileTest, HandlersAreSwappedWithoutTouchingTheDocument) {
  std::vector<int> calls;
  auto view = [&](int id) {
    // Each render passes a new closure carrying its id; calls records which closure a click
    // reached.
    return button({onClick([&calls, id](Event&) { calls.push_back(id); })}, "go");
  };
  renderer_.render(view(1));
  dom_.click(top());
  dom_.resetCounters();
  renderer_.render(view(2));
  // Swapping the handler must write no attributes or properties, create no nodes and touch no
  // text.
  EXPECT_EQ(dom_.counters().attributeWrites + dom_.counters().propertyWrites +
                dom_.counters().creates + dom_.counters().textWrites,
            0u);
  dom_.click(top());
  // The first click reached handler 1 and the second reached handler 2, so the new closure
  // replaced the old one.
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

TEST_F(ReconcileTest, RemovedSubtreesAreReleased) {
  renderer_.render(div({}, {ul({}, {li({}, "a"), li({}, "b")})}));
  const std::size_t withList = dom_.liveNodeCount();
  renderer_.render(div({}, {}));
  // Removing the <ul> is one remove of the subtree root; its four descendants are released with
  // it.
  EXPECT_EQ(dom_.liveNodeCount(), withList - 5);  // ul, two li, two texts
  EXPECT_EQ(dom_.counters().removes, 1u);
}

TEST_F(ReconcileTest, DuplicateKeysDoNotBreakTheList) {
  // Both rows share key "a".
  renderer_.render(ul({}, {li({key("a")}, "1"), li({key("a")}, "2")}));
  // "a" appears twice again, alongside a new key "b".
  renderer_.render(ul({}, {li({key("a")}, "3"), li({key("b")}, "4"), li({key("a")}, "5")}));
  // Only the final order is required here, not node identity or operation counts.
  EXPECT_EQ(texts(top()), (std::vector<std::string>{"3", "4", "5"}));
}

TEST_F(ReconcileTest, MixedKeyedAndUnkeyedChildren) {
  // The unkeyed head row pairs by position; the keyed rows pair by key.
  renderer_.render(ul({}, {li({}, "head"), li({key("a")}, "a"), li({key("b")}, "b")}));
  const DomNode a = dom_.byText("a");
  renderer_.render(ul({}, {li({}, "head"), li({key("b")}, "b"), li({key("a")}, "a")}));
  EXPECT_EQ(texts(top()), (std::vector<std::string>{"head", "b", "a"}));
  // Row a moved below b and is still the same node.
  EXPECT_EQ(dom_.byText("a"), a);
}

}  // namespace
}  // namespace qm::ui
