// Toasts: one at a time, replaced by newer ones, expiring on the loop's
// (virtual) time, dismissable, inside a permanent live region.

#include "ui/widgets/toast.h"

#include <gtest/gtest.h>

#include "screen.h"

namespace qm::ui {
namespace {

class ToastTest : public ::testing::Test {
 protected:
  // Each test starts with the region mounted and no toast shown.
  void SetUp() override { screen_.show(toastRegion(toaster_)); }
  // The region listens to the toaster, which goes first (it needs the loop).
  void TearDown() override { screen_.show(VNode()); }

  std::vector<DomNode> shown() {
    screen_.settle();
    return screen_.dom.queryAll(".qm-toast");
  }
  // Gives the text only when exactly one toast is shown, otherwise a marker such as "<2 toasts>",
  // so a wrong count shows in the failure message.
  std::string shownText() {
    const auto toasts = shown();
    return toasts.size() == 1 ? screen_.dom.textContent(toasts[0])
                              : "<" + std::to_string(toasts.size()) + " toasts>";
  }

  testing::Screen screen_;
  Toaster toaster_{screen_.loop};
};

TEST_F(ToastTest, TheRegionIsAPoliteLiveRegionEvenWhenEmpty) {
  const DomNode region = screen_.find(".qm-toast-region");
  EXPECT_EQ(screen_.attribute(region, "aria-live"), "polite");
  EXPECT_EQ(screen_.dom.roleOf(region), "status");
  EXPECT_TRUE(shown().empty());
}

TEST_F(ToastTest, ANewToastReplacesTheShownOne) {
  const DomNode region = screen_.find(".qm-toast-region");
  toaster_.success("Saved");
  // The toast's text starts with the message.
  EXPECT_EQ(shownText().find("Saved"), 0u);
  toaster_.error("Printer offline", {.title = "Printing failed"});
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_NE(shownText().find("Printing failed"), std::string::npos);
  EXPECT_NE(shownText().find("Printer offline"), std::string::npos);
  // The older toast's text is gone entirely, so it was replaced, not stacked.
  EXPECT_EQ(shownText().find("Saved"), std::string::npos);
  // The region itself stays: only its content changes.
  EXPECT_EQ(screen_.dom.query(".qm-toast-region"), region);
}

TEST_F(ToastTest, KindsHaveTheirStyleAndDuration) {
  struct Case {
    ToastKind kind;
    const char* cssClass;
    const char* dataKind;
    double durationMs;
  };
  const Case cases[] = {
      {ToastKind::kSuccess, "qm-toast--success", "success", 4000},
      {ToastKind::kError, "qm-toast--danger", "error", 8000},
      {ToastKind::kInfo, "qm-toast--info", "info", 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataKind);
    toaster_.show(c.kind, "message");
    ASSERT_EQ(shown().size(), 1u);
    const DomNode toast = shown()[0];
    EXPECT_NE(screen_.attribute(toast, "class").find(c.cssClass), std::string::npos);
    EXPECT_EQ(screen_.attribute(toast, "data-kind"), c.dataKind);
    // One millisecond short of its duration the toast is still shown, and at exactly its duration
    // it is gone: an error toast is there at 7,999 ms and gone at 8,000 ms. Each case ends with
    // nothing shown, so the next starts clean.
    screen_.loop.advanceBy(c.durationMs - 1);
    EXPECT_EQ(shown().size(), 1u) << "gone before its time";
    screen_.loop.advanceBy(1);
    EXPECT_TRUE(shown().empty()) << "still shown after its time";
  }
}

// The first toast's 4,000 ms would end at 4,000; the second, shown at 3,000, must last until
// 7,000.
TEST_F(ToastTest, AReplacingToastGetsItsOwnFullDuration) {
  toaster_.info("first");
  screen_.loop.advanceBy(3000);
  toaster_.info("second");
  // The first toast's timer must not take the second one down with it.
  screen_.loop.advanceBy(1500);
  // The text ends with the dismiss button's multiplication sign.
  EXPECT_EQ(shownText(), "second\u00d7");
  // At 7,000 ms the second toast's own 4,000 ms are up.
  screen_.loop.advanceBy(2500);
  EXPECT_TRUE(shown().empty());
}

TEST_F(ToastTest, ZeroDurationStaysUntilDismissedByItsButton) {
  // A duration of 0 sets no expiry; a minute later the toast is still there.
  toaster_.info("Sticky", {.durationMs = 0});
  screen_.loop.advanceBy(60'000);
  ASSERT_EQ(shown().size(), 1u);
  const DomNode close = screen_.dom.byRole("button", "Dismiss notification");
  ASSERT_NE(close, 0u);
  screen_.dom.press(close, "Enter");  // keyboard operable
  EXPECT_TRUE(shown().empty());
}

TEST_F(ToastTest, DismissingAnOlderIdLeavesTheNewerToast) {
  // info returns the id that dismiss takes.
  const auto first = toaster_.info("first");
  toaster_.info("second");
  toaster_.dismiss(first);
  EXPECT_EQ(shownText(), "second\u00d7");
}

TEST_F(ToastTest, UnmountedRegionStopsListening) {
  // Replacing the region with a div unmounts it before the toast is raised.
  screen_.show(div({}, {}));
  toaster_.success("nobody watches");  // must not touch the unmounted region
  screen_.settle();
  EXPECT_TRUE(screen_.dom.queryAll(".qm-toast").empty());
  EXPECT_TRUE(screen_.errors.empty());
}

}  // namespace
}  // namespace qm::ui
