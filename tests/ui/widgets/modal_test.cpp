// Dialogs and sheets: drawn in the layer over an inert page with the page's
// shortcuts off, focus moves in and is trapped, Escape and the backdrop
// close, focus returns to the opener; confirm() answers a Task and lasts no
// longer than it.

#include "ui/widgets/modal.h"

#include <optional>

#include <gtest/gtest.h>

#include "screen.h"
#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/shortcuts.h"

namespace qm::ui {
namespace {

// kind picks a dialog or a sheet. closeOnBackdrop is passed straight into ModalProps.
struct OpenerProps {
  ModalKind kind = ModalKind::kDialog;
  bool closeOnBackdrop = true;
  bool operator==(const OpenerProps&) const = default;
};

// A page with an "Open" button, another button, and the modal when open.
class Opener final : public Component<OpenerProps> {
 public:
  using Component::Component;
  // The Open button and Elsewhere are always drawn, and the modal is added only while open_ is
  // set. onClose routes every way of closing through setOpen(false), so Escape, the Close button
  // and the backdrop all end in the same state.
  VNode render() override {
    Children children = {
        button({attr("type", "button"), onClick([this](Event&) { setOpen(true); })}, "Open"),
        button({attr("type", "button")}, "Elsewhere")};
    if (open_) {
      ModalProps modal{.title = "Edit register",
                       .body = {input({attr("id", "name"), ariaLabel("Name")}),
                                input({attr("id", "code"), ariaLabel("Code")})},
                       .footer = {button({attr("type", "button"), attr("id", "save")}, "Save")},
                       .onClose = [this] { setOpen(false); },
                       .closeOnBackdrop = props().closeOnBackdrop};
      children.push_back(props().kind == ModalKind::kSheet ? sheet(std::move(modal))
                                                           : modalDialog(std::move(modal)));
    }
    return div({}, std::move(children));
  }
  // invalidate schedules a re-render, and the tests settle before checking whether the modal is
  // drawn.
  void setOpen(bool open) {
    open_ = open;
    invalidate();
  }

 private:
  bool open_ = false;
};

// Each TEST_P runs once with a dialog and once with a sheet.
class ModalTest : public ::testing::TestWithParam<ModalKind> {
 protected:
  // Shows a fresh Opener each call, so a second call replaces the first page. opener_ is kept so
  // tests can check where focus returns after closing.
  DomNode openModal(bool closeOnBackdrop = true) {
    screen_.show(component<Opener>(OpenerProps{GetParam(), closeOnBackdrop}));
    opener_ = screen_.dom.byRole("button", "Open");
    screen_.dom.click(opener_);
    return screen_.find("[role=dialog]");
  }
  // Settles first, so a close from the last event is already drawn.
  bool isOpen() {
    screen_.settle();
    return screen_.dom.query("[role=dialog]") != 0;
  }

  testing::Screen screen_;
  DomNode opener_ = 0;
};

TEST_P(ModalTest, IsLabelledModalAndTakesFocus) {
  const DomNode panel = openModal();
  EXPECT_EQ(screen_.attribute(panel, "aria-modal"), "true");
  EXPECT_EQ(screen_.dom.accessibleName(panel), "Edit register");
  const auto focusable = screen_.dom.focusableWithin(panel);
  ASSERT_FALSE(focusable.empty());
  // Opening moves focus to the first focusable element inside the panel.
  EXPECT_EQ(screen_.dom.activeElement(), focusable.front());
}

TEST_P(ModalTest, TabAndShiftTabWrapInsideTheModal) {
  const DomNode panel = openModal();
  const auto focusable = screen_.dom.focusableWithin(panel);
  // The panel holds the two inputs and Save, so at least three focusable elements exist. Tab from
  // the last one and Shift+Tab from the first must wrap around rather than leave the panel.
  ASSERT_GE(focusable.size(), 3u);
  screen_.dom.focus(focusable.back());
  screen_.dom.press(focusable.back(), "Tab");
  EXPECT_EQ(screen_.dom.activeElement(), focusable.front());
  screen_.dom.press(focusable.front(), "Tab", {.shift = true});
  EXPECT_EQ(screen_.dom.activeElement(), focusable.back());
}

TEST_P(ModalTest, EscapeClosesAndFocusReturnsToTheOpener) {
  openModal();
  // Escape pressed in an inner field must still close the modal.
  screen_.dom.press(screen_.dom.byId("code"), "Escape");
  EXPECT_FALSE(isOpen());
  EXPECT_EQ(screen_.dom.activeElement(), opener_);
}

TEST_P(ModalTest, CloseButtonCloses) {
  openModal();
  // The Close button is drawn by the modal, not by Opener, and it closes through onClose.
  screen_.dom.click(screen_.dom.byRole("button", "Close"));
  EXPECT_FALSE(isOpen());
  EXPECT_EQ(screen_.dom.activeElement(), opener_);
}

TEST_P(ModalTest, BackdropClickClosesUnlessDisabledAndPanelClicksDoNot) {
  const DomNode panel = openModal();
  // A click on the panel must not be taken for a click on the backdrop behind it.
  screen_.dom.click(panel);
  EXPECT_TRUE(isOpen()) << "a click inside the panel bubbled up as a backdrop click";
  screen_.dom.click(screen_.dom.query(".qm-backdrop"));
  EXPECT_FALSE(isOpen());

  // Opens a new page whose modal ignores backdrop clicks.
  openModal(/*closeOnBackdrop=*/false);
  screen_.dom.click(screen_.dom.query(".qm-backdrop"));
  EXPECT_TRUE(isOpen());
}

TEST_P(ModalTest, DrawnInTheLayerOverAnInertPage) {
  const DomNode panel = openModal();
  MemoryDom& dom = screen_.dom;
  // The layer is the root's last child, so it is drawn over the page, and the panel sits two
  // levels below it.
  const DomNode layer = dom.children(dom.root()).back();
  EXPECT_EQ(screen_.attribute(layer, "class"), "qm-layer");
  EXPECT_TRUE(dom.isAttached(panel));
  EXPECT_EQ(dom.parentOf(dom.parentOf(panel)), layer);
  EXPECT_FALSE(dom.isInert(panel));

  const DomNode elsewhere = dom.byRole("button", "Elsewhere");
  EXPECT_TRUE(dom.isInert(elsewhere));
  const DomNode focused = dom.activeElement();
  dom.click(elsewhere);
  EXPECT_EQ(dom.activeElement(), focused) << "an inert button took the focus";
  // If the whole document offers no more focusable elements than the panel, nothing outside the
  // panel can take focus.
  EXPECT_TRUE(dom.focusableWithin(dom.root()).size() <= dom.focusableWithin(panel).size());

  // Escape pressed without a target element still closes the modal. Afterwards no element may be
  // left inert.
  dom.press(0, "Escape");
  EXPECT_FALSE(isOpen());
  EXPECT_FALSE(dom.isInert(elsewhere));
  EXPECT_EQ(dom.query("[inert]"), 0u);
}

TEST_P(ModalTest, PageShortcutsAreOffWhileOpen) {
  // The renderer gets the registry, so its shortcuts are routed through the screen's key presses.
  ShortcutRegistry shortcuts;
  screen_.renderer.setShortcuts(&shortcuts);
  int fired = 0;
  int toggled = 0;
  shortcuts.add("/", [&] { ++fired; });
  // overDialogs lets this shortcut fire while a modal is open. Ctrl plus "k" matches "Ctrl+K".
  shortcuts.add("Ctrl+K", [&] { ++toggled; }, {.overDialogs = true});
  openModal();
  screen_.dom.press(screen_.dom.byId("save"), "/");
  EXPECT_EQ(fired, 0);
  screen_.dom.press(screen_.dom.byId("save"), "k", {.ctrl = true});
  EXPECT_EQ(toggled, 1) << "a shortcut meant for over dialogs";
  screen_.dom.press(screen_.dom.byId("save"), "Escape");
  EXPECT_FALSE(isOpen());
  // After closing, "/" fires once, so the earlier suppression applied only while the modal was
  // open.
  screen_.dom.press(0, "/");
  EXPECT_EQ(fired, 1);
}

INSTANTIATE_TEST_SUITE_P(DialogAndSheet, ModalTest,
                         ::testing::Values(ModalKind::kDialog, ModalKind::kSheet),
                         [](const auto& info) {
                           // Names the two instances "Dialog" and "Sheet" instead of using the
                           // parameter's index.
                           return info.param == ModalKind::kSheet ? "Sheet" : "Dialog";
                         });

// ---- confirm() ----

struct AskerProps {
  DialogService* service = nullptr;
  // Forwarded into ConfirmOptions.danger.
  bool danger = false;
  bool operator==(const AskerProps&) const = default;
};

// Asks on a button click and keeps the answer.
class Asker final : public Component<AskerProps> {
 public:
  using Component::Component;
  // The click spawns ask, which waits for the answer without blocking rendering. The dialog layer
  // is drawn inside Asker, so it goes away when Asker is unmounted.
  VNode render() override {
    return div({}, {button({attr("type", "button"), onClick([this](Event&) { spawn(ask(this)); })},
                           "Remove draft"),
                    dialogLayer(*props().service)});
  }
  // Stays empty until confirm's Task completes. Tests reset it between rounds.
  std::optional<bool> answer;

 private:
  static Task<void> ask(Asker* self) {
    // A named variable: g++ 12 miscompiles braced temporaries inside co_await.
    ConfirmOptions options{.title = "Delete the draft?",
                           .message = "It cannot be brought back.",
                           .confirmLabel = "Delete",
                           .danger = self->props().danger};
    // Runs only when the question has been answered, and stores true or false.
    self->answer = co_await confirm(*self->props().service, std::move(options));
  }
};

class ConfirmTest : public ::testing::Test {
 protected:
  // Shows a fresh Asker bound to asker_, clicks its button and returns the alertdialog it opens.
  DomNode ask(bool danger = false) {
    screen_.show(component<Asker>(AskerProps{&service_, danger}, asker_));
    opener_ = screen_.dom.byRole("button", "Remove draft");
    screen_.dom.click(opener_);
    return screen_.find("[role=alertdialog]");
  }

  DialogService service_;  // outlives the screen, whose layer listens to it
  testing::Screen screen_;
  ComponentRef<Asker> asker_;
  DomNode opener_ = 0;
};

TEST_F(ConfirmTest, AnswersFollowTheWayTheDialogWasClosed) {
  struct Case {
    const char* how;
    bool expected;
  };
  // Only the confirm button answers true. Cancel, Escape and the backdrop all answer false.
  const Case cases[] = {
      {"confirm button", true}, {"cancel button", false}, {"escape", false}, {"backdrop", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const DomNode dialog = ask();
    const std::string how = c.how;
    if (how == "confirm button") {
      screen_.dom.click(screen_.dom.byRole("button", "Delete"));
    } else if (how == "cancel button") {
      screen_.dom.click(screen_.dom.byRole("button", "Cancel"));
    } else if (how == "escape") {
      screen_.dom.press(screen_.dom.activeElement(), "Escape");
    } else {
      // The backdrop is the dialog's parent node.
      screen_.dom.click(screen_.dom.parentOf(dialog));
    }
    screen_.settle();
    ASSERT_TRUE(asker_->answer.has_value());
    EXPECT_EQ(*asker_->answer, c.expected);
    EXPECT_EQ(screen_.dom.query("[role=alertdialog]"), 0u);
    EXPECT_EQ(screen_.dom.activeElement(), opener_);
    // Reset so the next round's has_value check only sees that round's answer.
    asker_->answer.reset();
  }
}

TEST_F(ConfirmTest, MessageDescribesTheDialogAndFocusStartsOnTheSafeButton) {
  // Asked with danger set, focus starts on Cancel, so pressing Enter at once answers false.
  // aria-describedby points at the message.
  const DomNode dialog = ask(/*danger=*/true);
  const DomNode message = screen_.dom.byId(screen_.attribute(dialog, "aria-describedby"));
  EXPECT_EQ(screen_.dom.textContent(message), "It cannot be brought back.");
  EXPECT_EQ(screen_.dom.activeElement(), screen_.dom.byRole("button", "Cancel"));
  screen_.dom.press(screen_.dom.activeElement(), "Enter");
  screen_.settle();
  EXPECT_EQ(asker_->answer, std::optional<bool>(false));
}

TEST_F(ConfirmTest, AnUnmountedAskerTakesItsDialogAlong) {
  ask();
  ASSERT_EQ(service_.openCount(), 1u);
  // Showing a tree without Asker unmounts it. The open question closes with it, and answerNewest
  // returns false because no question is left to answer.
  screen_.show(div({}, {dialogLayer(service_)}));
  EXPECT_EQ(service_.openCount(), 0u);
  EXPECT_EQ(screen_.dom.query("[role=alertdialog]"), 0u);
  EXPECT_FALSE(service_.answerNewest(true));
  EXPECT_TRUE(screen_.errors.empty());
}

TEST_F(ConfirmTest, AQuestionOverADialogMakesTheDialogInert) {
  // The modal here has no onClose. The question is opened straight on the service with a callback
  // rather than a Task.
  screen_.show(div({}, {modalDialog({.title = "Edit register",
                                     .body = {button({attr("type", "button")}, "Inside")}}),
                        dialogLayer(service_)}));
  const DomNode inside = screen_.dom.byRole("button", "Inside");
  EXPECT_FALSE(screen_.dom.isInert(inside));
  bool answered = false;
  service_.openConfirm({.title = "Discard the changes?"}, [&](bool) { answered = true; });
  screen_.settle();
  EXPECT_TRUE(screen_.dom.isInert(inside));
  // With no confirmLabel given, the confirm button reads "Confirm".
  EXPECT_FALSE(screen_.dom.isInert(screen_.dom.byRole("button", "Confirm")));
  screen_.dom.press(0, "Escape");
  screen_.settle();
  EXPECT_TRUE(answered);
  // Answering with Escape lifts the inert state from the modal beneath.
  EXPECT_FALSE(screen_.dom.isInert(inside));
}

}  // namespace
}  // namespace qm::ui
