// Leaving a form with unsaved changes: every way of leaving its screen asks first, "stay"
// keeps the screen and its address, "leave" goes; nothing is asked once the changes are saved
// or undone, nor for a redirect; unloading the page asks while changes are unsaved.

#include "ui/widgets/leave_question.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "screen.h"
#include "ui/component.h"
#include "ui/widgets/form.h"

namespace qm::ui {
namespace {

// Carries only the router that the editor's form guards. The defaulted comparison compares props
// member by member, so two props are equal exactly when they point at the same router.
struct EditorProps {
  Router* router = nullptr;
  bool operator==(const EditorProps&) const = default;
};

// A customer editor whose send the backend accepts at once.
class CustomerEditor final : public Component<EditorProps> {
 public:
  // Seeds the name with "Ada", which counts as unchanged. The "changed back" case retypes exactly
  // this value and expects no question.
  explicit CustomerEditor(EditorProps props) : Component(props) {
    form.addField("name", {}, "Ada");
  }
  // The send coroutine returns an empty FieldErrors at once, so Save always succeeds. Passing the
  // router as guardLeaving ties the form's unsaved state to leaving the route. The link to
  // /customers is the first way of leaving in kWaysOfLeaving.
  VNode render() override {
    return fragment({h1({}, "Edit customer"),
                     formView(form,
                              {.ariaLabel = "Customer",
                               .send = []() -> Task<FieldErrors> { co_return FieldErrors{}; },
                               .guardLeaving = props().router},
                              {textField(form, "name", {.label = "Name"}),
                               button({attr("type", "submit")}, "Save")}),
                     link(*props().router, "/customers", {}, "All customers")});
  }
  // Each form change calls invalidate, so the editor re-renders after every edit.
  FormState form{[this] { invalidate(); }};
};

// Public: the tables of cases below drive it.
class LeaveQuestionTest : public ::testing::Test {
 public:
  // The editor route hands editor_ to component<>, so the test can reach the mounted
  // CustomerEditor. leaveQuestion sits beside routerView rather than inside the routed screen, so
  // the question is drawn whichever route is being left.
  void SetUp() override {
    router_.add("/customers", [](const Route&) { return h1({}, "Customers"); });
    router_.add("/customers/7", [this](const Route&) {
      return component<CustomerEditor>(EditorProps{&router_}, editor_);
    });
    router_.start();
    screen_.show(fragment({routerView(router_), leaveQuestion(router_)}));
  }

  // Selecting 0..100 covers any name used here, so the typed text replaces the whole value instead
  // of appending to it. settle lets the form register the edit before the next step.
  void typeName(const char* text) {
    const DomNode name = screen_.dom.byRole("textbox", "Name");
    screen_.dom.setSelection(name, {0, 100});
    screen_.dom.type(name, text);
    screen_.settle();
  }
  // Settles first, so a question opened by the previous action is already drawn. Returns 0 when no
  // alertdialog is present.
  DomNode question() {
    screen_.settle();
    return screen_.dom.query("[role=alertdialog]");
  }
  void answer(std::string_view label) {
    screen_.dom.click(screen_.dom.byRole("button", label));
    screen_.settle();
  }
  // Reads the router's route, not the history. The tests check both, because staying must keep the
  // shown screen and the address.
  std::string shownPath() const { return router_.current().fullPath(); }

  // Hash mode, so addresses read "#/customers". history_ is declared before router_ because
  // router_ is built from it, and members are constructed in declaration order.
  MemoryHistory history_{RoutingForm::kHash, "/customers"};
  Router router_{history_};
  ComponentRef<CustomerEditor> editor_;
  testing::Screen screen_;
};

// One named way of leaving. leave receives the fixture and its parts so each lambda can use
// whichever it needs.
struct Way {
  const char* name;
  std::function<void(LeaveQuestionTest&, MemoryHistory&, Router&, testing::Screen&)> leave;
};

// Four routes out of the editor: clicking a link, going back, typing an address into the history,
// and a program call to navigate. "back" lands on /customers because each round navigates from
// there to /customers/7.
const Way kWaysOfLeaving[] = {
    {"a link",
     [](LeaveQuestionTest&, MemoryHistory&, Router&, testing::Screen& screen) {
       screen.dom.click(screen.dom.byRole("link", "All customers"));
     }},
    {"back",
     [](LeaveQuestionTest&, MemoryHistory&, Router& router, testing::Screen&) { router.back(); }},
    {"a typed address", [](LeaveQuestionTest&, MemoryHistory& history, Router&,
                           testing::Screen&) { history.visitUrl("#/customers"); }},
    {"a move by the program", [](LeaveQuestionTest&, MemoryHistory&, Router& router,
                                 testing::Screen&) { router.navigate("/customers"); }},
};

TEST_F(LeaveQuestionTest, EveryWayOfLeavingAsksAndStayKeepsTheScreen) {
  for (const Way& way : kWaysOfLeaving) {
    // The previous round ended on /customers after confirming, so every way starts from the same
    // state: editor shown with "Ada".
    router_.navigate("/customers/7");
    screen_.settle();
    typeName("Ada Lovelace");

    way.leave(*this, history_, router_, screen_);
    const DomNode dialog = question();
    ASSERT_NE(dialog, 0u) << way.name;
    EXPECT_EQ(screen_.dom.accessibleName(dialog), kLeaveTitle) << way.name;
    EXPECT_NE(screen_.dom.textContent(dialog).find(kLeaveMessage), std::string::npos) << way.name;
    // Enter alone must not lose the changes.
    EXPECT_EQ(screen_.dom.activeElement(), screen_.dom.byRole("button", kLeaveCancel)) << way.name;

    // Cancel must close the question and leave the route, the address and the typed text exactly
    // as they were.
    answer(kLeaveCancel);
    EXPECT_EQ(question(), 0u) << way.name;
    EXPECT_EQ(shownPath(), "/customers/7") << way.name;
    EXPECT_EQ(history_.url(), "#/customers/7") << way.name;
    EXPECT_EQ(screen_.dom.value(screen_.dom.byRole("textbox", "Name")), "Ada Lovelace") << way.name;

    // Leaving again must ask again, because the changes are still unsaved after staying.
    way.leave(*this, history_, router_, screen_);
    ASSERT_NE(question(), 0u) << way.name;
    answer(kLeaveConfirm);
    EXPECT_EQ(shownPath(), "/customers") << way.name;
    EXPECT_EQ(history_.url(), "#/customers") << way.name;
    EXPECT_NE(screen_.dom.byText("Customers"), 0u) << way.name;
    // The router still counting unsaved work here would make the next round's question come from a
    // stale hold rather than from its own edit.
    EXPECT_FALSE(router_.hasUnsavedWork()) << way.name << ": the editor's hold outlived it";
  }
  // Checked once after all four ways, so an error from any round fails the test.
  EXPECT_TRUE(screen_.errors.empty());
}

TEST_F(LeaveQuestionTest, NothingIsAskedWithoutUnsavedChangesNorForARedirect) {
  struct Case {
    const char* name;
    std::function<void(LeaveQuestionTest&)> prepare;
    std::function<void(Router&)> leave;
  };
  // Every case ends on /customers without a question. "changed back" edits and then restores the
  // original value. "saved" goes back after a Save that the backend accepts. replace counts as a
  // redirect, so it does not ask even with "Ada L" unsaved.
  const Case cases[] = {
      {"untouched", [](LeaveQuestionTest&) {}, [](Router& r) { r.navigate("/customers"); }},
      {"changed back",
       [](LeaveQuestionTest& t) {
         t.typeName("Ada L");
         t.typeName("Ada");
       },
       [](Router& r) { r.navigate("/customers"); }},
      {"saved",
       [](LeaveQuestionTest& t) {
         t.typeName("Ada L");
         t.screen_.dom.click(t.screen_.dom.byRole("button", "Save"));
         t.screen_.settle();
       },
       [](Router& r) { r.back(); }},
      {"a redirect (sign-out)", [](LeaveQuestionTest& t) { t.typeName("Ada L"); },
       [](Router& r) { r.replace("/customers"); }},
  };
  for (const Case& c : cases) {
    router_.navigate("/customers/7");
    screen_.settle();
    c.prepare(*this);
    c.leave(router_);
    EXPECT_EQ(question(), 0u) << c.name;
    EXPECT_EQ(shownPath(), "/customers") << c.name;
  }
}

TEST_F(LeaveQuestionTest, UnloadingThePageAsksWhileChangesAreUnsaved) {
  router_.navigate("/customers/7");
  screen_.settle();
  // Nothing is asked before any edit, it is asked after typing, and it stops being asked once Save
  // succeeds.
  EXPECT_FALSE(history_.unloadWouldAsk());
  typeName("Ada Lovelace");
  EXPECT_TRUE(history_.unloadWouldAsk());
  screen_.dom.click(screen_.dom.byRole("button", "Save"));
  screen_.settle();
  EXPECT_FALSE(history_.unloadWouldAsk());
}

}  // namespace
}  // namespace qm::ui
