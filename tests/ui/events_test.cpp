// Delegated events (bubbling, stopPropagation, preventDefault, non-bubbling
// types) and the state the user owns: focus, typed values and the caret
// survive re-renders and keyed moves.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manual_loop.h"
#include "support/error_text.h"
#include "ui/a11y.h"
#include "ui/memory_dom.h"
#include "ui/renderer.h"

namespace qm::ui {
namespace {

using testing::ManualLoop;

class EventsTest : public ::testing::Test {
 protected:
  // The returned handler records the name and the tag of currentTarget, which is the element
  // owning the handler and not the clicked one. With stop set, it stops propagation after
  // recording. It captures this, so it must not outlive the fixture.
  Handler log(std::string name, bool stop = false) {
    return [this, name, stop](Event& event) {
      calls_.push_back(name + ":" + dom_.tagName(event.currentTarget));
      if (stop) event.stopPropagation();
    };
  }

  MemoryDom dom_;
  ManualLoop loop_;
  Renderer renderer_{dom_, loop_};
  // Filled by handlers made with log, in the order they run.
  std::vector<std::string> calls_;
};

// The click lands on the span. The button has no handler, so the div records next and the section
// after it.
TEST_F(EventsTest, ClicksBubbleFromTheTargetToItsAncestors) {
  renderer_.render(section({onClick(log("outer"))},
                           {div({onClick(log("inner"))}, {button({}, {span({}, "Save")})})}));
  dom_.click(dom_.query("span"));
  EXPECT_EQ(calls_, (std::vector<std::string>{"inner:div", "outer:section"}));
}

// The button's handler stops propagation, so the div's handler never runs.
TEST_F(EventsTest, StopPropagationEndsBubbling) {
  renderer_.render(div({onClick(log("outer"))}, {button({onClick(log("button", true))}, "x")}));
  dom_.click(dom_.query("button"));
  EXPECT_EQ(calls_, (std::vector<std::string>{"button:button"}));
}

TEST_F(EventsTest, SeveralHandlersOfOneTypeAllRun) {
  renderer_.render(button({onClick(log("first")), onClick(log("second"))}, "x"));
  dom_.click(dom_.query("button"));
  EXPECT_EQ(calls_, (std::vector<std::string>{"first:button", "second:button"}));
}

// The input's focus does not reach the div's onFocus, and blur fires on the input itself.
TEST_F(EventsTest, FocusDoesNotBubble) {
  renderer_.render(
      div({onFocus(log("div"))}, {input({onFocus(log("input")), onBlur(log("blur"))})}));
  const DomNode field = dom_.query("input");
  dom_.focus(field);
  dom_.blur(field);
  EXPECT_EQ(calls_, (std::vector<std::string>{"input:input", "blur:input"}));
}

// preventDefault on the click undoes the checkbox toggle. The first click leaves it unchecked, and
// the second, allowed, checks it.
TEST_F(EventsTest, PreventDefaultOnAClickKeepsACheckboxAsItWas) {
  bool allow = false;
  renderer_.render(input({attr("type", "checkbox"), onClick([&](Event& event) {
                            if (!allow) event.preventDefault();
                          })}));
  const DomNode box = dom_.query("input");
  dom_.click(box);
  EXPECT_FALSE(dom_.checked(box));
  allow = true;
  dom_.click(box);
  EXPECT_TRUE(dom_.checked(box));
}

// The type="button" button does not submit. The default button and Enter in the input each submit
// once, for 2.
TEST_F(EventsTest, SubmitButtonsAndEnterSubmitTheirForm) {
  int submits = 0;
  renderer_.render(form(
      {onSubmit([&](Event& event) {
        event.preventDefault();
        ++submits;
      })},
      {input({attr("name", "q")}), button({attr("type", "button")}, "Other"), button({}, "Send")}));
  dom_.click(dom_.byRole("button", "Other"));
  EXPECT_EQ(submits, 0);
  dom_.click(dom_.byRole("button", "Send"));
  dom_.press(dom_.query("input"), "Enter");
  EXPECT_EQ(submits, 2);
}

TEST_F(EventsTest, DisabledButtonsIgnoreClicks) {
  int clicks = 0;
  renderer_.render(button({disabled(true), onClick([&](Event&) { ++clicks; })}, "x"));
  dom_.click(dom_.query("button"));
  EXPECT_EQ(clicks, 0);
}

// Typing "ab" fires once per character with the value at that moment, "a" then "ab". Backspace
// then gives "a".
TEST_F(EventsTest, InputEventsCarryTheLiveValue) {
  std::vector<std::string> values;
  renderer_.render(input({onInput([&](Event& event) { values.push_back(event.value); })}));
  const DomNode field = dom_.query("input");
  dom_.type(field, "ab");
  dom_.press(field, "Backspace");
  EXPECT_EQ(values, (std::vector<std::string>{"a", "ab", "a"}));
}

// The throwing handler's error goes to the error handler, and bubbling still reaches the div.
TEST_F(EventsTest, AHandlerThatThrowsDoesNotStopTheOthers) {
  std::vector<std::string> errors;
  renderer_.setErrorHandler(
      [&](std::exception_ptr error) { errors.push_back(qm::testing::errorText(error)); });
  renderer_.render(div({onClick(log("outer"))},
                       {button({onClick([](Event&) { throw std::runtime_error("boom"); })}, "x")}));
  dom_.click(dom_.query("button"));
  EXPECT_EQ(errors, (std::vector<std::string>{"boom"}));
  EXPECT_EQ(calls_, (std::vector<std::string>{"outer:div"}));
}

// A controlled field: the screen keeps the text and renders it back.
TEST_F(EventsTest, ControlledInputKeepsFocusAndCaretAcrossRenders) {
  // Captured by reference both by onInput, which writes it, and by view, which renders it back.
  std::string text;
  auto view = [&] {
    return div({}, {label({}, "Name"),
                    input({value(text), onInput([&](Event& event) { text = event.value; })})});
  };
  renderer_.render(view());
  const DomNode field = dom_.query("input");
  dom_.type(field, "hello");
  dom_.setSelection(field, {2, 2});
  // Clears the counts so only the second render's DOM writes are checked.
  dom_.resetCounters();

  renderer_.render(view());

  EXPECT_EQ(dom_.query("input"), field);
  EXPECT_EQ(dom_.activeElement(), field);
  EXPECT_EQ(dom_.selection(field), (Selection{2, 2}));
  EXPECT_EQ(dom_.counters().propertyWrites, 0u);  // equal to the live value: not written
}

// Typing makes the live value differ from "reset", so the render writes it.
TEST_F(EventsTest, ValueDifferentFromTheLiveOneIsWritten) {
  renderer_.render(input({value("start")}));
  const DomNode field = dom_.query("input");
  dom_.type(field, "!");
  renderer_.render(input({value("reset")}));
  EXPECT_EQ(dom_.value(field), "reset");
}

TEST_F(EventsTest, FocusAndCaretSurviveAKeyedMove) {
  auto view = [](const std::vector<std::string>& ids) {
    Children rows;
    // Keys let the renderer match each row to its existing node, so a reorder moves nodes instead
    // of rebuilding them.
    for (const auto& id : ids) rows.push_back(li({key(id)}, {input({attr("id", id)})}));
    return ul({}, std::move(rows));
  };
  renderer_.render(view({"a", "b", "c"}));
  const DomNode field = dom_.byId("c");
  dom_.type(field, "abcdef");
  dom_.setSelection(field, {1, 4});
  dom_.resetCounters();

  renderer_.render(view({"c", "a", "b"}));

  // Moving "c" to the front takes one move. The same input node keeps its focus, selection and
  // typed value.
  ASSERT_EQ(dom_.counters().moves, 1u);
  EXPECT_EQ(dom_.byId("c"), field);
  EXPECT_EQ(dom_.activeElement(), field);
  EXPECT_EQ(dom_.selection(field), (Selection{1, 4}));
  EXPECT_EQ(dom_.value(field), "abcdef");
}

TEST_F(EventsTest, HandlesOfReleasedNodesNameNothing) {
  // The focused input is released and a new control takes its slot in the
  // same pass: the focus must not jump to the newcomer.
  renderer_.render(div({}, {input({attr("id", "old")})}));
  const DomNode old = dom_.byId("old");
  dom_.focus(old);
  // An input cannot become a textarea, so a new node is created and the old handle is released.
  // Focus does not carry over to the new node.
  renderer_.render(div({}, {textarea({attr("id", "new")})}));
  EXPECT_NE(dom_.byId("new"), old);
  EXPECT_FALSE(dom_.exists(old));
  EXPECT_EQ(dom_.activeElement(), 0u);

  // The same for focus kept to give back later.
  renderer_.render(div({}, {button({attr("id", "opener")}, "Open")}));
  dom_.focus(dom_.byId("opener"));
  // Saves the opener as the element to focus later. Once the opener is removed, restore leaves
  // focus empty.
  FocusRestorer restorer(dom_);
  renderer_.render(div({}, {input({attr("id", "field")})}));
  restorer.restore();
  EXPECT_EQ(dom_.activeElement(), 0u);
}

TEST_F(EventsTest, KeyEventsCarryTheirTimeStamp) {
  std::vector<double> stamps;
  renderer_.render(
      input({attr("id", "scan"), onKeyDown([&](Event& e) { stamps.push_back(e.timeStamp); })}));
  dom_.advanceClock(1000);
  dom_.focus(dom_.byId("scan"));
  // The two keys are 8 ms apart, at 1000 and 1008. Enter comes 250 ms later, at 1258.
  dom_.typeKeys("12", 8);
  dom_.advanceClock(250);
  // With handle 0 the key still reaches the focused field, as its third stamp shows.
  dom_.press(0, "Enter");
  EXPECT_EQ(stamps, (std::vector<double>{1000, 1008, 1258}));
  EXPECT_EQ(dom_.value(dom_.byId("scan")), "12");
}

TEST_F(EventsTest, FocusIsDroppedWhenTheFocusedElementIsRemoved) {
  renderer_.render(div({}, {input({attr("id", "x")})}));
  dom_.focus(dom_.byId("x"));
  renderer_.render(div({}, {}));
  EXPECT_EQ(dom_.activeElement(), 0u);
}

}  // namespace
}  // namespace qm::ui
