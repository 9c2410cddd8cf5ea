#include "foundation/boot.h"

#include <optional>

#include <gtest/gtest.h>

#include "foundation/bridge_doubles.h"
#include "foundation/platform.h"
#include "runtime/native/virtual_loop.h"

namespace qm {
namespace {

using testing::HostDouble;

class RecordingPanel final : public BootPanel {
 public:
  bool markDone() override {
    if (!present) return false;
    markedDone = true;
    return true;
  }
  void remove() override { removed = true; }

  bool present = true;
  bool markedDone = false;
  bool removed = false;
};

class BootTest : public ::testing::Test {
 protected:
  BootTest() {
    installEventLoop(&loop);
    installPlatformEnvironmentReader(nullptr);
  }
  ~BootTest() override {
    installEventLoop(nullptr);
    installPlatformEnvironmentReader(nullptr);
  }

  // Moves virtual time to `ms` after start.
  void advanceTo(double ms) { loop.advanceBy(ms - loop.now()); }

  // The first render finished at `ms`; its two frames come right after.
  void renderAt(BootSequence& boot, double ms) {
    advanceTo(ms);
    boot.firstRenderDone();
    loop.runFrames();
    loop.runFrames();
  }

  VirtualLoop loop;
  RecordingPanel panel;
};

TEST_F(BootTest, HostWindowIsShownNoEarlierThanTheFloorAndAtTheLatestByTheFallback) {
  struct Case {
    std::optional<double> renderedAtMs;
    double shownAtMs;
  };
  const Case cases[] = {{300, 900}, {0, 900}, {1500, 1500}, {4999, 4999}, {std::nullopt, 5000}};
  for (const auto& [renderedAtMs, shownAtMs] : cases) {
    VirtualLoop caseLoop;
    installEventLoop(&caseLoop);
    HostDouble host;
    installPlatformEnvironmentReader(nullptr);
    BootSequence boot(caseLoop, panel, caseLoop.now());
    // Millisecond steps up to past the fallback: the first show is seen when it happens.
    std::optional<double> firstShowMs;
    for (int ms = 0; ms <= 6000 && !firstShowMs; ++ms) {
      if (renderedAtMs && ms == *renderedAtMs) {
        boot.firstRenderDone();
        caseLoop.runFrames();
        caseLoop.runFrames();
      }
      if (!host.calls.empty()) {
        firstShowMs = ms;
      } else {
        caseLoop.advanceBy(1);
      }
    }
    EXPECT_EQ(firstShowMs, shownAtMs);
    EXPECT_EQ(host.commands(), (std::vector<std::string>{"window.show", "window.setFocus"}));
    // Once shown, nothing asks again (the fallback stays quiet after a finished boot).
    caseLoop.advanceBy(10000);
    EXPECT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(boot.done(), renderedAtMs.has_value());
  }
  installEventLoop(&loop);
}

TEST_F(BootTest, PanelFadesWhenBootEndsAndIsRemovedAfterTheFade) {
  BootSequence boot(loop, panel, loop.now());
  renderAt(boot, 300);
  advanceTo(899);
  EXPECT_FALSE(panel.markedDone);
  advanceTo(900);
  EXPECT_TRUE(panel.markedDone);
  EXPECT_TRUE(boot.done());
  advanceTo(900 + kBootFadeMs - 1);
  EXPECT_FALSE(panel.removed);
  advanceTo(900 + kBootFadeMs);
  EXPECT_TRUE(panel.removed);
}

TEST_F(BootTest, FramesMustComeBeforeTheBootEnds) {
  BootSequence boot(loop, panel, loop.now());
  advanceTo(300);
  boot.firstRenderDone();
  loop.runFrames();
  advanceTo(2000);
  EXPECT_FALSE(boot.done());
  loop.runFrames();  // the second frame: past the floor, the boot ends at once
  EXPECT_TRUE(boot.done());
  EXPECT_TRUE(panel.markedDone);
}

TEST_F(BootTest, RefusedWindowCallsAndAMissingPanelDoNotStopTheBoot) {
  HostDouble host;
  host.failing = {"window.show", "window.setFocus"};
  installPlatformEnvironmentReader(nullptr);
  panel.present = false;  // a reload removed it already
  BootSequence boot(loop, panel, loop.now());
  renderAt(boot, 100);
  advanceTo(900);
  EXPECT_TRUE(boot.done());
  EXPECT_EQ(host.commands(), (std::vector<std::string>{"window.show", "window.setFocus"}));
  advanceTo(6000);
  EXPECT_FALSE(panel.removed);
}

TEST_F(BootTest, OutsideTheHostOnlyThePanelChanges) {
  BootSequence boot(loop, panel, loop.now());
  EXPECT_EQ(loop.pendingTimers(), 0u);  // no fallback without a host window
  renderAt(boot, 300);
  advanceTo(900);
  EXPECT_TRUE(panel.markedDone);
}

}  // namespace
}  // namespace qm
